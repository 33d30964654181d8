// libFuzzer target over the disk tools' look (holds_structure): a disk made
// in memory from the input, served to the look through the C library calls
// it may make, which the link wraps (-Wl,--wrap=pread,...). It traps where
// the look reads past its budget, uses another descriptor or seeks other
// than for the disk's size, reads into a buffer too small, loops on reads
// that give nothing, or answers what the contract does not allow.
//
// The input: a 9-byte header, then extents until the input ends.
//   byte 0     flags: 1 one call fails with EIO, 2 the first extent repeats
//              wherever no extent lies (else zeros), 4 short reads
//   byte 1     the call (pread or lseek, counted from 0) that fails
//   byte 2     short reads return at most 512 * (byte + 1) - 1 bytes
//   bytes 3-8  the disk's size, 48 bits little-endian, modulo 2 TiB + 1
//   extent     offset (6 bytes LE), length (3 bytes LE), the bytes (cut
//              short where the input ends); a later one wins where they overlap
//
// With LOOK_SEED_IMAGE=IMAGE LOOK_SEED_OUT=FILE set, it makes a seed of
// the image instead (the non-zero parts of its first 64 KiB and of what
// the look reads of it, with its size), checked to get the same answer as
// the image, and exits.
#include "look.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

extern "C" {
ssize_t __real_pread(int, void *, size_t, off_t);
ssize_t __real_pread64(int, void *, size_t, off_t);
off_t __real_lseek(int, off_t, int);
off_t __real_lseek64(int, off_t, int);
}

namespace {

enum : uint64_t {
    HEADER = 9,
    EXTENT_HEADER = 9,
    SIZE_MOST = 2ull << 40,
    // A sane look makes a handful of calls that give nothing (a copy past
    // the end, the size); thousands mean it loops without progress.
    EMPTY_CALLS_MOST = 1024,
    SEED_SPAN = 64 * 1024,
};
enum { FAIL = 1, REPEAT = 2, SHORT = 4 };
// No descriptor the process has: a call the wrappers miss fails with EBADF.
constexpr int DISK_FD = 1000;

[[noreturn]] void fault(const char *what)
{
    fprintf(stderr, "look fault: %s\n", what);
    abort();
}

uint64_t le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

struct Extent {
    uint64_t at;
    const uint8_t *bytes;
    size_t n;
};

// The disk the look is served, and what it did with it.
struct Disk {
    uint64_t size = 0;
    std::vector<Extent> extents;
    bool repeat = false;
    int image = -1; // a real image served instead (seed making)
    int flags = 0;
    unsigned fail_call = 0;
    size_t short_most = 0;
    // Counted while the look runs.
    bool looking = false;
    unsigned calls = 0, empty_calls = 0;
    bool failed = false;
    uint64_t read = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges; // [from, to) read
};
Disk disk;

Disk parse(const uint8_t *data, size_t size)
{
    Disk d;
    if (size < HEADER)
        return d;
    d.flags = data[0];
    d.fail_call = data[1];
    d.short_most = 512 * (size_t(data[2]) + 1) - 1;
    d.size = le(data + 3, 6) % (SIZE_MOST + 1);
    d.repeat = d.flags & REPEAT;
    for (size_t i = HEADER; i + EXTENT_HEADER <= size;) {
        uint64_t at = le(data + i, 6), n = le(data + i + 6, 3);
        i += EXTENT_HEADER;
        n = std::min<uint64_t>(n, size - i);
        d.extents.push_back({at, data + i, size_t(n)});
        i += n;
    }
    return d;
}

// The disk's bytes [at, at + n), n not beyond its end.
void fill(const Disk &d, uint8_t *buf, uint64_t at, size_t n)
{
    const Extent *first = d.extents.empty() ? nullptr : &d.extents[0];
    if (d.repeat && first && first->n)
        for (size_t i = 0, step; i < n; i += step) {
            size_t from = size_t((at + i) % first->n);
            step = std::min(n - i, first->n - from);
            memcpy(buf + i, first->bytes + from, step);
        }
    else
        memset(buf, 0, n);
    for (const Extent &e : d.extents) {
        uint64_t from = std::max(at, e.at), to = std::min(at + n, e.at + e.n);
        if (from < to)
            memcpy(buf + (from - at), e.bytes + (from - e.at), size_t(to - from));
    }
}

// A call of the look's that may be the one to fail.
bool fails_now()
{
    bool fail = (disk.flags & FAIL) && disk.calls == disk.fail_call;
    disk.calls++;
    if (fail) {
        disk.failed = true;
        disk.empty_calls++;
        errno = EIO;
    }
    return fail;
}

ssize_t serve_pread(int fd, void *buf, size_t count, off_t offset)
{
    if (fd != DISK_FD)
        fault("pread on a descriptor that is not the disk's");
    if (offset < 0)
        fault("pread at a negative offset (EINVAL: the disk would seem unreadable)");
    if (count > SSIZE_MAX)
        fault("pread of more than SSIZE_MAX bytes");
    if (count && __asan_region_is_poisoned(buf, count))
        fault("pread into a buffer smaller than its count");
    if (fails_now())
        return -1;
    uint64_t at = uint64_t(offset);
    size_t n = at >= disk.size ? 0 : size_t(std::min<uint64_t>(count, disk.size - at));
    if ((disk.flags & SHORT) && n > disk.short_most)
        n = disk.short_most;
    if (disk.image >= 0) {
        ssize_t got = __real_pread(disk.image, buf, n, offset);
        if (got < 0)
            fault("the seed's image cannot be read");
        n = size_t(got);
    } else {
        fill(disk, static_cast<uint8_t *>(buf), at, n);
    }
    if (n == 0 && ++disk.empty_calls > EMPTY_CALLS_MOST)
        fault("reads that give nothing, without end");
    disk.read += n;
    if (disk.read > LOOK_READ_MOST)
        fault("read more than LOOK_READ_MOST bytes");
    if (n)
        disk.ranges.push_back({at, at + n});
    return ssize_t(n);
}

off_t serve_lseek(int fd, off_t offset, int whence)
{
    if (fd != DISK_FD)
        fault("lseek on a descriptor that is not the disk's");
    if (offset != 0 || whence != SEEK_END)
        fault("lseek other than for the disk's size");
    if (fails_now())
        return -1;
    if (++disk.empty_calls > EMPTY_CALLS_MOST)
        fault("lseek without end");
    return off_t(disk.size);
}

// The look on the disk as the tools call it; the answer, checked.
int look(const char **why)
{
    uint8_t head[HEAD_SIZE];
    size_t n = size_t(std::min<uint64_t>(HEAD_SIZE, disk.size));
    if (disk.image >= 0) {
        if (__real_pread(disk.image, head, n, 0) != ssize_t(n))
            fault("the seed's image cannot be read");
    } else {
        fill(disk, head, 0, n);
    }
    *why = nullptr;
    disk.looking = true;
    errno = 0;
    int holds = holds_structure(DISK_FD, head, n, why);
    int error = errno;
    disk.looking = false;

    if (holds < -1 || holds > 1)
        fault("an answer other than -1, 0 or 1");
    if (holds == 1) {
        size_t len = *why ? strlen(*why) : 0;
        if (len < 2 || strcmp(*why + len - 2, "!\n") != 0 || memchr(*why, '\n', len - 1))
            fault("1 without a line in *why that ends in \"!\\n\"");
    }
    if (holds == -1 && (!disk.failed || error != EIO))
        fault("-1 where no read failed, or with errno not the read's EIO");
    // A look that could not read might miss a structure: it must not say none.
    if (holds == 0 && disk.failed)
        fault("0 after a read failed");
    return holds;
}

std::string encode_seed(uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>> &ranges,
                        int image)
{
    std::string seed(HEADER, '\0');
    for (int i = 0; i < 6; i++)
        seed[3 + i] = char(size >> (8 * i));
    for (auto [from, to] : ranges) {
        std::string bytes(to - from, '\0');
        if (__real_pread(image, bytes.data(), bytes.size(), off_t(from)) != ssize_t(bytes.size()))
            fault("the seed's image cannot be read");
        for (int i = 0; i < 6; i++)
            seed += char(from >> (8 * i));
        for (int i = 0; i < 3; i++)
            seed += char(bytes.size() >> (8 * i));
        seed += bytes;
    }
    return seed;
}

// The seed of an image: the non-zero sectors of its head, of its first
// 64 KiB (the copies near the start: exFAT's, F2FS's, LUKS2's, whether or
// not this look read them) and of every range the look read; zeros are
// what a disk holds where no extent lies. Replayed, it must give the
// image's answer, or the look read something the seed lacks.
void make_seed(const char *image, const char *out)
{
    disk.image = open(image, O_RDONLY);
    if (disk.image < 0)
        fault("the seed's image cannot be opened");
    disk.size = uint64_t(__real_lseek(disk.image, 0, SEEK_END));
    const char *why;
    int holds = look(&why);
    std::string answer = std::to_string(holds) + " " + (holds == 1 ? why : "\n");

    auto ranges = disk.ranges;
    ranges.push_back({0, std::min<uint64_t>(SEED_SPAN, disk.size)});
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    uint8_t sector[512];
    for (auto [from, to] : ranges)
        for (uint64_t at = from; at < to;) {
            uint64_t end = std::min(to, (at / sizeof sector + 1) * sizeof sector);
            if (!kept.empty() && end <= kept.back().second) {
                at = end;
                continue;
            }
            at = std::max(at, kept.empty() ? 0 : kept.back().second);
            size_t n = size_t(end - at);
            if (__real_pread(disk.image, sector, n, off_t(at)) != ssize_t(n))
                fault("the seed's image cannot be read");
            if (std::any_of(sector, sector + n, [](uint8_t b) { return b != 0; })) {
                if (!kept.empty() && kept.back().second == at)
                    kept.back().second = end;
                else
                    kept.push_back({at, end});
            }
            at = end;
        }
    std::string seed = encode_seed(disk.size, kept, disk.image);
    close(disk.image);

    disk = parse(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
    int again = look(&why);
    if (std::to_string(again) + " " + (again == 1 ? why : "\n") != answer)
        fault("the seed's answer differs from its image's");
    FILE *f = fopen(out, "wb");
    if (!f || fwrite(seed.data(), 1, seed.size(), f) != seed.size() || fclose(f) != 0)
        fault("the seed cannot be written");
    printf("%s: %zu bytes, %s", out, seed.size(), answer.c_str());
    exit(0);
}

} // namespace

// The look's calls are served the disk; libFuzzer's own pass through.
extern "C" {
ssize_t __wrap_pread(int fd, void *buf, size_t count, off_t offset)
{
    return disk.looking ? serve_pread(fd, buf, count, offset) : __real_pread(fd, buf, count, offset);
}
ssize_t __wrap_pread64(int fd, void *buf, size_t count, off_t offset)
{
    return disk.looking ? serve_pread(fd, buf, count, offset)
                        : __real_pread64(fd, buf, count, offset);
}
off_t __wrap_lseek(int fd, off_t offset, int whence)
{
    return disk.looking ? serve_lseek(fd, offset, whence) : __real_lseek(fd, offset, whence);
}
off_t __wrap_lseek64(int fd, off_t offset, int whence)
{
    return disk.looking ? serve_lseek(fd, offset, whence) : __real_lseek64(fd, offset, whence);
}

int LLVMFuzzerInitialize(int *, char ***)
{
    const char *image = getenv("LOOK_SEED_IMAGE"), *out = getenv("LOOK_SEED_OUT");
    if (image && out)
        make_seed(image, out);
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    disk = parse(data, size);
    const char *why;
    look(&why);
    return 0;
}
}
