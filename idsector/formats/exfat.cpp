#include "../probe.h"

#include <string.h>

// exFAT: its boot region, the first eleven sectors (512 bytes to 4 KiB
// each; sector 2 is among them, in a partition that starts before it too),
// summed into every four bytes of the
// twelfth. Where the main region does not verify, the backup region after
// it is what fsck.exfat restores it from.
static int exfat_region_verifies(const Head *head, uint64_t at, uint64_t sector)
{
    enum { SUMMED = 11 };
    Sum sum = {SUM_EXFAT, 0, 0, at, at, {}};
    int got = sum_range(head, &sum, SUMMED * sector);
    if (got <= 0)
        return got;
    unsigned char stored[4];
    got = read_copy(head, stored, sizeof stored, at + SUMMED * sector);
    return got <= 0 ? got : le32(stored) == sum.value;
}

int holds_exfat(const Head *head)
{
    enum { NAME = 3, SECTOR_SHIFT = 108, REGION = 12, NAME_SIZE = 8 };
    static const char name[] = "EXFAT   ";
    if (head->n < 512 || memcmp(head->bytes + NAME, name, NAME_SIZE) != 0 ||
        head->bytes[SECTOR_SHIFT] < 9 || head->bytes[SECTOR_SHIFT] > 12)
        return 0;
    uint64_t sector = 1u << head->bytes[SECTOR_SHIFT];
    int got = exfat_region_verifies(head, 0, sector);
    if (got != 0)
        return got;
    unsigned char backup[SECTOR_SHIFT + 1];
    got = read_copy(head, backup, sizeof backup, REGION * sector);
    if (got <= 0)
        return got;
    if (memcmp(backup + NAME, name, NAME_SIZE) != 0 ||
        backup[SECTOR_SHIFT] != head->bytes[SECTOR_SHIFT])
        return 0;
    return exfat_region_verifies(head, REGION * sector, sector);
}
