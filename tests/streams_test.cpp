// The programs' standard streams: closed ones never become a device, output
// that could not be written is a failure, and a file that cannot be
// positioned gives no success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A FIFO cannot be positioned at byte 1024: whatever it holds, the sector
// can be neither read nor written there.
TEST(Fifo, FedADiskIsNoDisk)
{
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string read_failed = "ERR: can't read id info sector!\n";
    struct {
        std::vector<std::string> argv;
        std::string out, err;
    } runs[] = {
        {{program("clearsysid"), fifo}, read_failed, ""},
        {{program("setposition"), fifo, "2"}, "dev=" + fifo + "\n" + read_failed, ""},
        {{program("idinfo"), fifo}, "", "ERR: can't read id info sector of " + fifo + "!\n"},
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

struct DeviceStreamCase {
    std::string name;
    std::vector<std::string> argv; // the program's name, then its arguments
    std::string device;            // the device it opens, a file here
    int status;                    // with the stream closed
    bool null_device;              // /dev/null is there to take its place
};

void PrintTo(const DeviceStreamCase &c, std::ostream *os) { *os << c.name; }

class StandardErrorClosed : public testing::TestWithParam<DeviceStreamCase> {};

// readbios and skipresync write their failures to standard error: closed,
// it must not become /dev/mem or the driver's node. Without a /dev/null to
// put in its place the program ends before it opens anything.
TEST_P(StandardErrorClosed, NothingReachesTheDevice)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const DeviceStreamCase &c = GetParam();
    TempDir dir;
    // readbios: a window cut short, so that it has a line to write; the
    // driver stand-in, a plain file, fails the request: the driver line.
    std::string device = dir.file("device");
    write_file(device, c.device == "/dev/mem" ? std::string(BIOS_WINDOW + 8, 'x') : "");
    Options opts;
    opts.private_dev = true;
    opts.fixtures = {{c.device, device}};
    if (c.null_device)
        opts.fixtures.push_back({"/dev/null", "/dev/null"});
    opts.closed = {2};
    std::vector<std::string> argv = c.argv;
    argv[0] = program(argv[0]);
    std::string before = read_file(device);

    Result r = run(argv, opts);

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(device), before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StandardErrorClosed,
    testing::Values(DeviceStreamCase{"readbios", {"readbios"}, "/dev/mem", 253, true},
                    DeviceStreamCase{"skipresync", {"skipresync", "md0"}, "/dev/dremu", 234, true},
                    DeviceStreamCase{"skipresync_no_argument", {"skipresync"}, "/dev/dremu", 255, true},
                    DeviceStreamCase{"readbios_no_null", {"readbios"}, "/dev/mem", 255, false},
                    DeviceStreamCase{"skipresync_no_null", {"skipresync", "md0"}, "/dev/dremu", 255,
                                     false}),
    [](const auto &info) { return info.param.name; });

// Without /dev/null, a disk tool with a stream closed ends at once: 255,
// nothing printed where the streams are, the disk untouched.
TEST(NoNullDevice, DiskToolsEndBeforeOpening)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    for (const char *tool : {"clearsysid", "setposition", "idinfo"}) {
        SCOPED_TRACE(tool);
        TempDir dir;
        std::string disk = disk_image(dir), before = read_file(disk);
        std::vector<std::string> argv = {program(tool), disk};
        if (tool == std::string("setposition"))
            argv.push_back("2");
        Options opts;
        opts.private_dev = true;
        opts.closed = {0};

        Result r = run(argv, opts);

        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(read_file(disk), before);
    }
}

} // namespace
