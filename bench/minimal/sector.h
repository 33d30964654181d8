/* The id info sector's read and write as the disk programs make them,
 * partition check and lock included: shared by their yardsticks. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "streams.h"

/* Reflected CRC-32 of polynomial poly, without the inversions. */
static inline unsigned crc(unsigned c, const unsigned char *p, size_t n, unsigned poly)
{
    int b;
    while (n--)
        for (c ^= *p++, b = 0; b < 8; b++)
            c = (c >> 1) ^ (poly & (0u - (c & 1)));
    return c;
}

static inline unsigned le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}

/* Whether the head verifies as ext4 with metadata checksums, XFS v5 or a
 * GPT whose entry array (from byte 1024) sums as its header says. */
static inline int foreign(int fd, const unsigned char *h, long n)
{
    static const unsigned char zero[4];
    const unsigned char *sb = h + 1024, *g = h + 512;
    unsigned c, size = n >= 512 ? (unsigned)(h[102] << 8 | h[103]) : 0;
    unsigned long long left;
    unsigned char chunk[4096];
    long at = n;

    if (n >= 2048 && sb[0x38] == 0x53 && sb[0x39] == 0xEF && (le32(sb + 0x64) & 0x400) &&
        sb[0x175] == 1 && crc(~0u, sb, 0x3FC, 0x82F63B78) == le32(sb + 0x3FC))
        return 1;
    if (size >= 512 && size <= (unsigned)n && !(size & (size - 1)) && !memcmp(h, "XFSB", 4) &&
        (h[101] & 15) == 5) {
        c = crc(crc(crc(~0u, h, 224, 0x82F63B78), zero, 4, 0x82F63B78), h + 228, size - 228,
                0x82F63B78);
        if (~c == le32(h + 224))
            return 1;
    }
    size = le32(g + 12);
    if (n < 1024 || memcmp(g, "EFI PART", 8) || size < 92 || size > 512 || le32(g + 24) != 1 ||
        le32(g + 28) || le32(g + 72) != 2 || le32(g + 76))
        return 0;
    c = crc(crc(crc(~0u, g, 16, 0xEDB88320), zero, 4, 0xEDB88320), g + 20, size - 20, 0xEDB88320);
    left = (unsigned long long)le32(g + 80) * le32(g + 84);
    if (~c != le32(g + 16) || !left || left > 1 << 20)
        return 0;
    c = ~0u;
    for (h += 1024, n -= 1024;; h = chunk) {
        c = crc(c, h, left < (unsigned long long)n ? left : (size_t)n, 0xEDB88320);
        left -= left < (unsigned long long)n ? left : (unsigned long long)n;
        if (!left)
            return ~c == le32(g + 88);
        if ((n = pread(fd, chunk, sizeof chunk, at)) <= 0)
            return 0;
        at += n;
    }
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
    if (foreign(fd, head, pread(fd, head, sizeof head, 0)))
        return -1;
    return pread(fd, sector, 512, 1024) == 512 ? fd : -1;
}

/* Writes the sector back in its place and flushes it: 0, or -1. */
static inline int write_sector(int fd, const unsigned char *sector)
{
    return pwrite(fd, sector, 512, 1024) == 512 && fsync(fd) == 0 ? 0 : -1;
}
