#include "../probe.h"

// An external XFS log (Linux's fs/xfs/xfs_log_recover.c: the record checks
// of xlog_valid_rec_header() and xlog_do_recovery_pass(), and
// xlog_recover_process(); fs/xfs/xfs_log.c: xlog_cksum()): log records from
// block 0 of the device, each a header in a 512-byte block of its own
// (magic 0xFEEDBABE), for log buffers over 32 KiB more blocks of extended
// headers, then its data. A record counts where it lies over sector 2 and
// its CRC32C verifies: over the header with the CRC field zero, the extended
// headers the data needs (260 bytes each) and the data, stored inverted.
// The header is summed 328 bytes long, or 324 as i386 kernels summed it,
// both of which Linux takes. mkfs.xfs writes its unmount record with no CRC
// (0), which Linux takes unchecked: it verifies nothing, as a record that
// wrapped from the log's end to block 0, whose header lies at an end the
// file system's superblock, not the log, knows.
enum {
    XLOG_BLOCK = 512,
    XLOG_HEADER = 328,
    XLOG_HEADER_I386 = 324,
    XLOG_EXT_HEADER = 260,
    XLOG_CYCLE_SIZE = 32 * 1024, // the data one header's cycle data covers
    XLOG_RECORD_MOST = 256 * 1024,
};

// Feeds length bytes at `at` to both CRCs: 1; 0 where the disk ends first;
// -1 where a read fails.
static int crc_both(const Head *head, uint32_t crc[2], uint64_t at, uint64_t length)
{
    unsigned char piece[PIECE_SIZE];
    while (length > 0) {
        size_t n = length < sizeof piece ? (size_t)length : sizeof piece;
        const unsigned char *p = piece;
        if (at < head->n) {
            p = head->bytes + at;
            if (n > head->n - at)
                n = head->n - (size_t)at;
        } else {
            int got = read_copy(head, piece, n, at);
            if (got <= 0)
                return got;
        }
        for (int i = 0; i < 2; i++)
            crc[i] = crc_update(crc[i], p, n, CRC32C);
        at += n;
        length -= n;
    }
    return 1;
}

// The record whose header is at block `block`: 1 where it lies over sector
// 2 and verifies; 0 where not; -1 where a read fails.
static int xlog_record_verifies(const Head *head, uint64_t block)
{
    enum { VERSION = 8, LENGTH = 12, CHECKSUM = 32, SIZE = 320 };
    enum : uint32_t { MAGIC = 0xFEEDBABE, VERSION_1 = 1, VERSION_2 = 2 };
    uint64_t at = block * XLOG_BLOCK;
    const unsigned char *h = head->bytes + at;
    if (head->n < at + XLOG_BLOCK || be32(h) != MAGIC)
        return 0;
    uint32_t version = be32(h + VERSION), stored = le32(h + CHECKSUM);
    uint64_t length = be32(h + LENGTH), size = be32(h + SIZE), header_blocks = 1;
    if (version == 0 || (version & ~(VERSION_1 | VERSION_2)) || stored == 0 || length == 0)
        return 0;
    // A version 2 record's log buffer (h_size) holds it, and is as long as
    // Linux's largest; one over 32 KiB takes a header block for each 32 KiB.
    if (version & VERSION_2) {
        if (size < length || size > XLOG_RECORD_MOST)
            return 0;
        header_blocks = (size + XLOG_CYCLE_SIZE - 1) / XLOG_CYCLE_SIZE;
    } else if (length > XLOG_CYCLE_SIZE) {
        return 0;
    }
    uint64_t data = at + header_blocks * XLOG_BLOCK;
    if (data + length <= head->sector2)
        return 0;
    static const unsigned char zero[4] = {};
    uint32_t crc[2];
    crc[0] = crc_update(~0u, h, CHECKSUM, CRC32C);
    crc[0] = crc_update(crc[0], zero, sizeof zero, CRC32C);
    crc[1] = crc_update(crc[0], h + CHECKSUM + 4, (size_t)XLOG_HEADER_I386 - CHECKSUM - 4, CRC32C);
    crc[0] = crc_update(crc[1], h + XLOG_HEADER_I386, XLOG_HEADER - XLOG_HEADER_I386, CRC32C);
    uint64_t ext_headers = (length + XLOG_CYCLE_SIZE - 1) / XLOG_CYCLE_SIZE;
    for (uint64_t i = 1; i < ext_headers; i++) {
        int got = crc_both(head, crc, at + i * XLOG_BLOCK, XLOG_EXT_HEADER);
        if (got <= 0)
            return got;
    }
    int got = crc_both(head, crc, data, length);
    return got <= 0 ? got : ~crc[0] == stored || ~crc[1] == stored;
}

int holds_xfs_external_log(const Head *head)
{
    // The records that can lie over sector 2 begin at or before it.
    for (uint64_t block = 0; block * XLOG_BLOCK <= head->sector2; block++) {
        int got = xlog_record_verifies(head, block);
        if (got != 0)
            return got;
    }
    return 0;
}
