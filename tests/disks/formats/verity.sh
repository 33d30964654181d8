# dm-verity hash devices: veritysetup's superblock at 0, the hash tree from
# the next hash block. With 512-byte hash blocks, block 1 is the top level
# and block 2 (sector 2) the next level's first block, whose digest the top
# level holds. Judged by veritysetup, which verifies the tree against its
# data when it is made, and by the digest of block 2 computed apart.
VERITY_CHECK='veritysetup dump disk.img && python3 "$(dirname "$0")/check-verity.py" disk.img'
# The data ($size bytes), its hash tree made on "$1" (options $o) and
# verified against the root hash, the data removed.
MADE='seq 1000000 | head -c $size >data.img &&
    veritysetup format --hash-block-size=512 $o data.img "$1" >made.txt &&
    veritysetup verify data.img "$1" $(sed -n "s/^Root hash:\s*//p" made.txt) && rm data.img made.txt'

disk verity 16M DM_verity_hash seed "$VERITY_CHECK" 'size=1M o=; '"$MADE"
disk verity_hash_type_0 16M DM_verity_hash seed "$VERITY_CHECK" 'size=1M o=--format=0; '"$MADE"
disk verity_without_salt 16M DM_verity_hash - "$VERITY_CHECK" 'size=1M o=--salt=-; '"$MADE"
disk verity_of_3_levels 16M DM_verity_hash - "$VERITY_CHECK" 'size=16M o=; '"$MADE"
# The hashes the look computes besides SHA-256. SHA-512's 64-byte digests
# fit 8 to a block, not 16: 12 data blocks make a tree of two levels.
disk verity_sha1 16M DM_verity_hash - "$VERITY_CHECK" 'size=1M o=--hash=sha1; '"$MADE"
disk verity_sha1_hash_type_0 16M DM_verity_hash - "$VERITY_CHECK" 'size=1M o="--hash=sha1 --format=0"; '"$MADE"
disk verity_sha512 16M DM_verity_hash seed "$VERITY_CHECK" 'size=1M o=--hash=sha512; '"$MADE"
disk verity_sha512_of_12_blocks 16M DM_verity_hash - "$VERITY_CHECK" 'size=48K o=--hash=sha512; '"$MADE"

# Sector 2 in the superblock's hash block (4 KiB hash blocks, veritysetup's
# own), or no block of the tree (a tree of one level), or a block whose
# digest no longer matches: nothing verifies.
disk verity_4k_hash_blocks 16M served - "$VERITY_CHECK" \
    'seq 1000000 | head -c 1M >data.img && veritysetup format data.img "$1" && rm data.img'
disk verity_of_one_level 16M served - "$VERITY_CHECK" 'size=64K o=; '"$MADE"
disk verity_sha512_of_one_level 16M served - "$VERITY_CHECK" 'size=32K o=--hash=sha512; '"$MADE"
disk verity_block_2_changed 16M served fault "$VERITY_CHECK" 'size=1M o=; '"$MADE"' && flip "$1" 1100'
disk verity_sha1_block_2_changed 16M served fault "$VERITY_CHECK" 'size=1M o=--hash=sha1; '"$MADE"' && flip "$1" 1100'
disk verity_sha512_block_2_changed 16M served fault "$VERITY_CHECK" 'size=1M o=--hash=sha512; '"$MADE"' && flip "$1" 1100'
# SHA-512's entry changed in its last 32 bytes: the whole digest counts.
disk verity_sha512_entry_end_changed 16M served fault "$VERITY_CHECK" 'size=1M o=--hash=sha512; '"$MADE"' && flip "$1" 560'
# Hashed by SHA-384, which the look does not compute: served, though its
# tree verifies.
disk verity_sha384 16M served - - 'size=1M o=--hash=sha384; '"$MADE"
# A tree that verifies, under a superblock the kernel's table would not be
# made from: its signature, version, hash type (without a salt, which type
# 0 and 1 alike would add), hash block size, algorithm or data blocks (a
# tree of one level) changed.
disk verity_signature_changed 16M served - - 'size=1M o=; '"$MADE"' && put "$1" 5 "T"'
disk verity_superblock_version_2 16M served - - 'size=1M o=; '"$MADE"' && put "$1" 8 "\2"'
disk verity_hash_type_2 16M served - - 'size=1M o=--salt=-; '"$MADE"' && put "$1" 12 "\2"'
disk verity_said_1k_hash_blocks 16M served - - 'size=1M o=; '"$MADE"' && put "$1" 68 "\0\4"'
disk verity_unknown_algorithm 16M served - - 'size=1M o=; '"$MADE"' && put "$1" 38 "x"'
disk verity_said_16_data_blocks 16M served - - 'size=1M o=; '"$MADE"' && put "$1" 72 "\20\0"'
