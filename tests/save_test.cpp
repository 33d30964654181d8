// idsave and idrestore: the id info sector saved to a new file and put back
// whole, and every way a save or a restore must fail without harm.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"
#include "trace.h"

namespace {

const size_t SECTOR_SIZE = 512;

std::string sector_of(const std::string &disk) { return disk.substr(SECTOR, SECTOR_SIZE); }

// What idsave writes for the disk `dev` whose bytes are `disk`: its sector,
// and where it is an image file, the line that names it by its inode.
std::string save_of(const std::string &dev, const std::string &disk)
{
    struct stat st{};
    std::string save = sector_of(disk);
    if (stat(dev.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        save += "disk=file " + std::to_string(major(st.st_dev)) + ":" +
                std::to_string(minor(st.st_dev)) + ":" + std::to_string(st.st_ino) + "\n";
    return save;
}

std::string reason(int error) { return strerror(error); }

// File systems that a restart empties, as statfs(2) names them.
constexpr unsigned long TMPFS_MAGIC = 0x01021994, RAMFS_MAGIC = 0x858458f6;

bool in_memory(const std::string &folder)
{
    struct statfs st{};
    return statfs(folder.c_str(), &st) == 0 &&
           ((unsigned long)st.f_type == TMPFS_MAGIC || (unsigned long)st.f_type == RAMFS_MAGIC);
}

// idsave's line for a save refused there.
std::string in_memory_line(const std::string &file, const std::string &system)
{
    return "ERR: " + file + " would not outlive a restart: its folder is in memory (" + system +
           "); -f saves it all the same!\n";
}

// A folder on a disk, as a stick is, for saves that outlive a restart: the
// suite's temporary folder where /tmp is on one (here, in CI), else one in
// the build tree (a workstation whose /tmp is a tmpfs, as Debian 13's is
// by default). `why` says why there is none.
struct SaveDir {
    TempDir tmp;
    std::string path, why;
    SaveDir() : path(tmp.path)
    {
        if (in_memory(path)) {
            std::string tmpl =
                std::filesystem::path(PROGRAM_DIR).parent_path().string() + "/saves.XXXXXX";
            path = mkdtemp(tmpl.data()) ? tmpl : "";
        }
        if (path.empty() || in_memory(path))
            why = "neither /tmp nor the build tree is on a disk here";
    }
    ~SaveDir()
    {
        std::error_code ec;
        if (!path.empty() && path != tmp.path)
            std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// A folder with a file system of its own mounted on it (tmpfs, ramfs), in
// a private mount namespace that a process holds while this lives: the
// programs reach it from here through that process's root, /proc/PID/root.
// It lies under a fresh /dev of that namespace, as the harness makes one:
// in a chroot "/" is no mount point to make private, but /dev is. `why`
// says why there is none.
struct Mounted {
    std::string path, why;
    Started holder{-1, -1, -1};
    explicit Mounted(const std::string &type)
    {
        holder = start({"unshare", "-m", "--propagation", "unchanged", "sh", "-c",
                        "{ mount --make-rprivate / 2>/dev/null || mount --make-rprivate /dev; } && "
                        "mount -t tmpfs tmpfs /dev && mkdir /dev/mnt && "
                        "mount -t \"$1\" \"$1\" /dev/mnt && : >/dev/mounted && exec sleep 300",
                        "sh", type});
        std::string dev = "/proc/" + std::to_string(holder.pid) + "/root/dev";
        path = dev + "/mnt";
        // Told by a file made beside it once it is mounted: before, the
        // folder already lies on the fresh /dev, itself a tmpfs.
        bool mounted = eventually(
            [&] { return !still_running(holder) || std::filesystem::exists(dev + "/mounted"); });
        if (!mounted || !still_running(holder)) {
            kill(holder.pid, SIGKILL); // where it still waits for the mount
            why = "no " + type + " can be mounted in a private namespace here: " +
                  finish(holder).err;
        }
    }
    ~Mounted()
    {
        if (holder.pid > 0 && still_running(holder)) {
            kill(holder.pid, SIGKILL);
            finish(holder);
        }
    }
};

// The names in a folder.
std::set<std::string> listing(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// What a save cut short may leave beside FILE ("saved"), its name saying so.
const std::regex UNFINISHED(R"(\.saved\.idsave-unfinished-[0-9]+)");

class RoundTrip : public testing::TestWithParam<bool> {};

// Saved, changed by both disk tools, restored: the disk is as it was, on an
// image and on a loop device over it.
TEST_P(RoundTrip, PutsBackEveryByte)
{
    TempDir dir;
    SaveDir saves;
    SKIP_IF_UNAVAILABLE(saves.why);
    // An appliance's disk: position 2, its system id the pattern's bytes.
    std::string image = disk_image(dir, 64 * 1024), dev = image;
    write_file(image, read_file(image).replace(POSITION, 4, std::string("\x02\0\0\0", 4)));
    std::string original = read_file(image), saved = saves.file("hda.sector");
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
    EXPECT_EQ(read_file(saved), save_of(dev, original));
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

struct Unidentified {
    std::string name;
    std::string line; // after the saved sector: "" where idsave writes it
};

void PrintTo(const Unidentified &c, std::ostream *os) { *os << c.name; }

const Unidentified UNIDENTIFIED[] = {
    // Saved from one such disk, restored onto another.
    {"saved_from_another_one", ""},
    // Saved on the appliance, where the drive tells its serial number.
    {"saved_naming_a_serial", "disk=serial WD-0000000000\n"},
};

class NoSerialNumber : public testing::TestWithParam<Unidentified> {};

// A block device that answers no drive identify request (a loop device; a
// disk behind most USB adapters on a workstation, README.Debian) names no
// disk: idsave writes no disk line, and idrestore cannot tell another disk
// from the one saved, so it restores onto it without -f.
TEST_P(NoSerialNumber, AnotherDiskTakesTheSave)
{
    const Unidentified &c = GetParam();
    TempDir dir;
    // Two disks of one appliance (one system id), at positions 2 and 3.
    std::string saved_image = disk_image(dir, 64 * 1024), image = dir.file("other.img");
    std::string pattern = read_file(saved_image);
    write_file(saved_image, std::string(pattern).replace(POSITION, 4, std::string("\x02\0\0\0", 4)));
    write_file(image, pattern.replace(POSITION, 4, std::string("\x03\0\0\0", 4)));
    std::string before = read_file(image), original = read_file(saved_image);
    std::string file = dir.file("saved");
    Loop source(saved_image), target(image);
    SKIP_IF_UNAVAILABLE(source.why);
    SKIP_IF_UNAVAILABLE(target.why);
    Result save;
    if (c.line.empty()) {
        save = run({program("idsave"), source.dev, file});
        EXPECT_EQ(save.status, 0) << save.err;
        EXPECT_EQ(read_file(file), save_of(source.dev, original)) << "a disk named";
    } else {
        write_file(file, original.substr(SECTOR, SECTOR_SIZE) + c.line);
    }

    Result r = run({program("idrestore"), file, target.dev});

    std::string after = std::string(before).replace(SECTOR, SECTOR_SIZE,
                                                    original.substr(SECTOR, SECTOR_SIZE));
    EXPECT_EQ(r.out, idrestore_report(target.dev, before, after));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(image), after);
}

INSTANTIATE_TEST_SUITE_P(Devices, NoSerialNumber, testing::ValuesIn(UNIDENTIFIED),
                         [](const auto &info) { return info.param.name; });

struct SaveFailure {
    std::string name;
    long disk_size;     // the disk image's size, or -1: no disk
    std::string mkfs;   // a structure made on the disk first, or ""
    std::string exists; // bytes already in the file, or "" for none
    std::string err;    // DISK and FILE stand for the paths
    std::string file = "saved"; // in the case's folder
};

void PrintTo(const SaveFailure &c, std::ostream *os) { *os << c.name; }

const SaveFailure SAVE_FAILURES[] = {
    {"missing_disk", -1, "", "", "ERR: Can't open DISK: " + reason(ENOENT) + "\n"},
    {"short_disk", 1535, "", "", "ERR: can't read id info sector of DISK: it ends before byte 1536\n"},
    {"refused_disk", 32 << 20, "mkfs.ext3 -q -b 1024", "",
     "ERR: DISK holds an ext3 file system, not an id info sector!\n"},
    // An earlier save is never replaced: it may be the one worth keeping.
    {"file_exists", 4096, "", "an earlier save", "ERR: Can't create FILE: " + reason(EEXIST) + "\n"},
    {"missing_folder", 4096, "", "", "ERR: Can't create FILE: " + reason(ENOENT) + "\n", "none/saved"},
};

class SaveFails : public testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFails, LeavesNoFile)
{
    const SaveFailure &c = GetParam();
    TempDir dir;
    std::string disk = dir.file("disk.img"), file = dir.file(c.file);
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
// private mount namespace (a tmpfs, which a chroot has a mount point for,
// and a restart empties: -f), made one page and filled.
TEST(SaveFails, FullFileSystemLeavesNoFile)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    TempDir dir;
    std::string disk = disk_image(dir); // 4096 bytes: one page

    Result r = run({"sh", "-c",
                    "mount -o remount,size=4k /dev && cat \"$2\" >/dev/fill; "
                    "\"$1\" -f \"$2\" /dev/saved; s=$?; ls -A /dev; exit $s",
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
    SaveDir saves;
    SKIP_IF_UNAVAILABLE(saves.why);
    std::string disk = disk_image(dir), file = saves.file("saved");

    Result r = run({program("idsave"), disk, file}, Options{.closed = {1}});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(file), save_of(disk, read_file(disk)));
}

class SaveUsage : public testing::TestWithParam<std::vector<std::string>> {};

// Only the usage line; nothing is read or made.
TEST_P(SaveUsage, PrintsUsageOnly)
{
    TempDir dir;
    std::string disk = disk_image(dir);
    std::vector<std::string> argv = {program("idsave")};
    for (const std::string &a : GetParam())
        argv.push_back(replaced(a, {{"DISK", disk}, {"FILE", dir.file("saved")}}));

    Result r = run(argv);

    EXPECT_EQ(r.out, "Usage: " + program("idsave") + " [-f] devname file\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(listing(dir.path), std::set<std::string>{"disk.img"});
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SaveUsage,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"DISK"},
                    std::vector<std::string>{"-f", "DISK"},
                    std::vector<std::string>{"DISK", "FILE", "-f"},
                    std::vector<std::string>{"-f", "DISK", "FILE", "more"},
                    std::vector<std::string>{"-f", "-f", "DISK", "FILE"}),
    [](const auto &info) {
        std::string name = "args";
        for (const std::string &a : info.param)
            name += a == "-f" ? "_f" : a == "DISK" ? "_disk" : a == "FILE" ? "_file" : "_" + a;
        return name;
    });

struct FolderCase {
    std::string name;
    std::string system; // "disk": a folder on this machine's disk; else one mounted
    bool force;
    bool exists;        // a file there before
    std::string err;    // "" for a save; FILE stands for its path
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

const FolderCase FOLDER_CASES[] = {
    {"disk", "disk", false, false, ""},
    // A RAM disk's file system (the appliance's /tmp, an initramfs's root,
    // devtmpfs: statfs names each tmpfs or ramfs) would not outlive a
    // restart: refused, nothing written, but where it is meant.
    {"tmpfs", "tmpfs", false, false, in_memory_line("FILE", "tmpfs")},
    {"tmpfs_forced", "tmpfs", true, false, ""},
    {"ramfs", "ramfs", false, false, in_memory_line("FILE", "ramfs")},
    {"ramfs_forced", "ramfs", true, false, ""},
    {"tmpfs_file_exists", "tmpfs", false, true, "ERR: Can't create FILE: " + reason(EEXIST) + "\n"},
};

class SaveFolders : public testing::TestWithParam<FolderCase> {};

// Where the save goes: saved whole, or refused with nothing left in the
// folder but what was there.
TEST_P(SaveFolders, SavedOrRefusedWithNothingLeft)
{
    const FolderCase &c = GetParam();
    TempDir dir;
    std::string disk = disk_image(dir);
    SaveDir saves;
    std::unique_ptr<Mounted> mounted;
    std::string folder = saves.path;
    if (c.system == "disk") {
        SKIP_IF_UNAVAILABLE(saves.why);
    } else {
        SKIP_IF_UNAVAILABLE(namespaces_unavailable());
        mounted = std::make_unique<Mounted>(c.system);
        SKIP_IF_UNAVAILABLE(mounted->why);
        folder = mounted->path;
    }
    std::string file = folder + "/saved";
    if (c.exists)
        write_file(file, "an earlier save");
    std::vector<std::string> argv = {program("idsave"), disk, file};
    if (c.force)
        argv.insert(argv.begin() + 1, "-f");

    Result r = run(argv);

    EXPECT_EQ(r.out, c.err.empty() ? idinfo_report(disk, read_file(disk)) : "");
    EXPECT_EQ(r.err, replaced(c.err, {{"FILE", file}}));
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 255);
    bool kept = c.err.empty() || c.exists;
    EXPECT_EQ(listing(folder), kept ? std::set<std::string>{"saved"} : std::set<std::string>{});
    if (kept) {
        EXPECT_EQ(read_file(file), c.exists ? "an earlier save" : save_of(disk, read_file(disk)));
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, SaveFolders, testing::ValuesIn(FOLDER_CASES),
                         [](const auto &info) { return info.param.name; });

// A save's calls on its folder, from a trace (paths as FILE, TEMP and
// FOLDER, buffers left out), from its look for FILE to its report.
std::vector<std::string> save_calls(const std::string &log, const std::string &file)
{
    std::string folder = file.substr(0, file.rfind('/'));
    static const std::regex buffer(R"(, "[^"]*"\.\.\.)"), record(R"(, \{.*\})"),
        temp(R"("[^"]*\.idsave-unfinished-[0-9]+")"), comment(R"(( \([A-Z][^()]*\))+$)"),
        gap(R"(\) += )");
    std::vector<std::string> calls;
    std::istringstream lines(read_file(log));
    bool saving = false;
    for (std::string l; std::getline(lines, l);) {
        saving = saving || l.starts_with("access(\"" + file + "\"");
        if (l.starts_with("write(1,"))
            break;
        if (!saving)
            continue;
        l = std::regex_replace(l, buffer, "");
        l = std::regex_replace(l, record, "");
        l = std::regex_replace(l, temp, "TEMP");
        l = std::regex_replace(l, comment, "");
        l = std::regex_replace(l, gap, ") = ");
        l = replaced(l, {{"\"" + file + "\"", "FILE"}, {"\"" + folder + "\"", "FOLDER"},
                         {"AT_FDCWD, ", ""}});
        if (l.starts_with("getpid()"))
            l = "getpid() = PID";
        calls.push_back(l);
    }
    return calls;
}

struct KillCase {
    std::string name;
    std::string fault; // strace's answer to a call in every run, or ""
    std::vector<std::string> calls; // the save's, on its folder
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

// Written under a name of its own, flushed, read back; only then FILE.
const std::vector<std::string> WRITTEN = {
    "access(FILE, F_OK) = -1 ENOENT", "getpid() = PID", "openat(FOLDER, O_RDONLY|O_DIRECTORY) = 3",
    "fstatfs(3) = 0", "openat(TEMP, O_RDWR|O_CREAT|O_EXCL, 0666) = 4", "write(4, SIZE) = SIZE",
    "fsync(4) = 0", "pread64(4, SIZE, 0) = SIZE", "close(4) = 0"};

std::vector<std::string> then(std::vector<std::string> calls, const std::vector<std::string> &more)
{
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

const KillCase KILL_CASES[] = {
    {"links", "",
     then(WRITTEN, {"link(TEMP, FILE) = 0", "unlink(TEMP) = 0", "fsync(3) = 0", "close(3) = 0"})},
    // A file system without hard links, as FAT (a stick's) answers link.
    {"no_hard_links", "link:error=EPERM",
     then(WRITTEN, {"link(TEMP, FILE) = -1 EPERM", "access(FILE, F_OK) = -1 ENOENT",
                    "rename(TEMP, FILE) = 0", "fsync(3) = 0", "close(3) = 0"})},
};

class KilledSave : public testing::TestWithParam<KillCase> {};

// The save killed on entering each of its calls in turn (strace's
// injection, which the call does not survive): FILE is then absent or
// whole, nothing else is left but a name that says what it is, and the
// next save to FILE succeeds where FILE is absent, and is refused where it
// is there.
TEST_P(KilledSave, LeavesNoFileOrAWholeOne)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    const KillCase &c = GetParam();
    TempDir dir;
    SaveDir saves;
    SKIP_IF_UNAVAILABLE(saves.why);
    std::string disk = disk_image(dir), report = idinfo_report(disk, read_file(disk));
    std::string file = saves.file("saved"), log = dir.file("trace");
    const std::string names =
        "access,getpid,openat,fstatfs,write,fsync,pread64,close,link,unlink,rename";
    // strace's fault, and the kill on entering call `name` the nth time.
    auto traced = [&](const std::string &name, int n) {
        std::vector<std::string> argv = {"strace", "-qq", "-s", "0", "-o", log, "-e",
                                         "trace=" + names, "-E", "ASAN_OPTIONS=detect_leaks=0"};
        if (!c.fault.empty() && !c.fault.starts_with(name + ":"))
            argv.insert(argv.end(), {"-e", "inject=" + c.fault});
        if (n > 0)
            argv.insert(argv.end(),
                        {"-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(n)});
        argv.insert(argv.end(), {"--", program("idsave"), disk, file});
        return argv;
    };

    // A whole run first: the calls, and how often each is made.
    Result whole = run(traced("", 0));
    ASSERT_EQ(whole.out, report);
    ASSERT_EQ(whole.status, 0);
    std::string saved = read_file(file);
    std::vector<std::string> calls;
    for (const std::string &call : c.calls)
        calls.push_back(replaced(call, {{"SIZE", std::to_string(saved.size())}}));
    EXPECT_EQ(save_calls(log, file), calls);
    EXPECT_EQ(saved, save_of(disk, read_file(disk)));
    std::map<std::string, int> made;
    std::istringstream lines(read_file(log));
    for (std::string l; std::getline(lines, l);)
        made[l.substr(0, l.find('('))]++;
    std::filesystem::remove(file);

    for (const auto &[name, count] : made) {
        for (int n = 1; n <= count; n++) {
            SCOPED_TRACE("killed at " + name + " #" + std::to_string(n));
            Result killed = run(traced(name, n));
            bool left = std::filesystem::exists(file);
            std::set<std::string> names_left = listing(saves.path);
            Result next = run(traced("", 0));

            EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            if (left) {
                EXPECT_EQ(read_file(file), saved) << "a part of a save";
                EXPECT_EQ(next.err, "ERR: Can't create " + file + ": " + reason(EEXIST) + "\n");
                EXPECT_EQ(next.status, 255);
            } else {
                EXPECT_EQ(next.out, report);
                EXPECT_EQ(next.status, 0);
            }
            EXPECT_EQ(read_file(file), saved);
            for (const std::string &left_name : names_left)
                EXPECT_TRUE(left_name == "saved" || std::regex_match(left_name, UNFINISHED))
                    << left_name;
            for (const std::string &n : listing(saves.path))
                std::filesystem::remove(saves.file(n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, KilledSave, testing::ValuesIn(KILL_CASES),
                         [](const auto &info) { return info.param.name; });

// A file made under FILE's name while the save is written is kept: the
// save is refused as over any file that exists (the save's link to FILE
// held back a second by strace meanwhile).
TEST(SaveRace, AFileMadeMeanwhileIsKept)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    TempDir dir;
    SaveDir saves;
    SKIP_IF_UNAVAILABLE(saves.why);
    std::string disk = disk_image(dir), file = saves.file("saved");

    Started s = start({"strace", "-qq", "-o", "/dev/null", "-e", "inject=link:delay_enter=1000000",
                       "-E", "ASAN_OPTIONS=detect_leaks=0", "--", program("idsave"), disk, file});
    bool written = eventually([&] {
        for (const std::string &n : listing(saves.path))
            if (std::regex_match(n, UNFINISHED) &&
                std::filesystem::file_size(saves.file(n)) == save_of(disk, read_file(disk)).size())
                return true;
        return false;
    });
    write_file(file, "made meanwhile");
    Result r = finish(s);

    EXPECT_TRUE(written) << "no save was written under a name of its own";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERR: Can't create " + file + ": " + reason(EEXIST) + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(file), "made meanwhile");
    EXPECT_EQ(listing(saves.path), std::set<std::string>{"saved"});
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
    {"line_naming_no_disk", A_SAVE + "disk=\n", "", "",
     "ERR: FILE is not a saved id info sector: not a file of 512 bytes!\n"},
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

// A sector as the disk tools leave one: `position`, and a system id of
// sixteen `id` bytes (0: none), the rest a pattern.
std::string id_sector(int32_t position, char id)
{
    std::string sector = disk_pattern(SECTOR_SIZE);
    for (int i = 0; i < 4; i++)
        sector[POSITION - SECTOR + i] = (char)(position >> (8 * i));
    return sector.replace(SYSTEM_ID - SECTOR, 16, std::string(16, id));
}

struct Fit {
    std::string name;
    std::string saved; // the saved sector
    std::string line;  // after it: "SAME" names the disk restored to, "" none
    std::string disk;  // the sector on the disk restored to
    std::string err;   // without -f; "": restored. FILE for the save's path
};

void PrintTo(const Fit &c, std::ostream *os) { *os << c.name; }

const std::string ANOTHER_DISK = "disk=serial WD-0000000000\n";
const std::string FORCE_HINT = "; -f restores it all the same!\n";

const Fit FITS[] = {
    // The undo of either disk tool on the disk the save came from.
    {"undo_of_setposition", id_sector(1, 'x'), "SAME", id_sector(3, 'x'), ""},
    {"undo_of_clearsysid", id_sector(1, 'x'), "SAME", id_sector(1, 0), ""},
    // A replacement disk takes any disk's save.
    {"blank_disk", id_sector(1, 'x'), ANOTHER_DISK, id_sector(0, 0), ""},
    // A save made by dd names no disk: nothing tells the disks apart.
    {"save_naming_no_disk", id_sector(1, 'x'), "", id_sector(3, 'x'), ""},
    {"another_disk", id_sector(1, 'x'), ANOTHER_DISK, id_sector(3, 'x'),
     "ERR: FILE was saved from another disk (serial WD-0000000000, not DISK)" + FORCE_HINT},
    {"another_appliance", id_sector(1, 'x'), "SAME", id_sector(1, 'y'),
     "ERR: FILE was saved on another appliance (system id 78787878787878787878787878787878, "
     "not 79797979797979797979797979797979)" + FORCE_HINT},
    // An MBR dumped in a save's place: no position, but a system id.
    {"no_id_info_sector", id_sector(0x2d8ec031, 'x'), "SAME", id_sector(1, 'x'),
     "ERR: FILE holds no id info sector (position 764330033, system id "
     "78787878787878787878787878787878)" + FORCE_HINT},
};

class RestoreFits : public testing::TestWithParam<std::tuple<Fit, bool>> {};

// What is more likely a slip of the hand than an undo is refused, with the
// line that says which, and nothing written; -f restores it all the same.
TEST_P(RestoreFits, RefusedUnlessForced)
{
    const auto &[c, force] = GetParam();
    TempDir dir;
    std::string image = dir.file("disk.img"), file = dir.file("saved");
    write_file(image, disk_pattern(64 * 1024).replace(SECTOR, SECTOR_SIZE, c.disk));
    std::string identity = save_of(image, read_file(image)).substr(SECTOR_SIZE);
    identity = identity.substr(5, identity.size() - 6); // "disk=...\n"
    write_file(file, c.saved + (c.line == "SAME" ? "disk=" + identity + "\n" : c.line));
    std::string before = read_file(image);
    std::vector<std::string> argv = {program("idrestore"), file, image};
    if (force)
        argv.insert(argv.begin() + 1, "-f");

    Result r = run(argv);

    bool refused = !force && !c.err.empty();
    std::string after = std::string(before).replace(SECTOR, SECTOR_SIZE, c.saved);
    EXPECT_EQ(r.out, refused ? "" : idrestore_report(image, before, after));
    EXPECT_EQ(r.err, refused ? replaced(c.err, {{"FILE", file}, {"DISK", identity}}) : "");
    EXPECT_EQ(r.status, refused ? 255 : 0);
    EXPECT_EQ(read_file(image), refused ? before : after);
}

INSTANTIATE_TEST_SUITE_P(Restores, RestoreFits,
                         testing::Combine(testing::ValuesIn(FITS), testing::Bool()),
                         [](const auto &info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) ? "_forced" : "");
                         });

} // namespace
