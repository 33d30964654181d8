#include "../probe.h"

// NILFS2 (Linux's fs/nilfs2/the_nilfs.c, nilfs_load_super_block() and
// nilfs_valid_sb()): a superblock at byte 1024, over sector 2, that
// verifies by its CRC32 (seeded with s_crc_seed, not inverted, over its
// first s_bytes bytes, at most 1 KiB, the sum itself taken as zero); and a
// second one in the device's last 4 KiB, from which the kernel mounts where
// the first does not verify, and which it writes back over the first. The
// second counts only where it lies past the segments it describes
// (nilfs_sb2_bad_offset()).
enum { NILFS_SB = 1024, NILFS_SB_MOST = 1024, NILFS_SB2_ALIGN = 4096,
       // The smallest device the kernel mounts: 16 blocks of 1 KiB and the
       // second superblock.
       NILFS_DEVICE_LEAST = 16 * 1024 + 4096 };
enum : uint32_t { NILFS_MAGIC = 0x3434 };

static bool nilfs_verifies(const unsigned char *sb)
{
    enum { MAGIC = 6, BYTES = 8, CRC_SEED = 12, SUM = 16 };
    static const unsigned char zero[4] = {};
    uint32_t bytes = le16(sb + BYTES);
    if (le16(sb + MAGIC) != NILFS_MAGIC || bytes < SUM + sizeof zero || bytes > NILFS_SB_MOST)
        return false;
    uint32_t crc = crc_update(le32(sb + CRC_SEED), sb, SUM, CRC32);
    crc = crc_update(crc, zero, sizeof zero, CRC32);
    crc = crc_update(crc, sb + SUM + sizeof zero, bytes - SUM - sizeof zero, CRC32);
    return crc == le32(sb + SUM);
}

// The second superblock lies past the last segment, in blocks of at most
// 64 KiB, segments of at least 16 blocks (nilfs_sb2_bad_offset()).
static bool nilfs_past_segments(const unsigned char *sb, uint64_t offset)
{
    enum { LOG_BLOCK_SIZE = 20, SEGMENTS = 24, BLOCKS_PER_SEGMENT = 48, LOG_MOST = 6,
           SEGMENT_BLOCKS_LEAST = 16 };
    uint32_t log = le32(sb + LOG_BLOCK_SIZE), per_segment = le32(sb + BLOCKS_PER_SEGMENT);
    if (per_segment < SEGMENT_BLOCKS_LEAST || log > LOG_MOST)
        return false;
    return (offset >> (log + 10)) / per_segment >= le64(sb + SEGMENTS);
}

int holds_nilfs2(const Head *head)
{
    enum { MAGIC = 6 };
    if (head->n < NILFS_SB + NILFS_SB_MOST || le16(head->bytes + NILFS_SB + MAGIC) != NILFS_MAGIC)
        return 0;
    if (nilfs_verifies(head->bytes + NILFS_SB))
        return 1;
    uint64_t end;
    if (end_of(head, &end) < 0)
        return -1;
    if (end < NILFS_DEVICE_LEAST)
        return 0;
    uint64_t at = (end / NILFS_SB2_ALIGN - 1) * NILFS_SB2_ALIGN;
    unsigned char second[NILFS_SB_MOST];
    int got = read_copy(head, second, sizeof second, at);
    return got <= 0 ? got : nilfs_verifies(second) && nilfs_past_segments(second, at);
}
