#include "../probe.h"

#include <string.h>

// GPT on 512-byte sectors (Linux's block/partitions/efi.c): a header
// ("EFI PART", its own CRC32 with the field taken as zero) and an entry
// array whose CRC32 the header records. The primary header is at LBA 1 with
// its array from LBA 2, byte 1024: sector 2. Where the primary does not
// verify (sector 2 rewritten since, say) but sector 0 is a protective or
// hybrid MBR, the backup header at the disk's last sector is what the
// system reads, and restores the primary from. Inside a partition that
// starts at LBA 1, sector 2 is the header itself; at LBA 2, the protective
// MBR, which nothing sums or keeps a copy of.
enum { GPT_SECTOR = 512, GPT_ENTRY_LEAST = 128, GPT_ARRAY_MOST = 4 * 1024 * 1024 };

// The header h, read from LBA `lba`, that verifies with its array: 1; 0
// where either does not; -1 where a read fails.
static int gpt_verifies(const Head *head, const unsigned char *h, uint64_t lba, bool primary,
                        uint64_t sector2)
{
    enum { SIZE = 12, HEADER_CRC = 16, MY_LBA = 24, ALTERNATE_LBA = 32, FIRST_USABLE = 40,
           LAST_USABLE = 48, ENTRIES_LBA = 72, ENTRIES = 80, ENTRY_SIZE = 84, ENTRIES_CRC = 88,
           SIZE_LEAST = 92 };
    static const unsigned char zero[4] = {};
    uint32_t size = le32(h + SIZE), entry_size = le32(h + ENTRY_SIZE);
    uint64_t array = (uint64_t)le32(h + ENTRIES) * entry_size,
             array_lba = le64(h + ENTRIES_LBA), first = le64(h + FIRST_USABLE),
             last = le64(h + LAST_USABLE);
    uint64_t array_sectors = (array + GPT_SECTOR - 1) / GPT_SECTOR;
    if (memcmp(h, "EFI PART", 8) != 0 || size < SIZE_LEAST || size > GPT_SECTOR ||
        le64(h + MY_LBA) != lba || !power_of_two(entry_size, GPT_ENTRY_LEAST, GPT_ARRAY_MOST) ||
        array == 0 || array > GPT_ARRAY_MOST || first > last ||
        last > (uint64_t)INT64_MAX / GPT_SECTOR) // no sector past a file's offsets
        return 0;
    // The primary's array ends before the first usable sector, and holds
    // sector 2 where the header does not; the backup's lies between the
    // last usable sector and the header.
    if (primary ? array_lba < 2 || array_lba > first || array_sectors > first - array_lba ||
                      (sector2 > 1 && (sector2 < array_lba || sector2 - array_lba >= array_sectors))
                : le64(h + ALTERNATE_LBA) != 1 || array_lba <= last || array_lba >= lba ||
                      array_sectors > lba - array_lba)
        return 0;
    uint32_t crc = crc_update(~0u, h, HEADER_CRC, CRC32);
    crc = crc_update(crc, zero, sizeof zero, CRC32);
    crc = crc_update(crc, h + HEADER_CRC + 4, size - HEADER_CRC - 4, CRC32);
    if (~crc != le32(h + HEADER_CRC))
        return 0;
    Sum sum = {SUM_CRC, CRC32, ~0u, array_lba * GPT_SECTOR, 0, {}};
    int got = sum_range(head, &sum, array);
    return got <= 0 ? got : ~sum.value == le32(h + ENTRIES_CRC);
}

int holds_gpt(const Head *head)
{
    enum { PARTITIONS = 446, PARTITION_SIZE = 16, TYPE = 4, SIGNATURE = 510, PROTECTIVE = 0xEE };
    const uint64_t sector2 = head->sector2 / GPT_SECTOR; // as an LBA
    if (head->n < SECTOR2 || head->sector2 % GPT_SECTOR != 0 || sector2 == 0)
        return 0;
    int got = gpt_verifies(head, head->bytes + GPT_SECTOR, 1, true, sector2);
    if (got != 0)
        return got;
    const unsigned char *mbr = head->bytes;
    bool protective = false;
    for (int i = 0; i < 4; i++)
        protective |= mbr[PARTITIONS + PARTITION_SIZE * i + TYPE] == PROTECTIVE;
    if (!protective || mbr[SIGNATURE] != 0x55 || mbr[SIGNATURE + 1] != 0xAA)
        return 0;
    uint64_t end;
    if (end_of(head, &end) < 0)
        return -1;
    if (end < 3 * GPT_SECTOR)
        return 0;
    uint64_t last = end / GPT_SECTOR - 1;
    unsigned char backup[GPT_SECTOR];
    got = read_copy(head, backup, sizeof backup, last * GPT_SECTOR);
    return got <= 0 ? got : gpt_verifies(head, backup, last, false, sector2);
}
