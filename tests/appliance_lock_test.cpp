// The disk lock on the virtual appliance: two tools at once on one disk.
#include <gtest/gtest.h>

#include "appliance.h"
#include "harness.h"

namespace {

// QEMU's throttle lets the disk serve one request a second; a read far into
// it has just used that second, and its first blocks are out of the cache.
// clearsysid takes the lock, then waits a second for each of its read and
// its write: setposition, started once the lock is listed, waits for it
// for about two seconds, and says so. Without the lock both would read the
// sector before either writes it, and the later write would lose the
// earlier update.
const std::vector<Step> LOCK_SCENARIO = {
    shell("blockdev --flushbufs /dev/hda"),
    shell("dd if=/dev/hda of=/dev/null bs=512 skip=2047 count=1 2>/dev/null"),
    shell("clearsysid /dev/hda >/tmp/clear 2>/tmp/clear.err &"),
    shell("while ! grep -q FLOCK /proc/locks && kill -0 $! 2>/dev/null; do :; done"),
    {"position", "setposition /dev/hda 3", "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n",
     "waiting for /dev/hda: another run holds it\n", 0},
    shell("wait $!"),
    shell("echo $? >>/tmp/clear"),
    {"clear", "cat /tmp/clear /tmp/clear.err", "SYSTEM ID CLEARED!\n0\n", "", 0},
};

TEST(ApplianceDiskLock, TwoToolsAtOnceKeepBothUpdates)
{
    SKIP_WITHOUT_IDE_KERNEL();
    TempDir dir;
    std::string disk = dir.file("hda.img");
    write_file(disk, disk_pattern(1 << 20));
    Boot b = boot(dir, {.machine = ide_machine(),
                        .disks = {"file=" + disk + ",format=raw,index=0,throttling.iops-total=1"},
                        .scenario = LOCK_SCENARIO});

    expect_steps(b, LOCK_SCENARIO);
    EXPECT_EQ(read_file(disk), programmed(disk_pattern(1 << 20), 3));
}

} // namespace
