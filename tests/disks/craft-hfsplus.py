#!/usr/bin/env python3
"""HFS+ volumes for the catalogue, which Debian no longer has a tool to make
(hfsprogs is gone), crafted from Apple's published layout (TN1150): a volume
header at byte 1024 and its alternate in the volume's last-but-one sector, of
a volume that fills the image, or one embedded in an HFS wrapper (an MDB at
byte 1024 whose allocation blocks hold it). The headers are a minimal valid
pair: no catalog behind them.

Usage: craft-hfsplus.py make IMAGE [hfsx] [wrapper]
       craft-hfsplus.py alternate IMAGE
       craft-hfsplus.py check IMAGE
alternate prints the offset of the alternate header. check is the judge: it finds the header as Linux's hfsplus_read_wrapper()
does (through a wrapper) and its alternate at the volume's end, prints what
they hold, and fails where the header is not one the kernel takes or the
alternate does not agree with it.
"""
import os
import struct
import sys

SECTOR = 512
BLOCK = 4096
CREATED = 0xE0000000  # a fixed date: the same image from the same command


def header(kind, blocks):
    """A volume header of `blocks` blocks of 4 KiB."""
    h = bytearray(SECTOR)
    struct.pack_into(">2sHI4sI", h, 0, kind, 5 if kind == b"HX" else 4,
                     1 << 8,  # unmounted cleanly
                     b"10.0", 0)
    struct.pack_into(">IIII", h, 16, CREATED, CREATED, 0, CREATED)
    struct.pack_into(">IIIIIIIIIIQ", h, 32, 0, 0, BLOCK, blocks, max(blocks - 2, 0), 2,
                     65536, 65536, 16, 1, 1)
    h[104:112] = b"\x51\x7e\xa5\x1d\x0f\x5e\x12\x6b"  # the volume's id
    return h


def mdb(blocks, first_sector, embedded_start, embedded_count, kind):
    """An HFS wrapper's master directory block."""
    m = bytearray(SECTOR)
    struct.pack_into(">2sIIHHHHHIIHIH", m, 0, b"BD", CREATED, CREATED,
                     0x8000 | 0x0200 | 0x0100,  # locked, spared blocks, unmounted
                     0, 3, 0, blocks, BLOCK, BLOCK, first_sector, 16, 0)
    name = b"Wrapper"
    m[36] = len(name)
    m[37:37 + len(name)] = name
    struct.pack_into(">2sHH", m, 0x7C, kind, embedded_start, embedded_count)
    return m


def write(f, at, data):
    f.seek(at)
    f.write(data)


def make(path, kind, wrapper):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        if not wrapper:
            h = header(kind, size // BLOCK)
            write(f, 1024, h)
            write(f, (size // SECTOR - 2) * SECTOR, h)
            return
        first_sector = 8  # allocation block 0 at 4 KiB
        blocks = (size // SECTOR - 2 - first_sector) * SECTOR // BLOCK
        start, count = 1, blocks - 1
        m = mdb(blocks, first_sector, start, count, kind)
        write(f, 1024, m)
        write(f, (size // SECTOR - 2) * SECTOR, m)
        volume = first_sector * SECTOR + start * BLOCK
        h = header(kind, count)
        write(f, volume + 1024, h)
        write(f, volume + count * BLOCK - 1024, h)


def locate(f, size):
    """Where the volume lies, in sectors, and its header, as the kernel finds
    them: (start, sectors, header, what was found), or None."""
    def read(at, n):
        f.seek(at)
        return f.read(n)

    h = read(1024, SECTOR)
    if h[:2] != b"BD":
        return 0, size // SECTOR, h, "a volume header at 1024"
    attributes, = struct.unpack_from(">H", h, 0x0A)
    block, = struct.unpack_from(">I", h, 0x14)
    first, = struct.unpack_from(">H", h, 0x1C)
    kind, embedded, count = struct.unpack_from(">2sHH", h, 0x7C)
    if (attributes & 0x8200) != 0x8200 or block < SECTOR or block % SECTOR \
            or kind not in (b"H+", b"HX"):
        return None
    start = first + embedded * (block // SECTOR)
    return start, count * (block // SECTOR), read(start * SECTOR + 1024, SECTOR), \
        "a wrapper, allocation blocks of %d from sector %d, holding %s at block %d, " \
        "%d blocks" % (block, first, kind.decode(), embedded, count)


def alternate(path):
    with open(path, "rb") as f:
        found = locate(f, os.path.getsize(path))
    if found is None:
        return 1
    start, sectors, _, _ = found
    print((start + sectors - 2) * SECTOR)
    return 0


def check(path):
    with open(path, "rb") as f:
        found = locate(f, os.path.getsize(path))
        if found is None:
            print("a wrapper without an HFS+ volume")
            return 1
        start, sectors, h, what = found
        print(what)
        kind, version = struct.unpack_from(">2sH", h, 0)
        created, = struct.unpack_from(">I", h, 16)
        block, blocks = struct.unpack_from(">II", h, 40)
        print("header at sector %d: %s version %d, created %#x, %d blocks of %d"
              % (start + 2, kind, version, created, blocks, block))
        if kind not in (b"H+", b"HX") or not 4 <= version <= 5 \
                or block < SECTOR or block & (block - 1):
            print("not a volume header")
            return 1
        if sectors < 5:
            print("no room for an alternate")
            return 1
        f.seek((start + sectors - 2) * SECTOR)
        copy = f.read(SECTOR)
        same = len(copy) == SECTOR and copy[0:4] == h[0:4] and \
            copy[16:20] == h[16:20] and copy[40:48] == h[40:48]
        print("alternate at sector %d %s" % (start + sectors - 2,
                                            "agrees" if same else "does not agree"))
        return 0 if same else 1


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2], b"HX" if "hfsx" in sys.argv[3:] else b"H+",
             "wrapper" in sys.argv[3:])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "alternate":
        return alternate(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        return check(sys.argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
