// Other systems' structures over sector 2, each verified as its own system
// verifies it. A magic number alone could be chance, and a disk refused by
// chance is an appliance disk left unserved; an appliance disk (an MBR, the
// id info sector in the gap after it) never holds one that verifies. A disk
// whose first bytes begin no structure is read no further than its head.
//
// Every offset and length taken from a disk is computed in 64 bits and
// held to its system's own limit before it is used, so that no header can
// send a look past LOOK_READ_MOST.
#include "structures.h"

#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

// The rest of each refusal's line, after the device's path.
#define HOLDS_EXT2 "holds an ext2 file system, not an id info sector!\n"
#define HOLDS_EXT3 "holds an ext3 file system, not an id info sector!\n"
#define HOLDS_EXT4 "holds an ext4 file system, not an id info sector!\n"
#define HOLDS_JOURNAL "holds an external ext3/ext4 journal, not an id info sector!\n"
#define HOLDS_XFS "holds an XFS file system, not an id info sector!\n"
#define HOLDS_GPT "holds a GPT partition table, not an id info sector!\n"
#define HOLDS_FAT "holds a FAT file system, not an id info sector!\n"
#define HOLDS_EXFAT "holds an exFAT file system, not an id info sector!\n"
#define HOLDS_F2FS "holds an F2FS file system, not an id info sector!\n"
#define HOLDS_LUKS2 "holds a LUKS2 volume, not an id info sector!\n"
#define HOLDS_LVM "holds an LVM physical volume, not an id info sector!\n"

enum {
    SECTOR2 = 1024, // where the id info sector lies
    SECTOR2_SIZE = 512,
    PIECE_SIZE = 4096, // what is read at a time beyond the head
};

// The disk's first bytes, and its descriptor for what lies beyond them.
struct Head {
    int fd;
    const unsigned char *bytes;
    size_t n; // fewer than HEAD_SIZE where the disk ends there
};

ssize_t read_at(int fd, unsigned char *buf, size_t size, uint64_t offset)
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
static bool all_zero(const unsigned char *p, size_t n)
{
    while (n--)
        if (*p++)
            return false;
    return true;
}

// CRC (reflected), bit by bit, without the usual inversions: the caller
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
    CRC32 = 0xEDB88320,  // GPT, F2FS, LVM
    CRC32C = 0x82F63B78, // ext4, XFS
    CRC16 = 0xA001,      // ext's group descriptors before metadata_csum
};

// SHA-256, as LUKS2 sums its headers.
struct Sha256 {
    uint32_t h[8];
    unsigned char block[64];
    uint64_t length;
};

static uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

static void sha256_block(uint32_t h[8], const unsigned char *p)
{
    static const uint32_t k[64] = {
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
    uint32_t w[64], v[8];
    for (int i = 0; i < 16; i++)
        w[i] = be32(p + 4 * i);
    for (int i = 16; i < 64; i++)
        w[i] = w[i - 16] + (rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3) + w[i - 7] +
               (rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10);
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
                      ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
        uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) +
                      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        h[i] += v[i];
}

static void sha256_start(Sha256 *s)
{
    static const uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, h, sizeof h);
    s->length = 0;
}

static void sha256_update(Sha256 *s, const unsigned char *p, size_t n)
{
    while (n--) {
        s->block[s->length++ % 64] = *p++;
        if (s->length % 64 == 0)
            sha256_block(s->h, s->block);
    }
}

static void sha256_final(Sha256 *s, unsigned char digest[32])
{
    static const unsigned char pad = 0x80, zero = 0;
    unsigned char bits[8];
    for (int i = 0; i < 8; i++)
        bits[i] = (unsigned char)(s->length * 8 >> (56 - 8 * i));
    sha256_update(s, &pad, 1);
    while (s->length % 64 != 56)
        sha256_update(s, &zero, 1);
    sha256_update(s, bits, sizeof bits);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (unsigned char)(s->h[i] >> (24 - 8 * j));
}

// A checksum over a range of the disk that may reach beyond the head: a
// CRC of either polynomial, exFAT's boot region sum (a rotate and add of
// each byte but the volume flags and the percentage in use, which change
// without the sum), or SHA-256.
enum SumKind { SUM_CRC, SUM_EXFAT, SUM_SHA256 };
struct Sum {
    SumKind kind;
    uint32_t polynomial;
    uint32_t value;
    uint64_t at;   // the disk's offset of the next byte
    uint64_t base; // where the summed region begins
    Sha256 sha;
};

static void sum_update(Sum *sum, const unsigned char *p, size_t n)
{
    enum { VOLUME_FLAGS = 106, PERCENT_IN_USE = 112 };
    if (sum->kind == SUM_CRC)
        sum->value = crc_update(sum->value, p, n, sum->polynomial);
    else if (sum->kind == SUM_SHA256)
        sha256_update(&sum->sha, p, n);
    else
        for (size_t i = 0; i < n; i++) {
            uint64_t at = sum->at + i - sum->base;
            if (at != VOLUME_FLAGS && at != VOLUME_FLAGS + 1 && at != PERCENT_IN_USE)
                sum->value = (sum->value >> 1 | sum->value << 31) + p[i];
        }
    sum->at += n;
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
            size_t want = length < sizeof piece ? (size_t)length : sizeof piece;
            ssize_t got = read_at(head->fd, piece, want, sum->at);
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

// Each check below answers 1 where the disk holds its structure (and sets
// *why), 0 where it does not, -1 where a read it needed failed.

// ext2, ext3, ext4 (Linux's fs/ext4/super.c, e2fsprogs' lib/ext2fs): the
// superblock at byte 1024 (magic 0xEF53) counts where its own checksum
// verifies (metadata_csum: CRC32C of its first 1020 bytes, seeded ~0, not
// inverted, in its last four); where the first group descriptor's checksum
// does, which is seeded with the superblock's UUID (crc16 with uninit_bg,
// the low half of a CRC32C with metadata_csum); or where the copy e2fsck
// falls back to agrees with it: the backup at the start of block group 1
// (or the first group sparse_super2 names), which says it is that group's
// (older mke2fs wrote 0 there). A file system of one group has no copy. An
// external journal's superblock is followed, a block on, by the journal's
// own, which carries the file system's UUID.
static int ext_descriptor_verifies(const Head *head, const unsigned char *sb, uint64_t at)
{
    enum { UUID = 0x68, UUID_SIZE = 16, INCOMPAT = 0x60, RO_COMPAT = 0x64, DESC_SIZE = 0xFE,
           CHECKSUM_SEED = 0x270, DESC_CHECKSUM = 0x1E, DESC_LEAST = 32, DESC_MOST = 1024 };
    enum : uint32_t { INCOMPAT_64BIT = 0x80, CSUM_SEED = 0x2000, GDT_CSUM = 0x10,
                      METADATA_CSUM = 0x400 };
    uint32_t incompat = le32(sb + INCOMPAT), ro_compat = le32(sb + RO_COMPAT);
    if (!(ro_compat & (GDT_CSUM | METADATA_CSUM)))
        return 0;
    uint32_t size = incompat & INCOMPAT_64BIT ? le16(sb + DESC_SIZE) : (uint32_t)DESC_LEAST;
    if (!power_of_two(size, DESC_LEAST, DESC_MOST))
        return 0;
    unsigned char desc[DESC_MOST];
    int got = read_copy(head, desc, size, at);
    if (got <= 0)
        return got;
    static const unsigned char group0[4] = {};
    uint32_t stored = le16(desc + DESC_CHECKSUM), sum;
    if (ro_compat & METADATA_CSUM) {
        uint32_t seed = incompat & CSUM_SEED ? le32(sb + CHECKSUM_SEED)
                                             : crc_update(~0u, sb + UUID, UUID_SIZE, CRC32C);
        desc[DESC_CHECKSUM] = desc[DESC_CHECKSUM + 1] = 0;
        sum = crc_update(crc_update(seed, group0, sizeof group0, CRC32C), desc, size, CRC32C);
    } else {
        sum = crc_update(0xFFFF, sb + UUID, UUID_SIZE, CRC16);
        sum = crc_update(sum, group0, sizeof group0, CRC16);
        sum = crc_update(sum, desc, DESC_CHECKSUM, CRC16);
        sum = crc_update(sum, desc + DESC_CHECKSUM + 2, size - DESC_CHECKSUM - 2, CRC16);
    }
    return (sum & 0xFFFF) == stored;
}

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
    if (log_block > LOG_BLOCK_MAX || first > 1 || le16(sb + GROUP) != 0)
        return 0;
    uint64_t block = (uint64_t)SB_SIZE << log_block;
    unsigned char copy[SB_SIZE];
    // A journal device has no inodes and no groups to check.
    if (incompat & JOURNAL_DEV) {
        int got = read_copy(head, copy, JOURNAL_READ, (block == SB_SIZE ? 2 : 1) * block);
        return got <= 0 ? got
                        : be32(copy) == JOURNAL_MAGIC &&
                              memcmp(copy + JOURNAL_UUID, sb + UUID, UUID_SIZE) == 0;
    }
    uint64_t blocks = le32(sb + BLOCKS);
    if (incompat & INCOMPAT_64BIT)
        blocks |= (uint64_t)le32(sb + BLOCKS_HI) << 32;
    if (le32(sb + INODES) == 0 || per_group < PER_GROUP_LEAST || blocks <= first)
        return 0;
    int got = ext_descriptor_verifies(head, sb, (first + 1) * block);
    if (got != 0)
        return got;
    uint64_t groups = (blocks - first + per_group - 1) / per_group;
    uint32_t group = 1;
    if (compat & SPARSE_SUPER2)
        group = le32(sb + BACKUP_GROUPS) ? le32(sb + BACKUP_GROUPS) : le32(sb + BACKUP_GROUPS + 4);
    if (group == 0 || group >= groups)
        return 0;
    got = read_copy(head, copy, sizeof copy, (first + (uint64_t)group * per_group) * block);
    if (got <= 0)
        return got;
    return le16(copy + MAGIC) == 0xEF53 &&
           (le16(copy + GROUP) == group || le16(copy + GROUP) == 0) &&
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
        Sum sum = {SUM_CRC, CRC32C, crc_update(~0u, sb, CRC, CRC32C), CRC, 0, {}};
        sum_update(&sum, zero, sizeof zero);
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

// GPT on 512-byte sectors (Linux's block/partitions/efi.c): a header
// ("EFI PART", its own CRC32 with the field taken as zero) and an entry
// array whose CRC32 the header records. The primary header is at LBA 1 with
// its array from LBA 2, byte 1024: sector 2. Where the primary does not
// verify (sector 2 rewritten since, say) but sector 0 is a protective or
// hybrid MBR, the backup header at the disk's last sector is what the
// system reads, and restores the primary from.
enum { GPT_SECTOR = 512, GPT_ENTRY_LEAST = 128, GPT_ARRAY_MOST = 4 * 1024 * 1024 };

// The header h, read from LBA `lba`, that verifies with its array: 1; 0
// where either does not; -1 where a read fails.
static int gpt_verifies(const Head *head, const unsigned char *h, uint64_t lba, bool primary)
{
    enum { SIZE = 12, HEADER_CRC = 16, MY_LBA = 24, ALTERNATE_LBA = 32, FIRST_USABLE = 40,
           LAST_USABLE = 48, ENTRIES_LBA = 72, ENTRIES = 80, ENTRY_SIZE = 84, ENTRIES_CRC = 88,
           SIZE_LEAST = 92 };
    static const unsigned char zero[4] = {};
    uint32_t size = le32(h + SIZE), entry_size = le32(h + ENTRY_SIZE);
    uint64_t array = (uint64_t)le32(h + ENTRIES) * entry_size,
             array_lba = le64(h + ENTRIES_LBA), first = le64(h + FIRST_USABLE),
             last = le64(h + LAST_USABLE);
    uint64_t array_sectors = (array + GPT_SECTOR - 1) / GPT_SECTOR;
    if (memcmp(h, "EFI PART", 8) != 0 || size < SIZE_LEAST || size > GPT_SECTOR ||
        le64(h + MY_LBA) != lba || !power_of_two(entry_size, GPT_ENTRY_LEAST, GPT_ARRAY_MOST) ||
        array == 0 || array > GPT_ARRAY_MOST || first > last)
        return 0;
    // The primary's array ends before the first usable sector; the
    // backup's lies between the last usable sector and the header.
    if (primary ? array_lba != 2 || array_lba + array_sectors > first
                : le64(h + ALTERNATE_LBA) != 1 || array_lba <= last || array_lba >= lba ||
                      array_sectors > lba - array_lba)
        return 0;
    uint32_t crc = crc_update(~0u, h, HEADER_CRC, CRC32);
    crc = crc_update(crc, zero, sizeof zero, CRC32);
    crc = crc_update(crc, h + HEADER_CRC + 4, size - HEADER_CRC - 4, CRC32);
    if (~crc != le32(h + HEADER_CRC))
        return 0;
    Sum sum = {SUM_CRC, CRC32, ~0u, array_lba * GPT_SECTOR, 0, {}};
    int got = sum_range(head, &sum, array);
    return got <= 0 ? got : ~sum.value == le32(h + ENTRIES_CRC);
}

static int holds_gpt(const Head *head, const char **why)
{
    enum { PARTITIONS = 446, PARTITION_SIZE = 16, TYPE = 4, SIGNATURE = 510, PROTECTIVE = 0xEE };
    if (head->n < SECTOR2)
        return 0;
    *why = HOLDS_GPT;
    int got = gpt_verifies(head, head->bytes + GPT_SECTOR, 1, true);
    if (got != 0)
        return got;
    const unsigned char *mbr = head->bytes;
    bool protective = false;
    for (int i = 0; i < 4; i++)
        protective |= mbr[PARTITIONS + PARTITION_SIZE * i + TYPE] == PROTECTIVE;
    if (!protective || mbr[SIGNATURE] != 0x55 || mbr[SIGNATURE + 1] != 0xAA)
        return 0;
    off_t end = lseek(head->fd, 0, SEEK_END);
    if (end < 0)
        return -1;
    if ((uint64_t)end < 3 * GPT_SECTOR)
        return 0;
    uint64_t last = (uint64_t)end / GPT_SECTOR - 1;
    unsigned char backup[GPT_SECTOR];
    got = read_copy(head, backup, sizeof backup, last * GPT_SECTOR);
    return got <= 0 ? got : gpt_verifies(head, backup, last, false);
}

// FAT12, FAT16, FAT32 (Linux's fs/fat/inode.c, dosfstools): a boot sector
// whose layout fields are consistent. Where sector 2 lies in one of its
// FATs, the first of which begins as every FAT does (the media byte, then
// ones), another FAT holds the same bytes at the same place in it. Where it
// lies in FAT32's boot region and holds something (boot code, as some
// formatters put there), the backup boot region holds the same bytes, and
// the same boot sector, at the same place in it.
static int holds_fat(const Head *head, const char **why)
{
    enum { BYTES_PER_SECTOR = 11, SECTORS_PER_CLUSTER = 13, RESERVED = 14, FATS = 16,
           MEDIA = 21, FAT_SIZE16 = 22, FAT_SIZE32 = 36, BACKUP_BOOT = 50, BOOT_SECTOR = 512,
           BOOT_REGION = 3 * BOOT_SECTOR };
    const unsigned char *boot = head->bytes;
    if (head->n < SECTOR2 + SECTOR2_SIZE)
        return 0;
    uint32_t sector = le16(boot + BYTES_PER_SECTOR), media = boot[MEDIA], fats = boot[FATS];
    uint64_t fat = (uint64_t)le16(boot + RESERVED) * sector,
             fat_size = (uint64_t)(le16(boot + FAT_SIZE16) ? le16(boot + FAT_SIZE16)
                                                           : le32(boot + FAT_SIZE32)) * sector;
    if (!power_of_two(sector, 512, 4096) || !power_of_two(boot[SECTORS_PER_CLUSTER], 1, 128) ||
        fats == 0 || (media != 0xF0 && media < 0xF8) || fat == 0 || fat_size == 0)
        return 0;
    *why = HOLDS_FAT;
    unsigned char copy[BOOT_REGION];
    const unsigned char *sector2 = head->bytes + SECTOR2;
    if (fat > SECTOR2) {
        uint64_t backup = (uint64_t)le16(boot + BACKUP_BOOT) * sector;
        if (le16(boot + FAT_SIZE16) != 0 || backup < BOOT_REGION ||
            backup + BOOT_REGION > fat || all_zero(sector2, SECTOR2_SIZE))
            return 0;
        int got = read_copy(head, copy, sizeof copy, backup);
        return got <= 0 ? got
                        : memcmp(copy, boot, BOOT_SECTOR) == 0 &&
                              memcmp(copy + SECTOR2, sector2, SECTOR2_SIZE) == 0;
    }
    const unsigned char *first = head->bytes + fat;
    uint64_t in = (SECTOR2 - fat) / fat_size; // the FAT sector 2 lies in
    if (fats < 2 || in >= fats || first[0] != media || first[1] != 0xFF || first[2] != 0xFF)
        return 0;
    uint64_t other = in == 0 ? 1 : 0;
    int got = read_copy(head, copy, SECTOR2_SIZE, SECTOR2 + other * fat_size - in * fat_size);
    return got <= 0 ? got : memcmp(copy, sector2, SECTOR2_SIZE) == 0;
}

// exFAT: its boot region, the first eleven sectors (512 bytes to 4 KiB
// each; sector 2 is among them), summed into every four bytes of the
// twelfth. Where the main region does not verify, the backup region after
// it is what fsck.exfat restores it from.
static int exfat_region_verifies(const Head *head, uint64_t at, uint64_t sector)
{
    enum { SUMMED = 11 };
    Sum sum = {SUM_EXFAT, 0, 0, at, at, {}};
    int got = sum_range(head, &sum, SUMMED * sector);
    if (got <= 0)
        return got;
    unsigned char stored[4];
    got = read_copy(head, stored, sizeof stored, at + SUMMED * sector);
    return got <= 0 ? got : le32(stored) == sum.value;
}

static int holds_exfat(const Head *head, const char **why)
{
    enum { NAME = 3, SECTOR_SHIFT = 108, REGION = 12, NAME_SIZE = 8 };
    static const char name[] = "EXFAT   ";
    if (head->n < 512 || memcmp(head->bytes + NAME, name, NAME_SIZE) != 0 ||
        head->bytes[SECTOR_SHIFT] < 9 || head->bytes[SECTOR_SHIFT] > 12)
        return 0;
    *why = HOLDS_EXFAT;
    uint64_t sector = 1u << head->bytes[SECTOR_SHIFT];
    int got = exfat_region_verifies(head, 0, sector);
    if (got != 0)
        return got;
    unsigned char backup[SECTOR_SHIFT + 1];
    got = read_copy(head, backup, sizeof backup, REGION * sector);
    if (got <= 0)
        return got;
    if (memcmp(backup + NAME, name, NAME_SIZE) != 0 ||
        backup[SECTOR_SHIFT] != head->bytes[SECTOR_SHIFT])
        return 0;
    return exfat_region_verifies(head, REGION * sector, sector);
}

// F2FS (Linux's fs/f2fs/super.c): two superblocks, at byte 1024 of its
// first two 4 KiB blocks. One with the sb_checksum feature counts by its
// CRC32 (seeded with the magic number, not inverted) at the one offset the
// kernel takes; the kernel mounts from either and rewrites the other from
// it, so the second counts where it verifies, or, without checksums, where
// the two agree.
static int f2fs_verifies(const unsigned char *sb)
{
    enum { LOG_BLOCK_SIZE = 16, CHECKSUM_OFFSET = 32, FEATURE = 2180, CRC = 3068 };
    enum : uint32_t { MAGIC = 0xF2F52010, SB_CHECKSUM = 0x800 };
    return le32(sb) == MAGIC && le32(sb + LOG_BLOCK_SIZE) == 12 &&
           (le32(sb + FEATURE) & SB_CHECKSUM) && le32(sb + CHECKSUM_OFFSET) == CRC &&
           crc_update(MAGIC, sb, CRC, CRC32) == le32(sb + CRC);
}

static int holds_f2fs(const Head *head, const char **why)
{
    enum { SB = 1024, SB_SIZE = 3072, LOG_BLOCK_SIZE = 16, BLOCKS = 36, SEGMENT0 = 72,
           UUID = 108, UUID_SIZE = 16, BLOCK = 4096 };
    enum : uint32_t { MAGIC = 0xF2F52010 };
    const unsigned char *sb = head->bytes + SB;
    if (head->n < SB + SB_SIZE || le32(sb) != MAGIC || le32(sb + LOG_BLOCK_SIZE) != 12)
        return 0;
    *why = HOLDS_F2FS;
    if (f2fs_verifies(sb))
        return 1;
    unsigned char copy[SB_SIZE];
    int got = read_copy(head, copy, sizeof copy, BLOCK + SB);
    return got <= 0 ? got
                    : f2fs_verifies(copy) ||
                          (le32(copy) == MAGIC && le32(copy + LOG_BLOCK_SIZE) == 12 &&
                           le64(copy + BLOCKS) == le64(sb + BLOCKS) &&
                           le32(copy + SEGMENT0) == le32(sb + SEGMENT0) &&
                           memcmp(copy + UUID, sb + UUID, UUID_SIZE) == 0);
}

// LUKS2 (cryptsetup's lib/luks2/luks2_disk_metadata.c): a 4 KiB binary
// header, sector 2 inside it, and a JSON area after it, summed together by
// SHA-256 (the checksum field taken as zero); a second header at the end of
// the first (hdr_size, 16 KiB to 4 MiB), from which cryptsetup restores the
// first. Where the first header's size cannot be trusted, cryptsetup looks
// for the second at each size a header can have.
enum { LUKS2_BINARY = 4096, LUKS2_SIZE_LEAST = 16 * 1024, LUKS2_SIZE_MOST = 4 * 1024 * 1024 };

// The header read from `offset` (its binary part in h) that verifies: 1;
// 0 where it does not; -1 where a read fails.
static int luks2_verifies(const Head *head, const unsigned char *h, uint64_t offset, bool second)
{
    enum { MAGIC_SIZE = 6, VERSION = 6, HDR_SIZE = 8, CHECKSUM_ALG = 72, HDR_OFFSET = 256,
           CSUM = 448, CSUM_SIZE = 64, DIGEST = 32 };
    static const unsigned char zero[CSUM_SIZE] = {};
    uint64_t size = be64(h + HDR_SIZE);
    if (memcmp(h, second ? "SKUL\xba\xbe" : "LUKS\xba\xbe", MAGIC_SIZE) != 0 ||
        be16(h + VERSION) != 2 || be64(h + HDR_OFFSET) != offset ||
        !power_of_two(size, LUKS2_SIZE_LEAST, LUKS2_SIZE_MOST) || (second && offset != size) ||
        memcmp(h + CHECKSUM_ALG, "sha256", sizeof "sha256") != 0)
        return 0;
    Sum sum = {SUM_SHA256, 0, 0, 0, 0, {}};
    sha256_start(&sum.sha);
    sum_update(&sum, h, CSUM);
    sum_update(&sum, zero, CSUM_SIZE);
    sum_update(&sum, h + CSUM + CSUM_SIZE, (size_t)LUKS2_BINARY - CSUM - CSUM_SIZE);
    sum.at = offset + LUKS2_BINARY;
    int got = sum_range(head, &sum, size - LUKS2_BINARY);
    if (got <= 0)
        return got;
    unsigned char digest[DIGEST];
    sha256_final(&sum.sha, digest);
    return memcmp(digest, h + CSUM, DIGEST) == 0 && all_zero(h + CSUM + DIGEST, CSUM_SIZE - DIGEST);
}

static int holds_luks2(const Head *head, const char **why)
{
    enum { HDR_SIZE = 8 };
    if (head->n < LUKS2_BINARY || memcmp(head->bytes, "LUKS\xba\xbe\0\2", 8) != 0)
        return 0;
    *why = HOLDS_LUKS2;
    int got = luks2_verifies(head, head->bytes, 0, false);
    if (got != 0)
        return got;
    uint64_t size = be64(head->bytes + HDR_SIZE);
    unsigned char second[LUKS2_BINARY];
    for (uint64_t at = LUKS2_SIZE_LEAST; at <= LUKS2_SIZE_MOST; at *= 2) {
        if (power_of_two(size, LUKS2_SIZE_LEAST, LUKS2_SIZE_MOST) && at != size)
            continue;
        got = read_copy(head, second, sizeof second, at);
        if (got == 0)
            return 0;
        if (got > 0)
            got = luks2_verifies(head, second, at, true);
        if (got != 0)
            return got;
    }
    return 0;
}

// LVM2 (lvm2's lib/label/label.c): a label in one of the disk's first four
// sectors ("LABELONE", the sector's own number, and a CRC32 seeded with
// 0xf597a6cf, not inverted, over the rest of the sector). Only a label in
// sector 2 lies there: one elsewhere leaves sector 2 unused.
static int holds_lvm(const Head *head, const char **why)
{
    enum { SECTOR = 8, CRC = 16, SUMMED = 20 };
    const unsigned char *label = head->bytes + SECTOR2;
    if (head->n < SECTOR2 + SECTOR2_SIZE || memcmp(label, "LABELONE", 8) != 0 ||
        le64(label + SECTOR) != SECTOR2 / SECTOR2_SIZE)
        return 0;
    *why = HOLDS_LVM;
    return crc_update(0xf597a6cf, label + SUMMED, (size_t)SECTOR2_SIZE - SUMMED, CRC32) == le32(label + CRC);
}

int holds_structure(int fd, const unsigned char *bytes, size_t n, const char **why)
{
    static int (*const checks[])(const Head *, const char **) = {
        holds_ext, holds_xfs, holds_gpt, holds_fat, holds_exfat, holds_f2fs, holds_luks2, holds_lvm,
    };
    const Head head = {fd, bytes, n};
    for (size_t i = 0; i < sizeof checks / sizeof checks[0]; i++) {
        int holds = checks[i](&head, why);
        if (holds != 0)
            return holds;
    }
    return 0;
}
