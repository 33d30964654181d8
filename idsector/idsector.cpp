#include "idsector.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Literal macros, so the compiler checks them as formats.
#define READ_FAILED "ERR: can't read id info sector!\n"
#define WRITE_FAILED "ERR: Can't write id info sector!\n"
#define SYSFS_DEVICE "/sys/dev/block/%u:%u"
#define SYSFS_PARTITION SYSFS_DEVICE "/partition"

// The disk drivers' geometry request, as Linux defines it since 2.0 (the
// C library has no header for it): `start` is the device's first sector on
// its disk, 0 for the whole disk.
enum { HDIO_GETGEO = 0x0301 };
struct DiskGeometry {
    unsigned char heads;
    unsigned char sectors;
    unsigned short cylinders;
    unsigned long start;
};
static_assert(sizeof(DiskGeometry) == 2 * sizeof(unsigned long), "the kernel's hd_geometry");

// The disk tools' read leaves positioning unexamined; a reader that shows
// what it read must not show bytes from wherever a pipe happens to be.
static int read_sector(int fd, IdInfoSector *sector, bool positioning_matters)
{
    memset(sector, 0, sizeof *sector);
    if (lseek(fd, ID_INFO_SECTOR_OFFSET, SEEK_SET) < 0 && positioning_matters)
        return -1;
    return read(fd, sector, sizeof *sector) == (ssize_t)sizeof *sector ? 0 : -1;
}

int load_id_info_sector(int fd, IdInfoSector *sector) { return read_sector(fd, sector, true); }

int read_id_info_sector(int fd, IdInfoSector *sector)
{
    if (read_sector(fd, sector, false) < 0) {
        printf(READ_FAILED);
        return -1;
    }
    return 0;
}

int write_id_info_sector(int fd, const IdInfoSector *sector)
{
    lseek(fd, ID_INFO_SECTOR_OFFSET, SEEK_SET);
    if (write(fd, sector, sizeof *sector) != (ssize_t)sizeof *sector) {
        printf(WRITE_FAILED);
        return -1;
    }
    // A disk error otherwise shows only at write-back, after we reported
    // success. EINVAL means the file cannot be synchronised at all (a
    // character device): nothing is left to flush.
    if (fsync(fd) != 0 && errno != EINVAL) {
        printf(WRITE_FAILED);
        return -1;
    }
    return 0;
}

int is_partition(int fd)
{
    struct stat st;
    char path[sizeof SYSFS_PARTITION + 2 * 10];
    DiskGeometry geometry = {};

    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    snprintf(path, sizeof path, SYSFS_PARTITION, maj, min);
    if (access(path, F_OK) == 0)
        return 1;
    // Listed by sysfs without a partition entry: a whole disk.
    snprintf(path, sizeof path, SYSFS_DEVICE, maj, min);
    if (access(path, F_OK) == 0)
        return 0;
    // Not listed (before Linux 2.6.27, or sysfs not mounted): ask the disk's
    // driver. One that cannot answer (a loop device) leaves the device taken
    // as a whole disk. A plain system call: the C library's ioctl() brings
    // in 4 KiB of conversions for other requests.
    return syscall(SYS_ioctl, fd, HDIO_GETGEO, &geometry) == 0 && geometry.start != 0;
}

void lock_disk(int fd, int operation)
{
    // The holders are other short runs, or udev probing the disk.
    while (flock(fd, operation) != 0 && errno == EINTR)
        ;
}
