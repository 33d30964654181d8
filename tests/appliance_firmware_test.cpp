// The firmware and the storage driver on the virtual appliance: readbios on
// /dev/mem over the appliance's SeaBIOS and over SeaBIOS as shipped,
// skipresync with no driver and with the stand-in /dev/dremu; and the
// guest's clock, by which the tools wait for a disk's lock.
#include <gtest/gtest.h>

#include <stdio.h>

#include "appliance.h"
#include "harness.h"

namespace {

const std::string REPORT =
    "[skipresync] Either skipresync or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n";
const std::string DRIVER_ERR = "[DUVUDEDO] DREMUDEV see RAID error! err=";

// The stand-in driver's counters after each run: opens, requests, the last
// request's argument, releases.
const std::vector<Step> DRIVER_SCENARIO = {
    // The appliance's firmware keeps its version text at 0xFFFC0, zero-ended
    // (ApplianceFirmwareAndDriverBios).
    {"bios", "readbios", BIOS_TEXT "\n", "", 0, true},
    {"bios_arguments", "readbios -v \"%s%n\"", BIOS_TEXT "\n", "", 0, true},
    {"no_driver", "skipresync md0", "", REPORT, 234},
    {"no_driver_no_argument", "skipresync", "", "", 255},
    shell("insmod /lib/dremu.ko"),
    shell("p=/sys/module/dremu/parameters"),
    shell("counters() { echo $(cat $p/opens $p/requests $p/last_arg $p/releases); }"),
    shell("echo 0 >$p/answer"),
    {"answer_0", "skipresync md0", "", REPORT, 234},
    {"counters_1", "counters", "1 1 0 1\n", "", 0},
    {"answer_0_no_argument", "skipresync", "", "", 255},
    {"counters_2", "counters", "2 2 0 2\n", "", 0},
    shell("echo -5 >$p/answer"),
    {"answer_eio", "skipresync md0", "", REPORT + DRIVER_ERR + "5\n", 234},
    {"counters_3", "counters", "3 3 0 3\n", "", 0},
    shell("echo -16 >$p/answer"),
    {"answer_ebusy_no_argument", "skipresync", "", DRIVER_ERR + "16\n", 255},
    {"counters_4", "counters", "4 4 0 4\n", "", 0},
    shell("echo 7 >$p/answer"),
    // Its errno is whatever it was (ApplianceFirmwareAndDriverAnswers).
    checked_apart("answer_positive", "skipresync md0"),
    {"counters_5", "counters", "5 5 0 5\n", "", 0},
};

const Boot &driver_run()
{
    static TempDir dir;
    static Boot boot = ::boot(dir, {.scenario = DRIVER_SCENARIO});
    return boot;
}

class ApplianceFirmwareAndDriver : public testing::TestWithParam<Step> {};

TEST_P(ApplianceFirmwareAndDriver, Step) { expect_step(driver_run(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Transcript, ApplianceFirmwareAndDriver,
                         testing::ValuesIn(checked(DRIVER_SCENARIO)),
                         [](const auto &info) { return info.param.name; });

// A positive answer is a failure too; errno then holds whatever it held.
TEST(ApplianceFirmwareAndDriverAnswers, PositiveAnswerIsReported)
{
    ASSERT_EQ(driver_run().failure, "");
    const Result &r = driver_run().steps.at("answer_positive");
    EXPECT_TRUE(r.err.starts_with(REPORT + DRIVER_ERR) && r.err.ends_with("\n")) << r.err;
    EXPECT_EQ(r.status, 234);
}

TEST(ApplianceFirmwareAndDriverBios, ReadbiosPrintsTheVersionText)
{
    for (const char *step : {"bios", "bios_arguments"})
        expect_step(driver_run(), step_of(DRIVER_SCENARIO, step));
}

// SeaBIOS as shipped has code there, with no zero byte among the 32: the
// line holds all 32 and nothing beyond. They are the image's 64th to 33rd
// bytes from its end (it ends at 1 MiB).
TEST(ApplianceStockFirmware, ReadbiosPrintsAll32Bytes)
{
    std::string firmware = std::string(APPLIANCE_DIR) + "/vm/seabios.bin";
    std::string bios = read_file(firmware);
    ASSERT_GE(bios.size(), 64u);
    std::string window = bios.substr(bios.size() - 64, 32);
    ASSERT_EQ(window.find('\0'), std::string::npos) << "the window holds a zero byte";
    const std::vector<Step> scenario = {{"bios", "readbios", window + "\n", "", 0}};
    TempDir dir;
    Boot b = boot(dir, {.machine = {.settings = {"VM_BIOS=" + firmware}}, .scenario = scenario});

    expect_steps(b, scenario);
}

// The clock: a second slept is a second, by the guest's clock and this
// machine's.
TEST(ApplianceClock, SleepTakesItsTime)
{
    TempDir dir;
    Boot b = boot(dir, {.scenario = {
                            shell("read before idle </proc/uptime"),
                            shell("echo '@@ asleep'"),
                            shell("sleep 1"),
                            shell("echo '@@ awake'"),
                            shell("read after idle </proc/uptime"),
                            checked_apart("uptime", "echo $before $after"),
                        }});

    ASSERT_EQ(b.failure, "");
    ASSERT_TRUE(b.steps.contains("uptime"));
    double before = 0, after = 0;
    ASSERT_EQ(sscanf(b.steps.at("uptime").out.c_str(), "%lf %lf", &before, &after), 2)
        << b.steps.at("uptime").out;
    EXPECT_NEAR(after - before, 1.0, 0.3) << "by the guest's uptime";
    ASSERT_TRUE(b.marks.contains("asleep") && b.marks.contains("awake"));
    EXPECT_NEAR(b.marks.at("awake") - b.marks.at("asleep"), 1.0, 0.3) << "by this machine's clock";
}

} // namespace
