#include "../probe.h"

// A BSD disk label in a DOS partition of FreeBSD's, OpenBSD's or NetBSD's
// type (Linux's block/partitions/msdos.c, parse_bsd(): in a primary
// entry's partition, its sector 1, d_magic 0x82564557 at the sector's
// start). On a partition from LBA 1 that sector is sector 2. It verifies by
// d_checksum: the label's 16-bit words, from d_magic to the end of its
// d_npartitions entries, XOR to 0 (the sum util-linux's libfdisk writes,
// bsd_dkcksum(), after BSD's dkcksum(), which the BSDs' kernels and
// disklabel(8) check a label they read by). A label of more entries than
// its sector holds is none.
int holds_bsd(const Head *head)
{
    enum { LABEL = 512, MAGIC = 0, NPARTITIONS = 138, PARTITIONS = 148, ENTRY = 16,
           ENTRIES_MOST = (512 - PARTITIONS) / ENTRY };
    enum : uint32_t { DISKMAGIC = 0x82564557 };
    const unsigned type = head->dos_type;
    if ((type != 0xA5 && type != 0xA6 && type != 0xA9) || head->sector2 != LABEL ||
        head->n < LABEL + 512)
        return 0;
    const unsigned char *label = head->bytes + LABEL;
    uint32_t entries = le16(label + NPARTITIONS);
    if (le32(label + MAGIC) != DISKMAGIC || entries > ENTRIES_MOST)
        return 0;
    uint32_t sum = 0;
    for (size_t at = 0; at < PARTITIONS + ENTRY * (size_t)entries; at += 2)
        sum ^= le16(label + at);
    return sum == 0;
}
