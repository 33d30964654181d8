#include "../probe.h"

#include <string.h>

// F2FS (Linux's fs/f2fs/super.c): two superblocks, at byte 1024 of its
// first two 4 KiB blocks. One with the sb_checksum feature counts by its
// CRC32 (seeded with the magic number, not inverted) at the one offset the
// kernel takes; the kernel mounts from either and rewrites the other from
// it, so the second counts where it verifies, or, without checksums, where
// the two agree. The first 1024 bytes are not its own: in a partition whose
// start lies before sector 2, that is all sector 2 holds of it.
static int f2fs_verifies(const unsigned char *sb)
{
    enum { LOG_BLOCK_SIZE = 16, CHECKSUM_OFFSET = 32, FEATURE = 2180, CRC = 3068 };
    enum : uint32_t { MAGIC = 0xF2F52010, SB_CHECKSUM = 0x800 };
    return le32(sb) == MAGIC && le32(sb + LOG_BLOCK_SIZE) == 12 &&
           (le32(sb + FEATURE) & SB_CHECKSUM) && le32(sb + CHECKSUM_OFFSET) == CRC &&
           crc_update(MAGIC, sb, CRC, CRC32) == le32(sb + CRC);
}

int holds_f2fs(const Head *head)
{
    enum { SB = 1024, SB_SIZE = 3072, LOG_BLOCK_SIZE = 16, BLOCKS = 36, SEGMENT0 = 72,
           UUID = 108, UUID_SIZE = 16, BLOCK = 4096 };
    enum : uint32_t { MAGIC = 0xF2F52010 };
    const unsigned char *sb = head->bytes + SB;
    if (head->sector2 < SB || head->sector2 + SECTOR2_SIZE > SB + SB_SIZE ||
        head->n < SB + SB_SIZE || le32(sb) != MAGIC || le32(sb + LOG_BLOCK_SIZE) != 12)
        return 0;
    if (f2fs_verifies(sb))
        return 1;
    unsigned char copy[SB_SIZE];
    int got = read_copy(head, copy, sizeof copy, BLOCK + SB);
    return got <= 0 ? got
                    : f2fs_verifies(copy) ||
                          (le32(copy) == MAGIC && le32(copy + LOG_BLOCK_SIZE) == 12 &&
                           le64(copy + BLOCKS) == le64(sb + BLOCKS) &&
                           le32(copy + SEGMENT0) == le32(sb + SEGMENT0) &&
                           memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0);
}
