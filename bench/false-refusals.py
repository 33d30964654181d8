#!/usr/bin/env python3
"""Counts the disks the look refuses among random appliance-like ones: an
appliance disk's MBR (one partition from sector 2048, 55 AA) and random
bytes in the gap after it, with the magic numbers of the formats the look
knows put where their systems look for them, so that each prober gets past
its magic and must decide by its checksums or copies. Every refusal here is
a false one: nothing made these disks but chance.

Usage: bench/false-refusals.py IDINFO [ROUNDS] [SEED]
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

KIB = 1024


def appliance_disk(rng, size):
    """An MBR as the appliance's, random bytes after it up to `size`."""
    disk = bytearray(rng.randbytes(size))
    disk[446:510] = bytes(64)
    entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x83, b"\0\0\0", 2048, 1 << 20)
    disk[446:462] = entry
    disk[510:512] = b"\x55\xaa"
    return disk


def put(disk, at, data):
    disk[at:at + len(data)] = data


# Each case: a name, the image's size, and what it puts into the random disk.
CASES = [
    ("random 4 KiB", 4 * KIB, lambda d, r: None),
    ("random 1 MiB", 1024 * KIB, lambda d, r: None),
    ("ext magic at 1080", 64 * KIB, lambda d, r: put(d, 1080, b"\x53\xef")),
    # A superblock whose geometry sends the look to the copy in group 1:
    # 1 KiB blocks, 8192 blocks a group, random bytes where the copy lies.
    ("ext sent to its group 1 copy", 9 * 1024 * KIB,
     lambda d, r: (put(d, 1080, b"\x53\xef"), put(d, 1024 + 0x14, struct.pack("<IIII", 1, 0, 0, 8192)),
                   put(d, 1024 + 0x5A, b"\0\0"))),
    ("a GPT's protective entry (the backup path)", 1024 * KIB, lambda d, r: put(d, 446 + 4, b"\xee")),
    ("NILFS2 magic at 1030", 64 * KIB, lambda d, r: put(d, 1030, b"\x34\x34")),
    ("HFS signature at 1024", 64 * KIB, lambda d, r: put(d, 1024, b"BD")),
    ("HFS+ signature at 1024", 64 * KIB, lambda d, r: put(d, 1024, b"H+\x00\x04")),
    ("EROFS magic at 1024", 64 * KIB, lambda d, r: put(d, 1024, b"\xe2\xe1\xf5\xe0")),
    ("Amiga RDSK at sector 2", 64 * KIB, lambda d, r: put(d, 1024, b"RDSK")),
    ("a partition from sector 2", 64 * KIB,
     lambda d, r: put(d, 446, struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x0c, b"\0\0\0", 2, 1 << 20))),
    ("LUKS magic at 0 (version 1)", 64 * KIB, lambda d, r: put(d, 0, b"LUKS\xba\xbe\x00\x01")),
    ("LUKS magic at 0 (version 2)", 64 * KIB, lambda d, r: put(d, 0, b"LUKS\xba\xbe\x00\x02")),
    # Magic numbers in the boot code, at 0, where those systems begin.
    ("cramfs magic and signature at 0", 64 * KIB,
     lambda d, r: (put(d, 0, struct.pack("<I", 0x28CD3D45)), put(d, 16, b"Compressed ROMFS"))),
    ("md 1.1 magic at 0", 64 * KIB, lambda d, r: put(d, 0, struct.pack("<II", 0xA92B4EFC, 1))),
    ("UBI headers' magic at 0", 64 * KIB, lambda d, r: put(d, 0, b"UBI#\x01")),
    ("zonefs magic at 0", 64 * KIB, lambda d, r: put(d, 0, struct.pack("<I", 0x5A4F4653))),
    ("UBIFS node magic at 0", 64 * KIB, lambda d, r: put(d, 0, struct.pack("<I", 0x06101831))),
    ("thin-provisioning magic at 32, block 0", 64 * KIB,
     lambda d, r: (put(d, 8, bytes(8)), put(d, 32, struct.pack("<Q", 27022010)))),
    ("APFS NXSB at 32", 64 * KIB, lambda d, r: put(d, 32, b"NXSB")),
    ("btrfs magic at 64", 64 * KIB, lambda d, r: put(d, 64, b"_BHRfS_M")),
    ("dm-verity signature at 0", 64 * KIB, lambda d, r: put(d, 0, b"verity\0\0\x01\0\0\0\x01\0\0\0")),
    ("XFS log record magic at 1024", 64 * KIB, lambda d, r: put(d, 1024, struct.pack(">I", 0xFEEDBABE))),
    ("OCFS2 signature at 1024", 64 * KIB, lambda d, r: put(d, 1024, b"OCFSV2")),
]


def main():
    idinfo = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    total = 0
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "disk.img")
        for name, size, change in CASES:
            refused = 0
            for _ in range(rounds):
                disk = appliance_disk(rng, size)
                change(disk, rng)
                with open(image, "wb") as f:
                    f.write(disk)
                r = subprocess.run([idinfo, image], capture_output=True, text=True)
                if r.returncode != 0:
                    refused += 1
                    if refused == 1:
                        print("  first refusal: " + r.stderr.strip(), file=sys.stderr)
            total += refused
            print(f"{refused:5} of {rounds:5} refused: {name}")
    print(f"{total} refused in all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
