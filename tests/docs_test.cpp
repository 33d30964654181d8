// What the documents tell an engineer to type works as printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "disk_tools.h"
#include "harness.h"

namespace {

// The dd commands a document prints, without a prompt or indentation, and
// with the test that keeps an earlier save where one stands before.
std::set<std::string> dd_commands(const std::string &path)
{
    static const std::string KEEP = "|| ";
    std::set<std::string> found;
    std::istringstream text(read_file(path));
    for (std::string l; std::getline(text, l);) {
        size_t at = l.find("dd if="), from = l.find_first_not_of(" #", 0);
        if (at != std::string::npos && (from == at || l.compare(at - KEEP.size(), KEEP.size(), KEEP) == 0))
            found.insert(replaced(l.substr(from), {{"\\-", "-"}}));
    }
    return found;
}

// The id info sector saved, the disk changed by both tools, saved again
// (which must keep the first save), the sector put back: the disk is as it
// was, byte for byte. The commands are those the
// README, the quick reference and the disk tools' pages print, run as they
// stand in a folder of their own, an image at the device they name.
TEST(SavedSector, RestoredAsPrinted)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    for (const char *doc : {"README.md", "docs/quick-reference.txt", "docs/man/clearsysid.8.in",
                            "docs/man/setposition.8.in"}) {
        SCOPED_TRACE(doc);
        std::string save, restore;
        for (const std::string &c : dd_commands(std::string(SOURCE_DIR) + "/" + doc)) {
            if (c.find(" skip=2 ") != std::string::npos)
                save = c;
            else if (c.find(" seek=2 ") != std::string::npos)
                restore = c;
        }
        ASSERT_NE(save, "");
        ASSERT_NE(restore, "");
        size_t at = save.find("dd if=") + 6;
        std::string device = save.substr(at, save.find(' ', at) - at); // "dd if=DEVICE ..."
        TempDir dir;
        std::string disk = disk_image(dir, 64 << 10), before = read_file(disk);
        Options opts;
        opts.fixtures = {{device, disk}};
        opts.private_dev = true;

        Result r = run({"sh", "-c",
                        "cd \"$1\" && " + save + " && \"$2\" \"$4\" && \"$3\" \"$4\" 4 && " + save + " && " + restore,
                        "sh", dir.path, program("clearsysid"), program("setposition"), device},
                       opts);

        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("SYSTEM ID CLEARED!\n"), std::string::npos) << "the disk was not changed";
        EXPECT_EQ(read_file(disk), before);
    }
}

// The README's commands that erase what is left of another system, for
// each system the line names: a cell's commands, `\|` read as `|`.
std::map<std::string, std::vector<std::string>> remnant_commands()
{
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream text(read_file(std::string(SOURCE_DIR) + "/README.md"));
    bool in_table = false;
    for (std::string l; std::getline(text, l);) {
        if (l.starts_with("| the line names |"))
            in_table = true;
        else if (!l.starts_with("|"))
            in_table = false;
        if (!in_table || l.starts_with("|---") || l.starts_with("| the line names"))
            continue;
        std::string name = l.substr(2, l.find(" |") - 2), cell = l.substr(l.rfind("| `"));
        for (size_t at = 0; (at = cell.find('`', at)) != std::string::npos;) {
            size_t end = cell.find('`', at + 1);
            rows[name].push_back(replaced(cell.substr(at + 1, end - at - 1), {{"\\|", "|"}}));
            at = end + 1;
        }
    }
    return rows;
}

// The refusal lines a document names, as "holds ..., not an id info
// sector!\n".
std::set<std::string> refusals_named(const std::string &document)
{
    static const std::regex line(R"(holds [^"`|!]*, not an id info sector!)");
    std::set<std::string> named;
    std::string text = read_file(document);
    for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m)
        named.insert(m->str() + "\n");
    return named;
}

// The README and the disk tools' pages name every line the look refuses
// with, and no other.
TEST(Documents, NameExactlyWhatIsRefused)
{
    std::set<std::string> lines;
    for (const auto &[format, line] : REFUSALS)
        lines.insert(line);
    for (const char *document : {"README.md", "docs/man/clearsysid.8.in", "docs/man/setposition.8.in",
                                 "docs/man/idinfo.8.in"})
        EXPECT_EQ(refusals_named(std::string(SOURCE_DIR) + "/" + document), lines) << document;
}

// Each place's pages name only what is installed beside them: the
// workstation's package holds the disk tools alone, its README where the
// package puts it and README.Debian; the appliance's release all seven,
// its README in the release. Each disk tool's page tells its two options.
TEST(Documents, PagesForBothPlaces)
{
    const std::string pages = PAGES_DIR;
    for (const std::string name : {"clearsysid", "setposition", "idinfo", "idsave", "idrestore"}) {
        SCOPED_TRACE(name);
        std::string workstation = read_file(pages + "/man-workstation/" + name + ".8");
        std::string appliance = read_file(pages + "/man-appliance/" + name + ".8");
        for (const char *other : {"readbios", "skipresync", "in the release"})
            EXPECT_EQ(workstation.find(other), std::string::npos) << "the package's page names " << other;
        EXPECT_NE(workstation.find("/usr/share/doc/idtools/README.Debian"), std::string::npos);
        EXPECT_EQ(appliance.find("README.Debian"), std::string::npos);
        bool names_readme = appliance.find("README.md") != std::string::npos;
        EXPECT_EQ(workstation.find("/usr/share/doc/idtools/README.md.gz") != std::string::npos,
                  names_readme);
        bool among_the_seven = name != "idsave" && name != "idrestore";
        EXPECT_EQ(appliance.find(".BR skipresync (8)") != std::string::npos, among_the_seven);
        for (const char *told : {"\n.SH OPTIONS\n", "\n.B \\-\\-help\n", "\n.B \\-\\-version\n",
                                 "\n.I ./\\-f\n", "\n.I /dev/sdb\n", "sudo"})
            EXPECT_NE(workstation.find(told), std::string::npos) << "no " << told;
    }
}

struct Remnant {
    std::string name; // as the README's table names the system
    std::string disk; // the catalogue's
    std::string line; // the refusal's line, after the disk's name
};

void PrintTo(const Remnant &c, std::ostream *os) { *os << c.name; }

const char OF[] = ", not an id info sector!\n";
const Remnant REMNANTS[] = {
    {"ext2, ext3, ext4, an external journal", "ext4_1k_blocks", "holds an ext4 file system"},
    {"XFS", "xfs_512_byte_sectors", "holds an XFS file system"},
    {"GPT", "gpt_sgdisk", "holds a GPT partition table"},
    {"FAT", "fat16_with_files", "holds a FAT file system"},
    {"exFAT", "exfat_512_byte_sectors", "holds an exFAT file system"},
    {"F2FS", "f2fs_with_checksum", "holds an F2FS file system"},
    {"LUKS2", "luks2", "holds a LUKS2 volume"},
    {"LVM", "lvm_label_sector_2", "holds an LVM physical volume"},
    {"Amiga", "amiga_part_at_sector_2", "holds an Amiga rigid disk block"},
    {"NILFS2", "nilfs2", "holds a NILFS2 file system"},
    {"EROFS", "erofs", "holds an EROFS file system"},
    {"cramfs", "cramfs_padded_big_endian", "holds a cramfs file system"},
    {"HFS, HFS+", "hfs", "holds an HFS file system"},
    {"LUKS1", "luks1_key_material_at_sector_2", "holds a LUKS1 volume"},
};

class RemnantErased : public testing::TestWithParam<Remnant> {};

// A refused disk given a DOS partition table as the appliance's, then the
// README's commands for what its line names, run as printed at /dev/hdc:
// served, the partition table as it was, and of the id info sector no more
// than the bytes the README says are erased changed.
TEST_P(RemnantErased, ServedWithItsMbrKept)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const Remnant &remnant = GetParam();
    auto rows = remnant_commands();
    ASSERT_TRUE(rows.contains(remnant.name)) << "README has no row for " << remnant.name;
    Made made = made_image(catalogue_disk(remnant.disk));
    SKIP_IF_UNAVAILABLE(made.unavailable);
    TempDir dir;
    std::string disk = disk_copy(dir, made);
    Result marked = run({"sh", "-c",
                         "printf '\\125\\252' | dd of=\"$1\" bs=1 seek=510 conv=notrunc status=none && "
                         "printf '\\203' | dd of=\"$1\" bs=1 seek=450 conv=notrunc status=none",
                         "sh", disk});
    ASSERT_EQ(marked.status, 0) << marked.err;
    Options opts;
    opts.fixtures = {{"/dev/hdc", disk}, {"/dev/zero", "/dev/zero"}};
    opts.private_dev = true;
    opts.hidden = {"/sys/block"};
    opts.files = {{"/sys/block/hdc/size", std::to_string((300 << 20) / 512) + "\n"}};
    Result refused = run({program("idinfo"), "/dev/hdc"}, opts);
    ASSERT_EQ(refused.err, "ERR: /dev/hdc " + remnant.line + OF);
    std::string before = read_head(disk, 4096); // the MBR and the id info sector

    std::string commands = "set -e";
    for (const std::string &c : rows[remnant.name])
        commands += "; " + c;
    Result erased = run({"sh", "-c", commands}, opts);
    Result r = run({program("idinfo"), "/dev/hdc"}, opts);

    EXPECT_EQ(erased.status, 0) << erased.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::string after = read_head(disk, 4096);
    EXPECT_EQ(after.substr(446, 66), before.substr(446, 66)) << "the partition table changed";
    size_t changed = 0;
    for (size_t i = SECTOR; i < SECTOR + 512; i++)
        changed += after[i] != before[i];
    EXPECT_LE(changed, 8u) << "more of the id info sector changed than a signature";
}

INSTANTIATE_TEST_SUITE_P(Readme, RemnantErased, testing::ValuesIn(REMNANTS),
                         [](const auto &info) {
                             std::string n = info.param.name.substr(0, info.param.name.find(','));
                             return n;
                         });

} // namespace
