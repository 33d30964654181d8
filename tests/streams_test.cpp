// The programs' standard streams: closed ones never become a device, output
// that could not be written is a failure, and a file that cannot be
// positioned gives no success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "closed_streams.h"
#include "harness.h"

namespace {

class ClosedStreams : public testing::TestWithParam<closed_streams::Case> {};

TEST_P(ClosedStreams, NoLineReachesTheDisk)
{
    closed_streams::check(GetParam(), {}, PROGRAM_DIR);
}

INSTANTIATE_TEST_SUITE_P(Tools, ClosedStreams, testing::ValuesIn(closed_streams::cases()),
                         closed_streams::name);

// A memory image whose version window holds "BIOS", for readbios.
std::string memory_image(const TempDir &dir)
{
    std::string mem(1 << 20, '\0');
    write_file(dir.file("mem"), mem.replace(BIOS_WINDOW, 4, "BIOS"));
    return dir.file("mem");
}

struct FullCase {
    std::string name;
    std::vector<std::string> args; // DISK stands for an image
    bool writes;                   // the tool programs the image all the same
};

void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class FullOutput : public testing::TestWithParam<FullCase> {};

// The work is done, but a script reading the lines gets none: a failure.
TEST_P(FullOutput, IsAFailure)
{
    const FullCase &c = GetParam();
    TempDir dir;
    std::string disk = disk_image(dir), before = read_file(disk);
    std::vector<std::string> argv = {program(c.name)};
    for (const std::string &a : c.args)
        argv.push_back(a == "DISK" ? disk : a);
    Options opts;
    opts.out_file = "/dev/full";
    if (c.name == "readbios") {
        SKIP_IF_UNAVAILABLE(namespaces_unavailable());
        opts.fixtures = {{"/dev/mem", memory_image(dir)}};
        opts.private_dev = true;
    }

    Result r = run(argv, opts);

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(disk) != before, c.writes);
}

INSTANTIATE_TEST_SUITE_P(Programs, FullOutput,
                         testing::Values(FullCase{"clearsysid", {"DISK"}, true},
                                         FullCase{"setposition", {"DISK", "2"}, true},
                                         FullCase{"idinfo", {"DISK"}, false},
                                         FullCase{"readbios", {}, false}),
                         [](const auto &info) { return info.param.name; });

// A FIFO or a pipe cannot be positioned at byte 1024: whatever it holds,
// the sector can be neither read nor written there.
TEST(Unpositionable, FifoOrPipeIsNoDisk)
{
    TempDir dir;
    std::string fifo = dir.file("fifo"), disk = disk_image(dir);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string read_failed = "ERR: can't read id info sector!\n";
    struct {
        std::vector<std::string> argv;
        std::string out, err;
    } runs[] = {
        {{program("clearsysid"), fifo}, read_failed, ""},
        {{program("setposition"), fifo, "2"}, "dev=" + fifo + "\n" + read_failed, ""},
        {{program("idinfo"), fifo}, "", "ERR: can't read id info sector of " + fifo + ": Illegal seek\n"},
        {{"sh", "-c", "cat \"$1\" | \"$0\" /dev/stdin", program("idinfo"), disk}, "",
         "ERR: can't read id info sector of /dev/stdin: Illegal seek\n"},
    };
    for (const auto &run_ : runs) {
        SCOPED_TRACE(run_.argv[0]);
        // Held open here, so that neither side waits for the other.
        int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        std::string disk = disk_pattern(4096);
        ASSERT_EQ(write(feed, disk.data(), disk.size()), (ssize_t)disk.size());

        Result r = run(run_.argv);
        close(feed);

        EXPECT_EQ(r.out, run_.out);
        EXPECT_EQ(r.err, run_.err);
        EXPECT_EQ(r.status, 255);
    }
}

struct UnfitCase {
    std::string name;
    std::vector<std::string> argv; // the program's name, then its arguments (DISK: an image)
    std::string device;            // the fixed path it opens, a file here; "": DISK
    int status;
    bool null_device;         // /dev/null is there to take a closed stream's place
    std::vector<int> closed;  // standard streams closed
    std::vector<int> o_path = {}; // standard streams that are O_PATH descriptors
};

void PrintTo(const UnfitCase &c, std::ostream *os) { *os << c.name; }

const UnfitCase UNFIT_STREAMS[] = {
    // readbios and skipresync write their failures to standard error:
    // closed, it must not become /dev/mem or the driver's node.
    {"readbios", {"readbios"}, "/dev/mem", 253, true, {2}},
    {"skipresync", {"skipresync", "md0"}, "/dev/dremu", 234, true, {2}},
    {"skipresync_no_argument", {"skipresync"}, "/dev/dremu", 255, true, {2}},
    // Without /dev/null to put in a closed stream's place, every program
    // ends before it opens anything.
    {"readbios_no_null", {"readbios"}, "/dev/mem", 255, false, {2}},
    {"skipresync_no_null", {"skipresync", "md0"}, "/dev/dremu", 255, false, {2}},
    {"clearsysid_no_null", {"clearsysid", "DISK"}, "", 255, false, {0}},
    {"setposition_no_null", {"setposition", "DISK", "2"}, "", 255, false, {0}},
    {"idinfo_no_null", {"idinfo", "DISK"}, "", 255, false, {0}},
    // An O_PATH descriptor can carry no line either: poll answers POLLNVAL
    // for it as for a closed one, and its number is not free for /dev/null.
    {"clearsysid_o_path_stdout", {"clearsysid", "DISK"}, "", 255, true, {}, {1}},
    {"setposition_o_path_stdin", {"setposition", "DISK", "2"}, "", 255, true, {}, {0}},
    {"readbios_o_path_stderr", {"readbios"}, "/dev/mem", 255, true, {}, {2}},
};

class UnfitStreams : public testing::TestWithParam<UnfitCase> {};

// A stream that cannot carry a line never becomes the device: the program
// ends with its status, the device as it was.
TEST_P(UnfitStreams, NothingReachesTheDevice)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const UnfitCase &c = GetParam();
    TempDir dir;
    Options opts;
    opts.private_dev = true;
    std::string device = c.device.empty() ? disk_image(dir) : dir.file("device");
    if (!c.device.empty()) {
        // readbios: a window cut short, so that it has a line to write; the
        // driver stand-in, a plain file, fails the request: the driver line.
        write_file(device, c.device == "/dev/mem" ? std::string(BIOS_WINDOW + 8, 'x') : "");
        opts.fixtures = {{c.device, device}};
    }
    if (c.null_device)
        opts.fixtures.push_back({"/dev/null", "/dev/null"});
    opts.closed = c.closed;
    opts.o_path = c.o_path;
    std::vector<std::string> argv = c.argv;
    argv[0] = program(argv[0]);
    std::replace(argv.begin(), argv.end(), std::string("DISK"), device);
    std::string before = read_file(device);

    Result r = run(argv, opts);

    EXPECT_EQ(r.out, "");
    if (c.device.empty()) { // a disk tool ends silently, even where stderr is open
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(device), before);
}

INSTANTIATE_TEST_SUITE_P(Programs, UnfitStreams, testing::ValuesIn(UNFIT_STREAMS),
                         [](const auto &info) { return info.param.name; });

} // namespace
