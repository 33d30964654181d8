#include "../probe.h"

#include <string.h>

// A dm-verity hash device of 512-byte hash blocks (Linux's
// drivers/md/dm-verity-target.c: verity_ctr()'s levels and their blocks,
// verity_hash_at_level(), verity_hash(); the superblock veritysetup writes
// at 0, its hash area from the next hash block). The tree's top level is
// block 1, and where the tree has two levels or more, block 2 (sector 2) is
// the next level's first block: it counts where its digest, salted as the
// hash type says (the salt first for type 1, after the block for type 0),
// is the top level's first entry. The top level itself verifies only by the
// root hash, which the device does not hold. The kernel takes any hash its
// crypto API has; the look computes veritysetup's default, SHA-256, and
// SHA-1 and SHA-512, and does not read a tree of another.
enum { VERITY_BLOCK = 512, SALT_MOST = 256 };

// The digest of message[0..n) by the superblock's algorithm: its size, or
// 0 for an algorithm the look does not compute.
static size_t digest_of(const unsigned char *algorithm, const unsigned char *message, size_t n,
                        unsigned char digest[SHA512_SIZE])
{
    enum { ALGORITHM_SIZE = 32 };
    static const char SHA1[ALGORITHM_SIZE] = "sha1", SHA256[ALGORITHM_SIZE] = "sha256",
                      SHA512[ALGORITHM_SIZE] = "sha512";
    if (memcmp(algorithm, SHA256, ALGORITHM_SIZE) == 0) {
        Sha256 s;
        sha256_start(&s);
        sha256_update(&s, message, n);
        sha256_final(&s, digest);
        return SHA256_SIZE;
    }
    if (memcmp(algorithm, SHA1, ALGORITHM_SIZE) == 0) {
        Sha1 s;
        sha1_start(&s);
        sha1_update(&s, message, n);
        sha1_final(&s, digest);
        return SHA1_SIZE;
    }
    if (memcmp(algorithm, SHA512, ALGORITHM_SIZE) == 0) {
        Sha512 s;
        sha512_start(&s);
        sha512_update(&s, message, n);
        sha512_final(&s, digest);
        return SHA512_SIZE;
    }
    return 0;
}

int holds_verity(const Head *head)
{
    enum { VERSION = 8, HASH_TYPE = 12, ALGORITHM = 32, HASH_BLOCK_SIZE = 68, DATA_BLOCKS = 72,
           SALT_SIZE = 80, SALT = 88, BLOCK = VERITY_BLOCK, TOP = BLOCK, NEXT = 2 * BLOCK };
    static const char SIGNATURE[8] = {'v', 'e', 'r', 'i', 't', 'y', 0, 0};
    const unsigned char *sb = head->bytes;
    // Block 2 must be sector 2: on a partition from sector 1 it would be
    // the top level, which nothing on the device verifies.
    if (head->sector2 != NEXT || head->n < NEXT + BLOCK ||
        memcmp(sb, SIGNATURE, sizeof SIGNATURE) != 0 || le32(sb + VERSION) != 1 ||
        le32(sb + HASH_TYPE) > 1 || le32(sb + HASH_BLOCK_SIZE) != BLOCK ||
        le16(sb + SALT_SIZE) > SALT_MOST)
        return 0;
    // The block and its salt, in the order its hash type gives.
    size_t salt = le16(sb + SALT_SIZE);
    unsigned char message[(size_t)SALT_MOST + BLOCK];
    bool salt_first = le32(sb + HASH_TYPE) == 1;
    memcpy(message + (salt_first ? salt : 0), sb + NEXT, BLOCK);
    memcpy(message + (salt_first ? 0 : BLOCK), sb + SALT, salt);
    unsigned char digest[SHA512_SIZE];
    size_t size = digest_of(sb + ALGORITHM, message, salt + BLOCK, digest);
    if (size == 0)
        return 0;
    // A block's digests, each in a slot of a power of two bytes
    // (hash_per_block_bits): 16 of SHA-1's or SHA-256's, 8 of SHA-512's.
    // A tree of one level has no block 2.
    uint64_t per_block = 1;
    while (per_block * 2 * size <= BLOCK)
        per_block *= 2;
    if (le64(sb + DATA_BLOCKS) <= per_block)
        return 0;
    return memcmp(digest, sb + TOP, size) == 0;
}
