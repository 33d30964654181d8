#include "../probe.h"

// dm-cache, dm-era and dm-clone metadata on a whole disk (Linux's
// drivers/md/dm-cache-metadata.c, dm-era-target.c and dm-clone-metadata.c,
// each one's sb_check()): the superblock fills the first 4 KiB metadata
// block, sector 2 inside it, with the same head in all three: its own block
// number (0), the target's magic number, and a CRC32C over the block after
// the checksum field (seeded with ~0 and not inverted, then xored with the
// target's constant: persistent-data's dm_bm_checksum()). None keeps a copy.
// The metadata version sb_check() also reads says which kernels open the
// block, not whether it is the target's own, and is not asked.
static bool dm_superblock_verifies(const Head *head, uint64_t magic, uint32_t checksum_xor)
{
    enum { CHECKSUM = 0, FLAGS = 4, BLOCK_NUMBER = 8, MAGIC = 32, BLOCK = 4096 };
    const unsigned char *sb = head->bytes;
    return head->n >= BLOCK && le64(sb + MAGIC) == magic && le64(sb + BLOCK_NUMBER) == 0 &&
           (crc_update(~0u, sb + FLAGS, BLOCK - FLAGS, CRC32C) ^ checksum_xor) ==
               le32(sb + CHECKSUM);
}

// CACHE_SUPERBLOCK_MAGIC is written in octal in the source.
int holds_cache(const Head *head) { return dm_superblock_verifies(head, 06142003, 9031977); }
int holds_era(const Head *head) { return dm_superblock_verifies(head, 2126579579, 146538381); }
int holds_clone(const Head *head) { return dm_superblock_verifies(head, 0x8af27f64, 257649492); }
