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
//
// An internal journal's superblock carries it too (e2fsprogs' mkjournal.c,
// ext2fs_create_journal_superblock2(), as tune2fs -j makes it): where the
// journal inode's first block, found through group 0's descriptor and the
// inode table as e2fsck and the kernel find it, holds a journal superblock
// with the superblock's 16-byte UUID, the superblock is the file system's,
// not chance, just as for an external journal. That is taken as enough,
// since nothing else is left to tell for a journalled file system of one
// group, which the write over its superblock would lose for good.
//
// Its first 1024 bytes are left to boot loaders: in a partition whose
// start lies before sector 2, that is all sector 2 holds of it.

// Where group 0's descriptor lies (e2fsprogs' openfs.c and
// ext2fs_descriptor_block_loc2()): in the block after the superblock's,
// which with 1 KiB blocks and a first data block of 0 (bigalloc) is block
// 2, block 0 being the boot loader's.
static uint64_t ext_descriptor_at(uint32_t first, uint64_t block)
{
    return (first + 1 + (first == 0 && block == 1024)) * block;
}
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

// The internal journal's superblock, at the journal inode's first block,
// that carries the file system's UUID: 1; 0; -1 where a read fails.
static int ext_journal_agrees(const Head *head, const unsigned char *sb, uint32_t first,
                              uint64_t block, uint64_t blocks)
{
    enum { INODES_PER_GROUP = 0x28, REV_LEVEL = 0x4C, INODE_SIZE = 0x58, INCOMPAT = 0x60,
           UUID = 0x68, UUID_SIZE = 16, JOURNAL_UUID = 0xD0, JOURNAL_INUM = 0xE0, DESC_SIZE = 0xFE,
           INODE_TABLE = 0x08, INODE_TABLE_HI = 0x28, DESC_READ = 0x2C, DESC_64 = 64,
           FLAGS = 0x20, I_BLOCK = 0x28, INODE_READ = 0x64, GOOD_OLD_INODE = 128,
           NODE_READ = 24, ENTRY = 12, DEPTH_MOST = 5, // fs/ext4/ext4_extents.h
           J_BLOCKTYPE = 4, J_BLOCKSIZE = 0xC, J_UUID = 0x30, J_READ = 0x40 };
    enum : uint32_t { INCOMPAT_64BIT = 0x80, EXTENTS_FL = 0x80000, EXTENT_MAGIC = 0xF30A,
                      JOURNAL_MAGIC = 0xC03B3998, SUPERBLOCK_V1 = 3, SUPERBLOCK_V2 = 4 };
    uint32_t inum = le32(sb + JOURNAL_INUM), per_group = le32(sb + INODES_PER_GROUP);
    uint32_t inode_size = le32(sb + REV_LEVEL) == 0 ? (uint32_t)GOOD_OLD_INODE : le16(sb + INODE_SIZE);
    bool wide = (le32(sb + INCOMPAT) & INCOMPAT_64BIT) && le16(sb + DESC_SIZE) >= DESC_64;
    // A journal in group 0's inodes, not on a device of its own; no block
    // number past 2^47, far beyond ext4's own limits, so that no offset
    // computed from one wraps.
    if (inum == 0 || inum > per_group || !all_zero(sb + JOURNAL_UUID, UUID_SIZE) ||
        !power_of_two(inode_size, GOOD_OLD_INODE, block) || blocks >> 47 != 0)
        return 0;
    unsigned char desc[DESC_READ], inode[INODE_READ], node[NODE_READ], journal[J_READ];
    size_t desc_read = wide ? (size_t)DESC_READ : (size_t)INODE_TABLE + 4;
    int got = read_copy(head, desc, desc_read, ext_descriptor_at(first, block));
    if (got <= 0)
        return got;
    uint64_t table = le32(desc + INODE_TABLE) | (wide ? (uint64_t)le32(desc + INODE_TABLE_HI) << 32 : 0);
    if (table == 0 || table >= blocks)
        return 0;
    got = read_copy(head, inode, sizeof inode, table * block + (uint64_t)(inum - 1) * inode_size);
    if (got <= 0)
        return got;
    // Its first block: the first of its block map, or of its extent tree,
    // each level's first entry mapping its logical block 0, each level one
    // less deep (fs/ext4/extents.c, ext4_ext_check()).
    uint64_t at = le32(inode + I_BLOCK);
    if (le32(inode + FLAGS) & EXTENTS_FL) {
        const unsigned char *n = inode + I_BLOCK;
        uint32_t depth = le16(n + 6);
        if (depth > DEPTH_MOST)
            return 0;
        for (;; depth--) {
            if (le16(n) != EXTENT_MAGIC || le16(n + 2) == 0 || le16(n + 6) != depth ||
                le32(n + ENTRY) != 0)
                return 0;
            const unsigned char *e = n + ENTRY;
            if (depth == 0) {
                at = (uint64_t)le16(e + 6) << 32 | le32(e + 8);
                break;
            }
            uint64_t leaf = le32(e + 4) | (uint64_t)le16(e + 8) << 32;
            if (leaf == 0 || leaf >= blocks)
                return 0;
            got = read_copy(head, node, sizeof node, leaf * block);
            if (got <= 0)
                return got;
            n = node;
        }
    }
    if (at == 0 || at >= blocks)
        return 0;
    got = read_copy(head, journal, sizeof journal, at * block);
    if (got <= 0)
        return got;
    uint32_t type = be32(journal + J_BLOCKTYPE);
    return be32(journal) == JOURNAL_MAGIC && (type == SUPERBLOCK_V1 || type == SUPERBLOCK_V2) &&
           be32(journal + J_BLOCKSIZE) == block &&
           memcmp(journal + J_UUID, sb + UUID, UUID_SIZE) == 0;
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
    if (head->sector2 != SB || head->n < SB + SB_SIZE || le16(sb + MAGIC) != 0xEF53)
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
    int got = ext_descriptor_verifies(head, sb, ext_descriptor_at(first, block));
    if (got != 0)
        return got;
    uint64_t groups = (blocks - first + per_group - 1) / per_group;
    uint32_t group = 1;
    if (compat & SPARSE_SUPER2)
        group = le32(sb + BACKUP_GROUPS) ? le32(sb + BACKUP_GROUPS) : le32(sb + BACKUP_GROUPS + 4);
    if (group != 0 && group < groups) {
        got = read_copy(head, copy, sizeof copy, (first + (uint64_t)group * per_group) * block);
        if (got < 0 ||
            (got > 0 && le16(copy + MAGIC) == 0xEF53 &&
             (le16(copy + GROUP) == group || le16(copy + GROUP) == 0) &&
             memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0 &&
             le32(copy + INODES) == le32(sb + INODES) && le32(copy + BLOCKS) == le32(sb + BLOCKS) &&
             le32(copy + BLOCKS_HI) == le32(sb + BLOCKS_HI) &&
             le32(copy + LOG_BLOCK_SIZE) == log_block &&
             le32(copy + BLOCKS_PER_GROUP) == per_group))
            return got;
    }
    return (compat & HAS_JOURNAL) ? ext_journal_agrees(head, sb, first, block, blocks) : 0;
}

int holds_ext2(const Head *head) { return holds_ext(head, EXT2); }
int holds_ext3(const Head *head) { return holds_ext(head, EXT3); }
int holds_ext4(const Head *head) { return holds_ext(head, EXT4); }
int holds_jbd(const Head *head) { return holds_ext(head, JOURNAL); }
