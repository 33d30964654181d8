#!/usr/bin/env python3
"""Writes a zonefs superblock onto IMAGE from the published layout (Linux's
fs/zonefs/zonefs.h, struct zonefs_super: the device's first 4 KiB), its
checksum as fs/zonefs/super.c's zonefs_read_super() computes it: CRC32
seeded with ~0 and not inverted (zlib's CRC32, inverted) over the 4 KiB with
the field as zero; or checks one.

Usage: craft-zonefs.py IMAGE       craft-zonefs.py check IMAGE
"""
import struct
import sys
import zlib

MAGIC = 0x5A4F4653
SIZE = 4096
AGGRCNV, UID, GID, PERM = 1, 2, 4, 8


def crc(sb):
    return zlib.crc32(bytes(sb[:4]) + bytes(4) + bytes(sb[8:SIZE])) ^ 0xFFFFFFFF


def craft(image):
    sb = bytearray(SIZE)
    struct.pack_into("<II", sb, 0, MAGIC, 0)
    sb[8:40] = b"crafted".ljust(32, b"\0")
    sb[40:56] = bytes(range(0x50, 0x60))
    struct.pack_into("<QIII", sb, 56, AGGRCNV | UID | GID | PERM, 1000, 1000, 0o640)
    struct.pack_into("<I", sb, 4, crc(sb))
    with open(image, "r+b") as f:
        f.write(sb)


def check(image):
    with open(image, "rb") as f:
        sb = f.read(SIZE)
    magic, stored = struct.unpack_from("<II", sb)
    if magic != MAGIC:
        print("no zonefs magic")
        return 1
    right = stored == crc(sb)
    print("zonefs superblock: checksum %s" % ("right" if right else "wrong"))
    return 0 if right else 1


if sys.argv[1] == "check":
    sys.exit(check(sys.argv[2]))
craft(sys.argv[1])
