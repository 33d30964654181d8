/*
 * Asks the catalogue's script for the list of disks, parses it into a table, and has the script
 * make and judge the images the tests work on. catalogue() fills the table at its first call, and
 * the lookups read it from there. made_image() builds an image under a file lock in a folder that
 * the cases of one ctest run share, so a later case finds it finished. A case then calls
 * disk_copy(), which puts a copy where judge() expects it.
 */
#include "catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "disk_tools.h"

namespace fs = std::filesystem;

static const std::string CATALOGUE = std::string(SOURCE_DIR) + "/tests/disks/catalogue.sh";

void PrintTo(const CatalogueDisk &d, std::ostream *os) { *os << d.name; }

const std::vector<CatalogueDisk> &catalogue()
{
    static const std::vector<CatalogueDisk> disks = [] {
        std::vector<CatalogueDisk> all;
        Result listed = run({CATALOGUE, "list"});
        if (listed.status != 0) {
            // Read before any test runs: a broken catalogue stops the run.
            fprintf(stderr, "%s list failed:\n%s", CATALOGUE.c_str(), listed.err.c_str());
            abort();
        }
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');)
                f.push_back(field);
            // getline yields no field after a final tab: a line ending in "1" and a tab splits
            // into five, and f[5] exists only through this resize. A short line gets empty fields.
            f.resize(6);
            CatalogueDisk d;
            d.name = f[0], d.size = f[1], d.verdict = f[2];
            std::istringstream flags(f[3]);
            // Flags add up: "loop,seed" sets both, and an empty field sets none.
            for (std::string flag; std::getline(flags, flag, ',');) {
                d.loop |= flag == "loop";
                d.fault |= flag == "fault";
                d.seed |= flag == "seed";
                d.image_only |= flag == "image";
            }
            d.judged = f[4] == "1";
            d.unverifiable = f[5];
            all.push_back(d);
        }
        return all;
    }();
    return disks;
}

std::vector<CatalogueDisk> loop_catalogue()
{
    std::vector<CatalogueDisk> disks;
    for (const CatalogueDisk &d : catalogue())
        if (!d.image_only)
            disks.push_back(d);
    return disks;
}

const CatalogueDisk &catalogue_disk(const std::string &name)
{
    for (const CatalogueDisk &d : catalogue())
        if (d.name == name)
            return d;
    ADD_FAILURE() << "no disk " << name << " in the catalogue";
    // ADD_FAILURE does not end the test, so a reference must still be returned, to an object that
    // outlives the call.
    static const CatalogueDisk none;
    return none;
}

std::string refusal(const CatalogueDisk &d)
{
    if (d.verdict == "served")
        return "";
    auto line = REFUSALS.find(d.verdict);
    if (line == REFUSALS.end()) {
        ADD_FAILURE() << d.name << ": no refusal line for " << d.verdict;
        // Not "", which would mean that the disk is served.
        return "?";
    }
    return line->second;
}

// A process told from any later one of the same pid: its pid and start time.
static std::string process_key(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces and ")", so counting starts after the last
    // one, at field 3. With nothing read, rfind gives npos, and npos + 1 wraps to 0, which substr
    // accepts.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; i++) // the 22nd field: its start time
        ;
    return stat.empty() ? "" : std::to_string(pid) + "-" + field;
}

// The folder of this run's images, in the build tree: ctest starts each case
// as a process of its own, and the cases it starts share them; a run
// straight from GoogleTest has its own. Those of runs now gone are removed.
static std::string run_folder()
{
    static const std::string folder = [] {
        pid_t parent = getppid();
        bool ctest = read_file("/proc/" + std::to_string(parent) + "/comm") == "ctest\n";
        std::string key = process_key(ctest ? parent : getpid());
        fs::path all = fs::read_symlink("/proc/self/exe").parent_path() / "disk-images";
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(all, ec)) {
            std::string name = e.path().filename();
            // atol stops at the dash: "812-4471" asks for process 812, and the folder stays only
            // if that process started at 4471. A reused pid has another start time.
            if (name != key && process_key((pid_t)atol(name.c_str())) != name)
                fs::remove_all(e.path(), ec);
        }
        fs::create_directories(all / key);
        return (all / key).string();
    }();
    return folder;
}

// Made in a temporary folder, where the harness finds the loop device over
// it should this run be killed.
Made made_image(const CatalogueDisk &d)
{
    std::string key = run_folder() + "/" + d.name;
    Made made{key + ".img", ""};
    int lock = open((key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(lock, 0) << key << ".lock";
    // Waits while another process makes the same disk. The check for the image must come after it,
    // or two could make it at once.
    flock(lock, LOCK_EX);
    if (!fs::exists(made.image)) {
        TempDir dir;
        std::string image = dir.file("disk.img");
        write_file(image, disk_pattern(64 << 10));
        Result sized = run({"truncate", "-s", d.size, image});
        EXPECT_EQ(sized.status, 0) << sized.err;
        // Declared after dir, so it is destroyed before the folder that holds its image.
        std::unique_ptr<Loop> loop;
        if (d.loop)
            loop = std::make_unique<Loop>(image);
        if (loop && !loop->why.empty()) {
            made.unavailable = loop->why;
        } else {
            Result r = run({CATALOGUE, "make", d.name, image, loop ? loop->dev : ""});
            loop.reset();
            EXPECT_EQ(r.status, 0) << d.name << "\n" << r.out << r.err;
            // Copied under another name and then renamed, so that made.image appears only once
            // complete. A failure leaves none, and the next case tries again.
            Result copied = run({"cp", "--sparse=always", image, key + ".part"});
            EXPECT_EQ(copied.status, 0) << copied.err;
            if (r.status == 0 && copied.status == 0)
                fs::rename(key + ".part", made.image);
        }
    }
    close(lock);
    return made;
}

std::string disk_copy(const TempDir &dir, const Made &made)
{
    std::string disk = dir.file("disk.img");
    EXPECT_TRUE(fs::exists(made.image)) << "no image was made";
    EXPECT_EQ(run({"cp", "--sparse=always", made.image, disk}).status, 0);
    return disk;
}

// The script gets the folder, not the image's path, so the image must keep the name disk_copy()
// gives it.
Result judge(const TempDir &dir, const CatalogueDisk &d)
{
    return run({CATALOGUE, "judge", d.name, dir.path});
}
