// The disk tools started with standard streams closed, as a daemon, cron or
// an init script may start them: the disk they open must not take a closed
// stream's number and receive their lines. Shared by the host build's suite
// and the appliance build's (run under QEMU's user mode).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"

namespace closed_streams {

enum Path {
    DONE,       // the sector read (and written)
    SHORT,      // an image too short to hold the sector
    BAD_NUMBER, // setposition's number out of range: the disk stays open to the end
};

struct Case {
    std::string tool;
    std::vector<int> closed;
    Path path;
};

inline void PrintTo(const Case &c, std::ostream *os)
{
    static const char *const paths[] = {"", "_short", "_bad_number"};
    *os << c.tool << paths[c.path];
    for (int fd : c.closed)
        *os << "_" << fd;
}

inline std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const char *tool : {"clearsysid", "setposition", "idinfo"})
        for (const std::vector<int> &closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}})
            for (Path path : {DONE, SHORT, BAD_NUMBER})
                if (path != BAD_NUMBER || tool == std::string("setposition"))
                    all.push_back({tool, closed, path});
    return all;
}

inline std::string name(const testing::TestParamInfo<Case> &info)
{
    std::ostringstream s;
    PrintTo(info.param, &s);
    return s.str();
}

// Runs the case's tool (`launcher` and then the program in `dir`) on an
// image; its lines go where the streams still are, its status is that of
// the work, and the image changes in the tool's field alone, or not at all.
inline void check(const Case &c, const std::vector<std::string> &launcher, const std::string &dir)
{
    TempDir tmp;
    std::string disk = tmp.file("disk.img"), prog = dir + "/" + c.tool;
    bool done = c.path == DONE;
    std::string before = disk_pattern(c.path == SHORT ? 1000 : 4096), after = before;
    write_file(disk, before);
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {prog, disk});
    std::string out, err;
    const std::string read_failed = "ERR: can't read id info sector!\n";
    if (c.tool == "clearsysid") {
        out = done ? "SYSTEM ID CLEARED!\n" : read_failed;
        if (done)
            after.replace(SYSTEM_ID, 16, std::string(16, '\0'));
    } else if (c.tool == "setposition") {
        argv.push_back(c.path == BAD_NUMBER ? "9" : "2");
        out = "dev=" + disk + "\n" +
              (done                ? "position=2\nThe programmed POSITION=2\n"
               : c.path == SHORT ? read_failed
                                 : "ERR: Please input pos_no between 1~4\n");
        if (done)
            after.replace(POSITION, 4, std::string("\x02\0\0\0", 4));
    } else if (done) {
        out = idinfo_report(disk, before);
    } else {
        err = "ERR: can't read id info sector of " + disk + ": it ends before byte 1536\n";
    }
    Options opts;
    opts.closed = c.closed;
    auto closed = [&](int fd) { return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end(); };

    Result r = run(argv, opts);

    EXPECT_EQ(r.out, closed(1) ? "" : out);
    EXPECT_EQ(r.err, closed(2) ? "" : err);
    EXPECT_EQ(r.status, done ? 0 : 255);
    EXPECT_EQ(read_file(disk), after) << "a line was written into the disk";
}

} // namespace closed_streams
