#!/usr/bin/env python3
"""BSD disk labels and Solaris x86 VTOCs in sector 1 of a primary DOS
partition, where Linux reads them (block/partitions/msdos.c, parse_bsd() for
types 0xA5, 0xA6 and 0xA9, parse_solaris_x86() for 0x82 and 0xBF), and
their XOR checksums, computed apart from the look's: a BSD label's 16-bit
words from d_magic to the end of its d_npartitions entries XOR to 0
(d_checksum at 136); a Solaris dk_label's 256 words do (dkl_cksum at 510,
as GRUB's partmap/sunpc.c checks it).

Usage: craft-labels.py solaris IMAGE START   a Solaris VTOC (sanity
                                             0x600DDEEE, version 1, 16
                                             slices, dkl_magic 0xDABE) in
                                             the partition at sector START
       craft-labels.py set IMAGE START OFFSET VALUE SIZE
                                             a little-endian field of the
                                             label there set, its checksum
                                             summed anew
       craft-labels.py check IMAGE           each label in a partition of
                                             its types: fails where one
                                             does not verify, or none is
"""
import struct
import sys

SECTOR = 512
BSD_MAGIC, SOLARIS_SANE = 0x82564557, 0x600DDEEE
BSD_TYPES, SOLARIS_TYPES = (0xA5, 0xA6, 0xA9), (0x82, 0xBF)
BSD_CHECKSUM, BSD_NPARTITIONS, BSD_PARTITIONS = 136, 138, 148
SOLARIS_CHECKSUM = 510


def xor16(data):
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total ^= word
    return total


def bsd_length(label):
    return BSD_PARTITIONS + 16 * struct.unpack_from("<H", label, BSD_NPARTITIONS)[0]


def solaris_vtoc(sectors):
    """A VTOC as Solaris's format(1M) lays one out in a partition of
    `sectors`: slice 2 the whole partition (tag 5, backup), slice 8 its
    first cylinder (tag 1, boot), slice 0 the rest (tag 2, root)."""
    label = bytearray(SECTOR)
    struct.pack_into("<II8sHH", label, 12, SOLARIS_SANE, 1, b"appl", SECTOR, 16)
    cylinder = 255 * 63
    slices = {0: (2, cylinder, sectors - cylinder), 2: (5, 0, sectors), 8: (1, 0, cylinder)}
    for i, (tag, start, size) in slices.items():
        struct.pack_into("<HHII", label, 72 + 12 * i, tag, 0, start, size)
    struct.pack_into("<128s", label, 328, b"DEFAULT cyl %d alt 2 hd 255 sec 63" % (sectors // cylinder))
    # dk_label's geometry after the VTOC: pcyl, ncyl, acyl, bcyl, nhead, nsect.
    struct.pack_into("<IIIIII", label, 456, sectors // cylinder, sectors // cylinder - 2, 2, 0, 255, 63)
    struct.pack_into("<H", label, 508, 0xDABE)
    return label


def is_bsd(label):
    return struct.unpack_from("<I", label, 0)[0] == BSD_MAGIC


def seal(label, bsd):
    if bsd:
        label[BSD_CHECKSUM:BSD_CHECKSUM + 2] = bytes(2)
        label[BSD_CHECKSUM:BSD_CHECKSUM + 2] = struct.pack("<H", xor16(label[:bsd_length(label)]))
    else:
        label[SOLARIS_CHECKSUM:] = bytes(2)
        label[SOLARIS_CHECKSUM:] = struct.pack("<H", xor16(label[:SECTOR]))


def partitions(image):
    """The primary DOS entries: (type, start, sectors)."""
    with open(image, "rb") as f:
        mbr = f.read(SECTOR)
    return [(mbr[446 + 16 * i + 4],) + struct.unpack_from("<II", mbr, 446 + 16 * i + 8) for i in range(4)]


def check(image):
    found = good = 0
    with open(image, "rb") as f:
        for kind, start, sectors in partitions(image):
            if sectors == 0 or kind not in BSD_TYPES + SOLARIS_TYPES:
                continue
            f.seek((start + 1) * SECTOR)
            label = f.read(2 * SECTOR)
            if kind in BSD_TYPES and is_bsd(label):
                length = bsd_length(label)
                verifies = length <= SECTOR and xor16(label[:length]) == 0
                what = "BSD label of %d entries" % ((length - BSD_PARTITIONS) // 16)
            elif kind in SOLARIS_TYPES and struct.unpack_from("<II", label, 12) == (SOLARIS_SANE, 1):
                verifies = xor16(label[:SECTOR]) == 0
                what = "Solaris VTOC"
            else:
                continue
            found += 1
            good += verifies
            print("type %02x from sector %d: %s, checksum %s" %
                  (kind, start, what, "verifies" if verifies else "fails"))
    return 0 if found and good == found else 1


def main(argv):
    if len(argv) == 4 and argv[1] == "solaris":
        image, start = argv[2], int(argv[3])
        sectors = next(s for _, begin, s in partitions(image) if begin == start)
        label = solaris_vtoc(sectors)
        seal(label, False)
        with open(image, "r+b") as f:
            f.seek((start + 1) * SECTOR)
            f.write(label)
        return 0
    if len(argv) == 7 and argv[1] == "set":
        image, (start, at, value, size) = argv[2], map(int, argv[3:])
        with open(image, "r+b") as f:
            f.seek((start + 1) * SECTOR)
            label = bytearray(f.read(2 * SECTOR))
            # Summed as the label it was, whatever the field set.
            bsd = is_bsd(label)
            label[at:at + size] = value.to_bytes(size, "little")
            seal(label, bsd)
            f.seek((start + 1) * SECTOR)
            f.write(label)
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
