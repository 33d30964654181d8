// The disk tools as the tests run them: their lines for each outcome, the
// field each one writes, and why each refuses a device.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

// Each tool's `lines` answers these five values one by one in a switch without a default. A value
// added here needs a case in both CLEARSYSID and SETPOSITION, or their expected text for it is the
// empty string.
enum Outcome { SUCCESS, OPEN_FAILS, REFUSED, READ_FAILS, WRITE_FAILS };

// Why a device is refused, after its path.
inline const std::string IS_PARTITION = "is a partition, not a whole disk!\n";
// Like the other reasons, this one is passed as `why` to Tool::out(), so it has to read on from
// the device path and a space.
inline const std::string UNTOLD =
    "may be a partition: neither sysfs nor its driver tells (mount -t sysfs sysfs /sys)!\n";
// The HOLDS_ texts also serve as the expected set in docs_test.cpp, which collects from the
// documents whatever matches "holds ..., not an id info sector!" and compares the two sets. A text
// must keep that shape, with no double quote, backtick, bar or earlier exclamation mark in the
// middle, or the pattern can't find it.
inline const std::string HOLDS_EXT2 = "holds an ext2 file system, not an id info sector!\n";
inline const std::string HOLDS_EXT3 = "holds an ext3 file system, not an id info sector!\n";
inline const std::string HOLDS_EXT4 = "holds an ext4 file system, not an id info sector!\n";
inline const std::string HOLDS_JOURNAL = "holds an external ext3/ext4 journal, not an id info sector!\n";
inline const std::string HOLDS_XFS = "holds an XFS file system, not an id info sector!\n";
inline const std::string HOLDS_GPT = "holds a GPT partition table, not an id info sector!\n";
inline const std::string HOLDS_FAT = "holds a FAT file system, not an id info sector!\n";
inline const std::string HOLDS_EXFAT = "holds an exFAT file system, not an id info sector!\n";
inline const std::string HOLDS_F2FS = "holds an F2FS file system, not an id info sector!\n";
// In REFUSALS this stands under plain "crypto_LUKS", while the LUKS1 line has the key
// "crypto_LUKS1".
inline const std::string HOLDS_LUKS2 = "holds a LUKS2 volume, not an id info sector!\n";
inline const std::string HOLDS_LUKS1 = "holds a LUKS1 volume, not an id info sector!\n";
inline const std::string HOLDS_LVM = "holds an LVM physical volume, not an id info sector!\n";
inline const std::string HOLDS_MD = "holds an md RAID member, not an id info sector!\n";
inline const std::string HOLDS_AMIGA = "holds an Amiga rigid disk block, not an id info sector!\n";
inline const std::string HOLDS_ZONEFS = "holds a zonefs file system, not an id info sector!\n";
inline const std::string HOLDS_UBIFS = "holds a UBIFS file system, not an id info sector!\n";
inline const std::string HOLDS_NILFS2 = "holds a NILFS2 file system, not an id info sector!\n";
inline const std::string HOLDS_EROFS = "holds an EROFS file system, not an id info sector!\n";
inline const std::string HOLDS_OCFS2 = "holds an OCFS2 file system, not an id info sector!\n";
inline const std::string HOLDS_CRAMFS = "holds a cramfs file system, not an id info sector!\n";
inline const std::string HOLDS_HFS = "holds an HFS file system, not an id info sector!\n";
inline const std::string HOLDS_HFSPLUS = "holds an HFS+ file system, not an id info sector!\n";
inline const std::string HOLDS_APFS = "holds an APFS container, not an id info sector!\n";
inline const std::string HOLDS_THIN = "holds thin-provisioning metadata, not an id info sector!\n";
inline const std::string HOLDS_CACHE = "holds dm-cache metadata, not an id info sector!\n";
inline const std::string HOLDS_ERA = "holds dm-era metadata, not an id info sector!\n";
inline const std::string HOLDS_CLONE = "holds dm-clone metadata, not an id info sector!\n";
inline const std::string HOLDS_XFS_LOG = "holds an external XFS log, not an id info sector!\n";
inline const std::string HOLDS_VERITY = "holds a dm-verity hash tree, not an id info sector!\n";
inline const std::string HOLDS_BTRFS = "holds a btrfs file system, not an id info sector!\n";
inline const std::string HOLDS_UBI = "holds a UBI volume, not an id info sector!\n";
inline const std::string HOLDS_BSD = "holds a BSD disk label, not an id info sector!\n";
inline const std::string HOLDS_SOLARIS = "holds a Solaris VTOC, not an id info sector!\n";
// The line of each format the look refuses, by the format's name.
inline const std::map<std::string, std::string> REFUSALS = {
    {"ext2", HOLDS_EXT2},   {"ext3", HOLDS_EXT3},   {"ext4", HOLDS_EXT4},
    {"jbd", HOLDS_JOURNAL}, {"xfs", HOLDS_XFS},     {"gpt", HOLDS_GPT},
    {"vfat", HOLDS_FAT},    {"exfat", HOLDS_EXFAT}, {"f2fs", HOLDS_F2FS},
    {"crypto_LUKS", HOLDS_LUKS2}, {"LVM2_member", HOLDS_LVM},
    {"linux_raid_member", HOLDS_MD},
    {"amiga", HOLDS_AMIGA},
    {"zonefs", HOLDS_ZONEFS},
    {"ubifs", HOLDS_UBIFS},
    {"nilfs2", HOLDS_NILFS2}, {"erofs", HOLDS_EROFS},
    {"ocfs2", HOLDS_OCFS2}, {"cramfs", HOLDS_CRAMFS},
    {"hfs", HOLDS_HFS}, {"hfsplus", HOLDS_HFSPLUS},
    {"apfs", HOLDS_APFS},
    {"thin", HOLDS_THIN},
    {"crypto_LUKS1", HOLDS_LUKS1},
    {"cache", HOLDS_CACHE}, {"era", HOLDS_ERA}, {"clone", HOLDS_CLONE},
    {"xfs_external_log", HOLDS_XFS_LOG}, {"DM_verity_hash", HOLDS_VERITY},
    {"btrfs", HOLDS_BTRFS}, {"ubi", HOLDS_UBI},
    {"bsd", HOLDS_BSD}, {"solaris", HOLDS_SOLARIS},
};
// Kept out of REFUSALS because it names no format, so the documents test doesn't ask for it.
inline const std::string LOOK_FAILED = "can't be read to check what it holds: Input/output error!\n";

// CLEARSYSID and SETPOSITION fill this aggregate by position, so reordering the members means
// reordering both initializers.
struct Tool {
    std::string name;
    std::vector<std::string> extra_args; // after the device path
    size_t field;                        // device offset of the field it writes
    // Its size is also the width of the field: with_field() overwrites exactly that many bytes.
    std::string field_after;             // the field's bytes after a run
    // The lines of an outcome; `why` is a refusal's reason.
    std::function<std::string(Outcome, const std::string &dev, const std::string &why)> lines;

    // `why` matters for REFUSED alone; the other outcomes ignore it, so callers can leave it out.
    std::string out(Outcome o, const std::string &dev, const std::string &why = IS_PARTITION) const
    {
        return lines(o, dev, why);
    }

    // For SETPOSITION and /dev/hdc this gives the program's path, "/dev/hdc" and "2"; CLEARSYSID
    // has no extra arguments, so its list ends with the device.
    std::vector<std::string> argv(const std::string &dev) const
    {
        std::vector<std::string> a = {program(name), dev};
        a.insert(a.end(), extra_args.begin(), extra_args.end());
        return a;
    }
};

// GoogleTest finds this by argument-dependent lookup and prints the tool's name for a parameter
// instead of its raw bytes, so it must stay in the namespace of Tool.
inline void PrintTo(const Tool &c, std::ostream *os) { *os << c.name; }

// The two messages differ in the case of "can't". They are literal program output, so don't make
// them alike.
inline const std::string READ_FAILED = "ERR: can't read id info sector!\n";
inline const std::string WRITE_FAILED = "ERR: Can't write id info sector!\n";

// The expected field is built with the count constructor, since it must hold sixteen real zero
// bytes; a literal "" would be empty and with_field() would then change nothing.
inline const Tool CLEARSYSID = {
    "clearsysid", {}, SYSTEM_ID, std::string(16, '\0'),
    [](Outcome o, const std::string &dev, const std::string &why) -> std::string {
        switch (o) {
        case SUCCESS: return "SYSTEM ID CLEARED!\n";
        case OPEN_FAILS:
            return "Error: Can't open " + dev + "!\nUsage: " + program("clearsysid") +
                   " /dev/hd[a][c][e][g]\n";
        case REFUSED:
            // `why` brings its own newline, which puts the usage on a line of its own: "Error:
            // /dev/hdc is a partition, not a whole disk!", then "Usage: ...".
            return "Error: " + dev + " " + why + "Usage: " +
                   program("clearsysid") + " /dev/hd[a][c][e][g]\n";
        case READ_FAILS: return READ_FAILED;
        case WRITE_FAILS: return WRITE_FAILED;
        }
        return {};
    }};

// The explicit length 4 keeps the three zero bytes, at the first of which a plain C string would
// end. The bytes are 2 as a 32-bit number, low byte first, and must agree with the argument "2"
// and with "position=2" in the lines below.
inline const Tool SETPOSITION = {
    "setposition", {"2"}, POSITION, std::string("\x02\0\0\0", 4),
    [](Outcome o, const std::string &dev, const std::string &why) -> std::string {
        // Every outcome starts with this line, even a failed open.
        std::string d = "dev=" + dev + "\n";
        switch (o) {
        case SUCCESS: return d + "position=2\nThe programmed POSITION=2\n";
        case OPEN_FAILS:
            return d + "ERR: Can't open " + dev + "!\nUsage: " + program("setposition") +
                   " devname pos_no\n";
        case REFUSED:
            return d + "ERR: " + dev + " " + why + "Usage: " +
                   program("setposition") + " devname pos_no\n";
        case READ_FAILS: return d + READ_FAILED;
        // The position is echoed between the read and the write, so a failed write shows it and a
        // failed read doesn't.
        case WRITE_FAILS: return d + "position=2\n" + WRITE_FAILED;
        }
        return {};
    }};

// Holds copies of the two tools, so it has to stay below them: they must be initialized before
// they are copied.
inline const Tool TOOLS[] = {CLEARSYSID, SETPOSITION};

// Gives the image expected after a successful run. `bytes` is taken by value, so the caller's own
// image stays as the "before" to compare with.
inline std::string with_field(std::string bytes, const Tool &tool)
{
    // As many bytes go in as come out, so the size stays the same as long as the image reaches
    // past the field. An image that ends before the field's offset makes replace() throw
    // std::out_of_range.
    return bytes.replace(tool.field, tool.field_after.size(), tool.field_after);
}
