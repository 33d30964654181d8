// The disk tools on the virtual appliance's IDE block devices: a disk with a
// partition (refused, with sysfs and without), a sparse disk over 4 GiB,
// disks whose id info sector QEMU's blkdebug fails to read or to write; and
// afterwards, the images: only the whole disks' fields changed.
// On the libata kernel: the legacy IDE driver, given QEMU's injected write
// error, retries the write back without end (tens of thousands of
// "dma_intr: status=0x41" lines, no status within two minutes), so that
// the write fault cannot be shown there; the partition refusal on the IDE
// driver is ApplianceDiskPartitions'.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "appliance.h"
#include "harness.h"

namespace {

const std::string CLEARED = "SYSTEM ID CLEARED!\n";
const std::string USAGE_CLEAR = "Usage: clearsysid /dev/hd[a][c][e][g]\n";
const std::string USAGE_POSITION = "Usage: setposition devname pos_no\n";

// hda a disk with a partition table whose first partition starts with an
// ext2 superblock, hdb failing every read of the id info sector, hdc a
// sparse disk over 4 GiB, hdd failing every write of the sector. The idinfo
// steps are checked against the images (ApplianceDisksAfterwards).
const std::vector<Step> DISK_SCENARIO = {
    checked_apart("idinfo_before", "idinfo /dev/hda /dev/hdb /dev/hdc /dev/hdd"),
    {"clear_partition", "clearsysid /dev/hda1",
     "Error: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_CLEAR, "", 255},
    {"position_partition", "setposition /dev/hda1 2",
     "dev=/dev/hda1\nERR: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_POSITION, "", 255},
    {"clear_hda", "clearsysid /dev/hda", CLEARED, "", 0},
    {"position_hda", "setposition /dev/hda 3",
     "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n", "", 0},
    // As on a kernel before 2.6.27 or a shell that never mounted sysfs: the
    // disk's driver tells.
    shell("umount /sys"),
    {"clear_partition_nosys", "clearsysid /dev/hda1",
     "Error: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_CLEAR, "", 255},
    {"position_partition_nosys", "setposition /dev/hda1 2",
     "dev=/dev/hda1\nERR: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_POSITION, "", 255},
    checked_apart("idinfo_nosys", "idinfo /dev/hda /dev/hda1"),
    {"again_hda", "setposition /dev/hda 3",
     "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n", "", 0},
    // Started with standard output closed, as a daemon may start them: their
    // lines must not land on the disk (the same values again, so hda ends as
    // above).
    {"clear_closed_out", "sh -c 'clearsysid /dev/hda >&-'", "", "", 0},
    {"position_closed_out", "sh -c 'setposition /dev/hda 3 >&-'", "", "", 0},
    shell("mount -t sysfs sysfs /sys"),
    {"range_hda", "setposition /dev/hda 0x2", "dev=/dev/hda\nERR: Please input pos_no between 1~4\n",
     "", 255},
    {"usage", "clearsysid", USAGE_CLEAR, "", 255},
    {"usage_position", "setposition /dev/hda", USAGE_POSITION, "", 255},
    {"no_disk", "clearsysid /dev/hde", "Error: Can't open /dev/hde!\n" + USAGE_CLEAR, "", 255},
    {"clear_big", "clearsysid /dev/hdc", CLEARED, "", 0},
    {"position_big", "setposition /dev/hdc 4",
     "dev=/dev/hdc\nposition=4\nThe programmed POSITION=4\n", "", 0},
    shell("hdc=$(readlink /dev/hdc)"),
    {"sectors_big", "cat /sys/block/${hdc#/dev/}/size", "10485760\n", "", 0},
    checked_apart("idinfo_after", "idinfo /dev/hda /dev/hdb /dev/hdc /dev/hdd"),
    {"read_fault", "clearsysid /dev/hdb", "ERR: can't read id info sector!\n", "", 255},
    // The write itself lands in the page cache; the disk's error shows at
    // the flush.
    {"write_fault", "clearsysid /dev/hdd", "ERR: Can't write id info sector!\n", "", 255},
    shell("sector /dev/hda"),
};

// One boot for the whole process, with the disks above.
struct DiskRun {
    static constexpr size_t DISK = SMALL_DISK, HEAD = 64 << 10;
    static constexpr uint64_t BIG = 5ULL << 30;
    TempDir dir;
    Boot boot;

    std::string image(const char *name) const { return dir.file(name); }

    // The first HEAD bytes of the sparse disk, all that was written.
    std::string big_head() const
    {
        std::ifstream in(image("hdc.img"), std::ios::binary);
        std::string head(HEAD, '\0');
        in.read(head.data(), (std::streamsize)HEAD);
        return head;
    }

    DiskRun()
    {
        write_file(image("hda.img"), partitioned_disk());
        for (const char *name : {"hdb.img", "hdd.img"})
            write_file(image(name), disk_pattern(DISK));
        write_file(image("hdc.img"), disk_pattern(HEAD));
        std::filesystem::resize_file(image("hdc.img"), BIG);
        // QEMU's blkdebug fails every read, or every write, that touches
        // sector 2: the id info sector.
        for (const char *op : {"read", "write"})
            write_file(dir.file(std::string(op) + ".cfg"),
                       std::string("[inject-error]\nevent = \"") + op +
                           "_aio\"\nerrno = \"5\"\nsector = \"2\"\n");
        boot = ::boot(dir, {.disks = {"file=" + image("hda.img") + ",format=raw,index=0",
                                      "file=blkdebug:" + dir.file("read.cfg") + ":" +
                                          image("hdb.img") + ",format=raw,index=1",
                                      "file=" + image("hdc.img") + ",format=raw,index=2",
                                      "file=blkdebug:" + dir.file("write.cfg") + ":" +
                                          image("hdd.img") + ",format=raw,index=3"},
                            .scenario = DISK_SCENARIO});
    }
};

const DiskRun &disk_run()
{
    static DiskRun run;
    return run;
}

class ApplianceDisks : public testing::TestWithParam<Step> {};

TEST_P(ApplianceDisks, Step) { expect_step(disk_run().boot, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Transcript, ApplianceDisks, testing::ValuesIn(checked(DISK_SCENARIO)),
                         [](const auto &info) { return info.param.name; });

TEST(ApplianceDisksAfterwards, OnlyTheFieldsChanged)
{
    const DiskRun &r = disk_run();
    ASSERT_EQ(r.boot.failure, "");
    // Both tools ran on the whole disk; the partition's superblock is as it was.
    EXPECT_EQ(read_file(r.image("hda.img")), programmed(partitioned_disk(), 3));
    EXPECT_EQ(read_file(r.image("hdb.img")), disk_pattern(DiskRun::DISK)) << "a failed read writes nothing";
    EXPECT_EQ(read_file(r.image("hdd.img")), disk_pattern(DiskRun::DISK)) << "the write never reached the disk";

    EXPECT_EQ(r.big_head(), programmed(disk_pattern(DiskRun::HEAD), 4));
    EXPECT_EQ(std::filesystem::file_size(r.image("hdc.img")), DiskRun::BIG);
}

// One idinfo call reads the four disks before and after the tools ran (and
// before hdd's write fault), one more hda and its partition without sysfs:
// its lines are the images' bytes; hdb's read fault and the partition are
// reported and the other disks are read all the same.
TEST(ApplianceDisksAfterwards, IdinfoShowsTheImages)
{
    const DiskRun &r = disk_run();
    ASSERT_EQ(r.boot.failure, "");
    std::string hda = read_file(r.image("hda.img")), hdd = read_file(r.image("hdd.img"));
    std::string hdb_fails = "ERR: can't read id info sector of /dev/hdb: I/O error\n"; // musl's text
    auto expect = [&](const char *name, const std::string &out, const std::string &err) {
        Step s = step_of(DISK_SCENARIO, name);
        s.out = out, s.err = err, s.status = 255;
        expect_step(r.boot, s);
    };

    expect("idinfo_before",
           idinfo_report("/dev/hda", partitioned_disk()) +
               idinfo_report("/dev/hdc", disk_pattern(DiskRun::HEAD)) +
               idinfo_report("/dev/hdd", disk_pattern(DiskRun::DISK)),
           hdb_fails);
    // Without sysfs, after the tools ran on hda.
    expect("idinfo_nosys", idinfo_report("/dev/hda", hda),
           "ERR: /dev/hda1 is a partition, not a whole disk!\n");
    expect("idinfo_after",
           idinfo_report("/dev/hda", hda) + idinfo_report("/dev/hdc", r.big_head()) +
               idinfo_report("/dev/hdd", hdd),
           hdb_fails);
}

} // namespace
