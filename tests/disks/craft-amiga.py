#!/usr/bin/env python3
"""Writes an Amiga rigid disk block onto IMAGE from the published layout
(Linux's include/uapi/linux/affs_hardblocks.h: struct RigidDiskBlock, struct
PartitionBlock), each block summed so that its first rdb_SummedLongs longs
(big-endian) add up to 0; or checks one, as block/partitions/amiga.c reads
it.

Usage: craft-amiga.py IMAGE BLOCK...
  rdsk@SECTOR[:list=N][:bytes=512]   the RDB, its partition list at block N
  part@SECTOR[:next=N]               a partition block; next -1 ends the chain
  (each partition gets the next cylinders of the disk)
       craft-amiga.py check IMAGE
  the RDSK found as the kernel finds it and every block of its chain, each
  with its sum's verdict; fails where one does not verify.
"""
import struct
import sys

SECTOR = 512
HEADS, SECTORS = 16, 63
CYL_BLOCKS = HEADS * SECTORS
SUMMED = 64
NONE = 0xFFFFFFFF


def summed(block):
    longs = struct.unpack_from(">I", block, 4)[0] & 0x7F
    return sum(struct.unpack_from(">%dI" % longs, block)) & 0xFFFFFFFF


def seal(block):
    struct.pack_into(">I", block, 8, 0)
    struct.pack_into(">I", block, 8, -summed(block) & 0xFFFFFFFF)
    return block


def rdsk(cylinders, partition_list, block_bytes, high):
    b = bytearray(SECTOR)
    struct.pack_into(">4sIIIIIIIII", b, 0, b"RDSK", SUMMED, 0, 7, block_bytes, 0x17, NONE,
                     partition_list, NONE, NONE)
    struct.pack_into(">6I", b, 40, *[NONE] * 6)
    struct.pack_into(">IIIII", b, 64, cylinders, SECTORS, HEADS, 1, cylinders)
    struct.pack_into(">III", b, 96, cylinders, cylinders, 3)
    struct.pack_into(">IIIIIII", b, 128, 0, 2 * CYL_BLOCKS - 1, 2, cylinders - 1, CYL_BLOCKS, 0,
                     high)
    b[160:168] = b"CRAFTED "
    b[168:184] = b"DISK".ljust(16)
    b[184:188] = b"1.0 "
    return seal(b)


def part(name, next_block, low, high):
    b = bytearray(SECTOR)
    struct.pack_into(">4sIIIII", b, 0, b"PART", SUMMED, 0, 7, next_block, 1)
    b[36] = len(name)
    b[37:37 + len(name)] = name
    env = [16, 128, 0, HEADS, 1, SECTORS, 2, 0, 0, low, high, 30, 0, 0x7FFFFFFF, 0xFFFFFFFE,
           0, 0x444F5303]
    struct.pack_into(">17I", b, 128, *env)
    return seal(b)


def craft(image, described):
    with open(image, "r+b") as f:
        f.seek(0, 2)
        blocks = []
        for block in described:
            kind, rest = block.split("@")
            fields = rest.split(":")
            o = dict(field.split("=") for field in fields[1:])
            blocks.append((kind, int(fields[0]), o))
        block_bytes = max(int(o.get("bytes", SECTOR)) for _, _, o in blocks)
        cylinders = f.tell() // block_bytes // CYL_BLOCKS
        high = max(s for _, s, _ in blocks)
        parts = [b for b in blocks if b[0] == "part"]
        span = (cylinders - 2) // max(len(parts), 1)
        for kind, sector, o in blocks:
            if kind == "rdsk":
                b = rdsk(cylinders, int(o.get("list", 1)), block_bytes, high)
            else:
                i = parts.index((kind, sector, o))
                b = part(b"DH%d" % i, int(o.get("next", -1)) & 0xFFFFFFFF, 2 + i * span,
                         1 + (i + 1) * span)
            f.seek(sector * SECTOR)
            f.write(b)


def check(image):
    with open(image, "rb") as f:
        def block(sector):
            f.seek(sector * SECTOR)
            return f.read(SECTOR)

        found = None
        for sector in range(16):
            b = block(sector)
            if b[:4] == b"RDSK":
                ok = summed(b) == 0
                print("RDSK in sector %d: sum %s" % (sector, "right" if ok else "wrong"))
                if ok:
                    found = b
                    break
        if found is None:
            print("no RDSK sums to 0")
            return 1
        sectors = struct.unpack_from(">I", found, 16)[0] // SECTOR
        n = struct.unpack_from(">I", found, 28)[0]
        status = 0
        for _ in range(16):
            if n == 0 or n >= 0x80000000:
                break
            b = block(n * sectors)
            ok = b[:4] == b"PART" and summed(b) == 0
            print("PART in sector %d: %s" % (n * sectors, "sum right" if ok else "not a PART that sums"))
            status |= not ok
            n = struct.unpack_from(">I", b, 16)[0]
        return status


if sys.argv[1] == "check":
    sys.exit(check(sys.argv[2]))
craft(sys.argv[1], sys.argv[2:])
