#include "../probe.h"

#include <string.h>

// HFS (Linux's fs/hfs/mdb.c, hfs_mdb_get()): the master directory block at
// byte 1024 ("BD", an allocation block size a multiple of 512), sector 2
// itself, and its alternate in the disk's last-but-one sector, where the
// kernel reads it and hfsutils' hformat writes it. HFS sums nothing, so the
// MDB counts where the alternate agrees with it on what is fixed when the
// volume is made: its creation date, the allocation blocks' size and count,
// and the sector they start at. The kernel mounts from the primary alone and
// restores nothing from the alternate: a primary without its signature is
// no HFS volume. A wrapper around an HFS+ volume is an HFS volume too; the
// volume inside it is hfsplus.cpp's.
int holds_hfs(const Head *head)
{
    enum { MDB = 1024, SIGNATURE = 0, CREATED = 2, BLOCK_COUNT = 18, BLOCK_SIZE = 20,
           FIRST_BLOCK = 28, COMPARED = 30, SECTOR = 512 };
    const unsigned char *mdb = head->bytes + MDB;
    if (head->n < MDB + SECTOR || memcmp(mdb + SIGNATURE, "BD", 2) != 0 ||
        be32(mdb + BLOCK_SIZE) == 0 || be32(mdb + BLOCK_SIZE) % SECTOR != 0)
        return 0;
    uint64_t end;
    if (end_of(head, &end) < 0)
        return -1;
    // An alternate that is the MDB itself, or lies before it, agrees with
    // nothing.
    uint64_t sectors = end / SECTOR;
    if (sectors < MDB / SECTOR + 3)
        return 0;
    unsigned char copy[COMPARED];
    int got = read_copy(head, copy, sizeof copy, (sectors - 2) * SECTOR);
    if (got <= 0)
        return got;
    return memcmp(copy + SIGNATURE, mdb + SIGNATURE, 2) == 0 &&
           memcmp(copy + CREATED, mdb + CREATED, 4) == 0 &&
           memcmp(copy + BLOCK_COUNT, mdb + BLOCK_COUNT, 6) == 0 &&
           memcmp(copy + FIRST_BLOCK, mdb + FIRST_BLOCK, 2) == 0;
}
