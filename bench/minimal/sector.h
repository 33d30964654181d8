/* The id info sector's read and write as the disk programs make them,
 * partition check and lock included: shared by their yardsticks. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "open_streams.h"

/* Reflected CRC-32 of polynomial poly, without the inversions. */
static inline unsigned crc(unsigned c, const unsigned char *p, size_t n, unsigned poly)
{
    int b;
    while (n--)
        for (c ^= *p++, b = 0; b < 8; b++)
            c = (c >> 1) ^ (poly & (0u - (c & 1)));
    return c;
}

static inline unsigned le16(const unsigned char *p) { return p[0] | p[1] << 8; }
static inline unsigned le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}
static inline unsigned be32(const unsigned char *p)
{
    return (unsigned)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
static inline unsigned long long be64(const unsigned char *p)
{
    return (unsigned long long)be32(p) << 32 | be32(p + 4);
}
static inline int pow2(unsigned long long v, unsigned long long lo, unsigned long long hi)
{
    return v >= lo && v <= hi && !(v & (v - 1));
}

#define C32 0xEDB88320u
#define C32C 0x82F63B78u
typedef unsigned long long u64;

/* n bytes at off into b, fewer where the disk ends: the count, or -1. */
static inline long rd(int fd, void *b, unsigned long n, u64 off)
{
    long got = 0, r = 0;
    if (off > 0x7fffffffffffffffULL - n)
        return 0;
    while (got < (long)n && (r = pread(fd, (char *)b + got, n - got, (off_t)(off + got))) > 0)
        got += r;
    return r < 0 ? -1 : got;
}

/* A copy of n bytes at off: 1, 0 where the disk ends first, -1. */
static inline int cp(int fd, unsigned char *b, unsigned long n, u64 off)
{
    long r = rd(fd, b, n, off);
    return r < 0 ? -1 : r == (long)n;
}

/* Sums len bytes from at on, from the head h (n bytes) and then the disk,
 * as a CRC of poly or (poly 0) exFAT's boot sum: 1, 0 where the disk ends
 * first, -1. */
static inline int sum(int fd, const unsigned char *h, long n, u64 at, u64 len, unsigned poly,
                      unsigned *c)
{
    unsigned char b[4096];
    const unsigned char *p;
    long k, i;
    for (; len; at += k, len -= k) {
        if (at < (u64)n)
            p = h + at, k = n - (long)at;
        else if ((k = rd(fd, b, sizeof b, at)) <= 0)
            return (int)k;
        else
            p = b;
        if ((u64)k > len)
            k = (long)len;
        if (poly)
            *c = crc(*c, p, (size_t)k, poly);
        else
            for (i = 0; i < k; i++)
                if (at + i != 106 && at + i != 107 && at + i != 112)
                    *c = (*c >> 1 | *c << 31) + p[i];
    }
    return 1;
}

/* ext2/3/4: its checksum, an external journal's own superblock, or the
 * backup superblock of group 1 (or sparse_super2's first). */
static inline int ext(int fd, const unsigned char *h, long n)
{
    const unsigned char *sb = h + 1024;
    unsigned char c[1024];
    unsigned lb, first, per, g;
    u64 bs, blocks;
    int r;
    if (n < 2048 || le16(sb + 0x38) != 0xEF53)
        return 0;
    if ((le32(sb + 0x64) & 0x400) && sb[0x175] == 1 && crc(~0u, sb, 0x3FC, C32C) == le32(sb + 0x3FC))
        return 1;
    lb = le32(sb + 0x18), first = le32(sb + 0x14), per = le32(sb + 0x20);
    if (lb > 6 || first > 1 || le16(sb + 0x5A) || !le32(sb))
        return 0;
    bs = 1024ULL << lb;
    if (le32(sb + 0x60) & 8)
        return (r = cp(fd, c, 64, (bs == 1024 ? 2 : 1) * bs)) <= 0
                   ? r : be32(c) == 0xC03B3998 && !memcmp(c + 48, sb + 0x68, 16);
    blocks = le32(sb + 4) | (le32(sb + 0x60) & 0x80 ? (u64)le32(sb + 0x150) << 32 : 0);
    g = le32(sb + 0x5C) & 0x200 ? (le32(sb + 0x24C) ? le32(sb + 0x24C) : le32(sb + 0x250)) : 1;
    if (per < 256 || blocks <= first || !g || g >= (blocks - first + per - 1) / per)
        return 0;
    if ((r = cp(fd, c, 1024, (first + (u64)g * per) * bs)) <= 0)
        return r;
    return le16(c + 0x38) == 0xEF53 && le16(c + 0x5A) == g && !memcmp(c + 0x68, sb + 0x68, 16) &&
           !memcmp(c, sb, 8) && le32(c + 0x150) == le32(sb + 0x150) && le32(c + 0x18) == lb &&
           le32(c + 0x20) == per;
}

/* XFS: version 5's sector CRC32C, or allocation group 1's superblock. */
static inline int xfs(int fd, const unsigned char *h, long n)
{
    static const unsigned char zero[4];
    unsigned char c[128];
    unsigned size = (unsigned)(h[102] << 8 | h[103]), v, bs = be32(h + 4);
    int r;
    if (n < 512 || memcmp(h, "XFSB", 4) || !pow2(size, 512, 32768))
        return 0;
    if ((h[101] & 15) == 5) {
        v = crc(crc(~0u, h, 224, C32C), zero, 4, C32C);
        if ((r = sum(fd, h, n, 228, size - 228, C32C, &v)) < 0)
            return r;
        if (r && ~v == le32(h + 224))
            return 1;
    }
    if (!pow2(bs, size, 65536) || !be32(h + 84) || be32(h + 88) < 2)
        return 0;
    if ((r = cp(fd, c, sizeof c, (u64)be32(h + 84) * bs)) <= 0)
        return r;
    return !memcmp(c, h, 16) && be32(c + 84) == be32(h + 84) && !memcmp(c + 32, h + 32, 16);
}

/* GPT on 512-byte sectors: header CRC32, then the whole entry array's. */
static inline int gpt(int fd, const unsigned char *h, long n)
{
    static const unsigned char zero[4];
    const unsigned char *g = h + 512;
    unsigned size = le32(g + 12), c;
    u64 len = (u64)le32(g + 80) * le32(g + 84);
    int r;
    if (n < 1024 || memcmp(g, "EFI PART", 8) || size < 92 || size > 512 || le32(g + 24) != 1 ||
        le32(g + 28) || le32(g + 72) != 2 || le32(g + 76) || !len)
        return 0;
    c = crc(crc(crc(~0u, g, 16, C32), zero, 4, C32), g + 20, size - 20, C32);
    if (~c != le32(g + 16))
        return 0;
    c = ~0u;
    return (r = sum(fd, h, n, 1024, len, C32, &c)) <= 0 ? r : ~c == le32(g + 88);
}

/* FAT whose first FAT holds sector 2: the second FAT's same sector. */
static inline int fat(int fd, const unsigned char *h, long n)
{
    unsigned char c[512];
    unsigned bps = le16(h + 11);
    u64 at = (u64)le16(h + 14) * bps, size = (u64)(le16(h + 22) ? le16(h + 22) : le32(h + 36)) * bps;
    int r;
    if (n < 1536 || !pow2(bps, 512, 4096) || !pow2(h[13], 1, 128) || h[16] < 2 ||
        (h[21] != 0xF0 && h[21] < 0xF8) || !at || at > 1024 || at + size < 1536 ||
        h[at] != h[21] || h[at + 1] != 0xFF || h[at + 2] != 0xFF)
        return 0;
    return (r = cp(fd, c, 512, 1024 + size)) <= 0 ? r : !memcmp(c, h + 1024, 512);
}

/* exFAT: sectors 0 to 10 summed into sector 11. */
static inline int exfat(int fd, const unsigned char *h, long n)
{
    unsigned char c[4];
    unsigned v = 0;
    u64 ss;
    int r;
    if (n < 512 || memcmp(h + 3, "EXFAT   ", 8) || h[108] < 9 || h[108] > 12)
        return 0;
    ss = 1ULL << h[108];
    if ((r = sum(fd, h, n, 0, 11 * ss, 0, &v)) <= 0 || (r = cp(fd, c, 4, 11 * ss)) <= 0)
        return r;
    return le32(c) == v;
}

/* F2FS: its CRC32 seeded with the magic, or its second superblock. */
static inline int f2fs(int fd, const unsigned char *h, long n)
{
    const unsigned char *sb = h + 1024;
    unsigned char c[124];
    unsigned at = le32(sb + 32);
    int r;
    if (n < 1024 + 124 || le32(sb) != 0xF2F52010 || le32(sb + 16) != 12)
        return 0;
    if (at >= 124 && 1024 + at + 4 <= (unsigned)n && crc(0xF2F52010, sb, at, C32) == le32(sb + at))
        return 1;
    if ((r = cp(fd, c, sizeof c, 4096 + 1024)) <= 0)
        return r;
    return !memcmp(c, sb, 4) && le32(c + 16) == 12 && !memcmp(c + 36, sb + 36, 8) &&
           le32(c + 72) == le32(sb + 72) && !memcmp(c + 108, sb + 108, 16);
}

/* Whether the head (n bytes, -1: unreadable) holds another system's
 * structure over sector 2, as the tools verify it: 1, or -1 where a read
 * failed; 0 where none. */
static inline int foreign(int fd, const unsigned char *h, long n)
{
    int r;
    if (n < 0)
        return errno == ESPIPE || errno == EISDIR ? 0 : -1;
    if ((r = ext(fd, h, n)) || (r = xfs(fd, h, n)) || (r = gpt(fd, h, n)) ||
        (r = fat(fd, h, n)) || (r = exfat(fd, h, n)))
        return r;
    return f2fs(fd, h, n);
}

/* Opens path, refuses a partition or a device nothing tells apart from one
 * (the standard streams checked first), takes flock(operation), refuses
 * another system's structure in the first 4 KiB, and reads the 512 bytes
 * at 1024 into sector: the descriptor, or -1. */
static inline int read_sector(const char *path, int flags, int operation, unsigned char *sector)
{
    char part[64];
    unsigned char head[4096];
    struct stat st;
    int fd;

    if (streams_open() < 0 || (fd = open(path, flags)) < 0)
        return -1;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        unsigned long geometry[2] = {0, 0}; /* HDIO_GETGEO's: start is the second */
        int n = snprintf(part, sizeof part, "/sys/dev/block/%u:%u", major(st.st_rdev),
                         minor(st.st_rdev));
        if (access(part, F_OK) != 0) {
            if (ioctl(fd, 0x0301, geometry) != 0 || geometry[1] != 0)
                return -1;
        } else {
            char uuid[4];
            int dm;
            strcpy(part + n, "/partition");
            if (access(part, F_OK) == 0)
                return -1;
            strcpy(part + n, "/start");
            if (access(part, F_OK) == 0)
                return -1;
            strcpy(part + n, "/dm/uuid");
            if ((dm = open(part, O_RDONLY)) >= 0) {
                if (read(dm, uuid, 4) == 4 && memcmp(uuid, "part", 4) == 0)
                    return -1;
                close(dm);
            }
        }
    }
    flock(fd, operation);
    if (foreign(fd, head, rd(fd, head, sizeof head, 0)))
        return -1;
    return pread(fd, sector, 512, 1024) == 512 ? fd : -1;
}

/* Writes the sector back in its place and flushes it: 0, or -1. */
static inline int write_sector(int fd, const unsigned char *sector)
{
    return pwrite(fd, sector, 512, 1024) == 512 && fsync(fd) == 0 ? 0 : -1;
}
