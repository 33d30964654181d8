#include "../probe.h"

#include <string.h>

// LUKS2 (cryptsetup's lib/luks2/luks2_disk_metadata.c): a 4 KiB binary
// header, sector 2 inside it, and a JSON area after it, summed together by
// SHA-256 (the checksum field taken as zero); a second header at the end of
// the first (hdr_size, 16 KiB to 4 MiB), from which cryptsetup restores the
// first. Where the first header's size cannot be trusted, cryptsetup looks
// for the second at each size a header can have.
enum { LUKS2_BINARY = 4096, LUKS2_SIZE_LEAST = 16 * 1024, LUKS2_SIZE_MOST = 4 * 1024 * 1024 };

// The header read from `offset` (its binary part in h) that verifies: 1;
// 0 where it does not; -1 where a read fails.
static int luks2_verifies(const Head *head, const unsigned char *h, uint64_t offset, bool second)
{
    enum { MAGIC_SIZE = 6, VERSION = 6, HDR_SIZE = 8, CHECKSUM_ALG = 72, HDR_OFFSET = 256,
           CSUM = 448, CSUM_SIZE = 64, DIGEST = 32 };
    static const unsigned char zero[CSUM_SIZE] = {};
    uint64_t size = be64(h + HDR_SIZE);
    if (memcmp(h, second ? "SKUL\xba\xbe" : "LUKS\xba\xbe", MAGIC_SIZE) != 0 ||
        be16(h + VERSION) != 2 || be64(h + HDR_OFFSET) != offset ||
        !power_of_two(size, LUKS2_SIZE_LEAST, LUKS2_SIZE_MOST) || (second && offset != size) ||
        memcmp(h + CHECKSUM_ALG, "sha256", sizeof "sha256") != 0)
        return 0;
    Sum sum = {SUM_SHA256, 0, 0, 0, 0, {}};
    sha256_start(&sum.sha);
    sum_update(&sum, h, CSUM);
    sum_update(&sum, zero, CSUM_SIZE);
    sum_update(&sum, h + CSUM + CSUM_SIZE, (size_t)LUKS2_BINARY - CSUM - CSUM_SIZE);
    sum.at = offset + LUKS2_BINARY;
    int got = sum_range(head, &sum, size - LUKS2_BINARY);
    if (got <= 0)
        return got;
    unsigned char digest[DIGEST];
    sha256_final(&sum.sha, digest);
    return memcmp(digest, h + CSUM, DIGEST) == 0 && all_zero(h + CSUM + DIGEST, CSUM_SIZE - DIGEST);
}

int holds_luks2(const Head *head)
{
    enum { HDR_SIZE = 8 };
    if (head->n < LUKS2_BINARY || memcmp(head->bytes, "LUKS\xba\xbe\0\2", 8) != 0)
        return 0;
    int got = luks2_verifies(head, head->bytes, 0, false);
    if (got != 0)
        return got;
    uint64_t size = be64(head->bytes + HDR_SIZE);
    unsigned char second[LUKS2_BINARY];
    for (uint64_t at = LUKS2_SIZE_LEAST; at <= LUKS2_SIZE_MOST; at *= 2) {
        if (power_of_two(size, LUKS2_SIZE_LEAST, LUKS2_SIZE_MOST) && at != size)
            continue;
        got = read_copy(head, second, sizeof second, at);
        if (got == 0)
            return 0;
        if (got > 0)
            got = luks2_verifies(head, second, at, true);
        if (got != 0)
            return got;
    }
    return 0;
}
