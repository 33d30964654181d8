// The refusal protocol of the disk tools: what they refuse to touch, and
// why (a device whose byte 1024 is not a whole disk's id info sector), and
// the disk's lock. The look at the disk's contents is made under the lock,
// so that what was looked at is what is written.
#include "idsector.h"
#include "look.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

// The rest of each refusal's line, after the device's path.
#define IS_PARTITION "is a partition, not a whole disk!\n"
#define UNTOLD "may be a partition: neither sysfs nor its driver tells (mount -t sysfs sysfs /sys)!\n"
#define WAITING "waiting for %s: another run holds it\n" // the path
#define UNREADABLE "can't be read to check what it holds: %s!\n" // the system's reason

// A block device's folder in sysfs, and the entries in it that tell.
#define SYSFS_DEVICE "/sys/dev/block/%u:%u%s"
#define SYSFS_PARTITION "/partition"
#define SYSFS_START "/start"
#define SYSFS_DM_UUID "/dm/uuid"
#define DM_PARTITION "part"

// The disk drivers' geometry request, as Linux defines it since 2.0 (the
// C library has no header for it, and the tools include only the C
// library's): `start` is the device's first sector on its disk, 0 for the
// whole disk.
enum { HDIO_GETGEO = 0x0301 };
struct DiskGeometry {
    unsigned char heads;
    unsigned char sectors;
    unsigned short cylinders;
    unsigned long start;
};
static_assert(sizeof(DiskGeometry) == 2 * sizeof(unsigned long), "the kernel's hd_geometry");

// The rest of the partition refusal's line, or NULL for a whole disk.
static const char *partition_refusal(int fd)
{
    struct stat st;
    char path[sizeof SYSFS_DEVICE + 2 * 10 + sizeof SYSFS_DM_UUID];

    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return NULL;
    unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    snprintf(path, sizeof path, SYSFS_DEVICE, maj, min, "");
    if (access(path, F_OK) != 0) {
        // Not listed (before Linux 2.6.27, or sysfs not mounted): ask the
        // disk's driver. One that cannot answer (loop, nbd) cannot tell a
        // partition from a disk, and a guess could cost a file system.
        DiskGeometry geometry = {};
        if (ioctl(fd, HDIO_GETGEO, &geometry) != 0)
            return UNTOLD;
        return geometry.start != 0 ? IS_PARTITION : NULL;
    }
    // Listed: every partition has had `start` since 2.6.0 (`partition`
    // came only in 2.6.28), and no whole disk has either.
    static const char *const entries[] = {SYSFS_PARTITION, SYSFS_START};
    for (const char *entry : entries) {
        snprintf(path, sizeof path, SYSFS_DEVICE, maj, min, entry);
        if (access(path, F_OK) == 0)
            return IS_PARTITION;
    }
    // Device-mapper partitions (kpartx, multipath) have neither; their
    // uuid says "part<N>-...", a whole multipath disk's "mpath-...".
    char uuid[sizeof DM_PARTITION - 1];
    snprintf(path, sizeof path, SYSFS_DEVICE, maj, min, SYSFS_DM_UUID);
    int dm = open(path, O_RDONLY);
    if (dm < 0)
        return NULL;
    bool part = read(dm, uuid, sizeof uuid) == (ssize_t)sizeof uuid &&
                memcmp(uuid, DM_PARTITION, sizeof uuid) == 0;
    close(dm);
    return part ? IS_PARTITION : NULL;
}

// The holders are other short runs, or udev probing the disk: a moment's
// wait is not worth a word, a longer one is, lest the run seem hung. A lock
// that cannot be had at all (no lock table, a file system without locks)
// is not waited for.
static void lock(int fd, int operation, const char *devname)
{
    enum { TICKS = 10 }; // a second
    static const struct timespec tick = {0, 100 * 1000 * 1000};
    for (int i = 0; flock(fd, operation | LOCK_NB) != 0; i++) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (i == TICKS) {
            fprintf(stderr, WAITING, devname);
            while (flock(fd, operation) != 0 && errno == EINTR)
                ;
            return;
        }
        nanosleep(&tick, NULL);
    }
}

DiskVerdict whole_disk_verdict(int fd, const char **why)
{
    *why = partition_refusal(fd);
    return *why ? DISK_REFUSED : DISK_SERVED;
}

DiskVerdict locked_verdict(int fd, int operation, const char *devname, const char **why)
{
    static char unreadable[sizeof UNREADABLE + 64];
    unsigned char head[HEAD_SIZE];

    lock(fd, operation, devname);
    ssize_t got = read_at(fd, head, sizeof head, 0);
    // What cannot be read at a position at all (a pipe, a FIFO, a
    // directory) holds no structure: the sector's own read tells.
    if (got < 0 && (errno == ESPIPE || errno == EISDIR))
        return DISK_SERVED;
    // A disk whose id info sector itself fails to read is reported as
    // that, as it always was; the look failed where the sector reads.
    if (got < 0 && read_at(fd, head, ID_INFO_SECTOR_SIZE, ID_INFO_SECTOR_OFFSET) < 0)
        return DISK_UNREADABLE;
    int holds = got < 0 ? -1 : holds_structure(fd, head, (size_t)got, why);
    if (holds >= 0)
        return holds ? DISK_REFUSED : DISK_SERVED;
    // A look that cannot be made could miss a structure that is there.
    snprintf(unreadable, sizeof unreadable, UNREADABLE, strerror(errno));
    *why = unreadable;
    return DISK_REFUSED;
}

DiskVerdict disk_verdict(int fd, int operation, const char *devname, const char **why)
{
    DiskVerdict verdict = whole_disk_verdict(fd, why);
    return verdict != DISK_SERVED ? verdict : locked_verdict(fd, operation, devname, why);
}
