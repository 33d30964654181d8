/* The id info sector's read and write as the disk programs make them,
 * partition check and lock included: shared by their yardsticks. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Opens path, refuses a partition, takes flock(operation) and reads the
 * 512 bytes at 1024 into sector: the descriptor, or -1. */
static inline int read_sector(const char *path, int flags, int operation, unsigned char *sector)
{
    char part[64];
    struct stat st;
    int fd = open(path, flags);

    if (fd < 0)
        return -1;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        unsigned long geometry[2] = {0, 0}; /* HDIO_GETGEO's: start is the second */
        int n = snprintf(part, sizeof part, "/sys/dev/block/%u:%u/partition", major(st.st_rdev),
                         minor(st.st_rdev));
        if (access(part, F_OK) == 0)
            return -1;
        part[n - (int)sizeof "/partition" + 1] = '\0';
        if (access(part, F_OK) != 0 && ioctl(fd, 0x0301, geometry) == 0 && geometry[1] != 0)
            return -1;
    }
    flock(fd, operation);
    lseek(fd, 1024, SEEK_SET);
    return read(fd, sector, 512) == 512 ? fd : -1;
}

/* Writes the sector back in its place and flushes it: 0, or -1. */
static inline int write_sector(int fd, const unsigned char *sector)
{
    lseek(fd, 1024, SEEK_SET);
    return write(fd, sector, 512) == 512 && fsync(fd) == 0 ? 0 : -1;
}
