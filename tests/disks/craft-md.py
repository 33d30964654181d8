#!/usr/bin/env python3
"""Writes an md RAID member's version-1 superblock onto IMAGE, from the
published layout (Linux's include/uapi/linux/raid/md_p.h, struct
mdp_superblock_1) and summed as drivers/md/md.c's calc_sb_1_csum() sums it:
the little-endian 32-bit words of its first 256 + 2 * max_dev bytes, the
checksum field taken as zero, the carry above 32 bits added back once.

Usage: craft-md.py IMAGE [NAME=VALUE...]
  minor=1        1: the superblock at byte 0; 2: at 4096
  level=1 raid_disks=2 max_dev=384 dev_number=0
  data_offset=2048          in sectors
  bitmap_offset=0           sectors from the superblock (signed); not 0:
                            an internal bitmap there, its superblock written
  super_offset=, major=1    written as given (default: the truth)
  checksum=right            "wrong": off by one
"""
import struct
import sys

MAGIC = 0xA92B4EFC
BITMAP_MAGIC = 0x6D746962
SET_UUID = bytes(range(0x10, 0x20))
DEVICE_UUID = bytes(range(0x30, 0x40))
CTIME = 1700000000


def checksum(sb, max_dev):
    size = 256 + 2 * max_dev
    words = struct.unpack_from("<%dI" % (size // 4), sb)
    total = sum(words)
    if size % 4:
        total += struct.unpack_from("<H", sb, size - 2)[0]
    return (total & 0xFFFFFFFF) + (total >> 32) & 0xFFFFFFFF


def main():
    image = sys.argv[1]
    o = {"minor": "1", "level": "1", "raid_disks": "2", "max_dev": "384", "dev_number": "0",
         "data_offset": "2048", "bitmap_offset": "0", "major": "1", "checksum": "right"}
    for arg in sys.argv[2:]:
        name, value = arg.split("=", 1)
        o[name] = value
    minor, max_dev = int(o["minor"]), int(o["max_dev"])
    raid_disks, level = int(o["raid_disks"]), int(o["level"])
    data_offset, bitmap_offset = int(o["data_offset"]), int(o["bitmap_offset"])
    start = 0 if minor == 1 else 8
    super_offset = int(o.get("super_offset", start))
    with open(image, "r+b") as f:
        f.seek(0, 2)
        sectors = f.tell() // 512
        data_size = sectors - data_offset
        size = 256 + 2 * max_dev
        sb = bytearray((size + 511) // 512 * 512)
        struct.pack_into("<IIII", sb, 0, MAGIC, int(o["major"]), 1 if bitmap_offset else 0, 0)
        sb[16:32] = SET_UUID
        sb[32:48] = b"crafted:0".ljust(16, b"\0")
        struct.pack_into("<QiiQIIi", sb, 64, CTIME, level, 0, data_size, 128 if level != 1 else 0,
                         raid_disks, bitmap_offset)
        struct.pack_into("<QQQQII", sb, 128, data_offset, data_size, super_offset, 0,
                         int(o["dev_number"]), 0)
        sb[168:184] = DEVICE_UUID
        struct.pack_into("<QQQII", sb, 192, CTIME + 60, 10, 0xFFFFFFFFFFFFFFFF, 0, max_dev)
        for i in range(max_dev):
            struct.pack_into("<H", sb, 256 + 2 * i, i if i < raid_disks else 0xFFFF)
        struct.pack_into("<I", sb, 216, (checksum(sb, max_dev) + (o["checksum"] == "wrong")) & 0xFFFFFFFF)
        f.seek(start * 512)
        f.write(sb)
        if bitmap_offset:
            # drivers/md/md-bitmap.h's bitmap_super_t, version 4, its chunks
            # clean after it.
            bitmap = bytearray(512)
            struct.pack_into("<II", bitmap, 0, BITMAP_MAGIC, 4)
            bitmap[8:24] = SET_UUID
            struct.pack_into("<QQQIIIII", bitmap, 24, 10, 10, data_size, 0, 64 << 20, 5, 0, 0)
            f.seek((start + bitmap_offset) * 512)
            f.write(bitmap)


main()
