#include "../probe.h"

// dm-thin's metadata on a whole disk (Linux's drivers/md/dm-thin-metadata.c,
// sb_check()): the superblock fills the first 4 KiB metadata block, sector 2
// inside it, and carries its own block number (0) and magic number; a
// CRC32C sums the block after the checksum field (seeded with ~0 and not
// inverted, then xored with 160774: persistent-data's dm_bm_checksum()).
// The kernel keeps no copy of it.
int holds_thin(const Head *head)
{
    enum { CHECKSUM = 0, FLAGS = 4, BLOCK_NUMBER = 8, MAGIC = 32, BLOCK = 4096 };
    enum : uint64_t { THIN_MAGIC = 27022010 };
    enum : uint32_t { CHECKSUM_XOR = 160774 };
    const unsigned char *sb = head->bytes;
    return head->n >= BLOCK && le64(sb + MAGIC) == THIN_MAGIC && le64(sb + BLOCK_NUMBER) == 0 &&
           (crc_update(~0u, sb + FLAGS, BLOCK - FLAGS, CRC32C) ^ CHECKSUM_XOR) ==
               le32(sb + CHECKSUM);
}
