// The undo on the virtual appliance: the sector saved (to the appliance's
// RAM, as -f allows), changed by both disk tools, put back: every byte of
// the disk as before. The save is refused on another disk of the appliance
// (the drives' own serial numbers, as QEMU gives them), unless forced.
#include <gtest/gtest.h>

#include <stdio.h>

#include "appliance.h"
#include "harness.h"

namespace {

TEST(ApplianceUndo, SavedChangedRestored)
{
    SKIP_WITHOUT_IDE_KERNEL();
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
    Boot b = boot(dir, {.machine = ide_machine(),
                        .disks = {"file=" + disk + ",format=raw,index=0",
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

namespace {

// A disk moved between the drivers keeps its identity: saved on the IDE
// kernel, restored on the libata one without -f, saved there and restored
// on the IDE kernel again; a drive of another serial number refused on
// each. The serial numbers have blanks within, which the IDE driver
// squeezes (drivers/ide/ide-iops.c, ide_fixstring()) and libata gives as
// the drive has them. The save crosses from boot to boot in the transcript.
TEST(ApplianceUndoAcrossDrivers, SameDriveOnEitherDriver)
{
    SKIP_WITHOUT_IDE_KERNEL();
    TempDir dir;
    std::string disk = dir.file("disk.img"), other = dir.file("other.img");
    std::string original = programmed(disk_pattern(1 << 20), 2);
    write_file(disk, original);
    write_file(other, programmed(original, 4));
    // The same drive as hdc on both PCs, another as hdd (libata) or hde (IDE).
    const std::string SERIAL = "WD-WMA  4471", OTHER_SERIAL = "WD-WMA  9120";
    auto drives = [&](bool ide) {
        return std::vector<std::string>{
            "file=" + disk + ",format=raw,index=2,serial=" + SERIAL,
            "file=" + other + ",format=raw,index=" + (ide ? "4" : "3") + ",serial=" + OTHER_SERIAL};
    };
    // A scenario line that writes the save's bytes to /tmp/saved.
    auto put = [](const std::string &bytes) {
        std::string octal;
        for (unsigned char c : bytes) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            octal += buf;
        }
        return shell("printf '" + octal + "' >/tmp/saved");
    };
    const std::string refused = "ERR: /tmp/saved was saved from another disk (serial WD-WMA 4471, "
                                "not serial WD-WMA 9120); -f restores it all the same!\n";
    struct Leg {
        bool ide;
        std::string other; // the other drive's node
    };
    std::string saved; // the last save, as idsave wrote it
    for (const Leg &leg : {Leg{true, "/dev/hde"}, Leg{false, "/dev/hdd"}, Leg{true, "/dev/hde"}}) {
        SCOPED_TRACE(leg.ide ? "IDE kernel" : "libata kernel");
        std::string before = read_file(disk).substr(0, 1 << 20);
        std::vector<Step> scenario;
        if (!saved.empty()) {
            scenario.push_back(put(saved));
            scenario.push_back({"restore", "idrestore /tmp/saved /dev/hdc",
                                idrestore_report("/dev/hdc", before, original), "", 0});
            scenario.push_back({"other", "idrestore /tmp/saved " + leg.other, "", refused, 255});
            scenario.push_back(shell("rm /tmp/saved"));
        }
        scenario.push_back({"save", "idsave -f /dev/hdc /tmp/saved", idinfo_report("/dev/hdc", original),
                            "", 0});
        scenario.push_back(checked_apart("saved", "cat /tmp/saved"));
        scenario.push_back({"clear", "clearsysid /dev/hdc", "SYSTEM ID CLEARED!\n", "", 0});
        TempDir run_dir;
        Boot b = boot(run_dir, {.machine = leg.ide ? ide_machine() : Machine{},
                                .disks = drives(leg.ide), .scenario = scenario});
        expect_steps(b, scenario);
        ASSERT_TRUE(b.steps.contains("saved"));
        saved = b.steps.at("saved").out;
        EXPECT_EQ(saved.substr(512), "disk=serial WD-WMA 4471\n");
        EXPECT_EQ(saved.substr(0, 512), original.substr(SECTOR, 512));
    }
}

} // namespace
