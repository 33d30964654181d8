// The look: every prober of the table over the disk's head, and what they
// share to read beyond it. A disk whose first bytes begin no structure is
// read no further than its head.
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

int holds_structure(int fd, const unsigned char *bytes, size_t n, const char **why)
{
    const Head head = {fd, bytes, n, 0, SECTOR2, 0};
    for (size_t i = 0; i < PROBER_COUNT; i++) {
        int holds = PROBERS[i].holds(&head);
        if (holds > 0)
            *why = PROBERS[i].refusal;
        if (holds != 0)
            return holds;
    }
    return 0;
}
