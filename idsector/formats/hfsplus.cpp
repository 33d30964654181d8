#include "../probe.h"

#include <string.h>

// HFS+ and HFSX (Linux's fs/hfsplus/wrapper.c, hfsplus_read_wrapper(), and
// super.c, hfsplus_fill_super()): the volume header at byte 1024 ("H+", or
// "HX"; version 4 or 5; a block size a power of two of at least 512),
// sector 2 itself, and the alternate header in the volume's last-but-one
// sector, whose signature the kernel requires to be the primary's. The
// kernel reads the primary alone and restores nothing from the alternate:
// a primary that is not a header is no HFS+ volume. Neither header is
// summed, so the volume counts where the alternate agrees with the primary
// on what is fixed when it is made: signature, version, creation date,
// block size and block count. An HFS wrapper (an MDB, "BD", whose embedded
// signature is "H+" or "HX", with the volume's locked and spared-blocks
// attributes) holds the volume in its allocation blocks; the kernel finds
// the header there, and the alternate at the end of that extent.
enum { HFSPLUS_SECTOR = 512, HFSPLUS_HEADER = 1024 };

// The header h, as the kernel takes it.
static bool hfsplus_header(const unsigned char *h)
{
    enum { VERSION = 2, BLOCK_SIZE = 40 };
    uint32_t version = be16(h + VERSION);
    return (memcmp(h, "H+", 2) == 0 || memcmp(h, "HX", 2) == 0) && version >= 4 &&
           version <= 5 && power_of_two(be32(h + BLOCK_SIZE), HFSPLUS_SECTOR, 1u << 31);
}

int holds_hfsplus(const Head *head)
{
    enum { SIGNATURE = 0, CREATED = 16, BLOCK_SIZE = 40, COMPARED = 48,
           // The wrapper's MDB (fs/hfsplus/hfsplus_raw.h, HFSP_WRAPOFF_*).
           ATTRIBUTES = 0x0A, ALLOCATION_BLOCK_SIZE = 0x14, FIRST_BLOCK = 0x1C,
           EMBEDDED_SIGNATURE = 0x7C, EMBEDDED_START = 0x7E, EMBEDDED_COUNT = 0x80 };
    enum : uint32_t { LOCKED = 0x8000, SPARED = 0x0200 };
    const unsigned char *h = head->bytes + HFSPLUS_HEADER;
    if (head->n < HFSPLUS_HEADER + HFSPLUS_SECTOR)
        return 0;
    unsigned char embedded[COMPARED];
    uint64_t start = 0, sectors; // the volume's, in sectors
    if (memcmp(h, "BD", 2) == 0) {
        uint32_t block = be32(h + ALLOCATION_BLOCK_SIZE), attributes = be16(h + ATTRIBUTES);
        if ((attributes & (LOCKED | SPARED)) != (LOCKED | SPARED) || block < HFSPLUS_SECTOR ||
            block % HFSPLUS_SECTOR != 0 ||
            (memcmp(h + EMBEDDED_SIGNATURE, "H+", 2) != 0 &&
             memcmp(h + EMBEDDED_SIGNATURE, "HX", 2) != 0))
            return 0;
        start = be16(h + FIRST_BLOCK) + (uint64_t)be16(h + EMBEDDED_START) * (block / HFSPLUS_SECTOR);
        sectors = (uint64_t)be16(h + EMBEDDED_COUNT) * (block / HFSPLUS_SECTOR);
        int got = read_copy(head, embedded, sizeof embedded, start * HFSPLUS_SECTOR + HFSPLUS_HEADER);
        if (got <= 0)
            return got;
        h = embedded;
        if (!hfsplus_header(h))
            return 0;
    } else {
        if (!hfsplus_header(h))
            return 0;
        uint64_t end;
        if (end_of(head, &end) < 0)
            return -1;
        sectors = end / HFSPLUS_SECTOR;
    }
    // An alternate that is the header itself, or lies before it, agrees
    // with nothing.
    if (sectors < HFSPLUS_HEADER / HFSPLUS_SECTOR + 3)
        return 0;
    unsigned char copy[COMPARED];
    int got = read_copy(head, copy, sizeof copy, (start + sectors - 2) * HFSPLUS_SECTOR);
    if (got <= 0)
        return got;
    return memcmp(copy + SIGNATURE, h + SIGNATURE, 4) == 0 &&
           memcmp(copy + CREATED, h + CREATED, 4) == 0 &&
           memcmp(copy + BLOCK_SIZE, h + BLOCK_SIZE, 8) == 0;
}
