"""Checksums the crafting scripts sum their structures with, written apart
from the look's, so that they judge it."""


def crc32c(data, crc=0xFFFFFFFF):
    """Castagnoli's CRC, reflected, bit by bit, without the final inversion."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc
