#include "../probe.h"

#include <string.h>

// ext2, ext3, ext4 (Linux's fs/ext4/super.c, e2fsprogs' lib/ext2fs): the
// superblock at byte 1024 (magic 0xEF53) counts where its own checksum
// verifies (metadata_csum: CRC32C of its first 1020 bytes, seeded ~0, not
// inverted, in its last four); where the first group descriptor's checksum
// does, which is seeded with the superblock's UUID (crc16 with uninit_bg,
// the low half of a CRC32C with metadata_csum); or where the copy e2fsck
// falls back to agrees with it: the backup at the start of block group 1
// (or the first group sparse_super2 names), which says it is that group's
// (older mke2fs wrote 0 there). A file system of one group has no copy. An
// external journal's superblock is followed, a block on, by the journal's
// own, which carries the file system's UUID.
static int ext_descriptor_verifies(const Head *head, const unsigned char *sb, uint64_t at)
{
    enum { UUID = 0x68, UUID_SIZE = 16, INCOMPAT = 0x60, RO_COMPAT = 0x64, DESC_SIZE = 0xFE,
           CHECKSUM_SEED = 0x270, DESC_CHECKSUM = 0x1E, DESC_LEAST = 32, DESC_MOST = 1024 };
    enum : uint32_t { INCOMPAT_64BIT = 0x80, CSUM_SEED = 0x2000, GDT_CSUM = 0x10,
                      METADATA_CSUM = 0x400 };
    uint32_t incompat = le32(sb + INCOMPAT), ro_compat = le32(sb + RO_COMPAT);
    if (!(ro_compat & (GDT_CSUM | METADATA_CSUM)))
        return 0;
    uint32_t size = incompat & INCOMPAT_64BIT ? le16(sb + DESC_SIZE) : (uint32_t)DESC_LEAST;
    if (!power_of_two(size, DESC_LEAST, DESC_MOST))
        return 0;
    unsigned char desc[DESC_MOST];
    int got = read_copy(head, desc, size, at);
    if (got <= 0)
        return got;
    static const unsigned char group0[4] = {};
    uint32_t stored = le16(desc + DESC_CHECKSUM), sum;
    if (ro_compat & METADATA_CSUM) {
        uint32_t seed = incompat & CSUM_SEED ? le32(sb + CHECKSUM_SEED)
                                             : crc_update(~0u, sb + UUID, UUID_SIZE, CRC32C);
        desc[DESC_CHECKSUM] = desc[DESC_CHECKSUM + 1] = 0;
        sum = crc_update(crc_update(seed, group0, sizeof group0, CRC32C), desc, size, CRC32C);
    } else {
        sum = crc_update(0xFFFF, sb + UUID, UUID_SIZE, CRC16);
        sum = crc_update(sum, group0, sizeof group0, CRC16);
        sum = crc_update(sum, desc, DESC_CHECKSUM, CRC16);
        sum = crc_update(sum, desc + DESC_CHECKSUM + 2, size - DESC_CHECKSUM - 2, CRC16);
    }
    return (sum & 0xFFFF) == stored;
}

// ext2, ext3, ext4 or an external journal, as the superblock says, that
// verifies: 1; 0; -1 where a read fails.
enum ExtKind { EXT2, EXT3, EXT4, JOURNAL };

static int holds_ext(const Head *head, ExtKind kind)
{
    enum { SB = 1024, SB_SIZE = 1024, INODES = 0x0, BLOCKS = 0x4, FIRST_DATA_BLOCK = 0x14,
           LOG_BLOCK_SIZE = 0x18, BLOCKS_PER_GROUP = 0x20, MAGIC = 0x38, GROUP = 0x5A,
           COMPAT = 0x5C, INCOMPAT = 0x60, RO_COMPAT = 0x64, UUID = 0x68, UUID_SIZE = 16,
           BLOCKS_HI = 0x150, CHECKSUM_TYPE = 0x175, BACKUP_GROUPS = 0x24C, CHECKSUM = 0x3FC };
    enum : uint32_t {
        HAS_JOURNAL = 0x4, SPARSE_SUPER2 = 0x200,                       // compat
        JOURNAL_DEV = 0x8, INCOMPAT_64BIT = 0x80, EXT3_INCOMPAT = 0x16, // incompat
        METADATA_CSUM = 0x400, EXT3_RO_COMPAT = 0x7,                    // ro_compat
        JOURNAL_MAGIC = 0xC03B3998,
    };
    // An external journal's superblock is read to the end of its UUID.
    enum { LOG_BLOCK_MAX = 6, PER_GROUP_LEAST = 256, JOURNAL_UUID = 0x30, JOURNAL_READ = 0x40 };
    const unsigned char *sb = head->bytes + SB;
    if (head->n < SB + SB_SIZE || le16(sb + MAGIC) != 0xEF53)
        return 0;
    uint32_t compat = le32(sb + COMPAT), incompat = le32(sb + INCOMPAT),
             ro_compat = le32(sb + RO_COMPAT);
    ExtKind is = incompat & JOURNAL_DEV                                        ? JOURNAL
                 : (incompat & ~EXT3_INCOMPAT) || (ro_compat & ~EXT3_RO_COMPAT) ? EXT4
                 : compat & HAS_JOURNAL                                        ? EXT3
                                                                               : EXT2;
    if (is != kind)
        return 0;
    if ((ro_compat & METADATA_CSUM) && sb[CHECKSUM_TYPE] == 1 &&
        crc_update(~0u, sb, CHECKSUM, CRC32C) == le32(sb + CHECKSUM))
        return 1;

    uint32_t log_block = le32(sb + LOG_BLOCK_SIZE), first = le32(sb + FIRST_DATA_BLOCK),
             per_group = le32(sb + BLOCKS_PER_GROUP);
    if (log_block > LOG_BLOCK_MAX || first > 1 || le16(sb + GROUP) != 0)
        return 0;
    uint64_t block = (uint64_t)SB_SIZE << log_block;
    unsigned char copy[SB_SIZE];
    // A journal device has no inodes and no groups to check.
    if (incompat & JOURNAL_DEV) {
        int got = read_copy(head, copy, JOURNAL_READ, (block == SB_SIZE ? 2 : 1) * block);
        return got <= 0 ? got
                        : be32(copy) == JOURNAL_MAGIC &&
                              memcmp(copy + JOURNAL_UUID, sb + UUID, UUID_SIZE) == 0;
    }
    uint64_t blocks = le32(sb + BLOCKS);
    if (incompat & INCOMPAT_64BIT)
        blocks |= (uint64_t)le32(sb + BLOCKS_HI) << 32;
    if (le32(sb + INODES) == 0 || per_group < PER_GROUP_LEAST || blocks <= first)
        return 0;
    int got = ext_descriptor_verifies(head, sb, (first + 1) * block);
    if (got != 0)
        return got;
    uint64_t groups = (blocks - first + per_group - 1) / per_group;
    uint32_t group = 1;
    if (compat & SPARSE_SUPER2)
        group = le32(sb + BACKUP_GROUPS) ? le32(sb + BACKUP_GROUPS) : le32(sb + BACKUP_GROUPS + 4);
    if (group == 0 || group >= groups)
        return 0;
    got = read_copy(head, copy, sizeof copy, (first + (uint64_t)group * per_group) * block);
    if (got <= 0)
        return got;
    return le16(copy + MAGIC) == 0xEF53 &&
           (le16(copy + GROUP) == group || le16(copy + GROUP) == 0) &&
           memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0 &&
           le32(copy + INODES) == le32(sb + INODES) && le32(copy + BLOCKS) == le32(sb + BLOCKS) &&
           le32(copy + BLOCKS_HI) == le32(sb + BLOCKS_HI) &&
           le32(copy + LOG_BLOCK_SIZE) == log_block && le32(copy + BLOCKS_PER_GROUP) == per_group;
}

int holds_ext2(const Head *head) { return holds_ext(head, EXT2); }
int holds_ext3(const Head *head) { return holds_ext(head, EXT3); }
int holds_ext4(const Head *head) { return holds_ext(head, EXT4); }
int holds_jbd(const Head *head) { return holds_ext(head, JOURNAL); }
