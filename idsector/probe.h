// What every format's prober (formats/*.cpp) is given and may use, and the
// table of them (probers.cpp). A prober answers whether the disk holds its
// format's structure over sector 2 and that structure verifies as its own
// system verifies it (its checksums, or the copy the system keeps and
// restores from): 1 where it does; 0 where it does not; -1 where a read it
// needed failed (errno says why). A magic number alone could be chance, and
// a disk refused by chance is an appliance disk left unserved.
//
// Every offset and length taken from a disk is computed in 64 bits and held
// to its system's own limit before it is used, so that no header can send a
// look past LOOK_READ_MOST.
#ifndef IDSECTOR_PROBE_H
#define IDSECTOR_PROBE_H

#include <stddef.h>
#include <stdint.h>

#include "checksums.h"
#include "look.h"

enum {
    SECTOR2 = 1024, // where the id info sector lies
    SECTOR2_SIZE = 512,
    PIECE_SIZE = 4096, // what is read at a time beyond the head
};

// What a prober looks at: the first bytes of the disk, or of a partition
// over sector 2 (whose structure is judged as a disk's), and the descriptor
// for what lies beyond them. Every offset a prober gives is from `base`.
struct Head {
    int fd;
    const unsigned char *bytes;
    size_t n;      // fewer than HEAD_SIZE where the disk ends there
    uint64_t base; // the disk's offset of bytes[0]
    size_t sector2; // where the disk's sector 2 lies, from base (SECTOR2 - base)
    uint64_t size; // the bytes from base to the end; 0: the disk's end, asked
    // The type of the primary DOS partition whose head this is; 0 for the
    // disk's head and a logical partition's, inside which Linux reads no
    // label (msdos_partition() parses subtypes in primary entries alone).
    unsigned dos_type;
};

// A copy of `size` bytes at `offset` read into buf: 1; 0 where the disk
// ends before it; -1 where the read fails.
int read_copy(const Head *head, unsigned char *buf, size_t size, uint64_t offset);

// Feeds `length` bytes from sum->at on to the sum: from the head where it
// holds them, the rest read in pieces. 1: all fed; 0: the disk ends first;
// -1: a read failed.
int sum_range(const Head *head, Sum *sum, uint64_t length);

// The bytes from base to the end of what is looked at, in *size: 0; -1
// where the disk cannot tell.
int end_of(const Head *head, uint64_t *size);

inline uint32_t le16(const unsigned char *p) { return p[0] | (uint32_t)p[1] << 8; }
inline uint32_t le32(const unsigned char *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t le64(const unsigned char *p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }
inline uint32_t be16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }
inline uint32_t be32(const unsigned char *p) { return be16(p) << 16 | be16(p + 2); }
inline uint64_t be64(const unsigned char *p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }
inline bool power_of_two(uint64_t v, uint64_t least, uint64_t most)
{
    return v >= least && v <= most && (v & (v - 1)) == 0;
}
inline bool all_zero(const unsigned char *p, size_t n)
{
    while (n--)
        if (*p++)
            return false;
    return true;
}

// One row a format: its name (as util-linux's libblkid names it, where it
// knows the format), the rest of the refusal line after the device's path,
// and its prober.
struct Prober {
    const char *format;
    const char *refusal;
    int (*holds)(const Head *head);
};
extern const Prober PROBERS[];
extern const size_t PROBER_COUNT;

// The probers, each in the file of its format.
int holds_ext2(const Head *head);
int holds_ext3(const Head *head);
int holds_ext4(const Head *head);
int holds_jbd(const Head *head);
int holds_xfs(const Head *head);
int holds_gpt(const Head *head);
int holds_vfat(const Head *head);
int holds_exfat(const Head *head);
int holds_f2fs(const Head *head);
int holds_luks2(const Head *head);
int holds_luks1(const Head *head);
int holds_lvm2(const Head *head);
int holds_md(const Head *head);
int holds_amiga(const Head *head);
int holds_zonefs(const Head *head);
int holds_ubifs(const Head *head);
int holds_nilfs2(const Head *head);
int holds_erofs(const Head *head);
int holds_ocfs2(const Head *head);
int holds_cramfs(const Head *head);
int holds_hfsplus(const Head *head);
int holds_hfs(const Head *head);
int holds_apfs(const Head *head);
int holds_thin(const Head *head);
int holds_cache(const Head *head);
int holds_era(const Head *head);
int holds_clone(const Head *head);
int holds_xfs_external_log(const Head *head);
int holds_verity(const Head *head);
int holds_btrfs(const Head *head);
int holds_ubi(const Head *head);
int holds_bsd(const Head *head);
int holds_solaris(const Head *head);

#endif
