#include "../probe.h"

#include <string.h>

// cramfs (util-linux's disk-utils/fsck.cramfs.c, test_super() and
// test_crc(); Linux's fs/cramfs/inode.c, cramfs_read_super()): a
// superblock at byte 0, or at 512 behind boot code, of either byte order,
// and the image after it, over sector 2 where it is longer than 1 KiB. The
// kernel checks no more than the superblock's magic number and flags; the
// image verifies by the CRC32 fsck.cramfs sums over it whole (from the
// superblock to the size it records, the CRC taken as zero), which the
// fsid version 2 flag says it has.
//
// That sum reads the image whole, as long as its size field says (up to
// 4 GiB): the look sums an image of up to 16 MiB, and
// refuses a longer one by its superblock alone, where it has the signature
// mkfs.cramfs writes, supported flags, a file count and a size the disk
// holds (its last byte read). The kernel mounts such an image without any
// sum, so that the write would damage it, while the 20 bytes of magic
// number and signature at byte 0 are no appliance disk's boot code by
// chance: what it may refuse is the remnant of a cramfs image, which the
// sum alone would tell from a whole one.
enum { CRAMFS_PAD = 512, CRAMFS_SUPER = 76, CRAMFS_SUM_MOST = 16 * 1024 * 1024 };

static uint32_t cramfs_field(const unsigned char *p, bool big) { return big ? be32(p) : le32(p); }

int holds_cramfs(const Head *head)
{
    enum { SIZE = 4, FLAGS = 8, SIGNATURE = 16, SIGNATURE_SIZE = 16, CRC = 32, FILES = 44 };
    enum : uint32_t { MAGIC = 0x28CD3D45, FSID_VERSION_2 = 0x1, SUPPORTED = 0xFFF };
    static const unsigned char zero[4] = {};
    if (head->n < CRAMFS_PAD + CRAMFS_SUPER)
        return 0;
    // fsck.cramfs takes the superblock at 0 in either byte order, else at 512.
    size_t start = 0;
    if (le32(head->bytes) != MAGIC && be32(head->bytes) != MAGIC)
        start = CRAMFS_PAD;
    const unsigned char *sb = head->bytes + start;
    bool big = be32(sb) == MAGIC;
    if (!big && le32(sb) != MAGIC)
        return 0;
    uint64_t size = cramfs_field(sb + SIZE, big);
    uint32_t flags = cramfs_field(sb + FLAGS, big);
    if ((flags & ~SUPPORTED) || !(flags & FSID_VERSION_2) || cramfs_field(sb + FILES, big) == 0 ||
        size <= SECTOR2)
        return 0;
    if (size > CRAMFS_SUM_MOST) {
        if (memcmp(sb + SIGNATURE, "Compressed ROMFS", SIGNATURE_SIZE) != 0)
            return 0;
        unsigned char last;
        return read_copy(head, &last, 1, size - 1);
    }
    Sum sum = {SUM_CRC, CRC32, ~0u, start, start, {}};
    sum_update(&sum, sb, CRC);
    sum_update(&sum, zero, sizeof zero);
    int got = sum_range(head, &sum, size - start - CRC - sizeof zero);
    return got <= 0 ? got : ~sum.value == cramfs_field(sb + CRC, big);
}
