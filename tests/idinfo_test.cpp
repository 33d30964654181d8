// idinfo: the id info sector of each disk named, read and never changed.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"


namespace {

// The failures say the system's reason (errno), or that the file ends short.
std::string open_failed(const std::string &dev, int error = ENOENT)
{
    return "ERR: Can't open " + dev + ": " + strerror(error) + "\n";
}
std::string read_failed(const std::string &dev, int error = 0)
{
    return "ERR: can't read id info sector of " + dev + ": " +
           (error ? strerror(error) : "it ends before byte 1536") + "\n";
}

enum Outcome { READ, OPEN_FAILS, READ_FAILS };

struct DeviceCase {
    std::string name;
    long size = -1;   // an image file of this size, or
    std::string path; // a path as it is ("" for an image)
    Outcome outcome;
    bool read_only = false; // an image its unprivileged user may only read
    int error = 0;          // the reason a failure gives
};

const DeviceCase DEVICES[] = {
    {"image_4096", 4096, "", READ},
    {"image_exactly_1536", 1536, "", READ},
    {"image_one_byte_short", 1535, "", READ_FAILS},
    {"image_empty", 0, "", READ_FAILS},
    {"image_read_only_unprivileged", 4096, "", READ, true},
    {"missing", -1, "missing", OPEN_FAILS, false, ENOENT},
    {"directory", -1, ".", READ_FAILS, false, EISDIR},
    {"dev_zero", -1, "/dev/zero", READ},
    {"dev_null", -1, "/dev/null", READ_FAILS},
};

void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class Idinfo : public testing::TestWithParam<DeviceCase> {};

TEST_P(Idinfo, ReportsOneDiskAndChangesNothing)
{
    const DeviceCase &c = GetParam();
    TempDir dir;
    Options opts;
    const auto [path, before] = case_device(dir, c.size, c.path, c.read_only, opts);

    Result r = run({program("idinfo"), path}, opts);

    EXPECT_EQ(r.out, c.outcome == READ ? idinfo_report(path, c.size >= 0 ? before : std::string(2048, '\0'))
                                       : "");
    EXPECT_EQ(r.err, c.outcome == OPEN_FAILS   ? open_failed(path, c.error)
                     : c.outcome == READ_FAILS ? read_failed(path, c.error)
                                               : "");
    EXPECT_EQ(r.status, c.outcome == READ ? 0 : 255);
    if (c.size >= 0) {
        EXPECT_EQ(read_file(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, Idinfo, testing::ValuesIn(DEVICES),
                         [](const auto &info) { return info.param.name; });

// A failing disk between two good ones: each is reported in turn, and with
// both streams in one file the lines keep the order of the disks.
TEST(IdinfoMany, FailureBetweenTwoDisks)
{
    TempDir dir;
    std::string a = dir.file("a.img"), b = dir.file("b.img"), shorter = dir.file("short.img");
    std::string bytes_a = disk_pattern(4096), bytes_b = disk_pattern(8192).substr(4096);
    write_file(a, bytes_a);
    write_file(b, bytes_b);
    write_file(shorter, disk_pattern(1535));
    std::vector<std::string> argv = {program("idinfo"), a, dir.file("missing"), shorter, b};

    Result r = run(argv);
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" 2>&1", "sh"});
    Result merged = run(argv);

    EXPECT_EQ(r.out, idinfo_report(a, bytes_a) + idinfo_report(b, bytes_b));
    EXPECT_EQ(r.err, open_failed(dir.file("missing")) + read_failed(shorter));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(merged.out, idinfo_report(a, bytes_a) + open_failed(dir.file("missing")) +
                              read_failed(shorter) + idinfo_report(b, bytes_b));
    EXPECT_EQ(read_file(a), bytes_a);
    EXPECT_EQ(read_file(b), bytes_b);
}

TEST(IdinfoUsage, NoDiskNamed)
{
    Result r = run({program("idinfo")});
    EXPECT_EQ(r.out, "Usage: " + program("idinfo") + " devname...\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

// It waits while a disk tool holds the disk, and reads beside another reader.
TEST(IdinfoLock, WaitsForAWriterSharesWithAReader)
{
    TempDir dir;
    std::string path = disk_image(dir);
    int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);

    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Started waiting = start({program("idinfo"), path});
    EXPECT_TRUE(eventually([&] { return flock_listed(path, waiting.pid); }));
    EXPECT_TRUE(still_running(waiting));
    ASSERT_EQ(flock(held, LOCK_SH), 0); // now a reader
    Result waited = finish(waiting);
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.err, "waiting for " + path + ": another run holds it\n");

    Started beside = start({program("idinfo"), path});
    EXPECT_TRUE(eventually([&] { return !still_running(beside); }))
        << "idinfo waited for another reader";
    close(held);
    Result r = finish(beside);
    EXPECT_EQ(r.out, idinfo_report(path, disk_pattern(4096)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(IdinfoPartition, RefusedAndTheWholeDiskRead)
{
    TempDir dir;
    std::string image = dir.file("disk.img");
    std::string bytes = with_partition_table(disk_pattern(4 << 20), 2048);
    write_file(image, bytes);
    Loop loop(image);
    SKIP_IF_UNAVAILABLE(loop.why);
    std::string part = loop.first_partition(dir);
    ASSERT_NE(part, "") << "the kernel lists no partition of " << loop.dev;

    Result r = run({program("idinfo"), part, loop.dev});
    // The whole disk first, both streams in one file: its lines come first.
    Result merged = run({"sh", "-c", "exec \"$@\" 2>&1", "sh", program("idinfo"), loop.dev, part});

    std::string refused = "ERR: " + part + " is a partition, not a whole disk!\n";
    EXPECT_EQ(r.out, idinfo_report(loop.dev, bytes));
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(merged.out, idinfo_report(loop.dev, bytes) + refused);
    EXPECT_EQ(merged.status, 255);
}

} // namespace
