// The undo on the virtual appliance: the sector saved (to the appliance's
// RAM, as -f allows), changed by both disk tools, put back: every byte of
// the disk as before. The save is refused on another disk of the appliance
// (the drives' own serial numbers, as QEMU gives them), unless forced.
#include <gtest/gtest.h>

#include "appliance.h"
#include "harness.h"

namespace {

TEST(ApplianceUndo, SavedChangedRestored)
{
    TempDir dir;
    std::string disk = dir.file("hda.img"), other = dir.file("hdc.img");
    std::string original = programmed(disk_pattern(1 << 20), 1), hdc = programmed(original, 3);
    write_file(disk, original);
    write_file(other, hdc);
    const std::vector<Step> scenario = {
        {"refused", "idsave /dev/hda /tmp/hda.sector", "",
         "ERR: /tmp/hda.sector would not outlive a restart: its folder is in memory (ramfs); -f "
         "saves it all the same!\n",
         255},
        {"save", "idsave -f /dev/hda /tmp/hda.sector", idinfo_report("/dev/hda", original), "", 0},
        {"clear", "clearsysid /dev/hda", "SYSTEM ID CLEARED!\n", "", 0},
        {"position", "setposition /dev/hda 3", "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n",
         "", 0},
        {"restore", "idrestore /tmp/hda.sector /dev/hda",
         idrestore_report("/dev/hda", programmed(original, 3), original), "", 0},
        {"mistyped", "idrestore /tmp/hda.sector /dev/hdx", "",
         "ERR: Can't open /dev/hdx: No such file or directory\n", 255},
        // Any failure: idrestore made no file of the mistyped device.
        checked_apart("none", "ls /dev/hdx"),
        {"other_disk", "idrestore /tmp/hda.sector /dev/hdc", "",
         "ERR: /tmp/hda.sector was saved from another disk (serial QM00001, not serial QM00003); "
         "-f restores it all the same!\n",
         255},
        {"forced", "idrestore -f /tmp/hda.sector /dev/hdc", idrestore_report("/dev/hdc", hdc, original),
         "", 0},
    };
    Boot b = boot(dir, {.disks = {"file=" + disk + ",format=raw,index=0",
                                  "file=" + other + ",format=raw,index=2"},
                        .scenario = scenario});

    expect_steps(b, scenario);
    ASSERT_TRUE(b.steps.count("none"));
    EXPECT_NE(b.steps.at("none").status, 0) << "idrestore made a file of a mistyped device";
    EXPECT_EQ(read_file(disk), original);
    EXPECT_EQ(read_file(other).substr(0, SECTOR), hdc.substr(0, SECTOR));
    EXPECT_EQ(read_file(other).substr(SECTOR, 512), original.substr(SECTOR, 512));
}

} // namespace
