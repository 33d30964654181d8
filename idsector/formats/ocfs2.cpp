#include "../probe.h"

#include <string.h>

// OCFS2 (Linux's fs/ocfs2/super.c, ocfs2_sb_probe() and
// ocfs2_verify_volume()): the superblock is block 2, at byte 1024, over
// sector 2, where blocks are 512 bytes (at 1 KiB to 4 KiB it lies at 2048
// to 8192, and bytes 1024..1535 are the filler mkfs.ocfs2 writes before it,
// which nothing reads). With the metaecc feature it verifies by its CRC32
// (seeded ~0, not inverted, the check taken as zero), after the hamming
// code's fix of a single bit where the CRC fails (fs/ocfs2/blockcheck.c,
// ocfs2_block_check_validate()), and the kernel's own checks of its fields.
// Without it the superblock sums nothing. fsck.ocfs2 restores it from the
// backup superblocks at 1 GiB, 4 GiB, ... 1 TiB (as far as the disk
// reaches; `fsck.ocfs2 -r N`): one counts where it verifies by its own
// check, or, without metaecc, passes the kernel's checks and agrees with
// the superblock on its UUID and layout.
enum { OCFS2_BLOCK = 512, OCFS2_LOG_BLOCK = 9, OCFS2_SB_BLOCK = 2, OCFS2_BACKUPS = 6,
       OCFS2_ID2 = 0xC0, OCFS2_INCOMPAT = OCFS2_ID2 + 0x20 };
enum : uint32_t { OCFS2_META_ECC = 0x0800 };
static const uint64_t OCFS2_BACKUP_START = 1ull << 30;

// The bit number in the hamming code of data bit i: the numbers that are
// powers of two hold the parity bits (blockcheck.c, calc_code_bit()).
static uint32_t ocfs2_code_bit(uint32_t i)
{
    uint32_t b = i + 1;
    for (uint32_t p = 0; (1u << p) < b + 1; p++)
        b++;
    return b;
}

static bool ocfs2_power_of_two(uint32_t b) { return b != 0 && (b & (b - 1)) == 0; }

static bool ocfs2_check_verifies(const unsigned char *block)
{
    enum { CHECK = 0x80, CRC = 0x80, ECC = 0x84, CHECK_SIZE = 8, BITS = OCFS2_BLOCK * 8 };
    unsigned char b[OCFS2_BLOCK];
    memcpy(b, block, sizeof b);
    uint32_t stored = le32(b + CRC), ecc = le16(b + ECC);
    memset(b + CHECK, 0, CHECK_SIZE);
    if (crc_update(~0u, b, sizeof b, CRC32) == stored)
        return true;
    // The syndrome names the code bit that differs (ocfs2_hamming_fix()):
    // a data bit is flipped back; a parity bit is its own error.
    uint32_t parity = 0;
    for (uint32_t i = 0; i < BITS; i++)
        if (b[i / 8] >> (i % 8) & 1)
            parity ^= ocfs2_code_bit(i);
    uint32_t fix = parity ^ ecc;
    if (ocfs2_power_of_two(fix) || fix >= ocfs2_code_bit(BITS))
        return false;
    for (uint32_t i = 0, code = ocfs2_code_bit(0); i < BITS; i++, code++) {
        while (ocfs2_power_of_two(code))
            code++;
        if (code == fix) {
            b[i / 8] = (unsigned char)(b[i / 8] ^ 1u << (i % 8));
            break;
        }
    }
    return crc_update(~0u, b, sizeof b, CRC32) == stored;
}

// A superblock of 512-byte blocks at block `block` that passes the
// kernel's checks, with metaecc its check too (ocfs2_verify_volume()).
static bool ocfs2_verifies(const unsigned char *di, uint64_t block)
{
    enum { BLKNO = 0x50, MAJOR = OCFS2_ID2, MINOR = OCFS2_ID2 + 2, ROOT = OCFS2_ID2 + 0x28,
           SYSTEM_DIR = OCFS2_ID2 + 0x30, LOG_BLOCK = OCFS2_ID2 + 0x38,
           LOG_CLUSTER = OCFS2_ID2 + 0x3C, SLOTS = OCFS2_ID2 + 0x40, MINOR_LEVEL = 90,
           LOG_CLUSTER_LEAST = 12, LOG_CLUSTER_MOST = 20, SLOTS_MOST = 255 };
    uint32_t log_cluster = le32(di + LOG_CLUSTER);
    if (memcmp(di, "OCFSV2", 6) != 0 ||
        ((le32(di + OCFS2_INCOMPAT) & OCFS2_META_ECC) && !ocfs2_check_verifies(di)))
        return false;
    return le32(di + LOG_BLOCK) == OCFS2_LOG_BLOCK && le16(di + MAJOR) == 0 &&
           le16(di + MINOR) == MINOR_LEVEL && le64(di + BLKNO) == block &&
           log_cluster >= LOG_CLUSTER_LEAST && log_cluster <= LOG_CLUSTER_MOST &&
           le64(di + ROOT) != 0 && le64(di + SYSTEM_DIR) != 0 && le16(di + SLOTS) <= SLOTS_MOST;
}

// A backup without metaecc counts where it is this file system's: the
// same UUID, root and system folders, cluster size and first cluster group.
static bool ocfs2_agree(const unsigned char *a, const unsigned char *b)
{
    enum { ROOT = OCFS2_ID2 + 0x28, FIELDS = 0x10, LOG_CLUSTER = OCFS2_ID2 + 0x3C,
           FIRST_GROUP = OCFS2_ID2 + 0x48, UUID = OCFS2_ID2 + 0x90, UUID_SIZE = 16 };
    return memcmp(a + ROOT, b + ROOT, FIELDS) == 0 &&
           le32(a + LOG_CLUSTER) == le32(b + LOG_CLUSTER) &&
           le64(a + FIRST_GROUP) == le64(b + FIRST_GROUP) &&
           memcmp(a + UUID, b + UUID, UUID_SIZE) == 0;
}

int holds_ocfs2(const Head *head)
{
    enum { SB = OCFS2_SB_BLOCK * OCFS2_BLOCK, SB_END = SB + OCFS2_BLOCK };
    if (head->n < SB_END || memcmp(head->bytes + SB, "OCFSV2", 6) != 0)
        return 0;
    const unsigned char *sb = head->bytes + SB;
    bool ecc = le32(sb + OCFS2_INCOMPAT) & OCFS2_META_ECC;
    if (ecc && ocfs2_verifies(sb, OCFS2_SB_BLOCK))
        return 1;
    unsigned char backup[OCFS2_BLOCK];
    for (int i = 0; i < OCFS2_BACKUPS; i++) {
        uint64_t at = OCFS2_BACKUP_START << (2 * i);
        int got = read_copy(head, backup, sizeof backup, at);
        if (got <= 0)
            return got;
        if (ocfs2_verifies(backup, at / OCFS2_BLOCK) &&
            ((le32(backup + OCFS2_INCOMPAT) & OCFS2_META_ECC) || ocfs2_agree(sb, backup)))
            return 1;
    }
    return 0;
}
