"""Checksums the crafting scripts sum their structures with, written apart
from the look's, so that they judge it."""


def crc32c(data, crc=0xFFFFFFFF):
    """Castagnoli's CRC, reflected, bit by bit, without the final inversion."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc


def xxh64(data, seed=0):
    """XXH64, as xxHash's own documentation lays it out."""
    p1, p2, p3, p4, p5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                          0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)
    mask = (1 << 64) - 1

    def rotl(x, n):
        return (x << n | x >> (64 - n)) & mask

    def lane(acc, value):
        return rotl((acc + value * p2) & mask, 31) * p1 & mask

    def word(at, size):
        return int.from_bytes(data[at:at + size], "little")

    at, n = 0, len(data)
    if n >= 32:
        acc4 = [(seed + p1 + p2) & mask, (seed + p2) & mask, seed, (seed - p1) & mask]
        while n - at >= 32:
            acc4 = [lane(a, word(at + 8 * i, 8)) for i, a in enumerate(acc4)]
            at += 32
        acc = (rotl(acc4[0], 1) + rotl(acc4[1], 7) + rotl(acc4[2], 12) + rotl(acc4[3], 18)) & mask
        for a in acc4:
            acc = ((acc ^ lane(0, a)) * p1 + p4) & mask
    else:
        acc = (seed + p5) & mask
    acc = (acc + n) & mask
    while n - at >= 8:
        acc = (rotl(acc ^ lane(0, word(at, 8)), 27) * p1 + p4) & mask
        at += 8
    if n - at >= 4:
        acc = (rotl(acc ^ (word(at, 4) * p1 & mask), 23) * p2 + p3) & mask
        at += 4
    while at < n:
        acc = rotl(acc ^ (data[at] * p5 & mask), 11) * p1 & mask
        at += 1
    acc = (acc ^ acc >> 33) * p2 & mask
    acc = (acc ^ acc >> 29) * p3 & mask
    return acc ^ acc >> 32
