#!/usr/bin/env python3
"""Checks the first two eraseblocks of a UBI image as Linux reads them
(drivers/mtd/ubi/io.c: the erase counter and volume ID headers, each with a
CRC32 of its first 60 bytes; vtbl.c: the volume table, the layout volume's
LEBs 0 and 1, min(128, LEB size / 172) records of 172 bytes, each with a
CRC32 of its first 168). UBI's CRC32 is seeded with ~0 and not inverted,
so it is zlib's CRC32 inverted.

Usage: check-ubi.py IMAGE PEB_SIZE     fails where a header or record does
                                       not verify
"""
import struct
import sys
import zlib

LAYOUT_VOLUME = 0x7FFFEFFF


def crc(data):
    return ~zlib.crc32(data) & 0xFFFFFFFF


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    peb = int(argv[2])
    bad = False
    with open(argv[1], "rb") as f:
        for pnum in range(2):
            f.seek(pnum * peb)
            block = f.read(peb)
            magic, version, _, vid_at, data_at = struct.unpack_from(">IB3sQ", block)[:3] + \
                struct.unpack_from(">II", block, 16)
            ec_ok = magic == 0x55424923 and crc(block[:60]) == struct.unpack_from(">I", block, 60)[0]
            vid = block[vid_at:vid_at + 64]
            vid_ok = vid[:4] == b"UBI!" and crc(vid[:60]) == struct.unpack_from(">I", vid, 60)[0]
            vol_id, lnum = struct.unpack_from(">II", vid, 8)
            line = "PEB %d: EC header %s, VID header at %d %s, volume %#x LEB %d, data at %d" % (
                pnum, "verifies" if ec_ok else "does not verify", vid_at,
                "verifies" if vid_ok else "does not verify", vol_id, lnum, data_at)
            bad |= not ec_ok or not vid_ok
            if vol_id == LAYOUT_VOLUME:
                slots = min(128, (peb - data_at) // 172)
                wrong = [i for i in range(slots)
                         if crc(block[data_at + 172 * i:data_at + 172 * i + 168]) !=
                         struct.unpack_from(">I", block, data_at + 172 * i + 168)[0]]
                line += ", volume table: %d records, %s" % (
                    slots, "all verify" if not wrong else "records %s do not verify" % wrong)
                bad |= bool(wrong)
            print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
