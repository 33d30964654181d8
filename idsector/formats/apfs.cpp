#include "../probe.h"

#include <string.h>

// APFS (apfsprogs' apfsck/super.c, read_super_copy(), and lib/checksum.c):
// the container superblock ("NXSB" at byte 32) fills block 0, of 4 KiB to
// 64 KiB, sector 2 inside it, and its object header's Fletcher-64 sums the
// block from byte 8 on. apfsck checks block 0 by that sum before it looks
// for the latest checkpoint, and restores nothing from the checkpoint area:
// a block 0 that does not sum is no container's.
int holds_apfs(const Head *head)
{
    enum { CHECKSUM = 0, SUMMED = 8, MAGIC = 32, BLOCK_SIZE = 36, BLOCK_LEAST = 4096,
           BLOCK_MOST = 65536 };
    const unsigned char *sb = head->bytes;
    uint32_t block = le32(sb + BLOCK_SIZE);
    if (head->n < BLOCK_LEAST || memcmp(sb + MAGIC, "NXSB", 4) != 0 ||
        !power_of_two(block, BLOCK_LEAST, BLOCK_MOST))
        return 0;
    Sum sum = {SUM_FLETCHER64, 0, 0, SUMMED, 0, {}};
    sum.fletcher = Fletcher64{};
    int got = sum_range(head, &sum, block - SUMMED);
    return got <= 0 ? got : fletcher64_final(&sum.fletcher) == le64(sb + CHECKSUM);
}
