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
// root hash, which the device does not hold. SHA-256 alone is computed; a
// tree of another hash is not read.
int holds_verity(const Head *head)
{
    enum { VERSION = 8, HASH_TYPE = 12, ALGORITHM = 32, ALGORITHM_SIZE = 32, HASH_BLOCK_SIZE = 68,
           DATA_BLOCKS = 72, SALT_SIZE = 80, SALT = 88, SALT_MOST = 256, BLOCK = 512,
           TOP = BLOCK, NEXT = 2 * BLOCK,
           // SHA-256's digests in a 512-byte block, 16 (hash_per_block_bits)
           PER_BLOCK = BLOCK / SHA256_SIZE };
    static const char SIGNATURE[8] = {'v', 'e', 'r', 'i', 't', 'y', 0, 0};
    static const char SHA256[ALGORITHM_SIZE] = "sha256";
    const unsigned char *sb = head->bytes;
    // Block 2 must be sector 2: on a partition from sector 1 it would be
    // the top level, which nothing on the device verifies.
    if (head->sector2 != NEXT || head->n < NEXT + BLOCK ||
        memcmp(sb, SIGNATURE, sizeof SIGNATURE) != 0 ||
        le32(sb + VERSION) != 1 || le32(sb + HASH_TYPE) > 1 || le32(sb + HASH_BLOCK_SIZE) != BLOCK ||
        memcmp(sb + ALGORITHM, SHA256, ALGORITHM_SIZE) != 0 || le16(sb + SALT_SIZE) > SALT_MOST ||
        le64(sb + DATA_BLOCKS) <= PER_BLOCK)
        return 0;
    size_t salt = le16(sb + SALT_SIZE);
    Sha256 sha;
    unsigned char digest[SHA256_SIZE];
    sha256_start(&sha);
    if (le32(sb + HASH_TYPE) == 1)
        sha256_update(&sha, sb + SALT, salt);
    sha256_update(&sha, sb + NEXT, BLOCK);
    if (le32(sb + HASH_TYPE) == 0)
        sha256_update(&sha, sb + SALT, salt);
    sha256_final(&sha, digest);
    return memcmp(digest, sb + TOP, SHA256_SIZE) == 0;
}
