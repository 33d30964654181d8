// idsave and idrestore: the id info sector saved to a new file and put back
// whole, and every way a save or a restore must fail without harm.
#include <errno.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "harness.h"

namespace {

const size_t SECTOR_SIZE = 512;

std::string sector_of(const std::string &disk) { return disk.substr(SECTOR, SECTOR_SIZE); }

std::string reason(int error) { return strerror(error); }

class RoundTrip : public testing::TestWithParam<bool> {};

// Saved, changed by both disk tools, restored: the disk is as it was, on an
// image and on a loop device over it.
TEST_P(RoundTrip, PutsBackEveryByte)
{
    TempDir dir;
    std::string image = disk_image(dir, 64 * 1024), original = read_file(image), dev = image;
    std::string saved = dir.file("hda.sector");
    std::unique_ptr<Loop> loop;
    if (GetParam()) {
        loop = std::make_unique<Loop>(image);
        SKIP_IF_UNAVAILABLE(loop->why);
        dev = loop->dev;
    }

    Result save = run({program("idsave"), dev, saved});
    Result clear = run({program("clearsysid"), dev});
    Result position = run({program("setposition"), dev, "3"});
    std::string changed = read_file(image);
    Result restore = run({program("idrestore"), saved, dev});
    loop.reset();

    EXPECT_EQ(save.out, idinfo_report(dev, original));
    EXPECT_EQ(save.err, "");
    EXPECT_EQ(save.status, 0);
    EXPECT_EQ(read_file(saved), sector_of(original));
    EXPECT_EQ(clear.status, 0);
    EXPECT_EQ(position.status, 0);
    EXPECT_NE(changed, original);
    EXPECT_EQ(restore.out, idrestore_report(dev, changed, original));
    EXPECT_EQ(restore.err, "");
    EXPECT_EQ(restore.status, 0);
    EXPECT_EQ(read_file(image), original);
}

INSTANTIATE_TEST_SUITE_P(Devices, RoundTrip, testing::Bool(),
                         [](const auto &info) { return info.param ? "loop" : "image"; });

struct SaveFailure {
    std::string name;
    long disk_size;     // the disk image's size, or -1: no disk
    std::string mkfs;   // a structure made on the disk first, or ""
    std::string exists; // bytes already in the file, or "" for none
    std::string err;    // DISK and FILE stand for the paths
};

void PrintTo(const SaveFailure &c, std::ostream *os) { *os << c.name; }

const SaveFailure SAVE_FAILURES[] = {
    {"missing_disk", -1, "", "", "ERR: Can't open DISK: " + reason(ENOENT) + "\n"},
    {"short_disk", 1535, "", "", "ERR: can't read id info sector of DISK: it ends before byte 1536\n"},
    {"refused_disk", 32 << 20, "mkfs.ext3 -q -b 1024", "",
     "ERR: DISK holds an ext3 file system, not an id info sector!\n"},
    // An earlier save is never replaced: it may be the one worth keeping.
    {"file_exists", 4096, "", "an earlier save", "ERR: Can't create FILE: " + reason(EEXIST) + "\n"},
};

class SaveFails : public testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFails, LeavesNoFile)
{
    const SaveFailure &c = GetParam();
    TempDir dir;
    std::string disk = dir.file("disk.img"), file = dir.file("saved");
    if (c.disk_size >= 0) {
        write_file(disk, disk_pattern(4096).substr(0, c.disk_size));
        std::filesystem::resize_file(disk, c.disk_size);
    }
    if (!c.mkfs.empty()) {
        Result made = run({"sh", "-c", c.mkfs + " \"$1\"", "sh", disk});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    if (!c.exists.empty())
        write_file(file, c.exists);

    Result r = run({program("idsave"), disk, file});

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, replaced(c.err, {{"DISK", disk}, {"FILE", file}}));
    EXPECT_EQ(r.status, 255);
    if (c.exists.empty()) {
        EXPECT_FALSE(std::filesystem::exists(file));
    } else {
        EXPECT_EQ(read_file(file), c.exists);
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveFails, testing::ValuesIn(SAVE_FAILURES),
                         [](const auto &info) { return info.param.name; });

// A full file system: the write fails, and the part of a save that may have
// reached the file is removed. The file system is the fresh /dev of a
// private mount namespace (a tmpfs, which a chroot has a mount point for),
// made one page and filled.
TEST(SaveFails, FullFileSystemLeavesNoFile)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    TempDir dir;
    std::string disk = disk_image(dir); // 4096 bytes: one page

    Result r = run({"sh", "-c",
                    "mount -o remount,size=4k /dev && cat \"$2\" >/dev/fill; "
                    "\"$1\" \"$2\" /dev/saved; s=$?; ls /dev; exit $s",
                    "sh", program("idsave"), disk},
                   Options{.private_dev = true});

    EXPECT_EQ(r.out, "fill\n") << "the save's lines, or a file left";
    EXPECT_EQ(r.err, "ERR: Can't save to /dev/saved: " + reason(ENOSPC) + "\n");
    EXPECT_EQ(r.status, 255);
}

// Standard output closed: the new file must not take its number and
// receive the lines.
TEST(SaveFails, ClosedOutputDoesNotReachTheFile)
{
    TempDir dir;
    std::string disk = disk_image(dir), file = dir.file("saved");

    Result r = run({program("idsave"), disk, file}, Options{.closed = {1}});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(file), sector_of(read_file(disk)));
}

struct RestoreFailure {
    std::string name;
    std::string saved;  // the file's bytes; "DIR": a directory; "NONE": none
    std::string device; // "" for a disk image; else a path in the folder
    std::string mkfs;   // a structure made on the disk image first, or ""
    std::string err;    // FILE and DISK stand for the paths
};

void PrintTo(const RestoreFailure &c, std::ostream *os) { *os << c.name; }

const std::string A_SAVE = disk_pattern(SECTOR_SIZE);

const RestoreFailure RESTORE_FAILURES[] = {
    {"no_file", "NONE", "", "", "ERR: Can't open FILE: " + reason(ENOENT) + "\n"},
    // What a save that failed, or a slip of the hand, leaves.
    {"empty_file", "", "", "", "ERR: FILE is not a saved id info sector: not a file of 512 bytes!\n"},
    {"short_file", A_SAVE.substr(1), "", "",
     "ERR: FILE is not a saved id info sector: not a file of 512 bytes!\n"},
    {"long_file", A_SAVE + "x", "", "",
     "ERR: FILE is not a saved id info sector: not a file of 512 bytes!\n"},
    {"directory", "DIR", "", "", "ERR: FILE is not a saved id info sector: not a file of 512 bytes!\n"},
    // A mistyped device is not made a file.
    {"missing_device", A_SAVE, "hdx", "", "ERR: Can't open DISK: " + reason(ENOENT) + "\n"},
    {"refused_disk", A_SAVE, "", "mkfs.vfat -a -F 16 -R 1",
     "ERR: DISK holds a FAT file system, not an id info sector!\n"},
};

class RestoreFails : public testing::TestWithParam<RestoreFailure> {};

TEST_P(RestoreFails, WritesNothing)
{
    const RestoreFailure &c = GetParam();
    TempDir dir;
    std::string file = dir.file("saved"), disk = c.device.empty() ? dir.file("disk.img")
                                                                   : dir.file(c.device);
    std::string image = dir.file("disk.img");
    write_file(image, disk_pattern(64 * 1024));
    std::filesystem::resize_file(image, 32 << 20);
    if (!c.mkfs.empty()) {
        Result made = run({"sh", "-c", c.mkfs + " \"$1\"", "sh", image});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::string before = read_file(image);
    if (c.saved == "DIR")
        std::filesystem::create_directory(file);
    else if (c.saved != "NONE")
        write_file(file, c.saved);

    Result r = run({program("idrestore"), file, disk});

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, replaced(c.err, {{"DISK", disk}, {"FILE", file}}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(image), before);
    if (!c.device.empty()) {
        EXPECT_FALSE(std::filesystem::exists(disk)) << "the device was made a file";
    }
}

INSTANTIATE_TEST_SUITE_P(Restores, RestoreFails, testing::ValuesIn(RESTORE_FAILURES),
                         [](const auto &info) { return info.param.name; });

} // namespace
