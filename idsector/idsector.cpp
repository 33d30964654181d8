#include "idsector.h"

#include <errno.h>
#include <fcntl.h>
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
// A block device's folder in sysfs, and the entries in it that tell.
#define SYSFS_DEVICE "/sys/dev/block/%u:%u%s"
#define SYSFS_PARTITION "/partition"
#define SYSFS_START "/start"
#define SYSFS_DM_UUID "/dm/uuid"
#define DM_PARTITION "part"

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

// Positioned transfers: a file that cannot be positioned at byte 1024 (a
// FIFO, a pipe) fails them, rather than giving or taking 512 bytes from
// wherever it stands.
int load_id_info_sector(int fd, IdInfoSector *sector)
{
    memset(sector, 0, sizeof *sector);
    ssize_t n = pread(fd, sector, sizeof *sector, ID_INFO_SECTOR_OFFSET);
    return n == (ssize_t)sizeof *sector ? 0 : -1;
}

int read_id_info_sector(int fd, IdInfoSector *sector)
{
    if (load_id_info_sector(fd, sector) < 0) {
        printf(READ_FAILED);
        return -1;
    }
    return 0;
}

int write_id_info_sector(int fd, const IdInfoSector *sector)
{
    if (pwrite(fd, sector, sizeof *sector, ID_INFO_SECTOR_OFFSET) != (ssize_t)sizeof *sector) {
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
    char path[sizeof SYSFS_DEVICE + 2 * 10 + sizeof SYSFS_DM_UUID];
    DiskGeometry geometry = {};

    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    snprintf(path, sizeof path, SYSFS_DEVICE, maj, min, "");
    if (access(path, F_OK) != 0) {
        // Not listed (before Linux 2.6.27, or sysfs not mounted): ask the
        // disk's driver. One that cannot answer (a loop device) leaves the
        // device taken as a whole disk. A plain system call: the C
        // library's ioctl() brings in 4 KiB of conversions for other
        // requests.
        return syscall(SYS_ioctl, fd, HDIO_GETGEO, &geometry) == 0 && geometry.start != 0;
    }
    // Listed: every partition has had `start` since 2.6.0 (`partition`
    // came only in 2.6.28), and no whole disk has either.
    static const char *const entries[] = {SYSFS_PARTITION, SYSFS_START};
    for (const char *entry : entries) {
        snprintf(path, sizeof path, SYSFS_DEVICE, maj, min, entry);
        if (access(path, F_OK) == 0)
            return 1;
    }
    // Device-mapper partitions (kpartx, multipath) have neither; their
    // uuid says "part<N>-...", a whole multipath disk's "mpath-...".
    char uuid[sizeof DM_PARTITION - 1];
    snprintf(path, sizeof path, SYSFS_DEVICE, maj, min, SYSFS_DM_UUID);
    int dm = open(path, O_RDONLY);
    if (dm < 0)
        return 0;
    bool part = read(dm, uuid, sizeof uuid) == (ssize_t)sizeof uuid &&
                memcmp(uuid, DM_PARTITION, sizeof uuid) == 0;
    close(dm);
    return part;
}

void lock_disk(int fd, int operation)
{
    // The holders are other short runs, or udev probing the disk.
    while (flock(fd, operation) != 0 && errno == EINTR)
        ;
}
