#include "../probe.h"

#include <string.h>

// XFS: the superblock at byte 0 ("XFSB"), its sector (512 bytes to 32 KiB)
// holding sector 2, or the allocation group headers after it (in a
// partition from LBA 2, sector 2 is the superblock's own). Version 5
// sums the superblock's sector (CRC32C at byte 224, taken as zero in the
// sum); any version keeps a copy at the start of allocation group 1.
int holds_xfs(const Head *head)
{
    enum { BLOCK_SIZE = 4, DATA_BLOCKS = 8, UUID = 32, UUID_SIZE = 16, AG_BLOCKS = 84,
           AG_COUNT = 88, VERSION = 100, SECTOR_SIZE = 102, CRC = 224, COMPARED = 128,
           SECTOR_LEAST = 512, SECTOR_MOST = 32768, BLOCK_MOST = 65536 };
    static const unsigned char zero[4] = {};
    const unsigned char *sb = head->bytes;
    uint32_t sector = be16(sb + SECTOR_SIZE);
    if (head->n < SECTOR_LEAST || memcmp(sb, "XFSB", 4) != 0 ||
        !power_of_two(sector, SECTOR_LEAST, SECTOR_MOST))
        return 0;
    if ((be16(sb + VERSION) & 0xF) == 5) {
        Sum sum = {SUM_CRC, CRC32C, crc_update(~0u, sb, CRC, CRC32C), CRC, 0, {}};
        sum_update(&sum, zero, sizeof zero);
        int got = sum_range(head, &sum, sector - sum.at);
        if (got < 0)
            return got;
        if (got > 0 && ~sum.value == le32(sb + CRC))
            return 1;
    }
    uint32_t block = be32(sb + BLOCK_SIZE), ag_blocks = be32(sb + AG_BLOCKS);
    if (!power_of_two(block, sector, BLOCK_MOST) || ag_blocks == 0 || be32(sb + AG_COUNT) < 2)
        return 0;
    unsigned char copy[COMPARED];
    int got = read_copy(head, copy, sizeof copy, (uint64_t)ag_blocks * block);
    if (got <= 0)
        return got;
    return memcmp(copy, "XFSB", 4) == 0 && be32(copy + BLOCK_SIZE) == block &&
           be64(copy + DATA_BLOCKS) == be64(sb + DATA_BLOCKS) &&
           be32(copy + AG_BLOCKS) == ag_blocks && memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0;
}
