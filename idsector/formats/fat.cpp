#include "../probe.h"

#include <string.h>

// FAT12, FAT16, FAT32 (Linux's fs/fat/inode.c, dosfstools): a boot sector
// whose layout fields are consistent. Where sector 2 lies in one of its
// FATs, the first of which begins as every FAT does (the media byte, then
// ones), another FAT holds the same bytes at the same place in it. Where it
// lies in FAT32's boot region and holds something (boot code, as some
// formatters put there), the backup boot region holds the same bytes, and
// the same boot sector, at the same place in it.
int holds_vfat(const Head *head)
{
    enum { BYTES_PER_SECTOR = 11, SECTORS_PER_CLUSTER = 13, RESERVED = 14, FATS = 16,
           MEDIA = 21, FAT_SIZE16 = 22, FAT_SIZE32 = 36, BACKUP_BOOT = 50, BOOT_SECTOR = 512,
           BOOT_REGION = 3 * BOOT_SECTOR };
    const unsigned char *boot = head->bytes;
    const size_t s2 = head->sector2;
    if (head->n < s2 + SECTOR2_SIZE)
        return 0;
    uint32_t sector = le16(boot + BYTES_PER_SECTOR), media = boot[MEDIA], fats = boot[FATS];
    uint64_t fat = (uint64_t)le16(boot + RESERVED) * sector,
             fat_size = (uint64_t)(le16(boot + FAT_SIZE16) ? le16(boot + FAT_SIZE16)
                                                           : le32(boot + FAT_SIZE32)) * sector;
    if (!power_of_two(sector, 512, 4096) || !power_of_two(boot[SECTORS_PER_CLUSTER], 1, 128) ||
        fats == 0 || (media != 0xF0 && media < 0xF8) || fat == 0 || fat_size == 0)
        return 0;
    unsigned char copy[BOOT_REGION];
    const unsigned char *sector2 = head->bytes + s2;
    if (fat > s2) {
        uint64_t backup = (uint64_t)le16(boot + BACKUP_BOOT) * sector;
        if (le16(boot + FAT_SIZE16) != 0 || backup < BOOT_REGION ||
            backup + BOOT_REGION > fat || all_zero(sector2, SECTOR2_SIZE))
            return 0;
        int got = read_copy(head, copy, sizeof copy, backup);
        return got <= 0 ? got
                        : memcmp(copy, boot, BOOT_SECTOR) == 0 &&
                              memcmp(copy + s2, sector2, SECTOR2_SIZE) == 0;
    }
    const unsigned char *first = head->bytes + fat;
    uint64_t in = (s2 - fat) / fat_size; // the FAT sector 2 lies in
    if (fats < 2 || in >= fats || first[0] != media || first[1] != 0xFF || first[2] != 0xFF)
        return 0;
    uint64_t other = in == 0 ? 1 : 0;
    int got = read_copy(head, copy, SECTOR2_SIZE, s2 + other * fat_size - in * fat_size);
    return got <= 0 ? got : memcmp(copy, sector2, SECTOR2_SIZE) == 0;
}
