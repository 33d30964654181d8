// What the disk tools refuse to touch, and why: a device whose byte 1024 is
// not a whole disk's id info sector. The look at the disk's contents is
// made under the disk's lock, so that what was looked at is what is written.
#include "idsector.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The rest of each refusal's line, after the device's path.
#define IS_PARTITION "is a partition, not a whole disk!\n"
#define UNTOLD "may be a partition: neither sysfs nor its driver tells (mount -t sysfs sysfs /sys)!\n"
#define HOLDS_EXT4 "holds an ext4 file system, not an id info sector!\n"
#define HOLDS_XFS "holds an XFS file system, not an id info sector!\n"
#define HOLDS_GPT "holds a GPT partition table, not an id info sector!\n"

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

const char *partition_refusal(int fd)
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

// Another system's structure over sector 2 counts only where it verifies as
// that system verifies it, by its checksums: a magic number alone could be
// chance, and a disk refused by chance is an appliance disk left unserved.
// An appliance disk (MBR, the id info sector in the gap after it) never
// holds one.

enum {
    HEAD_SIZE = 4096,  // the disk's first bytes, read once
    GPT_ARRAY_MAX = 1 << 20, // a larger entry array is not taken for one
};

// CRC-32 (reflected), bit by bit, without the usual inversions: the caller
// starts from ~0 and inverts where its format does.
static uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n, uint32_t polynomial)
{
    while (n--) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (polynomial & (0u - (crc & 1)));
    }
    return crc;
}
enum : uint32_t {
    CRC32 = 0xEDB88320,  // GPT
    CRC32C = 0x82F63B78, // ext4, XFS
};

static uint32_t le32(const unsigned char *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint64_t le64(const unsigned char *p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }
static uint32_t be16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }

// ext4 with metadata_csum: the superblock at byte 1024, its magic 0xEF53,
// the metadata_csum feature, CRC32C as its checksum type, and the checksum
// of its first 1020 bytes (seeded ~0, not inverted) in its last four.
static bool holds_ext4(const unsigned char *head, size_t n)
{
    enum { SB = 1024, MAGIC = 0x38, RO_COMPAT = 0x64, METADATA_CSUM = 0x400,
           CHECKSUM_TYPE = 0x175, CHECKSUM = 0x3FC, SB_SIZE = 1024 };
    const unsigned char *sb = head + SB;
    return n >= SB + SB_SIZE && sb[MAGIC] == 0x53 && sb[MAGIC + 1] == 0xEF &&
           (le32(sb + RO_COMPAT) & METADATA_CSUM) && sb[CHECKSUM_TYPE] == 1 &&
           crc_update(~0u, sb, CHECKSUM, CRC32C) == le32(sb + CHECKSUM);
}

// XFS version 5: the superblock at byte 0 ("XFSB", version 5), whose sector
// (512 to 4096 bytes) has its CRC32C at byte 224, taken as zero in the sum.
// Its allocation group headers fill the sectors after it up to 2048.
static bool holds_xfs(const unsigned char *head, size_t n)
{
    enum { VERSION = 100, SECTOR_SIZE = 102, CRC = 224 };
    static const unsigned char zero[4] = {};
    uint32_t sector = be16(head + SECTOR_SIZE);
    if (n < 512 || memcmp(head, "XFSB", 4) != 0 || (be16(head + VERSION) & 0xF) != 5 ||
        sector < 512 || sector > n || (sector & (sector - 1)) != 0)
        return false;
    uint32_t crc = crc_update(~0u, head, CRC, CRC32C);
    crc = crc_update(crc, zero, sizeof zero, CRC32C);
    crc = crc_update(crc, head + CRC + 4, sector - CRC - 4, CRC32C);
    return ~crc == le32(head + CRC);
}

// GPT on 512-byte sectors: its header at byte 512 ("EFI PART", its own
// CRC32 with the field taken as zero, at LBA 1) and its entry array from
// LBA 2, byte 1024, whose CRC32 the header records. The array is what
// sector 2 holds, so a header whose array no longer sums (sector 2
// rewritten since) does not count.
static bool holds_gpt(int fd, const unsigned char *head, size_t n)
{
    enum { HEADER = 512, SIZE = 12, HEADER_CRC = 16, MY_LBA = 24, ENTRIES_LBA = 72,
           ENTRIES = 80, ENTRY_SIZE = 84, ENTRIES_CRC = 88, MIN_SIZE = 92, ARRAY = 1024 };
    static const unsigned char zero[4] = {};
    const unsigned char *h = head + HEADER;
    uint32_t size = le32(h + SIZE);
    if (n < HEADER + 512 || memcmp(h, "EFI PART", 8) != 0 || size < MIN_SIZE || size > 512 ||
        le64(h + MY_LBA) != 1 || le64(h + ENTRIES_LBA) != 2)
        return false;
    uint32_t crc = crc_update(~0u, h, HEADER_CRC, CRC32);
    crc = crc_update(crc, zero, sizeof zero, CRC32);
    crc = crc_update(crc, h + HEADER_CRC + 4, size - HEADER_CRC - 4, CRC32);
    if (~crc != le32(h + HEADER_CRC))
        return false;
    uint64_t left = (uint64_t)le32(h + ENTRIES) * le32(h + ENTRY_SIZE);
    if (left == 0 || left > GPT_ARRAY_MAX)
        return false;
    uint32_t expected = le32(h + ENTRIES_CRC);
    // The array's start is in the head already; the rest is read in turn.
    unsigned char chunk[HEAD_SIZE];
    const unsigned char *p = head + ARRAY;
    size_t have = n - ARRAY;
    off_t next = (off_t)n;
    crc = ~0u;
    for (;;) {
        size_t take = left < have ? (size_t)left : have;
        crc = crc_update(crc, p, take, CRC32);
        left -= take;
        if (left == 0)
            break;
        ssize_t got = pread(fd, chunk, sizeof chunk, next);
        if (got <= 0)
            return false;
        p = chunk;
        have = (size_t)got;
        next += got;
    }
    return ~crc == expected;
}

const char *lock_and_look(int fd, int operation)
{
    unsigned char head[HEAD_SIZE];

    // The holders are other short runs, or udev probing the disk.
    while (flock(fd, operation) != 0 && errno == EINTR)
        ;
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got <= 0)
        return NULL; // nothing there to verify; the sector's own read tells
    size_t n = (size_t)got;
    if (holds_ext4(head, n))
        return HOLDS_EXT4;
    if (holds_xfs(head, n))
        return HOLDS_XFS;
    if (holds_gpt(fd, head, n))
        return HOLDS_GPT;
    return NULL;
}
