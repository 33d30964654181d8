#include "../probe.h"

// zonefs (Linux's fs/zonefs/super.c, zonefs_read_super()): its superblock
// is the device's first 4 KiB, sector 2 within it, and verifies by a CRC32
// (seeded with ~0, not inverted) over all of it, its own field as zero.
int holds_zonefs(const Head *head)
{
    enum { CRC = 4, SUPER_SIZE = 4096 };
    enum : uint32_t { MAGIC = 0x5a4f4653 };
    static const unsigned char zero[4] = {};
    const unsigned char *sb = head->bytes;
    if (head->n < SUPER_SIZE || head->sector2 >= SUPER_SIZE || le32(sb) != MAGIC)
        return 0;
    uint32_t crc = crc_update(~0u, sb, CRC, CRC32);
    crc = crc_update(crc, zero, sizeof zero, CRC32);
    crc = crc_update(crc, sb + CRC + 4, SUPER_SIZE - CRC - 4, CRC32);
    return crc == le32(sb + CRC);
}
