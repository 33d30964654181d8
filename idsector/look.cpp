// The look: every prober of the table over the disk's head, and over the
// head of a DOS partition that holds sector 2; and what they share to read
// beyond it. A disk whose first bytes begin no structure is read no
// further than its head.
#include "probe.h"

#include <errno.h>
#include <unistd.h>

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

// What lies past the end of a partition is not its own.
static ssize_t read_in(const Head *head, unsigned char *buf, size_t size, uint64_t offset)
{
    if (head->size != 0) {
        if (offset >= head->size)
            return 0;
        if (size > head->size - offset)
            size = (size_t)(head->size - offset);
    }
    if (offset > (uint64_t)INT64_MAX - head->base)
        return 0;
    return read_at(head->fd, buf, size, head->base + offset);
}

int read_copy(const Head *head, unsigned char *buf, size_t size, uint64_t offset)
{
    ssize_t got = read_in(head, buf, size, offset);
    return got < 0 ? -1 : got == (ssize_t)size;
}

int sum_range(const Head *head, Sum *sum, uint64_t length)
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
            ssize_t got = read_in(head, piece, want, sum->at);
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

int end_of(const Head *head, uint64_t *size)
{
    if (head->size != 0) {
        *size = head->size;
        return 0;
    }
    off_t end = lseek(head->fd, 0, SEEK_END);
    if (end < 0)
        return -1;
    *size = (uint64_t)end > head->base ? (uint64_t)end - head->base : 0;
    return 0;
}

// The probers of the table over one head: 1, with *why the line of the
// format that verifies; 0; -1 where a read failed.
static int judged(const Head *head, const char **why)
{
    for (size_t i = 0; i < PROBER_COUNT; i++) {
        int holds = PROBERS[i].holds(head);
        if (holds > 0)
            *why = PROBERS[i].refusal;
        if (holds != 0)
            return holds;
    }
    return 0;
}

// A DOS partition table (Linux's block/partitions/msdos.c,
// msdos_partition()): 55 AA at byte 510 and every boot indicator 0 or 0x80
// (else it is a FAT boot sector's code). Sectors of 512 bytes, as the
// appliance's disks have: the look cannot ask a disk's sector size.
enum { DOS_SECTOR = 512, DOS_ENTRIES = 446, DOS_ENTRY = 16, DOS_SIGNATURE = 510 };
enum { DOS_BOOT = 0, DOS_TYPE = 4, DOS_START = 8, DOS_SECTORS = 12 };

static bool dos_signed(const unsigned char *sector)
{
    return sector[DOS_SIGNATURE] == 0x55 && sector[DOS_SIGNATURE + 1] == 0xAA;
}

static bool dos_extended(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

struct Partition {
    uint64_t start, sectors;
    unsigned type; // a primary entry's, for the labels read inside it; 0 for a logical one
};

// A partition from LBA 1 or 2 holds sector 2 (from LBA 0 it is the disk,
// judged as such).
static bool over_sector2(Partition p)
{
    const uint64_t lba = (uint64_t)SECTOR2 / DOS_SECTOR;
    return p.start >= 1 && p.start <= lba && p.sectors > lba - p.start;
}

// The partitions whose first bytes lie at or before sector 2 and which hold
// it, at most one for each of the table's four entries: in *over, their
// count returned. An entry of no sectors is none (the kernel skips it, of
// whatever type); a GPT's protective entry is the GPT's (its prober judges
// it). An extended partition at LBA 2 begins with its first EBR, a table no
// system sums or keeps a copy of; one at LBA 1 has its EBR in the disk's
// head, and the first logical partition that EBR names over sector 2 (at
// the EBR's sector plus its start, parse_extended()) is judged.
static size_t partitions_over_sector2(const unsigned char *head, size_t n, Partition *over)
{
    size_t count = 0;
    if (n < SECTOR2 || !dos_signed(head))
        return 0;
    for (int i = 0; i < 4; i++) {
        unsigned boot = head[DOS_ENTRIES + DOS_ENTRY * i + DOS_BOOT];
        if (boot != 0 && boot != 0x80)
            return 0;
    }
    for (int i = 0; i < 4; i++) {
        const unsigned char *e = head + DOS_ENTRIES + DOS_ENTRY * i;
        Partition p = {le32(e + DOS_START), le32(e + DOS_SECTORS), e[DOS_TYPE]};
        if (p.sectors == 0 || e[DOS_TYPE] == 0xEE || !over_sector2(p))
            continue;
        if (!dos_extended(e[DOS_TYPE])) {
            over[count++] = p;
            continue;
        }
        const unsigned char *ebr = head + DOS_SECTOR;
        if (p.start != 1 || !dos_signed(ebr))
            continue;
        for (int j = 0; j < 4; j++) {
            const unsigned char *l = ebr + DOS_ENTRIES + DOS_ENTRY * j;
            Partition logical = {p.start + le32(l + DOS_START), le32(l + DOS_SECTORS), 0};
            if (logical.sectors != 0 && !dos_extended(l[DOS_TYPE]) && over_sector2(logical)) {
                over[count++] = logical;
                break;
            }
        }
    }
    return count;
}

// The disk's own head first; then, on a DOS partition table, the head of
// each partition that holds sector 2, judged as a disk's by every prober
// with sector 2 where it lies in it: the structure at the partition's start
// is what the write would damage; a BSD or Solaris label inside it counts
// by the entry's type, as Linux reads one. Each partition's head is read
// once (the same partition in two entries of one type once), and its
// probers read no more than a disk's: LOOK_READ_MOST allows for four.
int holds_structure(int fd, const unsigned char *bytes, size_t n, const char **why)
{
    const Head disk = {fd, bytes, n, 0, SECTOR2, 0, 0};
    int holds = judged(&disk, why);
    if (holds != 0)
        return holds;
    Partition over[4];
    size_t count = partitions_over_sector2(bytes, n, over);
    for (size_t i = 0; i < count; i++) {
        bool again = false;
        for (size_t j = 0; j < i; j++)
            again |= over[j].start == over[i].start && over[j].sectors == over[i].sectors &&
                     over[j].type == over[i].type;
        if (again)
            continue;
        unsigned char head[HEAD_SIZE];
        uint64_t base = over[i].start * DOS_SECTOR, size = over[i].sectors * DOS_SECTOR;
        ssize_t got = read_at(fd, head, size < sizeof head ? (size_t)size : sizeof head, base);
        if (got < 0)
            return -1;
        const Head partition = {fd, head, (size_t)got, base, (size_t)(SECTOR2 - base), size,
                                over[i].type};
        holds = judged(&partition, why);
        if (holds != 0)
            return holds;
    }
    return 0;
}
