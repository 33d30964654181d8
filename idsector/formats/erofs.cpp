#include "../probe.h"

// EROFS (Linux's fs/erofs/super.c, erofs_read_superblock() and
// erofs_superblock_csum_verify()): a superblock at byte 1024, over sector
// 2, that verifies by its CRC32C (seeded ~0, not inverted, the checksum
// taken as zero) where its SB_CHKSUM feature is set: over the rest of its
// first block from byte 1024, or 1 KiB where the block is no larger.
// Blocks are 512 bytes to a page, 4 KiB on the appliance's x86, so that the
// sum ends within the head. Without the feature nothing verifies.
int holds_erofs(const Head *head)
{
    enum { SB = 1024, CHECKSUM = 4, FEATURE_COMPAT = 8, BLKSZBITS = 12, LOG_LEAST = 9,
           LOG_MOST = 12 };
    enum : uint32_t { MAGIC = 0xE0F5E1E2, SB_CHKSUM = 0x1 };
    static const unsigned char zero[4] = {};
    if (head->n < (size_t)SB + SECTOR2_SIZE)
        return 0;
    const unsigned char *sb = head->bytes + SB;
    unsigned log = sb[BLKSZBITS];
    if (le32(sb) != MAGIC || log < LOG_LEAST || log > LOG_MOST ||
        !(le32(sb + FEATURE_COMPAT) & SB_CHKSUM))
        return 0;
    size_t length = (size_t)1 << log;
    if (length > SB)
        length -= SB;
    if (head->n < SB + length)
        return 0;
    uint32_t crc = crc_update(~0u, sb, CHECKSUM, CRC32C);
    crc = crc_update(crc, zero, sizeof zero, CRC32C);
    crc = crc_update(crc, sb + CHECKSUM + sizeof zero, length - CHECKSUM - sizeof zero, CRC32C);
    return crc == le32(sb + CHECKSUM);
}
