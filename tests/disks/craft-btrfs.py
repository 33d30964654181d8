#!/usr/bin/env python3
"""A btrfs superblock at byte 0, as a zoned disk's superblock log begins
(Linux's fs/btrfs/zoned.c: the log in zones 0 and 1, the first superblock
at zone 0's start), from the superblock mkfs.btrfs wrote at 64 KiB: copied
to 0 with the ZONED incompat flag set (its offset field stays 64 KiB, the
primary copy's, as Linux writes it in the log), and summed anew over bytes
32..4095 by its csum_type (CRC32C, xxhash64, SHA-256 or BLAKE2b-256); or a
field of that superblock changed and summed anew.

Usage: craft-btrfs.py zoned IMAGE
       craft-btrfs.py set IMAGE OFFSET VALUE SIZE    (little-endian)
"""
import hashlib
import struct
import sys

from crc import crc32c, xxh64

SUPERBLOCK = 4096
PRIMARY = 64 * 1024
INCOMPAT, CSUM_TYPE = 188, 196
ZONED = 1 << 12


def seal(sb):
    kind = struct.unpack_from("<H", sb, CSUM_TYPE)[0]
    if kind == 0:
        csum = struct.pack("<I", ~crc32c(sb[32:]) & 0xFFFFFFFF)
    elif kind == 1:
        csum = struct.pack("<Q", xxh64(bytes(sb[32:])))
    elif kind == 2:
        csum = hashlib.sha256(sb[32:]).digest()
    elif kind == 3:
        csum = hashlib.blake2b(sb[32:], digest_size=32).digest()
    else:
        sys.exit("craft-btrfs: checksum type %d not summed here" % kind)
    sb[0:32] = csum.ljust(32, b"\0")


def main(argv):
    if len(argv) == 3 and argv[1] == "zoned":
        with open(argv[2], "r+b") as f:
            f.seek(PRIMARY)
            sb = bytearray(f.read(SUPERBLOCK))
            struct.pack_into("<Q", sb, INCOMPAT, struct.unpack_from("<Q", sb, INCOMPAT)[0] | ZONED)
            seal(sb)
            f.seek(0)
            f.write(sb)
        return 0
    if len(argv) == 6 and argv[1] == "set":
        at, value, size = int(argv[3]), int(argv[4]), int(argv[5])
        with open(argv[2], "r+b") as f:
            sb = bytearray(f.read(SUPERBLOCK))
            sb[at:at + size] = value.to_bytes(size, "little")
            seal(sb)
            f.seek(0)
            f.write(sb)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
