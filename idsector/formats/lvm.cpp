#include "../probe.h"

#include <string.h>

// LVM2 (lvm2's lib/label/label.c): a label in one of the disk's first four
// sectors ("LABELONE", the sector's own number, and a CRC32 seeded with
// 0xf597a6cf, not inverted, over the rest of the sector). Only a label in
// sector 2 lies there: one elsewhere leaves sector 2 unused.
int holds_lvm2(const Head *head)
{
    enum { SECTOR = 8, CRC = 16, SUMMED = 20 };
    const size_t s2 = head->sector2;
    const unsigned char *label = head->bytes + s2;
    if (head->n < s2 + SECTOR2_SIZE || memcmp(label, "LABELONE", 8) != 0 ||
        s2 % SECTOR2_SIZE != 0 || le64(label + SECTOR) != s2 / SECTOR2_SIZE)
        return 0;
    return crc_update(0xf597a6cf, label + SUMMED, (size_t)SECTOR2_SIZE - SUMMED, CRC32) == le32(label + CRC);
}
