#include "../probe.h"

// md RAID's version-1 superblock (Linux's drivers/md/md.c, super_1_load()
// and calc_sb_1_csum()). Version 1.1 puts it at the member's first byte,
// and the 4 KiB from there are md's: the kernel reads that much, lets the
// table of member roles grow into it (up to (4096 - 256) / 2 of them, past
// byte 1024 from 385 on), and places an internal bitmap 1 KiB on where it
// adds one (super_1_validate()'s default bitmap offset); the data may begin
// there too. So a 1.1 superblock that verifies, by its sum of 32-bit words
// over 256 bytes and 2 for each role, holds sector 2 for md whatever its
// fields say. Version 1.2 lies at 4 KiB and keeps what follows it, 1.0 and
// 0.90 at the member's end: none of them lies over sector 2.
int holds_md(const Head *head)
{
    enum { MAJOR_VERSION = 4, SUPER_OFFSET = 144, SB_CSUM = 216, MAX_DEV = 220, ROLES = 256,
           SPACE = 4096, MAX_DEV_MOST = (SPACE - ROLES) / 2 };
    enum : uint32_t { MAGIC = 0xa92b4efc };
    const unsigned char *sb = head->bytes;
    if (head->n < ROLES || head->sector2 >= SPACE || le32(sb) != MAGIC ||
        le32(sb + MAJOR_VERSION) != 1 || le64(sb + SUPER_OFFSET) != 0 ||
        le32(sb + MAX_DEV) > MAX_DEV_MOST)
        return 0;
    uint64_t size = ROLES + 2 * (uint64_t)le32(sb + MAX_DEV);
    return size <= head->n && md1_sum(sb, (size_t)size, SB_CSUM) == le32(sb + SB_CSUM);
}
