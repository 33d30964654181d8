// clearsysid and setposition on disks that other systems' own tools made,
// judged by those systems' own checks rather than by our reading of them: a
// disk the tools refuse is left as it was; on one they serve, the system's
// check says afterwards exactly what it said before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "disk_tools.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

enum {
    MADE_ON_LOOP = 1, // its tool needs a block device: "$2", a loop device over "$1"
    FAULT_FOUND = 2,  // its check finds fault with it as made
};

struct JudgedDisk {
    std::string name;
    // Makes "$1", a sparse 300 MiB file whose first 64 KiB are a pattern,
    // in its folder, with the system's own tool.
    std::string make;
    // The system's own check of disk.img, run in its folder (bash, pipefail).
    std::string judge;
    std::string refusal; // why it is refused; "": served
    int flags = 0;
    // Why its system cannot tell the field written from its own bytes: its
    // check, which the write may fail, is not compared.
    std::string unverifiable = "";
};

void PrintTo(const JudgedDisk &j, std::ostream *os) { *os << j.name; }

// FLIP; lvm COMMAND ...: lvm with a configuration of its own in the
// folder, which writes no lock or hints under /run, and keeps to the
// devices named.
const std::string SHELL_TOOLS = FLIP +
    "lvm() { mkdir -p .lvm && echo 'devices { hints = \"none\" }' > .lvm/lvm.conf && "
    "LVM_SYSTEM_DIR=\"$PWD/.lvm\" LVM_SUPPRESS_FD_WARNINGS=1 \"$@\" --nolocking; }; ";

const char E2FSCK[] = "e2fsck -fn disk.img";
const char DUMPE2FS[] = "dumpe2fs -h disk.img";
const char XFS[] = "xfs_db -r -c 'sb 0' -c print disk.img && xfs_repair -n -f disk.img";
const char FSCK_FAT[] = "fsck.fat -n disk.img";
const char FSCK_EXFAT[] = "fsck.exfat -n disk.img";
const char FSCK_F2FS[] = "fsck.f2fs --dry-run disk.img | sed 's/^Done: .* secs$/Done/'";
const char SGDISK[] = "sgdisk -v disk.img";
const char LUKS[] = "cryptsetup luksDump disk.img && cryptsetup isLuks disk.img";
const char BLKID[] = "blkid -p disk.img";

std::string pvck(int label_sector)
{
    return "lvm pvck --dump headers --labelsector " + std::to_string(label_sector) + " disk.img";
}

std::string pvcreate(int label_sector)
{
    return "lvm pvcreate -q --devices \"$2\" --labelsector " + std::to_string(label_sector) +
           " \"$2\"";
}

const char GPT_SGDISK[] = "sgdisk -o -n 1:2048:+8M \"$1\"";
// The same non-zero sector, ending 55 AA, at 2 and its copy at 8: the third
// boot sector, boot code, as other formatters write it.
const char FAT32_BOOT_CODE[] =
    "mkfs.vfat -F 32 \"$1\" && for s in 2 8; do { yes | head -c 510; printf '\\125\\252'; } | "
    "dd of=\"$1\" bs=512 seek=$s conv=notrunc status=none; done";

const JudgedDisk ROWS[] = {
    // ext2/3/4: the superblock at byte 1024, at every block size.
    {"ext4_1k_blocks", "mkfs.ext4 -q -b 1024 \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_2k_blocks", "mkfs.ext4 -q -b 2048 \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_4k_blocks", "mkfs.ext4 -q -b 4096 \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_64k_blocks", "mkfs.ext4 -q -F -b 65536 \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_bigalloc", "mkfs.ext4 -q -O bigalloc \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_meta_bg", "mkfs.ext4 -q -O meta_bg,^resize_inode \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_sparse_super2_no_backup", "mkfs.ext4 -q -O sparse_super2 -E num_backup_sb=0 \"$1\"",
     E2FSCK, HOLDS_EXT4},
    {"ext4_sparse_super2_one_backup",
     "mkfs.ext4 -q -O ^metadata_csum,sparse_super2 -E num_backup_sb=1 \"$1\"", E2FSCK, HOLDS_EXT4},
    {"ext4_sparse_super2_two_backups",
     "mkfs.ext4 -q -O ^metadata_csum,sparse_super2 -E num_backup_sb=2 \"$1\"", E2FSCK, HOLDS_EXT4},
    // Its group descriptor's checksum covers the superblock's UUID.
    {"ext4_one_group_uninit_bg", "mkfs.ext4 -q -b 1024 -O ^metadata_csum,uninit_bg \"$1\" 8000",
     E2FSCK, HOLDS_EXT4},
    {"ext2_no_sparse_super", "mkfs.ext2 -q -O ^sparse_super,^resize_inode \"$1\"", E2FSCK,
     HOLDS_EXT2},
    {"ext3", "mkfs.ext3 -q \"$1\"", E2FSCK, HOLDS_EXT3},
    {"ext2_one_group", "mkfs.ext2 -q -b 1024 \"$1\" 8000", E2FSCK, "", 0,
     "a single block group keeps no copy of its superblock, and ext2 sums nothing"},
    // External journals: e2fsck opens none; dumpe2fs checks the superblock's
    // checksum and reads the journal's own superblock.
    {"journal_device_1k", "mkfs.ext4 -q -b 1024 -O journal_dev \"$1\"", DUMPE2FS, HOLDS_JOURNAL},
    {"journal_device_4k", "mkfs.ext4 -q -b 4096 -O journal_dev \"$1\"", DUMPE2FS, HOLDS_JOURNAL},
    {"journal_device_1k_no_csum", "mkfs.ext4 -q -b 1024 -O journal_dev,^metadata_csum \"$1\"",
     DUMPE2FS, HOLDS_JOURNAL},
    {"journal_device_4k_no_csum", "mkfs.ext4 -q -b 4096 -O journal_dev,^metadata_csum \"$1\"",
     DUMPE2FS, HOLDS_JOURNAL},
    // XFS: at 512-byte sectors byte 1024 is AG 0's AGI; at 4 KiB and more,
    // inside the superblock's sector.
    {"xfs_v4_512_byte_sectors", "mkfs.xfs -q -m crc=0 \"$1\"", XFS, HOLDS_XFS},
    {"xfs_v4_4k_sectors", "mkfs.xfs -q -m crc=0 -s size=4096 \"$1\"", XFS, HOLDS_XFS},
    {"xfs_512_byte_sectors", "mkfs.xfs -q \"$1\"", XFS, HOLDS_XFS},
    {"xfs_4k_sectors", "mkfs.xfs -q -s size=4096 \"$1\"", XFS, HOLDS_XFS},
    {"xfs_8k_sectors", "mkfs.xfs -q -b size=8192 -s size=8192 \"$1\"", XFS, HOLDS_XFS},
    // Newer mkfs.xfs wants a larger log for 64 KiB blocks than 300 MiB holds.
    {"xfs_32k_sectors", "truncate -s 1G \"$1\" && mkfs.xfs -q -b size=65536 -s size=32768 \"$1\"",
     XFS, HOLDS_XFS},
    // mkfs.xfs makes one allocation group only when told it is unsupported;
    // xfs_repair then checks nothing without force_geometry.
    {"xfs_v4_one_ag", "mkfs.xfs -q --unsupported -m crc=0 -d agcount=1 \"$1\"",
     "xfs_repair -n -f -o force_geometry disk.img", "", 0,
     "a single allocation group keeps no copy of its headers, and XFS v4 sums none"},
    // FAT: a FAT over byte 1024 where the reserved sectors end before it.
    {"fat12_one_reserved", "mkfs.vfat -a -F 12 -R 1 \"$1\" 16384", FSCK_FAT, HOLDS_FAT},
    {"fat12_two_reserved_4_sector_clusters", "mkfs.vfat -a -F 12 -R 2 -s 4 \"$1\" 4096", FSCK_FAT,
     HOLDS_FAT},
    {"fat16_one_reserved_1_sector_clusters", "mkfs.vfat -a -F 16 -R 1 -s 1 \"$1\" 32768", FSCK_FAT,
     HOLDS_FAT},
    // fsck.fat checks one or two FATs, not three.
    {"fat16_three_fats", "mkfs.vfat -a -F 16 -R 2 -f 3 \"$1\"", FSCK_FAT, HOLDS_FAT, FAULT_FOUND},
    {"fat32_two_reserved", "mkfs.vfat -a -F 32 -R 2 \"$1\"", FSCK_FAT, HOLDS_FAT},
    // A 160 KiB floppy's FAT is one sector: its second FAT is byte 1024.
    {"fat12_floppy", "mkfs.vfat -a -F 12 -R 1 -f 2 -s 1 -r 64 \"$1\" 160", FSCK_FAT, HOLDS_FAT},
    {"fat32_boot_code_and_copy", FAT32_BOOT_CODE, FSCK_FAT, HOLDS_FAT},
    {"fat16_one_fat", "mkfs.vfat -a -F 16 -R 1 -f 1 \"$1\"", FSCK_FAT, "", 0,
     "a single FAT is kept nowhere else, and FAT sums nothing"},
    // Aligned, byte 1024 among the reserved sectors.
    {"fat12_aligned", "mkfs.vfat -F 12 -R 1 \"$1\" 16384", FSCK_FAT, ""},
    {"fat16_aligned", "mkfs.vfat -F 16 \"$1\"", FSCK_FAT, ""},
    {"fat32", "mkfs.vfat -F 32 -s 1 \"$1\"", FSCK_FAT, ""},
    // exFAT: the main boot region, summed whole.
    {"exfat_512_byte_sectors", "mkfs.exfat \"$1\"", FSCK_EXFAT, HOLDS_EXFAT},
    {"exfat_4k_sectors", "losetup --sector-size 4096 \"$2\" && mkfs.exfat \"$2\"", FSCK_EXFAT,
     HOLDS_EXFAT, MADE_ON_LOOP},
    // The main region's sum broken: its backup at sectors 12..23 verifies.
    {"exfat_backup_region_alone", "mkfs.exfat \"$1\" && flip \"$1\" 600", FSCK_EXFAT, HOLDS_EXFAT,
     FAULT_FOUND},
    {"f2fs", "mkfs.f2fs -q -f \"$1\"", FSCK_F2FS, HOLDS_F2FS},
    {"f2fs_with_checksum", "mkfs.f2fs -q -f -O sb_checksum \"$1\"", FSCK_F2FS, HOLDS_F2FS},
    // GPT: byte 1024 holds the first entries.
    {"gpt_sgdisk", "sgdisk -o \"$1\"", SGDISK, HOLDS_GPT},
    {"gpt_8196_entries", "sgdisk -o --resize-table=8196 \"$1\"", SGDISK, HOLDS_GPT},
    {"gpt_sfdisk", "echo 'label: gpt' | sfdisk -q \"$1\"", SGDISK, HOLDS_GPT},
    {"gpt_hybrid_mbr", std::string(GPT_SGDISK) + " && sgdisk -h 1 \"$1\"", SGDISK, HOLDS_GPT},
    // The main header's sum broken: the backup header verifies, and sums
    // the same entries.
    {"gpt_backup_header_alone", std::string(GPT_SGDISK) + " && flip \"$1\" 552", SGDISK,
     HOLDS_GPT, FAULT_FOUND},
    // LUKS1's header ends at byte 592, its key material starts at 4096;
    // LUKS2's binary header, summed whole, is 4096 bytes long.
    {"luks1", luks_format("luks1"), LUKS, ""},
    {"luks2", luks_format("luks2"), LUKS, HOLDS_LUKS2},
    // An LVM label may be in any of the first four sectors.
    {"lvm_label_sector_0", pvcreate(0), pvck(0), "", MADE_ON_LOOP},
    {"lvm_label_sector_1", pvcreate(1), pvck(1), "", MADE_ON_LOOP},
    {"lvm_label_sector_2", pvcreate(2), pvck(2), HOLDS_LVM, MADE_ON_LOOP},
    {"lvm_label_sector_3", pvcreate(3), pvck(3), "", MADE_ON_LOOP},
    // Byte 1044 lies in the swap header's UUID.
    {"swap", "mkswap \"$1\"", BLKID, "", 0,
     "the swap header keeps no copy of itself and sums nothing"},
    {"appliance_disk", "echo 'start=2048, type=83' | sfdisk -q \"$1\"",
     std::string("sfdisk -d disk.img && ") + BLKID, ""},
};

// The bytes a tool may have changed, and far beyond.
std::string disk_head(const std::string &path) { return read_head(path, 4 << 20); }

// A process told from any later one of the same pid: its pid and start time.
std::string process_key(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; i++) // the 22nd field: its start time
        ;
    return stat.empty() ? "" : std::to_string(pid) + "-" + field;
}

// The folder of this run's images, in the build tree: ctest starts each case
// as a process of its own, and the cases it starts share them; a run
// straight from GoogleTest has its own. Those of runs now gone are removed.
std::string run_folder()
{
    static const std::string folder = [] {
        pid_t parent = getppid();
        bool ctest = read_file("/proc/" + std::to_string(parent) + "/comm") == "ctest\n";
        std::string key = process_key(ctest ? parent : getpid());
        fs::path all = fs::read_symlink("/proc/self/exe").parent_path() / "judged-images";
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(all, ec)) {
            std::string name = e.path().filename();
            if (name != key && process_key((pid_t)atol(name.c_str())) != name)
                fs::remove_all(e.path(), ec);
        }
        fs::create_directories(all / key);
        return (all / key).string();
    }();
    return folder;
}

// FNV-1a, to key an image by the command that makes it.
std::string hash_of(const std::string &s)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)h);
    return hex;
}

struct Made {
    std::string image;
    std::string unavailable; // why it could not be made here
};

// The row's image, made by the first case of the run that needs it and kept
// for the others. It is made in a temporary folder, where the harness finds
// the loop device over it should this run be killed.
Made made_image(const JudgedDisk &row)
{
    std::string key = run_folder() + "/" + row.name + "-" + hash_of(row.make);
    Made made{key + ".img", ""};
    int lock = open((key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(lock, 0) << key << ".lock";
    flock(lock, LOCK_EX);
    if (!fs::exists(made.image)) {
        TempDir dir;
        std::string image = dir.file("disk.img");
        write_file(image, disk_pattern(64 << 10));
        fs::resize_file(image, 300 << 20);
        std::unique_ptr<Loop> loop;
        if (row.flags & MADE_ON_LOOP)
            loop = std::make_unique<Loop>(image);
        if (loop && !loop->why.empty()) {
            made.unavailable = loop->why;
        } else {
            Result r = run({"sh", "-c",
                            std::string("cd \"$(dirname \"$1\")\" && ") + SHELL_TOOLS + row.make,
                            "sh", image, loop ? loop->dev : ""});
            loop.reset();
            EXPECT_EQ(r.status, 0) << row.make << "\n" << r.out << r.err;
            Result copied = run({"cp", "--sparse=always", image, key + ".part"});
            EXPECT_EQ(copied.status, 0) << copied.err;
            if (r.status == 0 && copied.status == 0)
                fs::rename(key + ".part", made.image);
        }
    }
    close(lock);
    return made;
}

// The system's own check of disk.img in `dir`.
Result judge(const TempDir &dir, const JudgedDisk &row)
{
    return run({"bash", "-o", "pipefail", "-c",
                std::string("cd \"$1\" && ") + SHELL_TOOLS + row.judge, "bash", dir.path});
}

std::string said(const Result &r)
{
    return "status " + std::to_string(r.status) + "\n" + r.out + "-- stderr:\n" + r.err;
}

class Judged : public testing::TestWithParam<std::tuple<Tool, JudgedDisk>> {};

TEST_P(Judged, AsItsSystemChecksIt)
{
    const auto &[tool, row] = GetParam();
    Made made = made_image(row);
    SKIP_IF_UNAVAILABLE(made.unavailable);
    ASSERT_TRUE(fs::exists(made.image)) << "no image was made";
    TempDir dir;
    std::string disk = dir.file("disk.img");
    ASSERT_EQ(run({"cp", "--sparse=always", made.image, disk}).status, 0);

    Result judged = judge(dir, row);
    std::string before = disk_head(disk);
    auto size = fs::file_size(disk);
    Result r = run(tool.argv(disk));

    if (!(row.flags & FAULT_FOUND)) {
        EXPECT_EQ(judged.status, 0) << "its system rejects it as made:\n" << said(judged);
    }
    EXPECT_EQ(r.out, tool.out(row.refusal.empty() ? SUCCESS : REFUSED, disk, row.refusal));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, row.refusal.empty() ? 0 : 255);
    EXPECT_EQ(disk_head(disk), r.status == 0 ? with_field(before, tool) : before);
    EXPECT_EQ(fs::file_size(disk), size);
    if (r.status == 0 && row.unverifiable.empty()) {
        EXPECT_EQ(said(judge(dir, row)), said(judged)) << "its system's check changed its answer";
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, Judged,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(ROWS)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
