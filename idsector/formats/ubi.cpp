#include "../probe.h"

#include <string.h>

// UBI on flash whose eraseblocks begin the disk (Linux's
// drivers/mtd/ubi/ubi-media.h; io.c, ubi_io_read_ec_hdr() and
// ubi_io_read_vid_hdr(); vtbl.c, vtbl_check() and process_lvol()):
// eraseblock 0 begins with its erase counter header (64 bytes, magic
// "UBI#"), which says where its volume ID header (64 bytes, "UBI!") and its
// data lie; each header carries a CRC32 (seeded with ~0, not inverted) of
// its first 60 bytes. The volume ID header counts where it lies over sector
// 2; the data where it is the layout volume's, the volume table, whose
// 172-byte records over sector 2 (the empty ones too) each verify by their
// own CRC32, or where the table's other copy (the layout volume's other
// LEB), from which UBI restores a corrupted one, verifies there. That copy
// lies in another eraseblock, ubinize's next; the flash, not the disk,
// knows the eraseblock's size, so each size from 4 KiB to 8 MiB is tried.
enum { UBI_HEADER = 64, UBI_HEADER_CRC = 60, UBI_RECORD = 172, UBI_RECORD_CRC = 168,
       UBI_PEB_LEAST = 4 * 1024, UBI_PEB_MOST = 8 * 1024 * 1024 };

static bool ubi_crc_verifies(const unsigned char *p, size_t summed)
{
    return crc_update(~0u, p, summed, CRC32) == be32(p + summed);
}

// The eraseblock's first 4 KiB: the LEB (0 or 1) of the layout volume it
// holds where its headers verify; -1 where they do not, or it holds
// another volume. *vid_over tells whether its volume ID header, verifying,
// lies over bytes [from, to) of it, where it counts of itself.
static int ubi_layout_leb(const unsigned char *peb, uint64_t from, uint64_t to, bool *vid_over)
{
    enum { VERSION = 4, VID_HEADER_OFFSET = 16, DATA_OFFSET = 20, VOL_ID = 8, LNUM = 12 };
    enum : uint32_t { EC_MAGIC = 0x55424923, VID_MAGIC = 0x55424921, LAYOUT_VOLUME = 0x7FFFEFFF };
    *vid_over = false;
    if (be32(peb) != EC_MAGIC || peb[VERSION] != 1 || !ubi_crc_verifies(peb, UBI_HEADER_CRC))
        return -1;
    uint64_t vid_at = be32(peb + VID_HEADER_OFFSET), data_at = be32(peb + DATA_OFFSET);
    if (vid_at < UBI_HEADER || vid_at + UBI_HEADER > data_at || vid_at + UBI_HEADER > HEAD_SIZE)
        return -1;
    const unsigned char *vid = peb + vid_at;
    if (be32(vid) != VID_MAGIC || vid[VERSION] != 1 || !ubi_crc_verifies(vid, UBI_HEADER_CRC))
        return -1;
    *vid_over = vid_at < to && vid_at + UBI_HEADER > from;
    return be32(vid + VOL_ID) == LAYOUT_VOLUME && be32(vid + LNUM) <= 1 ? (int)be32(vid + LNUM) : -1;
}

// Whether the volume table's records over bytes [from, to) of the
// eraseblock (all within its first 4 KiB: its data begins before `to`)
// verify: from the first that ends past `from` to the last that begins
// before `to`.
static bool ubi_records_verify(const unsigned char *peb, uint64_t from, uint64_t to)
{
    enum { DATA_OFFSET = 20 };
    uint64_t data_at = be32(peb + DATA_OFFSET);
    uint64_t first = data_at >= from ? 0 : (from - data_at) / UBI_RECORD;
    for (uint64_t at = data_at + first * UBI_RECORD; at < to; at += UBI_RECORD)
        if (!ubi_crc_verifies(peb + at, UBI_RECORD_CRC))
            return false;
    return true;
}

int holds_ubi(const Head *head)
{
    enum { VID_HEADER_OFFSET = 16, DATA_OFFSET = 20, IMAGE_SEQ = 24 };
    const unsigned char *ec = head->bytes;
    const uint64_t from = head->sector2, to = from + SECTOR2_SIZE;
    bool vid_over;
    if (head->n < HEAD_SIZE)
        return 0;
    int lnum = ubi_layout_leb(ec, from, to, &vid_over);
    if (vid_over)
        return 1;
    if (lnum < 0 || be32(ec + DATA_OFFSET) >= to)
        return 0;
    if (ubi_records_verify(ec, from, to))
        return 1;
    // The table's other copy, of the same image and the same flash, at
    // each eraseblock size.
    unsigned char copy[HEAD_SIZE];
    for (uint64_t peb = UBI_PEB_LEAST; peb <= UBI_PEB_MOST; peb *= 2) {
        int got = read_copy(head, copy, sizeof copy, peb);
        if (got <= 0)
            return got;
        if (memcmp(copy + VID_HEADER_OFFSET, ec + VID_HEADER_OFFSET, 8) == 0 &&
            be32(copy + IMAGE_SEQ) == be32(ec + IMAGE_SEQ) &&
            ubi_layout_leb(copy, from, to, &vid_over) == 1 - lnum &&
            ubi_records_verify(copy, from, to))
            return 1;
    }
    return 0;
}
