// The documents' commands for the appliance, run as printed in its busybox
// shell on the virtual appliance: the README's blocks between
// <!-- appliance --> and <!-- /appliance -->, the quick reference's lines
// after the root prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "appliance.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// A document's commands, block by block; a line that ends in a backslash
// goes on in the next. `problems` names what is not a command in a block.
struct DocBlocks {
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> problems;
};

DocBlocks appliance_blocks(const std::string &doc)
{
    DocBlocks found;
    std::istringstream text(read_file(std::string(SOURCE_DIR) + "/" + doc));
    bool readme = doc == "README.md", in_block = false, goes_on = false;
    int number = 0;
    for (std::string l; std::getline(text, l);) {
        number++;
        std::string where = doc + ":" + std::to_string(number);
        std::string command;
        if (readme) {
            if (l == "<!-- appliance -->" || l == "<!-- /appliance -->") {
                if (in_block == (l == "<!-- appliance -->"))
                    found.problems.push_back(where + ": a mark out of turn");
                in_block = l == "<!-- appliance -->";
                if (in_block)
                    found.blocks.emplace_back();
                continue;
            }
            if (!in_block)
                continue;
            if (!l.starts_with("    ")) {
                found.problems.push_back(where + ": not an indented command");
                continue;
            }
            command = l.substr(4);
        } else {
            size_t at = l.find_first_not_of(' ');
            bool prompted = at != std::string::npos && at >= 2 && l.compare(at, 2, "# ") == 0;
            if (!prompted && !goes_on) {
                in_block = false;
                continue;
            }
            if (!in_block && prompted)
                found.blocks.emplace_back();
            in_block = true;
            command = prompted ? l.substr(at + 2) : l;
        }
        if (goes_on)
            found.blocks.back().back() += "\n" + command;
        else
            found.blocks.back().push_back(command);
        goes_on = command.ends_with('\\');
    }
    if (readme && in_block)
        found.problems.push_back(doc + ": a block without its end mark");
    return found;
}

// What becomes of the disk a block names, which idinfo then shows.
enum class Then {
    NOTHING,      // no disk: idinfo is not run
    AS_AT_START,  // as the boot found it (saved, or changed and put back)
    RECYCLED,     // its first MiB zeros, then position 2
    ERASED,       // the bytes of this block and of the erasing ones before it zeroed
};

// The test's own lines before a block.
enum class Before {
    NOTHING,
    CHANGED,    // both disk tools run on the disk: what the block undoes
    OLD_START,  // its first MiB as saved on the stick put back, as the README does
    NO_SAVE,    // the earlier save of hda removed: idsave never replaces a file
};

struct DocBlock {
    std::string name;
    std::string doc;    // "README.md" or "docs/quick-reference.txt"
    std::string first;  // the start of its first command, as printed
    std::string dir;    // the folder it runs in
    std::string disk = "";
    Then then = Then::NOTHING;
    Before before = Before::NOTHING;
    std::vector<std::pair<size_t, size_t>> erased = {}; // offset, length
    std::string out = ""; // its commands' standard output, where it is checked
};

constexpr size_t DOC_DISK = 4 << 20;
const std::string README = "README.md", QUICKREF = "docs/quick-reference.txt";
const std::string STICK = "/media/usb", RELEASE_DIR = "/tmp/idtools-" IDTOOLS_VERSION "-i586";

// The release's sums for the programs, as checked on the appliance.
std::string sums_ok()
{
    std::vector<std::string> names = programs();
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &name : names)
        out += "/usr/sbin/" + name + ": OK\n";
    return out;
}

// In the order they run: the release installed first (over a /usr/sbin
// emptied of the tools), then each save, change and undo.
const DocBlock DOC_BLOCKS[] = {
    {"readme_install", README, "cp sbin/* /usr/sbin/", RELEASE_DIR},
    {"readme_version", README, "idinfo --version", RELEASE_DIR, "", Then::NOTHING,
     Before::NOTHING, {}, "idinfo from idtools " IDTOOLS_VERSION "\n"},
    {"readme_sums", README, "sed -n 's| sbin/| /usr/sbin/|p' SHA256SUMS", RELEASE_DIR, "",
     Then::NOTHING, Before::NOTHING, {}, sums_ok()},
    {"readme_idsave", README, "idsave /dev/hda", STICK, "/dev/hda", Then::AS_AT_START},
    {"readme_idrestore", README, "idrestore ", STICK, "/dev/hda", Then::AS_AT_START,
     Before::CHANGED},
    {"readme_dd_save", README, "cd /media/usb", STICK, "/dev/hda", Then::AS_AT_START},
    {"readme_dd_restore", README, "test -b /dev/hda", STICK, "/dev/hda", Then::AS_AT_START,
     Before::CHANGED},
    {"readme_recycled", README, "dd if=/dev/hdc of=/media/usb/hdc.head", STICK, "/dev/hdc",
     Then::RECYCLED},
    {"quickref_idsave", QUICKREF, "idsave /dev/hda", STICK, "/dev/hda", Then::AS_AT_START,
     Before::NO_SAVE},
    {"quickref_idrestore", QUICKREF, "idrestore ", STICK, "/dev/hda", Then::AS_AT_START,
     Before::CHANGED},
    {"quickref_dd", QUICKREF, "cd /media/usb", STICK, "/dev/hda", Then::AS_AT_START,
     Before::NO_SAVE},
    {"quickref_recycled", QUICKREF, "dd if=/dev/hdc of=/media/usb/hdc.head", STICK, "/dev/hdc",
     Then::RECYCLED, Before::OLD_START},
    // What is left of another system, erased on the disk put back as it was.
    {"quickref_ext", QUICKREF, "printf '\\0\\0' | dd of=/dev/hdc bs=1 seek=1080 ", STICK,
     "/dev/hdc", Then::ERASED, Before::OLD_START, {{1080, 2}}},
    {"quickref_xfs", QUICKREF, "printf '\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=0 ", STICK,
     "/dev/hdc", Then::ERASED, Before::NOTHING, {{0, 4}}},
    {"quickref_gpt", QUICKREF, "dd if=/dev/zero of=/dev/hdc bs=512 seek=1 ", STICK, "/dev/hdc",
     Then::ERASED, Before::NOTHING, {{512, 512}, {DOC_DISK - 512, 512}}},
    {"quickref_fat", QUICKREF, "printf '\\0' | dd of=/dev/hdc bs=1 seek=16 ", STICK, "/dev/hdc",
     Then::ERASED, Before::NOTHING, {{16, 1}}},
    {"quickref_exfat", QUICKREF, "printf '\\0\\0\\0\\0\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=3 ",
     STICK, "/dev/hdc", Then::ERASED, Before::NOTHING, {{3, 8}}},
    {"quickref_f2fs", QUICKREF, "printf '\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=5120 ", STICK,
     "/dev/hdc", Then::ERASED, Before::NOTHING, {{5120, 4}, {1024, 4}}},
    {"quickref_luks2", QUICKREF, "printf '\\0\\0\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=0 ",
     STICK, "/dev/hdc", Then::ERASED, Before::NOTHING, {{0, 6}}},
    {"quickref_lvm", QUICKREF, "printf '\\0\\0\\0\\0\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=1024 ",
     STICK, "/dev/hdc", Then::ERASED, Before::NOTHING, {{1024, 8}}},
};

// Before the blocks: the stick mounted where the documents save, the VM's
// own tools removed and the release unpacked in /tmp, so that the
// documents install what runs after.
const std::vector<Step> RELEASE_ON_THE_STICK = {
    shell("mkdir -p " + STICK + " /usr/share/man/man8"),
    {"mount", "mount -t vfat /dev/hdd " + STICK, "", "", 0},
    shell("rm /usr/sbin/*"),
    shell("cd /tmp"),
    {"unpack", "tar -xzf " + STICK + "/idtools-" IDTOOLS_VERSION "-i586.tar.gz", "", "", 0},
};

// The documents' blocks, read once.
const DocBlocks &doc_blocks(const std::string &doc)
{
    static const std::map<std::string, DocBlocks> docs = {{README, appliance_blocks(README)},
                                                         {QUICKREF, appliance_blocks(QUICKREF)}};
    return docs.at(doc);
}

// The block a case names, or none.
const std::vector<std::string> *doc_block(const DocBlock &c)
{
    for (const std::vector<std::string> &block : doc_blocks(c.doc).blocks)
        if (!block.empty() && block[0].starts_with(c.first))
            return &block;
    return nullptr;
}

// The appliance's disks at the boot: in use, each with its position and a
// system id.
std::string doc_disk(char position)
{
    std::string disk = disk_pattern(DOC_DISK);
    return disk.replace(POSITION, 4, std::string{position, 0, 0, 0});
}

// A disk as the case leaves it; `at_start` as the boot found it.
std::string doc_disk_after(size_t index, const std::string &at_start)
{
    const DocBlock &c = DOC_BLOCKS[index];
    std::string disk = at_start;
    if (c.then == Then::RECYCLED) {
        disk.replace(0, 1 << 20, std::string(1 << 20, '\0'));
        disk.replace(POSITION, 4, std::string("\x02\0\0\0", 4));
    }
    for (size_t i = 0; c.then == Then::ERASED && i <= index; i++)
        if (DOC_BLOCKS[i].disk == c.disk && DOC_BLOCKS[i].then == Then::ERASED)
            for (auto [offset, length] : DOC_BLOCKS[i].erased)
                disk.replace(offset, length, std::string(length, '\0'));
    return disk;
}

// One boot for all of them: hda and hdc the appliance's disks, hdd a USB
// stick (FAT) with the release archive, mounted where the documents save.
// The VM's own tools are removed, and the release unpacked in /tmp, so that
// the documents install what runs after.
struct DocRun {
    TempDir dir;
    std::string why; // no release archive
    Boot boot;
    std::string hda = doc_disk(1), hdc = doc_disk(2);

    DocRun()
    {
        std::string archive =
            std::string(APPLIANCE_DIR) + "/release/idtools-" IDTOOLS_VERSION "-i586.tar.gz";
        if (!fs::exists(archive)) {
            why = "no " + archive + " (cpack --preset appliance)";
            return;
        }
        write_file(dir.file("hda.img"), hda);
        write_file(dir.file("hdc.img"), hdc);
        write_file(dir.file("stick.img"), "");
        fs::resize_file(dir.file("stick.img"), 8 << 20);
        Result stick = run({"sh", "-c", "mkfs.vfat -n STICK \"$1\" >/dev/null && "
                                        "MTOOLS_SKIP_CHECK=1 mcopy -i \"$1\" \"$2\" ::",
                            "sh", dir.file("stick.img"), archive});
        if (stick.status != 0) {
            boot.failure = "cannot make the stick: " + stick.err;
            return;
        }
        std::vector<Step> scenario = RELEASE_ON_THE_STICK;
        // On the IDE kernel the paths are the appliance's own
        // (/sys/block/hdc/ ...).
        std::map<std::string, std::string> vm_paths = {{"VERSION", IDTOOLS_VERSION}};
        for (const DocBlock &c : DOC_BLOCKS) {
            const std::vector<std::string> *block = doc_block(c);
            if (!block)
                continue;
            switch (c.before) {
            case Before::NOTHING:
                break;
            case Before::CHANGED:
                scenario.push_back(shell("clearsysid " + c.disk + " >/dev/null; setposition " + c.disk +
                                         " 3 >/dev/null"));
                break;
            case Before::OLD_START:
                scenario.push_back(shell("dd if=" + STICK + "/hdc.head of=" + c.disk + " 2>/dev/null"));
                break;
            case Before::NO_SAVE:
                scenario.push_back(shell("rm " + STICK + "/hda.sector"));
                break;
            }
            // The case checks these steps, against its row of DOC_BLOCKS.
            if (c.before != Before::NOTHING && c.before != Before::NO_SAVE)
                scenario.push_back(checked_apart(c.name + "_before", "idinfo " + c.disk));
            scenario.push_back(shell("cd " + c.dir));
            for (size_t i = 0; i < block->size(); i++) {
                std::string file = "/tmp/" + c.name + "_" + std::to_string(i);
                scenario.push_back(
                    shell("cat >" + file + " <<'@@@'\n" + replaced((*block)[i], vm_paths) + "\n@@@"));
                scenario.push_back(checked_apart(c.name + "_" + std::to_string(i), "sh " + file));
            }
            if (c.then != Then::NOTHING)
                scenario.push_back(checked_apart(c.name + "_idinfo", "idinfo " + c.disk));
        }
        boot = ::boot(dir, {.machine = ide_machine(),
                            .disks = {"file=" + dir.file("hda.img") + ",format=raw,index=0",
                                      "file=" + dir.file("hdc.img") + ",format=raw,index=2",
                                      "file=" + dir.file("stick.img") + ",format=raw,index=3"},
                            .scenario = scenario});
    }

    // What idinfo shows of a disk after the case at `index`.
    std::string after(size_t index) const
    {
        const DocBlock &c = DOC_BLOCKS[index];
        return idinfo_report(c.disk, doc_disk_after(index, c.disk == "/dev/hda" ? hda : hdc));
    }
};

const DocRun &doc_run()
{
    static DocRun run;
    return run;
}

// Every block the documents mark is one of the cases, and in its place.
TEST(ApplianceDocumentsMarks, EachBlockIsACase)
{
    for (const std::string &doc : {README, QUICKREF}) {
        const DocBlocks &found = doc_blocks(doc);
        EXPECT_EQ(found.problems, std::vector<std::string>{});
        EXPECT_FALSE(found.blocks.empty()) << doc << " marks no commands for the appliance";
        for (const std::vector<std::string> &block : found.blocks) {
            bool listed = std::any_of(std::begin(DOC_BLOCKS), std::end(DOC_BLOCKS), [&](const DocBlock &c) {
                return c.doc == doc && doc_block(c) == &block;
            });
            EXPECT_TRUE(listed) << doc << ": no case runs the block of " << block[0];
        }
    }
}

class ApplianceDocuments : public testing::TestWithParam<size_t> {};

// Each command of the block ends with status 0; idinfo then shows the disk
// as the block leaves it; lines that say what they print print it.
TEST_P(ApplianceDocuments, RunAsPrinted)
{
    SKIP_WITHOUT_IDE_KERNEL();
    const DocBlock &c = DOC_BLOCKS[GetParam()];
    const DocRun &r = doc_run();
    SKIP_IF_UNAVAILABLE(r.why);
    ASSERT_EQ(r.boot.failure, "");
    const std::vector<std::string> *block = doc_block(c);
    ASSERT_NE(block, nullptr) << c.doc << " has no block for the appliance that begins " << c.first;
    expect_steps(r.boot, RELEASE_ON_THE_STICK);
    std::string idinfo = "idinfo " + c.disk;
    if (c.before == Before::CHANGED) {
        std::string start = c.disk == "/dev/hda" ? r.hda : r.hdc;
        expect_step(r.boot, {c.name + "_before", idinfo, idinfo_report(c.disk, programmed(start, 3)), "", 0});
    } else if (c.before == Before::OLD_START) {
        expect_step(r.boot, {c.name + "_before", idinfo, idinfo_report(c.disk, r.hdc), "", 0});
    }
    std::string out;
    for (size_t i = 0; i < block->size(); i++) {
        auto it = r.boot.steps.find(c.name + "_" + std::to_string(i));
        ASSERT_NE(it, r.boot.steps.end()) << "not run: " << (*block)[i];
        EXPECT_EQ(it->second.status, 0)
            << (*block)[i] << "\n" << it->second.out << it->second.err;
        out += it->second.out;
    }
    if (!c.out.empty()) {
        EXPECT_EQ(out, c.out);
    }
    if (c.then != Then::NOTHING)
        expect_step(r.boot, {c.name + "_idinfo", idinfo, r.after(GetParam()), "", 0});
}

INSTANTIATE_TEST_SUITE_P(Blocks, ApplianceDocuments,
                         testing::Range<size_t>(0, std::size(DOC_BLOCKS)),
                         [](const auto &info) { return DOC_BLOCKS[info.param].name; });

// The disks hold what the last block left on them, to the last byte.
TEST(ApplianceDocumentsDisks, AsTheBlocksLeftThem)
{
    SKIP_WITHOUT_IDE_KERNEL();
    const DocRun &r = doc_run();
    SKIP_IF_UNAVAILABLE(r.why);
    ASSERT_EQ(r.boot.failure, "");
    EXPECT_EQ(read_file(r.dir.file("hda.img")), r.hda);
    size_t last = std::size(DOC_BLOCKS) - 1;
    ASSERT_EQ(DOC_BLOCKS[last].disk, "/dev/hdc");
    EXPECT_EQ(read_file(r.dir.file("hdc.img")), doc_disk_after(last, r.hdc));
}

} // namespace
