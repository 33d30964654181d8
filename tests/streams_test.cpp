// The programs' standard streams: closed ones never become a device, output
// that could not be written is a failure, and a file that cannot be
// positioned gives no success, nor does a FIFO without a writer hold them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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
    std::string program = "";      // the program, where it is not `name`
};

void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class FullOutput : public testing::TestWithParam<FullCase> {};

// The work is done, but a script reading the lines gets none: a failure.
TEST_P(FullOutput, IsAFailure)
{
    const FullCase &c = GetParam();
    TempDir dir;
    std::string disk = disk_image(dir), before = read_file(disk);
    std::vector<std::string> argv = {program(c.program.empty() ? c.name : c.program)};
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
                                         FullCase{"readbios", {}, false},
                                         // Not a success, as util-linux's tools
                                         // (include/closestream.h, close_stdout)
                                         FullCase{"idinfo_help", {"--help"}, false, "idinfo"},
                                         FullCase{"clearsysid_version", {"--version"}, false,
                                                  "clearsysid"}),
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

struct FifoCase {
    std::string name;
    std::vector<std::string> argv; // FIFO: the FIFO; DISK: an image; SAVE: a saved sector;
                                   // NEW: a file not there yet
    std::string device;            // the fixed path the FIFO is bound at, or ""
    std::string out, err;          // FIFO and PROG stand for the paths
    int status;
};

void PrintTo(const FifoCase &c, std::ostream *os) { *os << c.name; }

const std::string UNREADABLE = "ERR: can't read id info sector!\n";
const std::string FIFO_UNREADABLE = "ERR: can't read id info sector of FIFO: Illegal seek\n";

const FifoCase NO_WRITER[] = {
    {"clearsysid", {"clearsysid", "FIFO"}, "", UNREADABLE, "", 255},
    {"setposition", {"setposition", "FIFO", "2"}, "", "dev=FIFO\n" + UNREADABLE, "", 255},
    {"idinfo", {"idinfo", "FIFO"}, "", "", FIFO_UNREADABLE, 255},
    {"idsave", {"idsave", "FIFO", "NEW"}, "", "", FIFO_UNREADABLE, 255},
    // A FIFO where the save is to go is a file that exists, never opened.
    {"idsave_fifo_as_file", {"idsave", "DISK", "FIFO"}, "", "",
     "ERR: Can't create FIFO: File exists\n", 255},
    {"idrestore_fifo_as_file", {"idrestore", "FIFO", "DISK"}, "", "",
     "ERR: FIFO is not a saved id info sector: not a file of 512 bytes!\n", 255},
    {"idrestore", {"idrestore", "SAVE", "FIFO"}, "", "", FIFO_UNREADABLE, 255},
    {"readbios", {"readbios"}, "/dev/mem", "", "[Read Ostrel BIOS Error] Can't seek to 0xfffc0 !\n",
     254},
    {"skipresync", {"skipresync"}, "/dev/dremu", "", "[DUVUDEDO] DREMUDEV see RAID error! err=25\n",
     255},
};

class FifoWithoutWriter : public testing::TestWithParam<FifoCase> {};

// A FIFO that no other process holds, named where a program takes a disk,
// a saved file, /dev/mem or the driver's node: opened as it is, it would
// hold the program for good. Each answers within a second, with its line
// for what cannot be read there.
TEST_P(FifoWithoutWriter, AnswersAtOnce)
{
    const FifoCase &c = GetParam();
    TempDir dir;
    std::string fifo = dir.file("fifo"), disk = disk_image(dir), save = dir.file("save");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(save, disk_pattern(1536).substr(1024));
    Options opts;
    if (!c.device.empty()) {
        SKIP_IF_UNAVAILABLE(namespaces_unavailable());
        opts.fixtures = {{c.device, fifo}};
        opts.private_dev = true;
    }
    std::string path = c.device.empty() ? fifo : c.device;
    std::vector<std::string> argv = {program(c.argv[0])};
    for (size_t i = 1; i < c.argv.size(); i++)
        argv.push_back(replaced(c.argv[i], {{"FIFO", fifo}, {"DISK", disk},
                                            {"NEW", dir.file("new")}, {"SAVE", save}}));

    Started s = start(argv, opts);
    bool answered = false;
    for (int i = 0; i < 100 && !answered; i++) {
        usleep(10000);
        answered = !still_running(s);
    }
    if (!answered)
        kill(s.pid, SIGKILL);
    Result r = finish(s);

    EXPECT_TRUE(answered) << "still waiting after a second";
    EXPECT_EQ(r.out, replaced(c.out, {{"FIFO", path}}));
    EXPECT_EQ(r.err, replaced(c.err, {{"FIFO", path}}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
}

INSTANTIATE_TEST_SUITE_P(Programs, FifoWithoutWriter, testing::ValuesIn(NO_WRITER),
                         [](const auto &info) { return info.param.name; });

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
    // --help with standard output closed: the text goes to /dev/null, a
    // success, as util-linux's tools count a closed stream (EBADF).
    {"idinfo_help_closed_stdout", {"idinfo", "--help"}, "", 0, true, {1}},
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
