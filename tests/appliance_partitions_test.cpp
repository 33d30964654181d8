// The appliance's own disk driver (the IDE kernel): its disks are the
// kernel's own nodes, made by devtmpfs, with the appliance's numbers (hda
// 3:0, hdc 22:0, hde 33:0, hdg 34:0, each partition the minors after); a
// partition of the first channel's disk and of the fourth's (hda1 3:1,
// hdg1 34:1, the ISA channel at 0x168) is refused by every disk tool, with
// sysfs mounted and without, where the driver's HDIO_GETGEO tells.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "appliance.h"
#include "harness.h"

namespace {

const std::string USAGE_CLEAR = "Usage: clearsysid /dev/hd[a][c][e][g]\n";
const std::string USAGE_POSITION = "Usage: setposition devname pos_no\n";

// Each disk tool's refusal of `dev`, step names ending in `suffix`.
std::vector<Step> refusals(const std::string &dev, const std::string &suffix)
{
    std::string is_partition = "ERR: " + dev + " is a partition, not a whole disk!\n";
    std::string name = dev.substr(5) + suffix;
    return {
        {"clear_" + name, "clearsysid " + dev,
         "Error: " + dev + " is a partition, not a whole disk!\n" + USAGE_CLEAR, "", 255},
        {"position_" + name, "setposition " + dev + " 2", "dev=" + dev + "\n" + is_partition + USAGE_POSITION,
         "", 255},
        {"idinfo_" + name, "idinfo " + dev, "", is_partition, 255},
        {"save_" + name, "idsave -f " + dev + " /tmp/partition.sector", "", is_partition, 255},
        {"restore_" + name, "idrestore /tmp/hda.sector " + dev, "", is_partition, 255},
    };
}

std::vector<Step> partition_scenario()
{
    std::vector<Step> s = {
        checked_apart("nodes", "ls -l /dev/hda /dev/hda1 /dev/hdc /dev/hde /dev/hdg /dev/hdg1"),
        shell("idsave -f /dev/hda /tmp/hda.sector >/dev/null"),
    };
    for (const char *dev : {"/dev/hda1", "/dev/hdg1"})
        for (const Step &step : refusals(dev, ""))
            s.push_back(step);
    s.push_back(shell("umount /sys"));
    for (const char *dev : {"/dev/hda1", "/dev/hdg1"})
        for (const Step &step : refusals(dev, "_nosys"))
            s.push_back(step);
    s.push_back(shell("mount -t sysfs sysfs /sys"));
    return s;
}

struct PartitionRun {
    TempDir dir;
    std::vector<Step> scenario = partition_scenario();
    Boot boot;

    PartitionRun()
    {
        for (const char *name : {"hda.img", "hdg.img"})
            write_file(dir.file(name), partitioned_disk());
        for (const char *name : {"hdc.img", "hde.img"})
            write_file(dir.file(name), disk_pattern(SMALL_DISK));
        std::vector<std::string> disks;
        for (auto [name, index] : {std::pair{"hda", 0}, {"hdc", 2}, {"hde", 4}, {"hdg", 6}})
            disks.push_back("file=" + dir.file(std::string(name) + ".img") +
                            ",format=raw,index=" + std::to_string(index));
        boot = ::boot(dir, {.machine = ide_machine(), .disks = disks, .scenario = scenario});
    }
};

const PartitionRun &partition_run()
{
    static PartitionRun run;
    return run;
}

class ApplianceDiskPartitions : public testing::TestWithParam<Step> {};

TEST_P(ApplianceDiskPartitions, Refused)
{
    SKIP_WITHOUT_IDE_KERNEL();
    expect_step(partition_run().boot, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tools, ApplianceDiskPartitions, testing::ValuesIn(checked(partition_scenario())),
                         [](const auto &info) { return info.param.name; });

// The nodes are block devices of the appliance's numbers, not links to
// another driver's; every image as it was (each refusal wrote nothing).
TEST(ApplianceDiskPartitionsNodes, TheAppliancesNumbers)
{
    SKIP_WITHOUT_IDE_KERNEL();
    const PartitionRun &r = partition_run();
    ASSERT_EQ(r.boot.failure, "");
    ASSERT_TRUE(r.boot.steps.contains("nodes"));
    const Result &nodes = r.boot.steps.at("nodes");
    ASSERT_EQ(nodes.status, 0) << nodes.err;
    std::map<std::string, std::string> seen;
    static const std::regex line(R"(^(\S)\S*\s+\d+\s+(?:\S+\s+)*?(\d+),\s+(\d+)\s+(?:.*\s)?(/dev/hd\w+)$)");
    std::istringstream in(nodes.out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            seen[m[4]] = m[1].str() + " " + m[2].str() + ":" + m[3].str();
    }
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"/dev/hda", "b 3:0"},
                                                        {"/dev/hda1", "b 3:1"},
                                                        {"/dev/hdc", "b 22:0"},
                                                        {"/dev/hde", "b 33:0"},
                                                        {"/dev/hdg", "b 34:0"},
                                                        {"/dev/hdg1", "b 34:1"}}))
        << nodes.out;
    for (const char *name : {"hda.img", "hdg.img"})
        EXPECT_EQ(read_file(r.dir.file(name)), partitioned_disk()) << name;
    for (const char *name : {"hdc.img", "hde.img"})
        EXPECT_EQ(read_file(r.dir.file(name)), disk_pattern(SMALL_DISK)) << name;
}

} // namespace
