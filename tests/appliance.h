// What the suites on the appliance build share: the boot of the virtual
// appliance (a 32-bit PC with IDE disks, SeaBIOS and the stand-in storage
// driver) with a scenario, the transcript read back, and the disks they
// make. Each suite boots once with one scenario; its cases read the
// transcript and the disks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

#ifndef APPLIANCE_DIR
#error "APPLIANCE_DIR must name the appliance build"
#endif
#ifndef RUN_VM
#error "RUN_VM must name the script that boots the virtual appliance"
#endif
#ifndef BIOS_TEXT
#error "BIOS_TEXT must hold the version text of the appliance's firmware"
#endif

// One line of a scenario, and what it must give. With a name, a step: the
// guest runs `step NAME COMMAND` (appliance/vm/guest/steps.sh), which
// reports its output, error output and status in the transcript; without,
// a line of the guest's shell run as it is. A step is a case of its suite's
// table unless `apart`: then the case that says so checks it, against what
// is known only afterwards (the disks) or more loosely.
struct Step {
    std::string name;
    std::string command;
    std::string out = "", err = "";
    int status = 0;
    bool apart = false;
};

void PrintTo(const Step &s, std::ostream *os);

// A line of the guest's shell in a scenario: no step of its own.
Step shell(const std::string &line);

// A step that the case saying so checks, not its suite's table.
Step checked_apart(const std::string &name, const std::string &command);

// The steps of a scenario that its suite's table checks (named, not apart).
std::vector<Step> checked(const std::vector<Step> &scenario);

// The scenario's step of that name (a failure if there is none).
const Step &step_of(const std::vector<Step> &scenario, const std::string &name);

// The virtual appliance a suite boots: the built appliance's folder
// (vm/run.sh's VM) and run.sh's settings, NAME=VALUE (VM_BIOS another
// firmware image, ...). The default is today's: the kernel of
// appliance/kernel, its disks through libata, the appliance's firmware.
struct Machine {
    std::string vm = std::string(APPLIANCE_DIR) + "/vm";
    std::vector<std::string> settings = {};
};

// The machine with the appliance's own disk driver: the kernel of
// appliance/kernel-ide (Linux 5.10's legacy IDE driver), its disks the
// kernel's own hda (index 0), hdb, hdc (2), hdd, hde (4) and hdg (6).
Machine ide_machine();

// Why the IDE kernel cannot be booted, in the line its build left
// (vm/vmlinuz-ide.missing: Debian 11's source not to be had, or a compiler
// that cannot build Linux 5.10); "" where it can.
std::string ide_kernel_missing();

// A case that boots the IDE kernel is skipped where there is none, in CI
// too: the appliance build said why, and the other kernel's cases run.
#define SKIP_WITHOUT_IDE_KERNEL()                                                                  \
    do {                                                                                           \
        std::string why_ = ide_kernel_missing();                                                   \
        if (!why_.empty())                                                                         \
            GTEST_SKIP() << why_;                                                                  \
    } while (0)

// One boot: the machine, its IDE disks (qemu -drive options, in order hda
// hdb hdc hdd) and the scenario, line by line.
struct Run {
    Machine machine = {};
    std::vector<std::string> disks = {};
    std::vector<Step> scenario;
};

// What a boot gave.
struct Boot {
    std::string failure; // why there is no transcript
    std::map<std::string, Result> steps;
    // Each "@@ NAME" line of the transcript: the seconds from the start to
    // when this machine first saw it there, as a wall clock measures them.
    std::map<std::string, double> marks;
};

// Boots the machine once with the run's disks and scenario, prints the
// transcript and reads back each step's "== NAME status=N out=HEX
// err=HEX" line, and when each "@@" line came.
Boot boot(const TempDir &dir, const Run &run);

// The step's lines and status as the boot reported them.
void expect_step(const Boot &b, const Step &s);

// expect_step for every step of the scenario that is not apart.
void expect_steps(const Boot &b, const std::vector<Step> &scenario);

// `bytes` after both tools ran: the system id cleared, `position` programmed.
std::string programmed(std::string bytes, char position);

// A disk of SMALL_DISK bytes (disk_pattern) with a DOS partition table
// whose first partition, from sector PARTITION_START, begins with an ext2
// superblock: its magic number lies where the partition's system id would.
constexpr size_t SMALL_DISK = 4 << 20;
constexpr uint32_t PARTITION_START = 2048; // sectors
std::string partitioned_disk();
