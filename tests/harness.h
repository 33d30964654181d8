// Runs the built programs as processes and captures what they print.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct Result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal
};

struct Options {
    // Device path -> file to bind there, in a private mount namespace with a
    // fresh /dev. Empty: run in this namespace.
    std::vector<std::pair<std::string, std::string>> fixtures;
    bool private_dev = false; // a fresh, empty /dev even with no fixtures
    // Folders hidden under an empty tmpfs, in a private mount namespace
    // (/sys/dev: a kernel or a system without it).
    std::vector<std::string> hidden;
    // Files made after the hidden folders are mounted, with their folders:
    // path -> contents (a sysfs as some kernel lays it out).
    std::vector<std::pair<std::string, std::string>> files;
    long fsize_limit = -1;    // RLIMIT_FSIZE for the child, SIGXFSZ ignored
    int uid = -1;             // drop to this uid (and gid) before exec
    std::vector<int> closed;  // standard descriptors closed at exec
    std::vector<int> o_path;  // standard descriptors that are O_PATH ones at exec
    std::string out_file;     // stdout goes here (opened before any mount), not captured
    // argv[0] (still the program run) given as "", or no argument vector at
    // all (Linux 5.18 and later give the program an empty argv[0] for that).
    enum { NAMED, EMPTY_NAME, NO_VECTOR } vector = NAMED;
};

// The path of a built program.
std::string program(const std::string &name);

// The names of all the programs built.
std::vector<std::string> programs();

// Runs argv[0] (a path) with argv as its arguments.
Result run(const std::vector<std::string> &argv, const Options &opts = {});

// A program started and not yet waited for.
struct Started {
    pid_t pid;
    int out, err; // where its stdout and stderr go
};

// run() in two halves, for a test that acts while the program runs.
Started start(const std::vector<std::string> &argv, const Options &opts = {});
bool still_running(const Started &s);
Result finish(const Started &s);

// Whether /proc/locks lists an flock on `path`: a held one, or with a
// waiter, one that process waits for.
bool flock_listed(const std::string &path, pid_t waiter = 0);

// Polls the condition for up to ten seconds.
bool eventually(const std::function<bool()> &condition);

// Runs with fixtures at fixed device paths.
inline Result run_with_devices(const std::vector<std::string> &argv,
                               std::vector<std::pair<std::string, std::string>> fixtures)
{
    Options o;
    o.fixtures = std::move(fixtures);
    o.private_dev = true;
    return run(argv, o);
}

// Calls an entry function in a forked child, as a program started with
// argv would; for argument vectors that exec cannot produce.
Result call_entry(int (*entry)(int, char **), int argc, char **argv, const Options &opts = {});

// Skips a case that needs what `why` says is missing (empty: nothing is);
// in CI, where everything must run, the case fails instead.
#define SKIP_IF_UNAVAILABLE(why)                                                                   \
    do {                                                                                           \
        std::string why_ = (why);                                                                  \
        if (!why_.empty()) {                                                                       \
            if (getenv("CI"))                                                                      \
                FAIL() << why_;                                                                    \
            GTEST_SKIP() << why_;                                                                  \
        }                                                                                          \
    } while (0)

// Empty when private mount namespaces can be made here, else why not.
std::string namespaces_unavailable();

// Where the id info sector and its two fields lie on a disk device.
constexpr size_t SECTOR = 1024, POSITION = 1044, SYSTEM_ID = 1080;

// Where readbios reads the BIOS version text on /dev/mem.
constexpr long BIOS_WINDOW = 0xFFFC0;

// The three lines idinfo prints for a disk whose first bytes are `bytes`.
std::string idinfo_report(const std::string &dev, const std::string &bytes);

// The five lines idrestore prints for a disk whose first bytes were
// `before` and are `after`.
std::string idrestore_report(const std::string &dev, const std::string &before,
                             const std::string &after);

// Disk contents whose every byte is non-zero and differs from its
// neighbours, so that any byte moved, lost or zeroed shows.
std::string disk_pattern(size_t size);

// `disk` with a DOS partition table in its first sector whose one
// partition runs from `first_sector` to the disk's end.
std::string with_partition_table(std::string disk, uint32_t first_sector);

// Whether a program's bytes hold its version as `strings` shows it: a line
// "idtools VERSION" of its own.
bool says_version(const std::string &program_bytes);

// `s` with each token (PROG, DISK, ...) replaced by its text, in the
// tokens' order.
std::string replaced(std::string s, const std::map<std::string, std::string> &texts);

// Whole-file helpers.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
// A file's first `size` bytes, or all of a shorter one: a disk's head, where
// a tool may have changed it, without reading a large image whole.
std::string read_head(const std::string &path, size_t size);

// A fresh temporary directory, removed with its contents on destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// A loop device over an image, detached again on destruction; `why` says
// why there is none.
struct Loop {
    std::string dev, why;
    explicit Loop(const std::string &image);
    ~Loop();
    // A node of its first partition, made in `dir` with the numbers the
    // kernel gives the partition and checked to be that device: never a
    // node found in /dev, which a killed run may have left pointing at
    // another disk (loop partitions share major 259 with NVMe ones). ""
    // when the kernel lists none.
    std::string first_partition(const TempDir &dir);
};

// disk.img in dir, disk_pattern(size) long; returns its path.
std::string disk_image(const TempDir &dir, size_t size = 4096);

// The device of a table case: with size >= 0, an image of that size
// (disk_pattern) at `path` or disk.img; else `path` as it is: absolute,
// "." for dir itself, other names inside dir. A read-only image is mode
// 0444 and, as root may write whatever the mode says, run as uid 65534.
struct CaseDevice {
    std::string path;
    std::string before; // the image's bytes ("" for other devices)
};
CaseDevice case_device(const TempDir &dir, long size, const std::string &path, bool read_only,
                       Options &opts);
