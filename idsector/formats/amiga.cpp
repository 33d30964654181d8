#include "../probe.h"

#include <string.h>

// The Amiga's rigid disk block (Linux's block/partitions/amiga.c,
// amiga_partition()): an "RDSK" block in one of the disk's first sectors,
// the first one whose longs sum to 0 (or do with the long at 0xdc taken as
// 0, which the kernel forgives), and the chain of "PART" blocks it names,
// each summing to 0, from the RDB's partition list on through each block's
// next. Sector 2 is the RDB's where the RDSK, or a PART of its chain, is
// that sector. A sum of fewer than three longs leaves out the block's own
// checksum and checks nothing but its name ("RDSK" text followed by zeros
// in an appliance disk's gap would pass): it verifies nothing here.
//
// The kernel looks for the RDSK in 16 sectors; the look in those its head
// holds, as it reads nothing more of a disk whose head begins no structure.
enum { AMIGA_SECTOR = 512, SUMMED_LONGS = 4, CHECKSUM_LONGS = 3 };

static bool amiga_sums(const unsigned char *block, bool forgive_0xdc)
{
    enum { TRASHED = 0xdc };
    uint32_t longs = be32(block + SUMMED_LONGS) & 0x7F;
    if (longs < CHECKSUM_LONGS)
        return false;
    uint32_t sum = be32_sum(block, longs);
    return sum == 0 || (forgive_0xdc && longs > TRASHED / 4 && sum == be32(block + TRASHED));
}

static bool is_sector2(const Head *head, uint64_t sector)
{
    return sector == head->sector2 / AMIGA_SECTOR && head->sector2 % AMIGA_SECTOR == 0;
}

int holds_amiga(const Head *head)
{
    enum { BLOCK_BYTES = 16, PARTITION_LIST = 28, NEXT = 16, PARTITIONS_MOST = 16 };
    size_t rdsk = 0;
    while ((rdsk + 1) * AMIGA_SECTOR <= head->n &&
           !(memcmp(head->bytes + rdsk * AMIGA_SECTOR, "RDSK", 4) == 0 &&
             amiga_sums(head->bytes + rdsk * AMIGA_SECTOR, true)))
        rdsk++;
    if ((rdsk + 1) * AMIGA_SECTOR > head->n)
        return 0;
    if (is_sector2(head, rdsk))
        return 1;
    const unsigned char *rdb = head->bytes + rdsk * AMIGA_SECTOR;
    // Blocks of rdb_BlockBytes, in 512-byte sectors: a block number below
    // 2^31 times at most 2^23 sectors cannot overflow.
    uint64_t sectors = be32(rdb + BLOCK_BYTES) / AMIGA_SECTOR;
    uint32_t block = be32(rdb + PARTITION_LIST);
    for (int part = 1; (int32_t)block > 0 && part <= PARTITIONS_MOST; part++) {
        uint64_t sector = block * sectors;
        unsigned char read[AMIGA_SECTOR];
        const unsigned char *pb = read;
        if ((sector + 1) * AMIGA_SECTOR <= head->n) {
            pb = head->bytes + (size_t)sector * AMIGA_SECTOR;
        } else {
            int got = read_copy(head, read, sizeof read, sector * AMIGA_SECTOR);
            if (got <= 0)
                return got;
        }
        block = be32(pb + NEXT);
        if (memcmp(pb, "PART", 4) == 0 && amiga_sums(pb, false) && is_sector2(head, sector))
            return 1;
    }
    return 0;
}
