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

struct StructureCase {
    std::string name;
    // Shell commands that make the disk "$1", a sparse 300 MiB file, with
    // STRUCTURE_TOOLS at hand.
    std::string make;
    std::string refusal; // why it is refused; "": served
    // Then a change to the GPT header of the disk made, its CRC summed anew.
    std::function<void(std::string &header)> gpt_edit = nullptr;
};

void PrintTo(const StructureCase &c, std::ostream *os) { *os << c.name; }

// FLIP; le16/be32 FILE OFFSET: a field's value, for an offset that depends
// on the file system's layout.
const std::string STRUCTURE_TOOLS = FLIP +
    "le16() { echo $(( $(od -An -tu1 -j$(($2 + 1)) -N1 \"$1\") * 256 + $(od -An -tu1 -j\"$2\" -N1 \"$1\") )); }; "
    "be32() { echo $(( 0x$(od -An -tx1 -j\"$2\" -N4 \"$1\" | tr -d ' ') )); }; ";

const char GPT[] = "echo 'label: gpt' | sfdisk -q \"$1\" && "
                   "echo 'start=2048, size=4096' | sfdisk -q -a \"$1\"";
const char XFS_V4[] = "mkfs.xfs -q -m crc=0 \"$1\"";
// The first FAT from sector 1, as in the FAT images other tools' tests
// keep (mkfs.vfat aligns to clusters without -a), files in it.
const char FAT16[] = "mkfs.vfat -a -F 16 -R 1 \"$1\" && head -c 3M /dev/zero > \"$1.file\" && "
                     "mcopy -i \"$1\" \"$1.file\" ::one && mcopy -i \"$1\" \"$1.file\" ::two && "
                     "rm \"$1.file\"";
const char F2FS[] = "mkfs.f2fs -q -f \"$1\"";
// FAT32 whose third sector holds boot code, with its copy in the backup
// boot region, as some formatters make it.
const char FAT32_BOOT_CODE[] = "mkfs.vfat -F 32 \"$1\" && head -c 512 /dev/urandom > \"$1.code\" && "
                               "dd if=\"$1.code\" of=\"$1\" bs=512 seek=2 conv=notrunc status=none && "
                               "dd if=\"$1.code\" of=\"$1\" bs=512 seek=8 conv=notrunc status=none";
// The disk grown by a MiB: its GPT's backup header is no longer at its end.
const char NO_BACKUP[] = " && truncate -s +1M \"$1\"";

// A little-endian field of `size` bytes set in a header.
void set_le(std::string &header, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; i++)
        header[at + i] = (char)(value >> (8 * i));
}

// Disks made by the real tools: what verifies, by its checksums or by the
// copy its system keeps, is refused; what nothing verifies is served.
const StructureCase STRUCTURES[] = {
    // Their own checksums.
    {"ext4_1k_blocks", "mkfs.ext4 -q -b 1024 \"$1\"", HOLDS_EXT4},
    {"ext4_4k_blocks", "mkfs.ext4 -q -b 4096 \"$1\"", HOLDS_EXT4},
    // The smallest head in which ext4's superblock verifies: the disk ends with it.
    {"ext4_head_alone", "mkfs.ext4 -q \"$1\" && truncate -s 2048 \"$1\"", HOLDS_EXT4},
    {"xfs_512_byte_sectors", "mkfs.xfs -q \"$1\"", HOLDS_XFS},
    {"xfs_4k_sectors", "mkfs.xfs -q -s size=4096 \"$1\"", HOLDS_XFS},
    // The superblock's sector, summed whole, is longer than the head.
    {"xfs_8k_sectors", "mkfs.xfs -q -b size=8192 -s size=8192 \"$1\"", HOLDS_XFS},
    {"gpt", GPT, HOLDS_GPT},
    {"gpt_8196_entries", "sgdisk -o --resize-table=8196 \"$1\"", HOLDS_GPT},
    // A longer header is summed as long as it says it is.
    {"gpt_header_of_96_bytes", GPT, HOLDS_GPT,
     [](std::string &h) { set_le(h, 12, 96, 4), set_le(h, 92, 0x5A5A5A5A, 4); }},
    {"exfat", "mkfs.exfat \"$1\"", HOLDS_EXFAT},
    // Its copy changed: the checksum alone tells.
    {"f2fs_with_checksum", "mkfs.f2fs -q -f -O sb_checksum \"$1\" && flip \"$1\" 5228", HOLDS_F2FS},
    // A checksum at an offset the kernel does not take (once a crash): the copy tells.
    {"f2fs_checksum_offset_crafted",
     std::string(F2FS) + " && printf '\\377\\377\\377\\377' | dd of=\"$1\" bs=1 seek=1056 conv=notrunc status=none",
     HOLDS_F2FS},
    // The group descriptors' checksums, seeded with the superblock's UUID,
    // in file systems of one group: by crc16, and by CRC32C where the
    // superblock's own checksum is stale.
    {"ext4_one_group_uninit_bg", "mkfs.ext4 -q -O ^metadata_csum,uninit_bg -b 1024 \"$1\" 8000", HOLDS_EXT4},
    {"ext4_one_group_stale_checksum", "mkfs.ext4 -q -b 1024 \"$1\" 8000 && flip \"$1\" $((1024 + 0x78))",
     HOLDS_EXT4},
    {"luks2", luks_format("luks2"), HOLDS_LUKS2},
    // The copies their systems keep.
    {"ext2_1k_blocks", "mkfs.ext2 -q -b 1024 \"$1\"", HOLDS_EXT2},
    {"ext2_4k_blocks", "mkfs.ext2 -q -b 4096 \"$1\"", HOLDS_EXT2},
    {"ext3", "mkfs.ext3 -q \"$1\"", HOLDS_EXT3},
    {"ext4_without_metadata_csum", "mkfs.ext4 -q -O ^metadata_csum \"$1\"", HOLDS_EXT4},
    // The superblock's checksum no longer matches (its label changed).
    {"ext4_stale_checksum", "mkfs.ext4 -q \"$1\" && flip \"$1\" $((1024 + 0x78))", HOLDS_EXT4},
    // Backups in group 1 and the last group alone.
    {"ext4_sparse_super2", "mkfs.ext4 -q -O ^metadata_csum,sparse_super2 \"$1\"", HOLDS_EXT4},
    {"ext_journal_device", "mkfs.ext4 -q -O journal_dev \"$1\"", HOLDS_JOURNAL},
    {"ext_journal_device_without_csum", "mkfs.ext4 -q -O journal_dev,^metadata_csum \"$1\"", HOLDS_JOURNAL},
    {"ext3_journal_device_1k_blocks", "mke2fs -q -O journal_dev -b 1024 \"$1\"", HOLDS_JOURNAL},
    // Older mke2fs wrote group 0 into every copy; e2fsck takes them.
    {"ext2_copy_says_group_0",
     "mkfs.ext2 -q -b 1024 \"$1\" && printf '\\0\\0' | dd of=\"$1\" bs=1 seek=$((8193 * 1024 + 0x5A)) "
     "conv=notrunc status=none",
     HOLDS_EXT2},
    {"xfs_v4", XFS_V4, HOLDS_XFS},
    {"fat16", FAT16, HOLDS_FAT},
    {"fat12", "mkfs.vfat -a -F 12 -R 1 \"$1\" 16384", HOLDS_FAT},
    // A floppy's: sector 2 is its second FAT.
    {"fat12_floppy", "mkfs.vfat -a -F 12 -R 1 -f 2 -s 1 -r 64 \"$1\" 160", HOLDS_FAT},
    {"fat32_boot_code", FAT32_BOOT_CODE, HOLDS_FAT},
    {"f2fs", F2FS, HOLDS_F2FS},
    // Primaries that no longer verify, restored by their systems from the
    // copies that do: the GPT's backup header at the disk's end, exFAT's
    // backup boot region, LUKS2's second header.
    {"gpt_stale_header", std::string(GPT) + " && flip \"$1\" 1100", HOLDS_GPT},
    {"gpt_entry_past_the_head_changed", std::string(GPT) + " && flip \"$1\" $((1024 + 30 * 128))", HOLDS_GPT},
    {"gpt_header_not_at_lba_1", GPT, HOLDS_GPT, [](std::string &h) { set_le(h, 24, 3, 8); }},
    // More entries than the kernel takes: settled by the backup, not by
    // reading the disk whole.
    {"gpt_array_too_long", GPT, HOLDS_GPT, [](std::string &h) { set_le(h, 80, 0x7fffffff, 4); }},
    {"exfat_boot_region_changed", "mkfs.exfat \"$1\" && flip \"$1\" 600", HOLDS_EXFAT},
    {"luks2_first_header_changed", luks_format("luks2") + " && flip \"$1\" 5000", HOLDS_LUKS2},
    // Nothing verifies.
    {"ext2_one_group", "mkfs.ext2 -q -b 1024 \"$1\" 8000", ""},
    {"ext2_copy_changed", "mkfs.ext2 -q -b 1024 \"$1\" && flip \"$1\" $((8193 * 1024 + 0x68))", ""},
    {"xfs_v4_copy_changed",
     std::string(XFS_V4) + " && flip \"$1\" $(( $(be32 \"$1\" 4) * $(be32 \"$1\" 84) + 32 ))", ""},
    {"fat16_copy_changed",
     std::string(FAT16) + " && flip \"$1\" $((1024 + $(le16 \"$1\" 22) * 512))", ""},
    // Sector 2 among the reserved sectors.
    {"fat16_aligned", "mkfs.vfat -F 16 \"$1\"", ""},
    {"fat32", "mkfs.vfat -F 32 \"$1\"", ""},
    {"exfat_both_boot_regions_changed", "mkfs.exfat \"$1\" && flip \"$1\" 600 && flip \"$1\" $((12 * 512 + 600))",
     ""},
    {"f2fs_copy_changed", std::string(F2FS) + " && flip \"$1\" 5228", ""},
    {"fat32_boot_code_copy_changed", std::string(FAT32_BOOT_CODE) + " && flip \"$1\" $((8 * 512 + 7))", ""},
    // A header whose entries no longer sum (sector 2 was rewritten since,
    // or an entry the head does not hold), with no backup at the disk's end.
    {"gpt_stale_header_no_backup", std::string(GPT) + " && flip \"$1\" 1100" + NO_BACKUP, ""},
    {"gpt_entry_past_the_head_changed_no_backup",
     std::string(GPT) + " && flip \"$1\" $((1024 + 30 * 128))" + NO_BACKUP, ""},
    // A header that is not where it says it is; one that claims more
    // entries than the kernel takes.
    {"gpt_header_not_at_lba_1_no_backup", std::string(GPT) + NO_BACKUP, "",
     [](std::string &h) { set_le(h, 24, 3, 8); }},
    {"gpt_array_too_long_no_backup", std::string(GPT) + NO_BACKUP, "",
     [](std::string &h) { set_le(h, 80, 0x7fffffff, 4); }},
    // Its header ends before sector 2.
    {"luks1", luks_format("luks1"), ""},
    {"appliance_disk", "echo 'start=2048, type=83' | sfdisk -q \"$1\"", ""},
    // ext's magic number where the system id begins, the rest anything.
    {"appliance_disk_ext_magic",
     "echo 'start=2048, type=83' | sfdisk -q \"$1\" && "
     "printf '\\123\\357' | dd of=\"$1\" bs=1 seek=1080 conv=notrunc status=none", ""},
};

// The reflected CRC-32 a GPT header carries.
uint32_t crc32(const std::string &bytes)
{
    uint32_t c = ~0u;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int i = 0; i < 8; i++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The bytes a tool may have changed, and beyond.
std::string disk_head(const std::string &path) { return read_head(path, 64 << 10); }

// A disk with that structure over 300 MiB, in dir.
std::string structure_image(const TempDir &dir, const StructureCase &structure)
{
    std::string image = dir.file("disk.img");
    write_file(image, disk_pattern(64 << 10));
    std::filesystem::resize_file(image, 300 << 20);
    Result made = run({"sh", "-c", STRUCTURE_TOOLS + structure.make, "sh", image});
    EXPECT_EQ(made.status, 0) << made.err;
    if (structure.gpt_edit) {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::string header(512, '\0');
        f.seekg(512).read(header.data(), 512);
        structure.gpt_edit(header);
        set_le(header, 16, 0, 4);
        uint32_t size = (uint8_t)header[12] | (uint8_t)header[13] << 8;
        set_le(header, 16, crc32(header.substr(0, size)), 4);
        f.seekp(512).write(header.data(), 512);
    }
    return image;
}

class Structures : public testing::TestWithParam<std::tuple<Tool, StructureCase, bool>> {};

// On an image, and on a loop device over it: a refused disk is left as it
// was, a served one has its field changed alone.
TEST_P(Structures, RefusedWhereTheyVerify)
{
    const auto &[tool, structure, loop_device] = GetParam();
    TempDir dir;
    std::string image = structure_image(dir, structure);
    std::string before = disk_head(image), dev = image;
    auto size = std::filesystem::file_size(image);
    std::unique_ptr<Loop> loop;
    if (loop_device) {
        loop = std::make_unique<Loop>(image);
        SKIP_IF_UNAVAILABLE(loop->why);
        dev = loop->dev;
    }

    Result r = run(tool.argv(dev));
    loop.reset();

    bool refused = !structure.refusal.empty();
    EXPECT_EQ(r.out, tool.out(refused ? REFUSED : SUCCESS, dev, structure.refusal));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, refused ? 255 : 0);
    EXPECT_EQ(disk_head(image), refused ? before : with_field(before, tool));
    EXPECT_EQ(std::filesystem::file_size(image), size);
}

INSTANTIATE_TEST_SUITE_P(Disks, Structures,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(STRUCTURES),
                                          testing::Bool()),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name +
                                    (std::get<2>(info.param) ? "_loop" : "_image");
                         });

class StructuresIdinfo : public testing::TestWithParam<StructureCase> {};

// idinfo names the structure instead of showing its bytes as fields.
TEST_P(StructuresIdinfo, NamedInsteadOfShown)
{
    const StructureCase &structure = GetParam();
    TempDir dir;
    std::string image = structure_image(dir, structure), before = disk_head(image);

    Result r = run({program("idinfo"), image});

    bool refused = !structure.refusal.empty();
    EXPECT_EQ(r.out, refused ? "" : idinfo_report(image, before));
    EXPECT_EQ(r.err, refused ? "ERR: " + image + " " + structure.refusal : "");
    EXPECT_EQ(r.status, refused ? 255 : 0);
}

INSTANTIATE_TEST_SUITE_P(Disks, StructuresIdinfo, testing::ValuesIn(STRUCTURES),
                         [](const auto &info) { return info.param.name; });

struct LookFailure {
    std::string name;
    std::string make; // as a structure's
    int read;  // the read of the disk that fails (1: the look at its head), or 0: every one
    int reads; // the reads made: a failed head is followed by the sector's own
};

void PrintTo(const LookFailure &c, std::ostream *os) { *os << c.name; }

const LookFailure LOOK_FAILURES[] = {
    {"head_of_an_appliance_disk", "echo 'start=2048, type=83' | sfdisk -q \"$1\"", 1, 2},
    // The id info sector itself: its own failure, as ever.
    {"sector_of_an_appliance_disk", "echo 'start=2048, type=83' | sfdisk -q \"$1\"", 0, 2},
    {"gpt_array_past_the_head", "sgdisk -o --resize-table=8196 \"$1\"", 2, 2},
    {"ext2_copy", "mkfs.ext2 -q -b 1024 \"$1\"", 2, 2},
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
    std::string image = structure_image(dir, {look.name, look.make, ""}), before = disk_head(image);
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
