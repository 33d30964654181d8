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
#include <time.h>
#include <unistd.h>

// The rest of each refusal's line, after the device's path.
#define IS_PARTITION "is a partition, not a whole disk!\n"
#define UNTOLD "may be a partition: neither sysfs nor its driver tells (mount -t sysfs sysfs /sys)!\n"
#define HOLDS_EXT2 "holds an ext2 file system, not an id info sector!\n"
#define HOLDS_EXT3 "holds an ext3 file system, not an id info sector!\n"
#define HOLDS_EXT4 "holds an ext4 file system, not an id info sector!\n"
#define HOLDS_JOURNAL "holds an external ext3/ext4 journal, not an id info sector!\n"
#define HOLDS_XFS "holds an XFS file system, not an id info sector!\n"
#define HOLDS_GPT "holds a GPT partition table, not an id info sector!\n"
#define HOLDS_FAT "holds a FAT file system, not an id info sector!\n"
#define HOLDS_EXFAT "holds an exFAT file system, not an id info sector!\n"
#define HOLDS_F2FS "holds an F2FS file system, not an id info sector!\n"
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

// Another system's structure over sector 2 counts only where it verifies as
// that system verifies it: by its checksums, or by the second copy it keeps
// elsewhere on the disk. A magic number alone could be chance, and a disk
// refused by chance is an appliance disk left unserved. An appliance disk
// (MBR, the id info sector in the gap after it) never holds one. A disk
// whose first bytes match no structure is read no further than its head;
// a copy is read only where the primary already looks like one.

enum {
    HEAD_SIZE = 4096, // the disk's first bytes, read once
    PIECE_SIZE = 4096, // what is read at a time beyond them
};

// The disk's first bytes, and its descriptor for what lies beyond them.
struct Head {
    int fd;
    unsigned char bytes[HEAD_SIZE];
    size_t n; // fewer than HEAD_SIZE where the disk ends there
};

// Reads `size` bytes at `offset`, or fewer where the disk ends first: the
// count, or -1 where a read fails (errno says why). An offset no file can
// reach is the disk's end.
static ssize_t read_at(int fd, unsigned char *buf, size_t size, uint64_t offset)
{
    size_t got = 0;
    if (offset > (uint64_t)INT64_MAX - size)
        return 0;
    while (got < size) {
        ssize_t n = pread(fd, buf + got, size - got, (off_t)(offset + got));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

// CRC-32 (reflected), bit by bit, without the usual inversions: the caller
// seeds it and inverts where its format does.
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
    CRC32 = 0xEDB88320,  // GPT, F2FS
    CRC32C = 0x82F63B78, // ext4, XFS
};

// A checksum over a range of the disk that may reach beyond the head: a
// CRC of either polynomial, or exFAT's boot region sum (a rotate and add
// of each byte but the volume flags and the percentage in use, which
// change without the sum).
struct Sum {
    uint32_t polynomial; // 0: exFAT's sum
    uint32_t value;
    uint64_t at; // the disk's offset of the next byte
};

static void sum_update(Sum *sum, const unsigned char *p, size_t n)
{
    enum { VOLUME_FLAGS = 106, PERCENT_IN_USE = 112 };
    if (sum->polynomial) {
        sum->value = crc_update(sum->value, p, n, sum->polynomial);
        sum->at += n;
        return;
    }
    for (size_t i = 0; i < n; i++, sum->at++)
        if (sum->at != VOLUME_FLAGS && sum->at != VOLUME_FLAGS + 1 && sum->at != PERCENT_IN_USE)
            sum->value = (sum->value >> 1 | sum->value << 31) + p[i];
}

// Feeds `length` bytes from sum->at on to the sum: from the head where it
// holds them, the rest read in pieces. 1: all fed; 0: the disk ends first;
// -1: a read failed.
static int sum_range(const Head *head, Sum *sum, uint64_t length)
{
    unsigned char piece[PIECE_SIZE];
    while (length > 0) {
        const unsigned char *p = piece;
        size_t n;
        if (sum->at < head->n) {
            p = head->bytes + sum->at;
            n = head->n - (size_t)sum->at;
        } else {
            ssize_t got = read_at(head->fd, piece, sizeof piece, sum->at);
            if (got <= 0)
                return (int)got;
            n = (size_t)got;
        }
        if (n > length)
            n = (size_t)length;
        sum_update(sum, p, n);
        length -= n;
    }
    return 1;
}

// A copy of `size` bytes at `offset` read into buf: 1; 0 where the disk
// ends before it; -1 where the read fails.
static int read_copy(const Head *head, unsigned char *buf, size_t size, uint64_t offset)
{
    ssize_t got = read_at(head->fd, buf, size, offset);
    return got < 0 ? -1 : got == (ssize_t)size;
}

static uint32_t le16(const unsigned char *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const unsigned char *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint64_t le64(const unsigned char *p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }
static uint32_t be16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t be32(const unsigned char *p) { return be16(p) << 16 | be16(p + 2); }
static uint64_t be64(const unsigned char *p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }
static bool power_of_two(uint64_t v, uint64_t least, uint64_t most)
{
    return v >= least && v <= most && (v & (v - 1)) == 0;
}

// Each check below answers 1 where the disk holds its structure (and sets
// *why), 0 where it does not, -1 where a read it needed failed.

// ext2, ext3, ext4: the superblock at byte 1024 (magic 0xEF53). It counts
// where its own checksum verifies (ext4's metadata_csum: CRC32C of its
// first 1020 bytes, seeded ~0, not inverted, in its last four), or where
// the copy e2fsck would fall back to agrees with it: the backup at the
// start of block group 1 (or the first group sparse_super2 names), which
// says which group it is in. A file system of one group has no copy. An
// external journal's superblock is followed, a block on, by the journal's
// own, which carries the file system's UUID.
static int holds_ext(const Head *head, const char **why)
{
    enum { SB = 1024, SB_SIZE = 1024, INODES = 0x0, BLOCKS = 0x4, FIRST_DATA_BLOCK = 0x14,
           LOG_BLOCK_SIZE = 0x18, BLOCKS_PER_GROUP = 0x20, MAGIC = 0x38, GROUP = 0x5A,
           COMPAT = 0x5C, INCOMPAT = 0x60, RO_COMPAT = 0x64, UUID = 0x68, UUID_SIZE = 16,
           BLOCKS_HI = 0x150, CHECKSUM_TYPE = 0x175, BACKUP_GROUPS = 0x24C, CHECKSUM = 0x3FC };
    enum : uint32_t {
        HAS_JOURNAL = 0x4, SPARSE_SUPER2 = 0x200,                       // compat
        JOURNAL_DEV = 0x8, INCOMPAT_64BIT = 0x80, EXT3_INCOMPAT = 0x16, // incompat
        METADATA_CSUM = 0x400, EXT3_RO_COMPAT = 0x7,                    // ro_compat
        JOURNAL_MAGIC = 0xC03B3998,
    };
    // An external journal's superblock is read to the end of its UUID.
    enum { LOG_BLOCK_MAX = 6, PER_GROUP_LEAST = 256, JOURNAL_UUID = 0x30, JOURNAL_READ = 0x40 };
    const unsigned char *sb = head->bytes + SB;
    if (head->n < SB + SB_SIZE || le16(sb + MAGIC) != 0xEF53)
        return 0;
    uint32_t compat = le32(sb + COMPAT), incompat = le32(sb + INCOMPAT),
             ro_compat = le32(sb + RO_COMPAT);
    *why = incompat & JOURNAL_DEV                                        ? HOLDS_JOURNAL
           : (incompat & ~EXT3_INCOMPAT) || (ro_compat & ~EXT3_RO_COMPAT) ? HOLDS_EXT4
           : compat & HAS_JOURNAL                                        ? HOLDS_EXT3
                                                                         : HOLDS_EXT2;
    if ((ro_compat & METADATA_CSUM) && sb[CHECKSUM_TYPE] == 1 &&
        crc_update(~0u, sb, CHECKSUM, CRC32C) == le32(sb + CHECKSUM))
        return 1;

    uint32_t log_block = le32(sb + LOG_BLOCK_SIZE), first = le32(sb + FIRST_DATA_BLOCK),
             per_group = le32(sb + BLOCKS_PER_GROUP);
    if (log_block > LOG_BLOCK_MAX || first > 1 || le16(sb + GROUP) != 0 || le32(sb + INODES) == 0)
        return 0;
    uint64_t block = (uint64_t)SB_SIZE << log_block;
    unsigned char copy[SB_SIZE];
    if (incompat & JOURNAL_DEV) {
        int got = read_copy(head, copy, JOURNAL_READ, (block == SB_SIZE ? 2 : 1) * block);
        return got <= 0 ? got
                        : be32(copy) == JOURNAL_MAGIC &&
                              memcmp(copy + JOURNAL_UUID, sb + UUID, UUID_SIZE) == 0;
    }
    uint64_t blocks = le32(sb + BLOCKS);
    if (incompat & INCOMPAT_64BIT)
        blocks |= (uint64_t)le32(sb + BLOCKS_HI) << 32;
    if (per_group < PER_GROUP_LEAST || blocks <= first)
        return 0;
    uint64_t groups = (blocks - first + per_group - 1) / per_group;
    uint32_t group = 1;
    if (compat & SPARSE_SUPER2)
        group = le32(sb + BACKUP_GROUPS) ? le32(sb + BACKUP_GROUPS) : le32(sb + BACKUP_GROUPS + 4);
    if (group == 0 || group >= groups)
        return 0;
    int got = read_copy(head, copy, sizeof copy, (first + (uint64_t)group * per_group) * block);
    if (got <= 0)
        return got;
    return le16(copy + MAGIC) == 0xEF53 && le16(copy + GROUP) == group &&
           memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0 &&
           le32(copy + INODES) == le32(sb + INODES) && le32(copy + BLOCKS) == le32(sb + BLOCKS) &&
           le32(copy + BLOCKS_HI) == le32(sb + BLOCKS_HI) &&
           le32(copy + LOG_BLOCK_SIZE) == log_block && le32(copy + BLOCKS_PER_GROUP) == per_group;
}

// XFS: the superblock at byte 0 ("XFSB"), its sector (512 bytes to 32 KiB)
// holding sector 2, or the allocation group headers after it. Version 5
// sums the superblock's sector (CRC32C at byte 224, taken as zero in the
// sum); any version keeps a copy at the start of allocation group 1.
static int holds_xfs(const Head *head, const char **why)
{
    enum { BLOCK_SIZE = 4, DATA_BLOCKS = 8, UUID = 32, UUID_SIZE = 16, AG_BLOCKS = 84,
           AG_COUNT = 88, VERSION = 100, SECTOR_SIZE = 102, CRC = 224, COMPARED = 128,
           SECTOR_LEAST = 512, SECTOR_MOST = 32768, BLOCK_MOST = 65536 };
    static const unsigned char zero[4] = {};
    const unsigned char *sb = head->bytes;
    uint32_t sector = be16(sb + SECTOR_SIZE);
    if (head->n < SECTOR_LEAST || memcmp(sb, "XFSB", 4) != 0 ||
        !power_of_two(sector, SECTOR_LEAST, SECTOR_MOST))
        return 0;
    *why = HOLDS_XFS;
    if ((be16(sb + VERSION) & 0xF) == 5) {
        Sum sum = {CRC32C, crc_update(~0u, sb, CRC, CRC32C), CRC};
        sum.value = crc_update(sum.value, zero, sizeof zero, CRC32C);
        sum.at += sizeof zero;
        int got = sum_range(head, &sum, sector - sum.at);
        if (got < 0)
            return got;
        if (got > 0 && ~sum.value == le32(sb + CRC))
            return 1;
    }
    uint32_t block = be32(sb + BLOCK_SIZE), ag_blocks = be32(sb + AG_BLOCKS);
    if (!power_of_two(block, sector, BLOCK_MOST) || ag_blocks == 0 || be32(sb + AG_COUNT) < 2)
        return 0;
    unsigned char copy[COMPARED];
    int got = read_copy(head, copy, sizeof copy, (uint64_t)ag_blocks * block);
    if (got <= 0)
        return got;
    return memcmp(copy, "XFSB", 4) == 0 && be32(copy + BLOCK_SIZE) == block &&
           be64(copy + DATA_BLOCKS) == be64(sb + DATA_BLOCKS) &&
           be32(copy + AG_BLOCKS) == ag_blocks && memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0;
}

// GPT on 512-byte sectors: its header at byte 512 ("EFI PART", its own
// CRC32 with the field taken as zero, at LBA 1) and its entry array from
// LBA 2, byte 1024, of whatever size the header states, whose CRC32 the
// header records. The array is what sector 2 holds, so a header whose
// array no longer sums (sector 2 rewritten since) does not count.
static int holds_gpt(const Head *head, const char **why)
{
    enum { HEADER = 512, SIZE = 12, HEADER_CRC = 16, MY_LBA = 24, ENTRIES_LBA = 72,
           ENTRIES = 80, ENTRY_SIZE = 84, ENTRIES_CRC = 88, SIZE_LEAST = 92, SIZE_MOST = 512,
           ARRAY = 1024 };
    static const unsigned char zero[4] = {};
    const unsigned char *h = head->bytes + HEADER;
    uint32_t size = le32(h + SIZE);
    if (head->n < HEADER + SIZE_MOST || memcmp(h, "EFI PART", 8) != 0 || size < SIZE_LEAST ||
        size > SIZE_MOST || le64(h + MY_LBA) != 1 || le64(h + ENTRIES_LBA) != 2)
        return 0;
    uint32_t crc = crc_update(~0u, h, HEADER_CRC, CRC32);
    crc = crc_update(crc, zero, sizeof zero, CRC32);
    crc = crc_update(crc, h + HEADER_CRC + 4, size - HEADER_CRC - 4, CRC32);
    uint64_t array = (uint64_t)le32(h + ENTRIES) * le32(h + ENTRY_SIZE);
    if (~crc != le32(h + HEADER_CRC) || array == 0)
        return 0;
    *why = HOLDS_GPT;
    Sum sum = {CRC32, ~0u, ARRAY};
    int got = sum_range(head, &sum, array);
    return got <= 0 ? got : ~sum.value == le32(h + ENTRIES_CRC);
}

// FAT12, FAT16, FAT32 whose first FAT holds sector 2 (one reserved sector,
// or two): a boot sector whose layout fields are consistent, a FAT that
// begins as every FAT does (the media byte, then ones), and the second FAT
// holding the same bytes as sector 2 at the same place in it.
static int holds_fat(const Head *head, const char **why)
{
    enum { BYTES_PER_SECTOR = 11, SECTORS_PER_CLUSTER = 13, RESERVED = 14, FATS = 16,
           MEDIA = 21, FAT_SIZE16 = 22, FAT_SIZE32 = 36, SECTOR2 = 1024, SIZE = 512 };
    const unsigned char *boot = head->bytes;
    if (head->n < SECTOR2 + SIZE)
        return 0;
    uint32_t sector = le16(boot + BYTES_PER_SECTOR), media = boot[MEDIA];
    uint64_t fat = (uint64_t)le16(boot + RESERVED) * sector,
             fat_size = (uint64_t)(le16(boot + FAT_SIZE16) ? le16(boot + FAT_SIZE16)
                                                           : le32(boot + FAT_SIZE32)) * sector;
    if (!power_of_two(sector, 512, 4096) || !power_of_two(boot[SECTORS_PER_CLUSTER], 1, 128) ||
        boot[FATS] < 2 || (media != 0xF0 && media < 0xF8) || fat == 0 || fat > SECTOR2 ||
        fat + fat_size < SECTOR2 + SIZE)
        return 0;
    const unsigned char *first = head->bytes + fat;
    if (first[0] != media || first[1] != 0xFF || first[2] != 0xFF)
        return 0;
    *why = HOLDS_FAT;
    unsigned char copy[SIZE];
    int got = read_copy(head, copy, sizeof copy, SECTOR2 + fat_size);
    return got <= 0 ? got : memcmp(copy, head->bytes + SECTOR2, SIZE) == 0;
}

// exFAT: its boot region, the first eleven sectors (512 bytes to 4 KiB
// each; sector 2 is among them), summed into every four bytes of the
// twelfth.
static int holds_exfat(const Head *head, const char **why)
{
    enum { NAME = 3, SECTOR_SHIFT = 108, SUMMED = 11 };
    if (head->n < 512 || memcmp(head->bytes + NAME, "EXFAT   ", 8) != 0 ||
        head->bytes[SECTOR_SHIFT] < 9 || head->bytes[SECTOR_SHIFT] > 12)
        return 0;
    *why = HOLDS_EXFAT;
    uint64_t sector = 1u << head->bytes[SECTOR_SHIFT];
    Sum sum = {0, 0, 0};
    int got = sum_range(head, &sum, SUMMED * sector);
    if (got <= 0)
        return got;
    unsigned char stored[4];
    got = read_copy(head, stored, sizeof stored, SUMMED * sector);
    return got <= 0 ? got : le32(stored) == sum.value;
}

// F2FS: the superblock at byte 1024 (4 KiB blocks alone), by its CRC32
// (seeded with the magic number, not inverted) where it has one, and by the
// second superblock, a block on, where they agree.
static int holds_f2fs(const Head *head, const char **why)
{
    enum { SB = 1024, LOG_BLOCK_SIZE = 16, CHECKSUM_OFFSET = 32, BLOCKS = 36, SEGMENT0 = 72,
           UUID = 108, UUID_SIZE = 16, COMPARED = UUID + UUID_SIZE, BLOCK = 4096 };
    enum : uint32_t { MAGIC = 0xF2F52010 };
    const unsigned char *sb = head->bytes + SB;
    if (head->n < SB + COMPARED || le32(sb) != MAGIC || le32(sb + LOG_BLOCK_SIZE) != 12)
        return 0;
    *why = HOLDS_F2FS;
    uint32_t checksum = le32(sb + CHECKSUM_OFFSET);
    if (checksum >= COMPARED && SB + checksum + 4 <= head->n &&
        crc_update(MAGIC, sb, checksum, CRC32) == le32(sb + checksum))
        return 1;
    unsigned char copy[COMPARED];
    int got = read_copy(head, copy, sizeof copy, BLOCK + SB);
    return got <= 0 ? got
                    : le32(copy) == MAGIC && le32(copy + LOG_BLOCK_SIZE) == 12 &&
                          le64(copy + BLOCKS) == le64(sb + BLOCKS) &&
                          le32(copy + SEGMENT0) == le32(sb + SEGMENT0) &&
                          memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0;
}

const char SECTOR_UNREADABLE[] = "the id info sector cannot be read\n";

const char *lock_and_look(int fd, int operation, const char *devname)
{
    static int (*const checks[])(const Head *, const char **) = {
        holds_ext, holds_xfs, holds_gpt, holds_fat, holds_exfat, holds_f2fs,
    };
    static char unreadable[sizeof UNREADABLE + 64];
    Head head;

    lock(fd, operation, devname);
    head.fd = fd;
    ssize_t got = read_at(fd, head.bytes, sizeof head.bytes, 0);
    // What cannot be read at a position at all (a pipe, a FIFO, a
    // directory) holds no structure: the sector's own read tells.
    if (got < 0 && (errno == ESPIPE || errno == EISDIR))
        return NULL;
    // A disk whose id info sector itself fails to read is reported as
    // that, as it always was; the look failed where the sector reads.
    if (got < 0 && read_at(fd, head.bytes, ID_INFO_SECTOR_SIZE, ID_INFO_SECTOR_OFFSET) < 0)
        return SECTOR_UNREADABLE;
    head.n = got < 0 ? 0 : (size_t)got;
    int holds = got < 0 ? -1 : 0;
    const char *why = NULL;
    for (size_t i = 0; holds == 0 && i < sizeof checks / sizeof checks[0]; i++)
        holds = checks[i](&head, &why);
    if (holds >= 0)
        return holds ? why : NULL;
    // A look that cannot be made could miss a structure that is there.
    snprintf(unreadable, sizeof unreadable, UNREADABLE, strerror(errno));
    return unreadable;
}
