#!/usr/bin/env python3
"""Checks a dm-verity hash device of 512-byte hash blocks as Linux reads its
tree (drivers/md/dm-verity-target.c: verity_ctr()'s levels,
verity_hash_at_level(), verity_hash()), from the superblock veritysetup
writes at 0: the top level in block 1, the next level from block 2, whose
first block's digest is the top level's first entry (salt first for hash
type 1, after the block for type 0).

Usage: check-verity.py IMAGE     fails where block 2 is a block of the
                                 tree whose digest does not match
"""
import hashlib
import struct
import sys

BB = 512


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        h = f.read(3 * BB)
    sig, version, kind = struct.unpack_from("<8sII", h)
    algorithm = h[32:64].split(b"\0")[0].decode()
    hash_block, data_blocks, salt_size = struct.unpack_from("<IQH", h, 68)
    if sig != b"verity\0\0" or version != 1 or hash_block != BB:
        print("no superblock of 512-byte hash blocks")
        return 0
    salt = h[88:88 + salt_size]
    digest = hashlib.new(algorithm)
    digest.update(salt + h[2 * BB:] if kind else h[2 * BB:] + salt)
    digest = digest.digest()
    per_block = 1 << (BB // len(digest)).bit_length() - 1
    if data_blocks <= per_block:
        print("%s, %d data blocks: one level, block 2 not in the tree" % (algorithm, data_blocks))
        return 0
    good = h[BB:BB + len(digest)] == digest
    print("%s, hash type %d, %d data blocks: block 2's digest in block 1 %s" %
          (algorithm, kind, data_blocks, "matches" if good else "does not match"))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
