// Linux 2.4.0's system calls on the virtual appliance: each case runs as it
// is on hda, then under linux24 (a seccomp filter that answers ENOSYS above
// call 221) on hdb, a copy of hda; both without sysfs, which 2.4 did not
// have.
#include <gtest/gtest.h>

#include <stdio.h>

#include "appliance.h"
#include "harness.h"

namespace {

struct OldKernelCase {
    std::string name;
    std::string command; // DISK stands for the disk, DISK1 its partition
    int status;          // of the run as it is, so that no case passes empty
    std::string before = ""; // scenario lines before the pair
    bool driver = false;     // read the driver's counters after each run
};

void PrintTo(const OldKernelCase &c, std::ostream *os) { *os << c.name; }

const OldKernelCase OLD_KERNEL_CASES[] = {
    {"idinfo", "idinfo DISK DISK1 /dev/hde", 255, "umount /sys"},
    {"save", "idsave -f DISK /tmp/$(basename DISK).sector", 0},
    // RAM, told by fstatfs where there is no fstatfs64.
    {"save_in_memory", "idsave DISK /tmp/unsaved.sector", 255},
    {"clear", "clearsysid DISK", 0},
    {"restore", "idrestore /tmp/$(basename DISK).sector DISK", 0},
    {"restore_not_a_save", "idrestore DISK DISK", 255},
    {"position", "setposition DISK 2", 0},
    {"clear_partition", "clearsysid DISK1", 255},
    {"position_partition", "setposition DISK1 4", 255},
    {"position_range", "setposition DISK 5", 255},
    {"clear_usage", "clearsysid", 255},
    {"clear_no_disk", "clearsysid /dev/hde", 255},
    {"idinfo_after", "idinfo DISK", 0},
    {"bios", "readbios", 0},
    {"skip_no_driver", "skipresync md0", 234},
    {"skip_no_driver_no_argument", "skipresync", 255},
    {"skip_answer_0", "skipresync md0", 234,
     "mount -t sysfs sysfs /sys\ninsmod /lib/dremu.ko\np=/sys/module/dremu/parameters", true},
    {"skip_answer_eio", "skipresync", 255, "echo -5 >$p/answer", true},
};

// The filter itself: a call above 221 made under it is not answered, and it
// is in force for the program it starts (2: a filter; 0 without), so that
// the runs of the cases cannot pass with a filter that is off.
const std::vector<Step> FILTER_STEPS = {
    {"probe", "linux24 -probe", "getpid (20): answered\ngettid (224): ENOSYS\n", "", 0},
    {"seccomp_itself", "linux24 -status", "Seccomp:\t0\n", "", 0},
    {"seccomp", "linux24 linux24 -status", "Seccomp:\t2\n", "", 0},
};

struct OldKernelRun {
    TempDir dir;
    Boot boot;

    OldKernelRun()
    {
        auto on = [](std::string command, const std::string &disk) {
            return replaced(command, {{"DISK", disk}});
        };
        std::vector<Step> scenario = {
            shell("counters() { echo $(cat $p/opens $p/requests $p/last_arg $p/releases); }")};
        for (const OldKernelCase &c : OLD_KERNEL_CASES) {
            if (!c.before.empty())
                scenario.push_back(shell(c.before));
            for (const char *run : {"now", "old"}) {
                bool old = run == std::string("old");
                // Checked against the run as it is, by the case.
                scenario.push_back(checked_apart(std::string(run) + "_" + c.name,
                                                 (old ? "linux24 " : "") +
                                                     on(c.command, old ? "/dev/hdb" : "/dev/hda")));
                if (c.driver)
                    scenario.push_back(
                        checked_apart(std::string(run) + "_counters_" + c.name, "counters"));
            }
        }
        scenario.insert(scenario.end(), FILTER_STEPS.begin(), FILTER_STEPS.end());
        // At position 1, so that its save is one of an id info sector.
        std::string disk = partitioned_disk().replace(POSITION, 4, std::string("\x01\0\0\0", 4));
        for (const char *name : {"hda.img", "hdb.img"})
            write_file(dir.file(name), disk);
        boot = ::boot(dir, {.machine = ide_machine(),
                            .disks = {"file=" + dir.file("hda.img") + ",format=raw,index=0",
                                      "file=" + dir.file("hdb.img") + ",format=raw,index=1"},
                            .scenario = scenario});
    }
};

const OldKernelRun &old_kernel_run()
{
    static OldKernelRun run;
    return run;
}

class ApplianceOldKernel : public testing::TestWithParam<OldKernelCase> {};

// Lines and status as without the filter, hdb where hda was.
TEST_P(ApplianceOldKernel, SameAsOnACurrentKernel)
{
    SKIP_WITHOUT_IDE_KERNEL();
    const OldKernelCase &c = GetParam();
    const Boot &b = old_kernel_run().boot;
    ASSERT_EQ(b.failure, "");
    ASSERT_TRUE(b.steps.contains("now_" + c.name) && b.steps.contains("old_" + c.name));
    const Result &now = b.steps.at("now_" + c.name), &old = b.steps.at("old_" + c.name);
    std::map<std::string, std::string> hdb = {{"/dev/hda", "/dev/hdb"}};
    EXPECT_EQ(now.status, c.status) << now.out << now.err;
    EXPECT_EQ(old.out, replaced(now.out, hdb));
    EXPECT_EQ(old.err, replaced(now.err, hdb));
    EXPECT_EQ(old.status, now.status);
    // The driver saw one open, one request and one release each time.
    if (c.driver) {
        const Result &n = b.steps.at("now_counters_" + c.name), &o = b.steps.at("old_counters_" + c.name);
        int opens = 0, requests = 0, releases = 0;
        unsigned long arg = 1;
        ASSERT_EQ(sscanf(n.out.c_str(), "%d %d %lu %d", &opens, &requests, &arg, &releases), 4);
        EXPECT_EQ(opens, requests);
        EXPECT_EQ(opens, releases);
        EXPECT_EQ(o.out, std::to_string(opens + 1) + " " + std::to_string(requests + 1) + " 0 " +
                             std::to_string(releases + 1) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ApplianceOldKernel, testing::ValuesIn(OLD_KERNEL_CASES),
                         [](const auto &info) { return info.param.name; });

TEST(ApplianceOldKernelDisks, SameBytes)
{
    SKIP_WITHOUT_IDE_KERNEL();
    const OldKernelRun &r = old_kernel_run();
    ASSERT_EQ(r.boot.failure, "");
    std::string hda = read_file(r.dir.file("hda.img"));
    // The system id cleared and restored, the position programmed.
    std::string expected = partitioned_disk();
    expected.replace(POSITION, 4, std::string("\x02\0\0\0", 4));
    EXPECT_EQ(hda, expected) << "only the whole disk's fields changed";
    EXPECT_EQ(read_file(r.dir.file("hdb.img")), hda);
}

// The filter bites.
TEST(ApplianceOldKernelFilter, RefusesLaterCalls)
{
    SKIP_WITHOUT_IDE_KERNEL();
    expect_steps(old_kernel_run().boot, FILTER_STEPS);
}

} // namespace
