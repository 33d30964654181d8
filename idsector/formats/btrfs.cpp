#include "../probe.h"

#include <string.h>

// btrfs on a zoned disk (Linux's fs/btrfs/zoned.c, btrfs_sb_log_location():
// the superblock log in zones 0 and 1, its first superblock at zone 0's
// start, byte 0; fs/btrfs/disk-io.c, btrfs_read_dev_one_super() and
// btrfs_check_super_csum()): a 4096-byte superblock with the magic number
// and the primary copy's offset (64 KiB) it carries wherever it lies,
// summed over bytes 32..4095 by the checksum its csum_type names
// (fs/btrfs/ctree.c, btrfs_csums[]): CRC32C, xxhash64 (seed 0, stored
// little-endian, as crypto/xxhash_generic.c gives it), SHA-256 or
// BLAKE2b-256. An ordinary btrfs keeps nothing below 64 KiB.
int holds_btrfs(const Head *head)
{
    enum { CHECKSUM = 0, CHECKSUM_SIZE = 32, BYTENR = 48, MAGIC = 64, CSUM_TYPE = 196,
           SUPERBLOCK = 4096, PRIMARY = 64 * 1024, BLAKE2B_256 = 32 };
    enum { CSUM_CRC32C = 0, CSUM_XXHASH = 1, CSUM_SHA256 = 2, CSUM_BLAKE2 = 3 };
    const unsigned char *sb = head->bytes;
    if (head->n < SUPERBLOCK || memcmp(sb + MAGIC, "_BHRfS_M", 8) != 0 ||
        le64(sb + BYTENR) != PRIMARY)
        return 0;
    const unsigned char *summed = sb + CHECKSUM_SIZE;
    const size_t length = SUPERBLOCK - CHECKSUM_SIZE;
    unsigned char digest[CHECKSUM_SIZE];
    switch (le16(sb + CSUM_TYPE)) {
    case CSUM_CRC32C:
        return ~crc_update(~0u, summed, length, CRC32C) == le32(sb + CHECKSUM);
    case CSUM_XXHASH:
        return xxh64(summed, length, 0) == le64(sb + CHECKSUM);
    case CSUM_SHA256: {
        Sha256 sha;
        sha256_start(&sha);
        sha256_update(&sha, summed, length);
        sha256_final(&sha, digest);
        return memcmp(digest, sb + CHECKSUM, SHA256_SIZE) == 0;
    }
    case CSUM_BLAKE2:
        blake2b(summed, length, digest, BLAKE2B_256);
        return memcmp(digest, sb + CHECKSUM, BLAKE2B_256) == 0;
    }
    return 0;
}
