// clearsysid and setposition: the read-modify-write cycle of the id info
// sector on image files, special devices and a real block device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "catalogue.h"
#include "disk_tools.h"
#include "harness.h"
#include "trace.h"

namespace {

struct DeviceCase {
    std::string name;
    long size = -1;       // an image file of this size, or
    std::string path;     // a path as it is ("" for an image)
    Outcome outcome;
    bool read_only = false; // an image its user may read but not write
};

const DeviceCase DEVICES[] = {
    {"image_4096", 4096, "", SUCCESS},
    {"image_exactly_1536", 1536, "", SUCCESS},
    {"image_empty", 0, "", READ_FAILS},
    {"image_ends_inside_system_id", 1095, "", READ_FAILS},
    {"image_one_byte_short", 1535, "", READ_FAILS},
    {"missing", -1, "missing", OPEN_FAILS},
    {"directory", -1, ".", OPEN_FAILS},
    {"image_read_only", 4096, "", OPEN_FAILS, true},
    {"dev_full", -1, "/dev/full", WRITE_FAILS},
    {"dev_null", -1, "/dev/null", READ_FAILS},
    {"dev_zero", -1, "/dev/zero", SUCCESS},
};

void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class DiskCycle : public testing::TestWithParam<std::tuple<Tool, DeviceCase>> {};

TEST_P(DiskCycle, PrintsItsLinesAndChangesOnlyItsField)
{
    const auto &[tool, dev] = GetParam();
    TempDir dir;
    Options opts;
    const auto [path, before] = case_device(dir, dev.size, dev.path, dev.read_only, opts);

    Result r = run(tool.argv(path), opts);

    EXPECT_EQ(r.out, tool.out(dev.outcome, path));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, dev.outcome == SUCCESS ? 0 : 255);
    if (dev.size >= 0) {
        EXPECT_EQ(read_file(path), dev.outcome == SUCCESS ? with_field(before, tool) : before);
    }
    if (dev.path == "missing") {
        EXPECT_FALSE(std::filesystem::exists(path)) << "the open must not create the device";
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DiskCycle,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(DEVICES)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

class EachTool : public testing::TestWithParam<Tool> {};

// A write the file size limit cuts short: the failure is reported and what
// reached the disk stays (nothing is undone or completed).
TEST_P(EachTool, ShortWriteFailsAndKeepsWhatWasStored)
{
    const Tool &tool = GetParam();
    TempDir dir;
    std::string path = disk_image(dir), before = read_file(path);
    size_t stored = tool.field + 2 - SECTOR; // up to the field's first two bytes

    Result r = run(tool.argv(path), Options{.fsize_limit = (long)(SECTOR + stored)});

    EXPECT_EQ(r.out, tool.out(WRITE_FAILS, path));
    EXPECT_EQ(r.status, 255);
    std::string expected = before;
    expected.replace(tool.field, 2, tool.field_after.substr(0, 2));
    EXPECT_EQ(read_file(path), expected);
}

// A real block device: a loop device over an image, as this machine's sysfs
// lists it (SysfsLayout lays sysfs out as other kernels do).
TEST_P(EachTool, LoopDevice)
{
    const Tool &tool = GetParam();
    TempDir dir;
    std::string image = disk_image(dir, 64 * 1024), before = read_file(image);
    Loop loop(image);
    SKIP_IF_UNAVAILABLE(loop.why);
    struct stat st{};
    EXPECT_EQ(stat(loop.dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));

    Result r = run(tool.argv(loop.dev));

    EXPECT_EQ(r.out, tool.out(SUCCESS, loop.dev));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(image), with_field(before, tool));
}

struct SysfsCase {
    std::string name;
    // Entries of the device's folder in /sys/dev/block; none: no folder.
    std::vector<std::pair<std::string, std::string>> entries;
    std::string refusal; // why it is refused; "": served
};

void PrintTo(const SysfsCase &c, std::ostream *os) { *os << c.name; }

const SysfsCase SYSFS_LAYOUTS[] = {
    {"linux_2_6_28_partition", {{"partition", "1\n"}, {"start", "2048\n"}, {"size", "64\n"}}, IS_PARTITION},
    // `partition` came in 2.6.28; every partition has had `start` since 2.6.0.
    {"linux_2_6_27_partition", {{"start", "2048\n"}, {"size", "64\n"}}, IS_PARTITION},
    {"device_mapper_partition", {{"dm/uuid", "part1-mpath-3600a0b8000126b1c\n"}, {"size", "64\n"}}, IS_PARTITION},
    {"whole_multipath_disk", {{"dm/uuid", "mpath-3600a0b8000126b1c\n"}, {"size", "128\n"}}, ""},
    {"whole_device_mapper_disk", {{"dm/uuid", "\n"}, {"size", "128\n"}}, ""},
    {"whole_disk", {{"size", "128\n"}, {"range", "16\n"}}, ""},
    // Before 2.6.27, or no sysfs: the loop driver cannot tell where it
    // starts, so neither can the tool.
    {"not_listed", {}, UNTOLD},
};

class SysfsLayout : public testing::TestWithParam<std::tuple<Tool, SysfsCase>> {};

// A loop device with /sys/dev/block laid out as each kernel lays out a
// partition's or a whole disk's folder: a partition is refused untouched.
TEST_P(SysfsLayout, TellsAPartition)
{
    const auto &[tool, layout] = GetParam();
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    TempDir dir;
    std::string image = disk_image(dir, 64 * 1024), before = read_file(image);
    Loop loop(image);
    SKIP_IF_UNAVAILABLE(loop.why);
    struct stat st{};
    ASSERT_EQ(stat(loop.dev.c_str(), &st), 0);
    std::string folder = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                         std::to_string(minor(st.st_rdev)) + "/";
    Options opts;
    opts.hidden = {"/sys/dev/block"};
    for (const auto &[entry, contents] : layout.entries)
        opts.files.push_back({folder + entry, contents});

    Result r = run(tool.argv(loop.dev), opts);

    bool refused = !layout.refusal.empty();
    EXPECT_EQ(r.out, tool.out(refused ? REFUSED : SUCCESS, loop.dev, layout.refusal));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, refused ? 255 : 0);
    EXPECT_EQ(read_file(image), refused ? before : with_field(before, tool));
}

INSTANTIATE_TEST_SUITE_P(Kernels, SysfsLayout,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(SYSFS_LAYOUTS)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// The bytes a tool may have changed, and beyond.
std::string disk_head(const std::string &path) { return read_head(path, 64 << 10); }

struct LookFailure {
    std::string name;
    std::string disk; // the catalogue's
    int read;  // the read of the disk that fails (1: the look at its head), or 0: every one
    int reads; // the reads made: a failed head is followed by the sector's own
};

void PrintTo(const LookFailure &c, std::ostream *os) { *os << c.name; }

const LookFailure LOOK_FAILURES[] = {
    {"head_of_an_appliance_disk", "appliance_disk", 1, 2},
    // The id info sector itself: its own failure, as ever.
    {"sector_of_an_appliance_disk", "appliance_disk", 0, 2},
    {"gpt_array_past_the_head", "gpt_8196_entries", 2, 2},
    {"ext2_copy", "ext2_1k_blocks", 2, 2},
    // A partition's head, and the journal's inode its superblock leads to.
    {"partition_head", "dos_xfs_at_lba_2", 2, 2},
    {"ext3_journal_inode", "ext3_one_group", 3, 3},
};

class LookFails : public testing::TestWithParam<std::tuple<Tool, LookFailure>> {};

// A read error while the tool looks at what the disk holds (strace's
// fault, counted on the disk's reads alone): a structure it could not see
// may be there, so nothing is written. Where the id info sector itself
// cannot be read, that is what the tool says.
TEST_P(LookFails, RefusedUntouched)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    const auto &[tool, look] = GetParam();
    TempDir dir;
    Made made = made_image(catalogue_disk(look.disk));
    std::string image = disk_copy(dir, made), before = disk_head(image);
    std::string log = dir.file("trace");
    std::vector<std::string> argv = {"strace", "-qq", "-o", log, "-P", image,
                                     "-e", "trace=pread64,pwrite64",
                                     "-e", "inject=pread64:error=EIO" +
                                               (look.read ? ":when=" + std::to_string(look.read) : ""),
                                     "-E", "ASAN_OPTIONS=detect_leaks=0", "--"};
    for (const std::string &arg : tool.argv(image))
        argv.push_back(arg);

    Result r = run(argv);

    EXPECT_EQ(r.out, look.read ? tool.out(REFUSED, image, LOOK_FAILED) : tool.out(READ_FAILS, image));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(disk_head(image), before);
    std::istringstream calls(read_file(log));
    int reads = 0;
    for (std::string call; std::getline(calls, call);) {
        EXPECT_TRUE(call.starts_with("pread64")) << call;
        reads++;
        EXPECT_EQ(call.ends_with("(INJECTED)"), !look.read || reads == look.read) << call;
    }
    EXPECT_EQ(reads, look.reads);
}

INSTANTIATE_TEST_SUITE_P(Reads, LookFails,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(LOOK_FAILURES)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// Byte 1024 of an ext4 partition is its superblock: a partition is refused
// before anything is read or written, also where sysfs does not list it and
// its driver cannot tell, and the whole disk still serves.
TEST_P(EachTool, RefusesAPartition)
{
    const Tool &tool = GetParam();
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    TempDir dir;
    std::string image = dir.file("disk.img");
    write_file(image, with_partition_table(disk_pattern(8 << 20), 2048));
    Loop loop(image);
    SKIP_IF_UNAVAILABLE(loop.why);
    std::string part = loop.first_partition(dir);
    ASSERT_NE(part, "") << "the kernel lists no partition of " << loop.dev;
    Result mkfs = run({"mkfs.ext4", "-q", part});
    ASSERT_EQ(mkfs.status, 0) << mkfs.err;
    std::string before = read_file(image);

    Result r = run(tool.argv(part));
    if (tool.name == "setposition") { // the partition is told before the number
        Result bad_number = run({program(tool.name), part, "9"});
        EXPECT_EQ(bad_number.out, tool.out(REFUSED, part));
        EXPECT_EQ(bad_number.status, 255);
    }
    Result unlisted = run(tool.argv(part), Options{.hidden = {"/sys/dev/block"}});
    Result blkid = run({"blkid", "-p", "-s", "TYPE", "-o", "value", part});
    Result whole = run(tool.argv(loop.dev));

    EXPECT_EQ(r.out, tool.out(REFUSED, part));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(unlisted.out, tool.out(REFUSED, part, UNTOLD));
    EXPECT_EQ(unlisted.status, 255);
    EXPECT_EQ(blkid.out, "ext4\n");
    EXPECT_EQ(whole.out, tool.out(SUCCESS, loop.dev));
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(read_file(image), with_field(before, tool)) << "only the whole disk's field may change";
}

// While another holds the disk, the tool waits, says so once on standard
// error, and the disk is unchanged; once it is free, the tool makes its
// update.
TEST_P(EachTool, WaitsWhileTheDiskIsLocked)
{
    const Tool &tool = GetParam();
    TempDir dir;
    std::string path = disk_image(dir), before = read_file(path);
    int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    Started s = start(tool.argv(path));
    bool waited = eventually([&] { return flock_listed(path, s.pid); });
    bool running = still_running(s);
    std::string during = read_file(path);
    close(held);
    Result r = finish(s);

    EXPECT_TRUE(waited) << "the tool never waited for the lock";
    EXPECT_TRUE(running);
    EXPECT_EQ(during, before);
    EXPECT_EQ(r.out, tool.out(SUCCESS, path));
    EXPECT_EQ(r.err, "waiting for " + path + ": another run holds it\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path), with_field(before, tool));
}

// A lock that the system cannot give at all (ENOLCK: no lock table, or a
// file system without locks) is not waited for: the tool goes on, even
// while another holds the disk.
TEST_P(EachTool, GoesOnWithoutALockThatCannotBeHad)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    const Tool &tool = GetParam();
    TempDir dir;
    std::string path = disk_image(dir), before = read_file(path);
    int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    Trace t = trace_device_calls(tool.argv(path), path, "flock:error=ENOLCK");
    close(held);

    EXPECT_EQ(t.result.out, tool.out(SUCCESS, path));
    EXPECT_EQ(t.result.status, 0);
    ASSERT_GE(t.calls.size(), 2u);
    EXPECT_EQ(t.calls[1], "flock(LOCK_EX|LOCK_NB) = -1 ENOLCK");
    EXPECT_EQ(read_file(path), with_field(before, tool));
}

INSTANTIATE_TEST_SUITE_P(Tools, EachTool, testing::ValuesIn(TOOLS),
                         [](const auto &info) { return info.param.name; });

// clearsysid held between its read and its write, setposition started
// meanwhile: without the lock the clear writes back the position it read
// before, and the new position is lost.
TEST(DiskLock, TwoToolsTogetherKeepBothUpdates)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    TempDir dir;
    std::string path = disk_image(dir), before = read_file(path);

    Started clear = start({"strace", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                           "inject=pwrite64:delay_enter=500000", "--", program("clearsysid"),
                           path});
    bool locked = eventually([&] { return flock_listed(path); });
    Result position = run(SETPOSITION.argv(path));
    Result cleared = finish(clear);

    EXPECT_TRUE(locked) << "clearsysid never held the lock";
    EXPECT_EQ(cleared.out, CLEARSYSID.out(SUCCESS, path));
    EXPECT_EQ(position.out, SETPOSITION.out(SUCCESS, path));
    EXPECT_EQ(read_file(path), with_field(with_field(before, CLEARSYSID), SETPOSITION));
}

} // namespace
