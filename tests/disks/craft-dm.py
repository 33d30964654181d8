#!/usr/bin/env python3
"""The superblocks of device-mapper's dm-cache, dm-era and dm-clone metadata
(Linux's drivers/md/dm-cache-metadata.c, dm-era-target.c,
dm-clone-metadata.c): block 0, 4096 bytes, each headed alike (checksum,
flags, block number, UUID, magic number, version) and summed by a CRC32C
seeded with ~0, not inverted, xored with the target's constant, over bytes
4..4095. Debian has no tool that writes dm-clone's; this writes one from
that layout, changes a field of any of the three and sums the block anew,
or checks one as sb_check() does.

Usage: craft-dm.py clone IMAGE
       craft-dm.py set IMAGE TARGET OFFSET VALUE SIZE   (little-endian)
       craft-dm.py check IMAGE TARGET
TARGET: cache, era or clone.
"""
import struct
import sys

from crc import crc32c

BLOCK = 4096
# magic number, checksum's xor, the versions the kernel opens
TARGETS = {
    "cache": (0o6142003, 9031977, (1, 2)),
    "era": (2126579579, 146538381, (1, 1)),
    "clone": (0x8AF27F64, 257649492, (1, 1)),
}


def checksum(block, target):
    return crc32c(block[4:BLOCK]) ^ TARGETS[target][1]


def seal(block, target):
    struct.pack_into("<I", block, 0, checksum(block, target))


def clone():
    """dm-clone's superblock as __format_metadata() leaves it: version 1,
    regions of 8 sectors over a target of 1 GiB, a space map root and a
    bitset root in later blocks (their bytes opaque to sb_check())."""
    b = bytearray(BLOCK)
    struct.pack_into("<IIQ16sQI", b, 0, 0, 0, 0, bytes(range(1, 17)), TARGETS["clone"][0], 1)
    # The metadata space map's root: blocks, allocated, bitmap and
    # reference count roots.
    struct.pack_into("<QQQQ", b, 44, 4096, 5, 1, 2)
    struct.pack_into("<QQQ", b, 44 + 128, 8, 2 * 1024 * 1024, 3)
    seal(b, "clone")
    return b


def main(argv):
    if len(argv) == 3 and argv[1] == "clone":
        with open(argv[2], "r+b") as f:
            f.write(clone())
        return 0
    if len(argv) == 7 and argv[1] == "set" and argv[3] in TARGETS:
        at, value, size = int(argv[4]), int(argv[5]), int(argv[6])
        with open(argv[2], "r+b") as f:
            b = bytearray(f.read(BLOCK))
            b[at:at + size] = value.to_bytes(size, "little")
            seal(b, argv[3])
            f.seek(0)
            f.write(b)
        return 0
    if len(argv) == 4 and argv[1] == "check" and argv[3] in TARGETS:
        magic, _, (least, most) = TARGETS[argv[3]]
        with open(argv[2], "rb") as f:
            b = f.read(BLOCK)
        stored, _, blocknr, _, found, version = struct.unpack_from("<IIQ16sQI", b)
        wrong = []
        if blocknr != 0:
            wrong.append("block number %d" % blocknr)
        if found != magic:
            wrong.append("magic %d" % found)
        if stored != checksum(b, argv[3]):
            wrong.append("checksum wrong")
        if not least <= version <= most:
            wrong.append("version %d" % version)
        print("%s superblock: %s" % (argv[3], "; ".join(wrong) or "verifies"))
        return 1 if wrong else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
