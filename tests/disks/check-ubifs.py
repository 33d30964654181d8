#!/usr/bin/env python3
"""Checks the UBIFS superblock node at the start of IMAGE as Linux's
fs/ubifs/io.c, ubifs_check_node(), checks a node: magic, type, its length
(4 KiB for a superblock node) and its common header's CRC32 over the node
from byte 8 (seeded with ~0, not inverted: zlib's CRC32, inverted). Prints
what it found and fails where the node does not verify.

Usage: check-ubifs.py IMAGE
"""
import struct
import sys
import zlib

MAGIC, SB_NODE, SB_NODE_SIZE = 0x06101831, 6, 4096

with open(sys.argv[1], "rb") as f:
    node = f.read(SB_NODE_SIZE)
magic, crc, sqnum, length, node_type = struct.unpack_from("<IIQIB", node)
if magic != MAGIC or node_type != SB_NODE or length != SB_NODE_SIZE:
    print("no UBIFS superblock node")
    sys.exit(1)
leb_size, leb_cnt = struct.unpack_from("<II", node, 36)
right = crc == zlib.crc32(node[8:length]) ^ 0xFFFFFFFF
print("UBIFS superblock node: %d LEBs of %d bytes, CRC %s" % (leb_cnt, leb_size,
                                                              "right" if right else "wrong"))
sys.exit(0 if right else 1)
