// Each program's calls on its device, read from a real system call trace:
// which, in what order, how often, and with what the device answered.
#include <gtest/gtest.h>

#include "harness.h"
#include "trace.h"

namespace {

const std::string REQUEST = "ioctl(0x4805, 0)";
const std::string NOT_SUPPORTED =
    "[PROG] Either PROG or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n";
const std::string DRIVER_ERROR = "[DUVUDEDO] DREMUDEV see RAID error! err=";

// A disk tool's calls on a disk it serves: a look at the first 4 KiB under
// the lock (asked for without waiting first, so that a wait can be said),
// then the sector's cycle.
const std::vector<std::string> CYCLE = {
    "open(O_RDWR) = 3",          "flock(LOCK_EX|LOCK_NB) = 0", "pread64(4096, 0) = 4096",
    "pread64(512, 1024) = 512", "pwrite64(512, 1024) = 512", "fsync() = 0", "close() = 0"};

// idinfo's calls on a disk it reads, and idsave's.
const std::vector<std::string> READ_ONLY_LOOK = {
    "open(O_RDONLY|O_NONBLOCK) = 3", "fcntl(F_SETFL, O_RDONLY) = 0", "flock(LOCK_SH|LOCK_NB) = 0",
    "pread64(4096, 0) = 4096", "pread64(512, 1024) = 512", "close() = 0"};

struct CallsCase {
    std::string name;
    std::vector<std::string> argv; // DISK: a 4096-byte image
    std::string device;            // DISK, or the fixed path of a stand-in
    std::string inject;            // strace's answer to a call
    std::string out, err;          // PROG and DISK stand for the paths
    int status;
    std::vector<std::string> calls;
    bool err_start_only = false; // errno after a positive answer is whatever it was
    size_t field = 0;            // the field the run programs, at this device offset
    std::string field_after = "";
};

void PrintTo(const CallsCase &c, std::ostream *os) { *os << c.name; }

const CallsCase CASES[] = {
    {"clearsysid", {"clearsysid", "DISK"}, "DISK", "", "SYSTEM ID CLEARED!\n", "", 0, CYCLE, false,
     SYSTEM_ID, std::string(16, '\0')},
    {"setposition", {"setposition", "DISK", "2"}, "DISK", "",
     "dev=DISK\nposition=2\nThe programmed POSITION=2\n", "", 0, CYCLE, false, POSITION,
     std::string("\x02\0\0\0", 4)},
    // Read-only, and the shared lock; opened with O_NONBLOCK, so that a
    // FIFO cannot hold it, which is cleared at once.
    {"idinfo", {"idinfo", "DISK"}, "DISK", "", idinfo_report("DISK", disk_pattern(4096)), "", 0,
     READ_ONLY_LOOK},
    // The disk as idinfo reads it; the save goes to another file (SAVED, a
    // new one for each run; -f: wherever the temporary folder lies).
    {"idsave", {"idsave", "-f", "DISK", "SAVED"}, "DISK", "",
     idinfo_report("DISK", disk_pattern(4096)), "", 0, READ_ONLY_LOOK},
    // One seek and one read of 32 bytes, never closed.
    {"readbios", {"readbios"}, "/dev/mem", "", "\n", "", 0,
     {"open(O_RDONLY|O_NONBLOCK) = 3", "fcntl(F_SETFL, O_RDONLY) = 0",
      "lseek(1048512, SEEK_SET) = 1048512", "read(32) = 32"}},
    // One open read-write, one request 0x4805 with 0, one close; the
    // driver's answer never changes the status.
    {"skipresync_success", {"skipresync", "md0"}, "/dev/dremu", "ioctl:retval=0", "",
     NOT_SUPPORTED, 234, {"open(O_RDWR) = 3", REQUEST + " = 0", "close() = 0"}},
    {"skipresync_success_no_argument", {"skipresync"}, "/dev/dremu", "ioctl:retval=0", "", "",
     255, {"open(O_RDWR) = 3", REQUEST + " = 0", "close() = 0"}},
    {"skipresync_error", {"skipresync", "md0"}, "/dev/dremu", "ioctl:error=EIO", "",
     NOT_SUPPORTED + DRIVER_ERROR + "5\n", 234,
     {"open(O_RDWR) = 3", REQUEST + " = -1 EIO", "close() = 0"}},
    {"skipresync_kernel_refuses", {"skipresync"}, "/dev/dremu", "", "", DRIVER_ERROR + "25\n", 255,
     {"open(O_RDWR) = 3", REQUEST + " = -1 ENOTTY", "close() = 0"}},
    {"skipresync_positive_answer", {"skipresync", "md0"}, "/dev/dremu", "ioctl:retval=7", "",
     NOT_SUPPORTED + DRIVER_ERROR, 234, {"open(O_RDWR) = 3", REQUEST + " = 7", "close() = 0"},
     true},
};

class DeviceCalls : public testing::TestWithParam<CallsCase> {};

// Run twice: a second run, with the field already as it is to be, makes
// the same calls (a disk tool still writes the record).
TEST_P(DeviceCalls, ExactlyTheseOnce)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    const CallsCase &c = GetParam();
    TempDir dir;
    std::string disk = disk_image(dir), device = replaced(c.device, {{"DISK", disk}});
    std::string before = read_file(disk);
    Options opts;
    if (device.starts_with("/dev/")) {
        SKIP_IF_UNAVAILABLE(namespaces_unavailable());
        // An empty BIOS window; /dev/null stands in for the driver, whose
        // answer strace gives, or ENOTTY.
        std::string mem = dir.file("mem");
        write_file(mem, std::string(1 << 20, '\0'));
        opts.fixtures = {{device, device == "/dev/mem" ? mem : "/dev/null"}};
        opts.private_dev = true;
    }
    std::string out = replaced(c.out, {{"DISK", disk}});

    for (int pass = 0; pass < 2; pass++) {
        std::string saved = dir.file("saved" + std::to_string(pass));
        std::vector<std::string> argv = {program(c.argv[0])};
        for (size_t i = 1; i < c.argv.size(); i++)
            argv.push_back(replaced(c.argv[i], {{"DISK", disk}, {"SAVED", saved}}));
        std::string err = replaced(c.err, {{"PROG", argv[0]}});
        Trace t = trace_device_calls(argv, device, c.inject, opts);

        EXPECT_TRUE(t.started);
        EXPECT_EQ(t.result.out, out);
        if (c.err_start_only) {
            EXPECT_TRUE(t.result.err.starts_with(err)) << t.result.err;
        } else {
            EXPECT_EQ(t.result.err, err);
        }
        EXPECT_EQ(t.result.status, c.status);
        EXPECT_EQ(t.calls, c.calls);
    }
    EXPECT_EQ(read_file(disk), before.replace(c.field, c.field_after.size(), c.field_after));
}

INSTANTIATE_TEST_SUITE_P(Programs, DeviceCalls, testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

} // namespace
