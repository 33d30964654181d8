#include "../probe.h"

#include <string.h>

// btrfs on a zoned disk (Linux's fs/btrfs/zoned.c, btrfs_sb_log_location():
// the superblock log in zones 0 and 1, its first superblock at zone 0's
// start, byte 0; fs/btrfs/disk-io.c, btrfs_read_dev_one_super() and
// btrfs_check_super_csum()): a 4096-byte superblock with the magic number
// and the primary copy's offset (64 KiB) it carries wherever it lies,
// summed over bytes 32..4095 by the checksum its csum_type names. CRC32C
// and SHA-256 are computed; a superblock summed by xxhash64 or BLAKE2b is
// not read. An ordinary btrfs keeps nothing below 64 KiB.
int holds_btrfs(const Head *head)
{
    enum { CHECKSUM = 0, CHECKSUM_SIZE = 32, BYTENR = 48, MAGIC = 64, CSUM_TYPE = 196,
           SUPERBLOCK = 4096, PRIMARY = 64 * 1024 };
    enum { CSUM_CRC32C = 0, CSUM_SHA256 = 2 };
    const unsigned char *sb = head->bytes;
    if (head->n < SUPERBLOCK || memcmp(sb + MAGIC, "_BHRfS_M", 8) != 0 ||
        le64(sb + BYTENR) != PRIMARY)
        return 0;
    const unsigned char *summed = sb + CHECKSUM_SIZE;
    const size_t length = SUPERBLOCK - CHECKSUM_SIZE;
    if (le16(sb + CSUM_TYPE) == CSUM_CRC32C)
        return ~crc_update(~0u, summed, length, CRC32C) == le32(sb + CHECKSUM);
    if (le16(sb + CSUM_TYPE) != CSUM_SHA256)
        return 0;
    Sha256 sha;
    unsigned char digest[SHA256_SIZE];
    sha256_start(&sha);
    sha256_update(&sha, summed, length);
    sha256_final(&sha, digest);
    return memcmp(digest, sb + CHECKSUM, SHA256_SIZE) == 0;
}
