#!/usr/bin/env python3
"""Log records on an external XFS log device, as Linux writes them after a
mount (fs/xfs/xfs_log.c: xlog_sync(), xlog_pack_data(), xlog_cksum();
the header in fs/xfs/libxfs/xfs_log_format.h): a record header in its own
512-byte block (magic 0xFEEDBABE), for log buffers over 32 KiB further
blocks of extended headers, then the record's data, the first word of each
of its blocks replaced by the cycle number and kept in the headers' cycle
data. Its CRC32C covers the header (with the CRC field zero), the extended
headers the data needs and the data; it is stored inverted, little-endian.
mkfs.xfs writes its unmount record with no CRC (0), which Linux accepts
unchecked. Writes a record, or lists the chain of records from block 0 as
log recovery reads them.

Usage: craft-xfslog.py record IMAGE BLOCK [LOG_BUFFER [LENGTH [i386]]]
    an unmount record at BLOCK, of LENGTH bytes (512), in a log buffer of
    LOG_BUFFER bytes (32768); its header summed 324 bytes long as an i386
    kernel sums it, where i386 is given, not 328; the file system's UUID
    taken from the record at block 0
       craft-xfslog.py set IMAGE BLOCK OFFSET VALUE
    a big-endian 32-bit field of the record header at BLOCK set, and the
    record summed anew
       craft-xfslog.py check IMAGE
    each record of the chain from block 0 and its CRC's verdict; fails
    where a CRC is neither 0 nor right.
"""
import struct
import sys

from crc import crc32c

BB = 512
MAGIC = 0xFEEDBABE
CYCLE_SIZE = 32 * 1024  # the data a header's cycle data covers
HEADER = 328
HEADER_I386 = 324  # offsetofend(h_size): i386 does not pad the struct
EXT_HEADER = 260


def header_blocks(version, size):
    return -(-size // CYCLE_SIZE) if version & 2 and size > CYCLE_SIZE else 1


def record_crc(log, at, header_size):
    """The CRC xlog_cksum() computes for the record at byte `at`."""
    h = bytearray(log[at:at + HEADER])
    version, length = struct.unpack_from(">II", h, 8)
    size = struct.unpack_from(">I", h, 320)[0]
    h[32:36] = bytes(4)
    crc = crc32c(h[:header_size])
    for i in range(1, -(-length // CYCLE_SIZE)):
        crc = crc32c(log[at + i * BB:at + i * BB + EXT_HEADER], crc)
    data = at + header_blocks(version, size) * BB
    return ~crc32c(log[data:data + length], crc) & 0xFFFFFFFF


def record(log, block, buffer, length, header_size):
    at = block * BB
    uuid = bytes(log[304:320])
    hblocks = header_blocks(2, buffer)
    blocks = hblocks + length // BB
    if not 0 < length <= buffer or length % BB or at + blocks * BB > len(log):
        sys.exit("craft-xfslog: no room for that record")
    log[at:at + blocks * BB] = bytes(blocks * BB)
    h = at
    struct.pack_into(">IIIIQQIII", log, h, MAGIC, 1, 2, length, 1 << 32 | block, 1 << 32 | block,
                     0, 0 if block else 0xFFFFFFFF, 1)
    struct.pack_into(">I16sI", log, h + 300, 1, uuid, buffer)
    data = at + hblocks * BB
    # An unmount record's operation: its header (tid, length, client
    # XFS_LOG, flags XLOG_UNMOUNT_TRANS) and the unmount format (0x556e).
    struct.pack_into(">IIBBH", log, data, 0xB0C0D0D0, 8, 0xAA, 0x20, 0)
    struct.pack_into("<HH", log, data + 12, 0x556E, 0)
    for x in range(1, hblocks):  # xlog_pack_data()
        struct.pack_into(">I", log, at + x * BB, 1)
    for i in range(length // BB):
        first = data + i * BB
        x, slot = divmod(i, CYCLE_SIZE // BB)
        kept = at + x * BB + 4 * (slot + 11 if x == 0 else slot + 1)
        log[kept:kept + 4] = log[first:first + 4]
        struct.pack_into(">I", log, first, 1)
    struct.pack_into("<I", log, h + 32, record_crc(log, at, header_size))


def check(log):
    block, wrong = 0, False
    while (block + 1) * BB <= len(log):
        at = block * BB
        magic, _, version, length = struct.unpack_from(">IIII", log, at)
        size = struct.unpack_from(">I", log, at + 320)[0]
        # xlog_valid_rec_header(), and the log buffer's bound
        if magic != MAGIC or not version or version & ~3 or not 0 < length <= 256 * 1024 or \
                (version & 2 and not length <= size <= 256 * 1024) or \
                (not version & 2 and length > CYCLE_SIZE):
            break
        stored = struct.unpack_from("<I", log, at + 32)[0]
        if stored == 0:
            verdict = "no CRC (0)"
        elif stored == record_crc(log, at, HEADER):
            verdict = "CRC verifies"
        elif stored == record_crc(log, at, HEADER_I386):
            verdict = "CRC verifies, its header summed as i386 sums it"
        else:
            verdict, wrong = "CRC wrong", True
        print("record at block %d: %d bytes in a log buffer of %d, %s" % (block, length, size,
                                                                        verdict))
        block += header_blocks(version, size) + -(-length // BB)
    return 1 if wrong else 0


def main(argv):
    if 4 <= len(argv) <= 7 and argv[1] == "record":
        with open(argv[2], "r+b") as f:
            log = bytearray(f.read(4 << 20))
            buffer = int(argv[4]) if len(argv) > 4 else CYCLE_SIZE
            length = int(argv[5]) if len(argv) > 5 else BB
            i386 = len(argv) > 6 and argv[6] == "i386"
            record(log, int(argv[3]), buffer, length, HEADER_I386 if i386 else HEADER)
            f.seek(0)
            f.write(log)
        return 0
    if len(argv) == 6 and argv[1] == "set":
        with open(argv[2], "r+b") as f:
            log = bytearray(f.read(4 << 20))
            at = int(argv[3]) * BB
            struct.pack_into(">I", log, at + int(argv[4]), int(argv[5], 0))
            struct.pack_into("<I", log, at + 32, record_crc(log, at, HEADER))
            f.seek(0)
            f.write(log)
        return 0
    if len(argv) == 3 and argv[1] == "check":
        with open(argv[2], "rb") as f:
            return check(f.read(4 << 20))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
