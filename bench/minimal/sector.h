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

/* The tools' own look at what the disk holds (idsector/look.cpp and its
 * probers, linked in as they are): the yardsticks measure everything but it.
 * Whether the head (n bytes, -1: unreadable) holds another system's
 * structure over sector 2: 1, or -1 where a read failed; 0 where none. */
int foreign(int fd, unsigned char *h, long n);

/* n bytes at off into b, fewer where the disk ends: the count, or -1. */
static inline long rd(int fd, void *b, unsigned long n, off_t off)
{
    long got = 0, r = 0;
    while (got < (long)n && (r = pread(fd, (char *)b + got, n - got, off + got)) > 0)
        got += r;
    return r < 0 ? -1 : got;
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
