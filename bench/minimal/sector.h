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

/* Opens path, refuses a partition or a device nothing tells apart from one
 * (the standard streams checked first), takes flock(operation), reads the
 * first 4 KiB, where the tools look for other systems' structures, and the
 * 512 bytes at 1024 into sector: the descriptor, or -1. */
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
    pread(fd, head, sizeof head, 0); /* no structure is there to verify */
    return pread(fd, sector, 512, 1024) == 512 ? fd : -1;
}

/* Writes the sector back in its place and flushes it: 0, or -1. */
static inline int write_sector(int fd, const unsigned char *sector)
{
    return pwrite(fd, sector, 512, 1024) == 512 && fsync(fd) == 0 ? 0 : -1;
}
