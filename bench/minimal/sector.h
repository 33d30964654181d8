/* The id info sector's read and write as the disk programs make them,
 * partition check, lock and look at what the disk holds included: shared
 * by their yardsticks. */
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

/* Reflected CRC of polynomial poly (32 or 16 bits), without the inversions. */
static inline unsigned crc(unsigned c, const unsigned char *p, size_t n, unsigned poly)
{
    int b;
    while (n--)
        for (c ^= *p++, b = 0; b < 8; b++)
            c = (c >> 1) ^ (poly & (0u - (c & 1)));
    return c;
}

typedef unsigned long long u64;

static inline unsigned le16(const unsigned char *p) { return p[0] | p[1] << 8; }
static inline unsigned le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}
static inline u64 le64(const unsigned char *p) { return le32(p) | (u64)le32(p + 4) << 32; }
static inline unsigned be32(const unsigned char *p)
{
    return (unsigned)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
static inline u64 be64(const unsigned char *p) { return (u64)be32(p) << 32 | be32(p + 4); }
static inline int pow2(u64 v, u64 lo, u64 hi) { return v >= lo && v <= hi && !(v & (v - 1)); }

#define C32 0xEDB88320u
#define C32C 0x82F63B78u
#define C16 0xA001u
#define MIB4 (4ULL << 20)

static inline unsigned ror(unsigned x, int n) { return x >> n | x << (32 - n); }

/* One 64-byte block into a SHA-256 state (LUKS2 sums its headers so). */
static inline void sha_block(unsigned *h, const unsigned char *p)
{
    static const unsigned k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    unsigned w[64], v[8], t, u;
    int i;
    for (i = 0; i < 64; i++)
        w[i] = i < 16 ? be32(p + 4 * i)
                      : w[i - 16] + (ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ w[i - 15] >> 3) +
                            w[i - 7] + (ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ w[i - 2] >> 10);
    memcpy(v, h, sizeof v);
    for (i = 0; i < 64; i++) {
        t = v[7] + (ror(v[4], 6) ^ ror(v[4], 11) ^ ror(v[4], 25)) + ((v[4] & v[5]) ^ (~v[4] & v[6])) +
            k[i] + w[i];
        u = (ror(v[0], 2) ^ ror(v[0], 13) ^ ror(v[0], 22)) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t;
        v[0] = t + u;
    }
    for (i = 0; i < 8; i++)
        h[i] += v[i];
}

/* A running sum of disk bytes: a CRC of poly, exFAT's boot sum (poly 0:
 * every byte but the volume flags and the use percentage, counted from
 * base), or SHA-256 (poly 1). */
typedef struct {
    unsigned poly, c;
    u64 base, len;
    unsigned h[8];
    unsigned char b[64];
} sum_t;

static inline void add(sum_t *s, const unsigned char *p, u64 at, size_t n)
{
    size_t i;
    if (s->poly > 1)
        s->c = crc(s->c, p, n, s->poly);
    else if (s->poly)
        for (i = 0; i < n; i++) {
            s->b[s->len++ % 64] = p[i];
            if (s->len % 64 == 0)
                sha_block(s->h, s->b);
        }
    else
        for (i = 0; i < n; i++)
            if (at + i - s->base != 106 && at + i - s->base != 107 && at + i - s->base != 112)
                s->c = (s->c >> 1 | s->c << 31) + p[i];
}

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

/* Sums len bytes from at on into s, from the head h (n bytes) and then the
 * disk, at most 4 KiB a read: 1, 0 where the disk ends first, -1. */
static inline int sum(int fd, const unsigned char *h, long n, u64 at, u64 len, sum_t *s)
{
    unsigned char b[4096];
    const unsigned char *p;
    long k;
    for (; len; at += k, len -= k) {
        if (at < (u64)n)
            p = h + at, k = n - (long)at;
        else if ((k = rd(fd, b, len < sizeof b ? (unsigned long)len : sizeof b, at)) <= 0)
            return (int)k;
        else
            p = b;
        if ((u64)k > len)
            k = (long)len;
        add(s, p, at, (size_t)k);
    }
    return 1;
}

/* ext's first group descriptor at off by its checksum, seeded with the
 * UUID: crc16 with uninit_bg, CRC32C's low half with metadata_csum. */
static inline int ext_gd(int fd, const unsigned char *sb, u64 off)
{
    static const unsigned char group0[4];
    unsigned char d[1024];
    unsigned inc = le32(sb + 0x60), ro = le32(sb + 0x64), size = inc & 0x80 ? le16(sb + 0xFE) : 32, v, c;
    int r;
    if (!(ro & 0x410) || !pow2(size, 32, 1024))
        return 0;
    if ((r = cp(fd, d, size, off)) <= 0)
        return r;
    v = le16(d + 0x1E);
    if (ro & 0x400) {
        c = inc & 0x2000 ? le32(sb + 0x270) : crc(~0u, sb + 0x68, 16, C32C);
        d[0x1E] = d[0x1F] = 0;
        c = crc(crc(c, group0, 4, C32C), d, size, C32C);
    } else {
        c = crc(crc(0xFFFF, sb + 0x68, 16, C16), group0, 4, C16);
        c = crc(crc(c, d, 0x1E, C16), d + 0x20, size - 0x20, C16);
    }
    return (c & 0xFFFF) == v;
}

/* ext2/3/4: its checksum; an external journal's own superblock; the first
 * group descriptor's checksum; or the backup superblock of group 1 (or
 * sparse_super2's first), which says that group or 0. */
static inline int ext(int fd, const unsigned char *h, long n)
{
    const unsigned char *sb = h + 1024;
    unsigned char c[1024];
    unsigned lb, first, per, g, inc;
    u64 bs, blocks;
    int r;
    if (n < 2048 || le16(sb + 0x38) != 0xEF53)
        return 0;
    if ((le32(sb + 0x64) & 0x400) && sb[0x175] == 1 && crc(~0u, sb, 0x3FC, C32C) == le32(sb + 0x3FC))
        return 1;
    lb = le32(sb + 0x18), first = le32(sb + 0x14), per = le32(sb + 0x20), inc = le32(sb + 0x60);
    if (lb > 6 || first > 1 || le16(sb + 0x5A))
        return 0;
    bs = 1024ULL << lb;
    if (inc & 8)
        return (r = cp(fd, c, 64, (bs == 1024 ? 2 : 1) * bs)) <= 0
                   ? r : be32(c) == 0xC03B3998 && !memcmp(c + 48, sb + 0x68, 16);
    blocks = le32(sb + 4) | (inc & 0x80 ? (u64)le32(sb + 0x150) << 32 : 0);
    if (!le32(sb) || per < 256 || blocks <= first)
        return 0;
    if ((r = ext_gd(fd, sb, (first + 1) * bs)))
        return r;
    g = le32(sb + 0x5C) & 0x200 ? (le32(sb + 0x24C) ? le32(sb + 0x24C) : le32(sb + 0x250)) : 1;
    if (!g || g >= (blocks - first + per - 1) / per)
        return 0;
    if ((r = cp(fd, c, 1024, (first + (u64)g * per) * bs)) <= 0)
        return r;
    return le16(c + 0x38) == 0xEF53 && (le16(c + 0x5A) == g || !le16(c + 0x5A)) &&
           !memcmp(c + 0x68, sb + 0x68, 16) && !memcmp(c, sb, 8) && le32(c + 0x150) == le32(sb + 0x150) &&
           le32(c + 0x18) == lb && le32(c + 0x20) == per;
}

/* XFS: version 5's sector CRC32C, or allocation group 1's superblock. */
static inline int xfs(int fd, const unsigned char *h, long n)
{
    static const unsigned char zero[4];
    unsigned char c[128];
    unsigned size = (unsigned)(h[102] << 8 | h[103]), bs = be32(h + 4);
    sum_t s = {.poly = C32C};
    int r;
    if (n < 512 || memcmp(h, "XFSB", 4) || !pow2(size, 512, 32768))
        return 0;
    if ((h[101] & 15) == 5) {
        s.c = crc(crc(~0u, h, 224, C32C), zero, 4, C32C);
        if ((r = sum(fd, h, n, 228, size - 228, &s)) < 0)
            return r;
        if (r && ~s.c == le32(h + 224))
            return 1;
    }
    if (!pow2(bs, size, 65536) || !be32(h + 84) || be32(h + 88) < 2)
        return 0;
    if ((r = cp(fd, c, sizeof c, (u64)be32(h + 84) * bs)) <= 0)
        return r;
    return !memcmp(c, h, 16) && be32(c + 84) == be32(h + 84) && !memcmp(c + 32, h + 32, 16);
}

/* A GPT header g from LBA lba (1: the primary, else the backup at the last)
 * whose CRC32 and its entry array's verify; the array at most 4 MiB, the
 * primary's before the first usable LBA, the backup's after the last. */
static inline int gpt_ok(int fd, const unsigned char *h, long n, const unsigned char *g, u64 lba)
{
    static const unsigned char zero[4];
    unsigned size = le32(g + 12), es = le32(g + 84);
    u64 len = (u64)le32(g + 80) * es, at = le64(g + 72), first = le64(g + 40), last = le64(g + 48),
        secs = (len + 511) / 512;
    sum_t s = {.poly = C32, .c = ~0u};
    int r;
    if (memcmp(g, "EFI PART", 8) || size < 92 || size > 512 || le64(g + 24) != lba ||
        !pow2(es, 128, MIB4) || !len || len > MIB4 || first > last ||
        (lba == 1 ? at != 2 || at + secs > first
                  : le64(g + 32) != 1 || at <= last || at >= lba || secs > lba - at))
        return 0;
    if (~crc(crc(crc(~0u, g, 16, C32), zero, 4, C32), g + 20, size - 20, C32) != le32(g + 16))
        return 0;
    return (r = sum(fd, h, n, at * 512, len, &s)) <= 0 ? r : ~s.c == le32(g + 88);
}

/* GPT on 512-byte sectors: the primary, or behind a protective MBR the
 * backup header at the disk's last sector. */
static inline int gpt(int fd, const unsigned char *h, long n)
{
    unsigned char c[512];
    off_t end;
    int r, i, ee = 0;
    if (n < 1024)
        return 0;
    if ((r = gpt_ok(fd, h, n, h + 512, 1)))
        return r;
    for (i = 0; i < 4; i++)
        ee |= h[446 + 16 * i + 4] == 0xEE;
    if (!ee || h[510] != 0x55 || h[511] != 0xAA)
        return 0;
    if ((end = lseek(fd, 0, SEEK_END)) < 0)
        return -1;
    if (end < 1536)
        return 0;
    if ((r = cp(fd, c, 512, ((u64)end / 512 - 1) * 512)) <= 0)
        return r;
    return gpt_ok(fd, h, n, c, (u64)end / 512 - 1);
}

/* FAT: where sector 2 lies in a FAT (the first beginning with the media
 * byte and two 0xFF), another FAT's same sector; where it lies in FAT32's
 * boot region and holds anything, the backup region's boot sector and
 * sector 2. */
static inline int fat(int fd, const unsigned char *h, long n)
{
    unsigned char c[1536];
    unsigned bps = le16(h + 11), in;
    u64 at = (u64)le16(h + 14) * bps, size = (u64)(le16(h + 22) ? le16(h + 22) : le32(h + 36)) * bps,
        bk = (u64)le16(h + 50) * bps;
    int r, i;
    if (n < 1536 || !pow2(bps, 512, 4096) || !pow2(h[13], 1, 128) || !h[16] ||
        (h[21] != 0xF0 && h[21] < 0xF8) || !at || !size)
        return 0;
    if (at > 1024) {
        for (i = 0; i < 512 && !h[1024 + i]; i++)
            ;
        if (le16(h + 22) || bk < 1536 || bk + 1536 > at || i == 512)
            return 0;
        return (r = cp(fd, c, 1536, bk)) <= 0 ? r : !memcmp(c, h, 512) && !memcmp(c + 1024, h + 1024, 512);
    }
    in = (unsigned)((1024 - at) / size);
    if (h[16] < 2 || in >= h[16] || h[at] != h[21] || h[at + 1] != 0xFF || h[at + 2] != 0xFF)
        return 0;
    return (r = cp(fd, c, 512, 1024 + (in ? 0 : size) - in * size)) <= 0 ? r : !memcmp(c, h + 1024, 512);
}

/* exFAT's boot region at off: sectors 0 to 10 summed into sector 11. */
static inline int exfat_ok(int fd, const unsigned char *h, long n, u64 off, u64 ss)
{
    unsigned char c[4];
    sum_t s = {.base = off};
    int r;
    if ((r = sum(fd, h, n, off, 11 * ss, &s)) <= 0 || (r = cp(fd, c, 4, off + 11 * ss)) <= 0)
        return r;
    return le32(c) == s.c;
}

/* exFAT: the boot region, or the backup region after it. */
static inline int exfat(int fd, const unsigned char *h, long n)
{
    unsigned char c[109];
    u64 ss;
    int r;
    if (n < 512 || memcmp(h + 3, "EXFAT   ", 8) || h[108] < 9 || h[108] > 12)
        return 0;
    ss = 1ULL << h[108];
    if ((r = exfat_ok(fd, h, n, 0, ss)) || (r = cp(fd, c, sizeof c, 12 * ss)) <= 0)
        return r;
    return memcmp(c + 3, h + 3, 8) || c[108] != h[108] ? 0 : exfat_ok(fd, h, n, 12 * ss, ss);
}

/* An F2FS superblock with sb_checksum, its CRC32 (seeded with the magic)
 * at the one offset the kernel takes. */
static inline int f2fs_ok(const unsigned char *sb)
{
    return le32(sb) == 0xF2F52010 && le32(sb + 16) == 12 && (le32(sb + 2180) & 0x800) &&
           le32(sb + 32) == 3068 && crc(0xF2F52010, sb, 3068, C32) == le32(sb + 3068);
}

/* F2FS: the first superblock by its checksum, or the second by its own or
 * by agreeing with the first. */
static inline int f2fs(int fd, const unsigned char *h, long n)
{
    const unsigned char *sb = h + 1024;
    unsigned char c[3072];
    int r;
    if (n < 4096 || le32(sb) != 0xF2F52010 || le32(sb + 16) != 12)
        return 0;
    if (f2fs_ok(sb))
        return 1;
    if ((r = cp(fd, c, sizeof c, 4096 + 1024)) <= 0)
        return r;
    return f2fs_ok(c) || (!memcmp(c, sb, 4) && le32(c + 16) == 12 && !memcmp(c + 36, sb + 36, 8) &&
                          le32(c + 72) == le32(sb + 72) && !memcmp(c + 108, sb + 108, 16));
}

/* A LUKS2 header l at off (0, or the second at off equal to its size)
 * whose SHA-256 over its 4 KiB and JSON area (the sum taken as zero)
 * verifies. */
static inline int luks_ok(int fd, const unsigned char *h, long n, const unsigned char *l, u64 off)
{
    static const unsigned h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char z[64] = {0}, d[32];
    u64 size = be64(l + 8), bits;
    sum_t s = {.poly = 1};
    int r, i;
    if (memcmp(l, off ? "SKUL\xba\xbe" : "LUKS\xba\xbe", 6) || (l[6] << 8 | l[7]) != 2 ||
        be64(l + 256) != off || !pow2(size, 16384, MIB4) || (off && off != size) ||
        memcmp(l + 72, "sha256", 7))
        return 0;
    memcpy(s.h, h0, sizeof h0);
    add(&s, l, 0, 448);
    add(&s, z, 0, 64);
    add(&s, l + 512, 0, 4096 - 512);
    if ((r = sum(fd, h, n, off + 4096, size - 4096, &s)) <= 0)
        return r;
    bits = s.len * 8;
    z[0] = 0x80;
    add(&s, z, 0, 1);
    z[0] = 0;
    add(&s, z, 0, (120 - s.len % 64) % 64);
    for (i = 0; i < 8; i++)
        z[i] = (unsigned char)(bits >> (56 - 8 * i));
    add(&s, z, 0, 8);
    for (i = 0; i < 32; i++)
        d[i] = (unsigned char)(s.h[i / 4] >> (24 - 8 * (i % 4)));
    for (i = 480; i < 512 && !l[i]; i++)
        ;
    return !memcmp(d, l + 448, 32) && i == 512;
}

/* LUKS2: the first header, or the second at its size (at each size a
 * header can have where the first's cannot be trusted). */
static inline int luks(int fd, const unsigned char *h, long n)
{
    unsigned char c[4096];
    u64 size = be64(h + 8), at;
    int r;
    if (n < 4096 || memcmp(h, "LUKS\xba\xbe\0\2", 8))
        return 0;
    if ((r = luks_ok(fd, h, n, h, 0)))
        return r;
    for (at = 16384; at <= MIB4; at *= 2) {
        if (pow2(size, 16384, MIB4) && at != size)
            continue;
        if ((r = cp(fd, c, sizeof c, at)) <= 0)
            return r;
        if ((r = luks_ok(fd, h, n, c, at)))
            return r;
    }
    return 0;
}

/* LVM: a label in sector 2, its CRC32 seeded 0xf597a6cf. */
static inline int lvm(const unsigned char *h, long n)
{
    const unsigned char *l = h + 1024;
    return n >= 1536 && !memcmp(l, "LABELONE", 8) && le64(l + 8) == 2 &&
           crc(0xf597a6cf, l + 20, 492, C32) == le32(l + 16);
}

/* Whether the head (n bytes, -1: unreadable) holds another system's
 * structure over sector 2, as the tools verify it: 1, or -1 where a read
 * failed; 0 where none. */
static inline int foreign(int fd, unsigned char *h, long n)
{
    int r;
    if (n < 0) /* the sector read again, as the tools tell its failure from the look's */
        return errno == ESPIPE || errno == EISDIR ? 0 : (rd(fd, h, 512, 1024), -1);
    if ((r = ext(fd, h, n)) || (r = xfs(fd, h, n)) || (r = gpt(fd, h, n)) || (r = fat(fd, h, n)) ||
        (r = exfat(fd, h, n)) || (r = f2fs(fd, h, n)) || (r = luks(fd, h, n)))
        return r;
    return lvm(h, n);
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
    if ((flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) /* idinfo's FIFO */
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
