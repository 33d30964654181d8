// The disk tools' look at what a disk holds over sector 2: another system's
// structure that verifies as its own system verifies it, by its checksums
// or by the copy it keeps and restores from. Made under the disk's lock.
#ifndef IDSECTOR_LOOK_H
#define IDSECTOR_LOOK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

enum {
    HEAD_SIZE = 4096, // the disk's first bytes, read once by the caller
    // The most the probers read beyond one head, whatever it says: a
    // GPT's two entry arrays and a LUKS2 volume's two headers, at 4 MiB
    // each by their systems' own limits, and the small reads of the rest;
    // a cramfs image, summed whole up to 16 MiB; an APFS container
    // superblock's block, up to 64 KiB; an external XFS log's records at
    // its first three blocks, 256 KiB of data each and 7 extended headers;
    // a UBI volume table's copy, 4 KiB at each of 12 eraseblock sizes.
    LOOK_HEAD_READ_MOST = 16 * 1024 * 1024 + 256 * 1024 + 16 * 1024 * 1024 + 64 * 1024 +
                          3 * (256 * 1024 + 7 * 260) + 12 * 4096,
    // The most any look reads beyond the disk's head: the probers over it,
    // and over the head of each DOS partition that holds sector 2, read
    // whole (four at most: one for each entry of the table), whose probers
    // are held to the same limits as a disk's, since the structure is the
    // same.
    LOOK_READ_MOST = LOOK_HEAD_READ_MOST + 4 * (HEAD_SIZE + LOOK_HEAD_READ_MOST),
};

// Whether the disk on fd, whose first bytes are head[0..n) (n is less than
// HEAD_SIZE only where the disk ends there), holds another system's
// structure over sector 2 that verifies, or that its system would restore
// from a copy that verifies: 1, with *why the rest of the refusal line
// after the device's path; 0 where none does; -1 where a read it needed
// failed (errno says why). A read that ends at the disk's end only means
// that a structure does not verify. It reads the disk with pread alone,
// and asks its size with lseek only where a copy lies at its end.
int holds_structure(int fd, const unsigned char *head, size_t n, const char **why);

// Reads `size` bytes at `offset`, or fewer where the disk ends first: the
// count, or -1 where a read fails (errno says why). An offset no file can
// reach is the disk's end.
ssize_t read_at(int fd, unsigned char *buf, size_t size, uint64_t offset);

#endif
