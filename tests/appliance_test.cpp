// The appliance build of the tools on the virtual appliance: a 32-bit PC
// with IDE disks, SeaBIOS and the stand-in storage driver. Each suite boots
// once with one scenario; its cases read the transcript and the disks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "closed_streams.h"
#include "disk_tools.h"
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

namespace {

namespace fs = std::filesystem;

// Why the appliance build cannot be tested as it is: missing, or built from
// other sources than those here now (the host build does not rebuild it).
std::string appliance_build_unusable()
{
    const std::string build = "cmake --preset appliance && cmake --build --preset appliance";
    std::string built = read_file(std::string(APPLIANCE_DIR) + "/sources.sha256");
    if (built.empty())
        return "no appliance build at " APPLIANCE_DIR ": build it first (" + build + ")";
    TempDir dir;
    std::string programs_list;
    for (const std::string &name : programs())
        programs_list += (programs_list.empty() ? "" : ";") + name;
    Result r = run({"cmake", "-D", "SRC=" SOURCE_DIR, "-D", "PROGRAMS=" + programs_list, "-D",
                    "OUT=" + dir.file("now"), "-P", SOURCE_DIR "/cmake/sources-digest.cmake"});
    if (r.status != 0)
        return "cannot digest the sources: " + r.err;
    std::string now = read_file(dir.file("now"));
    if (now == built)
        return "";
    // "SHA-256  path" lines: name a file whose line is not as built.
    auto lines = [](const std::string &text) {
        std::set<std::string> set;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            set.insert(l);
        return set;
    };
    std::set<std::string> was = lines(built), is = lines(now);
    std::string changed;
    for (const std::string &l : is)
        if (!was.contains(l))
            changed = l;
    for (const std::string &l : was)
        if (changed.empty() && !is.contains(l))
            changed = l;
    return "the appliance build is older than " + changed.substr(changed.find("  ") + 2) + " (" +
           build + ")";
}

// Every case here needs the appliance build as the sources stand.
class ApplianceBuild : public testing::Environment {
    void SetUp() override { SKIP_IF_UNAVAILABLE(appliance_build_unusable()); }
};
const testing::Environment *const appliance_build =
    testing::AddGlobalTestEnvironment(new ApplianceBuild);

struct Boot {
    std::string failure; // why there is no transcript
    std::map<std::string, Result> steps;
    // Each "@@ NAME" line of the transcript: the seconds from the start to
    // when this machine first saw it there, as a wall clock measures them.
    std::map<std::string, double> marks;
};

std::string unhex(const std::string &hex)
{
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return s;
}

// Boots the appliance with a scenario and the given IDE disks (qemu -drive
// options, in order hda hdb hdc hdd), and the appliance's firmware or the
// one named, prints the transcript and reads back each step's
// "== NAME status=N out=HEX err=HEX" line, and when each "@@" line came.
Boot boot(const TempDir &dir, const std::string &scenario, const std::vector<std::string> &disks,
          const std::string &firmware = "")
{
    Boot b;
    std::string vm = std::string(APPLIANCE_DIR) + "/vm";
    write_file(dir.file("scenario"), scenario);
    std::vector<std::string> argv;
    if (!firmware.empty())
        argv = {"env", "VM_BIOS=" + firmware};
    argv.insert(argv.end(), {RUN_VM, vm, dir.file("scenario"), dir.file("vm")});
    argv.insert(argv.end(), disks.begin(), disks.end());
    // The transcript is watched as the guest writes it, its whole lines alone.
    auto began = std::chrono::steady_clock::now();
    std::ifstream transcript;
    std::string pending;
    auto watch = [&] {
        if (!transcript.is_open())
            transcript.open(dir.file("vm") + "/transcript.log", std::ios::binary);
        transcript.clear();
        char buf[4096];
        while (transcript.read(buf, sizeof buf), transcript.gcount() > 0)
            pending.append(buf, (size_t)transcript.gcount());
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string l = pending.substr(0, end);
            if (l.ends_with('\r'))
                l.pop_back();
            if (l.starts_with("@@ "))
                b.marks.emplace(l.substr(3), now);
        }
    };
    Started vm_run = start(argv);
    while (still_running(vm_run)) {
        watch();
        usleep(10 * 1000);
    }
    Result r = finish(vm_run);
    watch();
    std::cout << r.out << r.err;
    if (r.status != 0) {
        b.failure = "the appliance did not finish (status " + std::to_string(r.status) + ")";
        return b;
    }
    static const std::regex line(R"(^== (\S+) status=(\d+) out=([0-9a-f]*) err=([0-9a-f]*)$)");
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        if (l.ends_with('\r'))
            l.pop_back(); // the serial line's end
        std::smatch m;
        if (std::regex_match(l, m, line))
            b.steps[m[1]] = Result{unhex(m[3]), unhex(m[4]), std::stoi(m[2])};
    }
    return b;
}

struct Step {
    std::string name;
    std::string out, err;
    int status;
};

void PrintTo(const Step &s, std::ostream *os) { *os << s.name; }

void expect_step(const Boot &b, const Step &s)
{
    ASSERT_EQ(b.failure, "");
    auto it = b.steps.find(s.name);
    ASSERT_NE(it, b.steps.end()) << "no step " << s.name << " in the transcript";
    EXPECT_EQ(it->second.out, s.out);
    EXPECT_EQ(it->second.err, s.err);
    EXPECT_EQ(it->second.status, s.status);
}

// What ships: static 32-bit x86 programs, with no interpreter to load, that
// say their version to `strings`.
TEST(ApplianceBinaries, StaticI386)
{
    for (const std::string &name : programs()) {
        std::string path = std::string(APPLIANCE_DIR) + "/bin/" + name;
        Result r = run({"readelf", "--file-header", "--program-headers", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("ELF32"), std::string::npos) << name;
        EXPECT_NE(r.out.find("Intel 80386"), std::string::npos) << name;
        EXPECT_EQ(r.out.find("INTERP"), std::string::npos) << name << " is not static";
        EXPECT_EQ(r.out.find("DYNAMIC"), std::string::npos) << name << " is not static";
        EXPECT_TRUE(says_version(read_file(path))) << name << " says no version";
    }
}

// Every instruction in them, and in the virtual appliance's busybox, SSH
// server and helper, is one a Pentium has: the i386, i486 and Pentium integer
// instructions and the x87 of the 387, in any code path, run or not. Not
// the i686 additions (CMOV, FCMOV, FCOMI, the long NOP that assemblers pad
// with and the hint NOPs such as endbr32), nor MMX, SSE, fences,
// prefetches, fxsave or sysenter, nor whatever a later compiler adds: a
// mnemonic not listed here fails. The lines of objdump's listing of `path`
// whose instruction is not one, and the number of instructions read.
std::pair<std::vector<std::string>, size_t> non_pentium_instructions(const std::string &path)
{
    static const std::set<std::string> prefixes = {"rep", "repz", "repe", "repnz", "repne", "lock",
                                                   "data16", "addr16", "cs", "ds", "es", "fs",
                                                   "gs", "ss"};
    static const std::set<std::string> pentium = {
        // integer: the i386's, the i486's (bswap, cmpxchg, xadd, invd,
        // invlpg, wbinvd) and the Pentium's (cmpxchg8b, cpuid, rdtsc, rdmsr,
        // wrmsr, rsm)
        // (the string instructions by objdump's names, movs and cmps: its
        // movsd and cmpsd are SSE2's)
        "aaa", "aad", "aam", "aas", "adc", "add", "and", "arpl", "bound", "bsf", "bsr", "bswap",
        "bt", "btc", "btr", "bts", "call", "cbw", "cdq", "clc", "cld", "cli", "clts", "cmc", "cmp",
        "cmps", "cmpxchg", "cmpxchg8b", "cpuid", "cwd", "cwde", "daa", "das", "dec", "div",
        "enter", "hlt", "idiv", "imul", "in", "inc", "ins", "int", "int3", "into", "invd",
        "invlpg", "iret", "ja", "jae", "jb", "jbe", "jcxz", "je", "jecxz", "jg", "jge", "jl",
        "jle", "jmp", "jne", "jno", "jnp", "jns", "jo", "jp", "js", "lahf", "lar", "lds", "lea",
        "leave", "les", "lfs", "lgdt", "lgs", "lidt", "lldt", "lmsw", "lods", "loop", "loope",
        "loopne", "lsl", "lss", "ltr", "mov", "movs", "movsx", "movzx", "mul", "neg", "nop", "not",
        "or", "out", "outs", "pop", "popa", "popf", "push", "pusha", "pushf", "rcl", "rcr",
        "rdmsr", "rdtsc", "ret", "retf", "rol", "ror", "rsm", "sahf", "sal", "sar", "sbb", "scas",
        "seta", "setae", "setb", "setbe", "sete", "setg", "setge", "setl", "setle", "setne",
        "setno", "setnp", "setns", "seto", "setp", "sets", "sgdt", "shl", "shld", "shr", "shrd",
        "sidt", "sldt", "smsw", "stc", "std", "sti", "stos", "str", "sub", "test", "verr", "verw",
        "wait", "wbinvd", "wrmsr", "xadd", "xchg", "xlat", "xor",
        // a trap by design, which any undefined opcode is on a Pentium
        "ud2",
        // a spin-wait hint (rep nop) that a Pentium runs as the NOP it is
        "pause",
        // x87: the 387's, which the Pentium's FPU is
        "f2xm1", "fabs", "fadd", "faddp", "fbld", "fbstp", "fchs", "fclex", "fnclex", "fcom",
        "fcomp", "fcompp", "fcos", "fdecstp", "fdiv", "fdivp", "fdivr", "fdivrp", "ffree", "fiadd",
        "ficom", "ficomp", "fidiv", "fidivr", "fild", "fimul", "fincstp", "finit", "fninit",
        "fist", "fistp", "fisub", "fisubr", "fld", "fld1", "fldcw", "fldenv", "fldl2e", "fldl2t",
        "fldlg2", "fldln2", "fldpi", "fldz", "fmul", "fmulp", "fnop", "fpatan", "fprem", "fprem1",
        "fptan", "frndint", "frstor", "fsave", "fnsave", "fscale", "fsin", "fsincos", "fsqrt",
        "fst", "fstcw", "fnstcw", "fstenv", "fnstenv", "fstp", "fstsw", "fnstsw", "fsub", "fsubp",
        "fsubr", "fsubrp", "ftst", "fucom", "fucomp", "fucompp", "fwait", "fxam", "fxch",
        "fxtract", "fyl2x", "fyl2xp1"};
    static const std::regex line(R"(^ *[0-9a-f]+:\t(.*)$)");
    std::vector<std::string> foreign;
    size_t instructions = 0;
    Result r = run({"objdump", "-d", "-M", "intel", "--no-show-raw-insn", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream listing(r.out);
    for (std::string l; std::getline(listing, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line))
            continue;
        std::istringstream words(m[1].str());
        std::string mnemonic, operands;
        while (words >> mnemonic && prefixes.contains(mnemonic))
            ;
        std::getline(words, operands);
        instructions++;
        // One byte, 0x90, is the Pentium's NOP; with operands it is the
        // long NOP (0f 1f) of the P6.
        bool known = pentium.contains(mnemonic) &&
                     (mnemonic != "nop" || operands.find_first_not_of(' ') == std::string::npos);
        if (!known)
            foreign.push_back(l);
    }
    return {foreign, instructions};
}

TEST(ApplianceBinaries, OnlyPentiumInstructions)
{
    std::vector<std::string> paths = {std::string(APPLIANCE_DIR) + "/vm/helpers/linux24",
                                      std::string(APPLIANCE_DIR) + "/vm/busybox",
                                      std::string(APPLIANCE_DIR) + "/vm/dropbear"};
    for (const std::string &name : programs())
        paths.push_back(std::string(APPLIANCE_DIR) + "/bin/" + name);
    for (const std::string &path : paths) {
        auto [foreign, instructions] = non_pentium_instructions(path);
        for (const std::string &l : foreign)
            ADD_FAILURE() << path << ": " << l;
        EXPECT_GT(instructions, 1000u) << path << ": no code read";
    }
}

// The check can fail: of an object assembled here, it takes the Pentium's
// string instructions and rejects what later CPUs added, among them the
// SSE2 instructions whose names an allow-list of string forms would admit.
TEST(ApplianceBinaries, InstructionCheckRejectsLaterOnes)
{
    TempDir dir;
    write_file(dir.file("fixture.s"), ".intel_syntax noprefix\n"
                                      "movsd\ncmpsd\nrep stosd\nlodsb\nnop\n"
                                      "movsd xmm0, qword ptr [eax]\n"
                                      "cmpsd xmm0, xmm1, 0\n"
                                      "cmpsd xmm0, xmm1, 8\n"
                                      "cmovne eax, ebx\n"
                                      "endbr32\n"
                                      "nop dword ptr [eax]\n");
    Result as = run({"as", "--32", "-o", dir.file("fixture.o"), dir.file("fixture.s")});
    ASSERT_EQ(as.status, 0) << as.err;

    auto [foreign, instructions] = non_pentium_instructions(dir.file("fixture.o"));

    EXPECT_EQ(instructions, 11u);
    ASSERT_EQ(foreign.size(), 6u);
    static const char *const rejected[] = {"movsd  xmm0", "cmpeqsd", "cmpsd  xmm0", "cmovne",
                                           "endbr32", "nop    DWORD"};
    for (size_t i = 0; i < foreign.size(); i++)
        EXPECT_NE(foreign[i].find(rejected[i]), std::string::npos) << foreign[i];
}

// ---- The appliance build as a process of this machine, under QEMU's user
// mode emulation of a Pentium: no CMOV, nor anything else an i586 lacks.

// The system calls the programs may make: each in Linux 2.4.0 or with a
// fallback on ENOSYS (set_thread_area, set_tid_address, exit_group, statx),
// which the ApplianceOldKernel suite runs into.
const std::set<std::string> OLD_KERNEL_CALLS = {
    "set_thread_area", "set_tid_address", "poll", "open", "statx", "fstat64", "access", "flock",
    "_llseek", "read", "write", "writev", "pread64", "pwrite64", "fsync", "ioctl", "close",
    "nanosleep", "unlink", "fcntl64", "getpid", "link", "rename", "fstatfs", "fstatfs64",
    "fadvise64_64", "exit_group"};

struct UserRun {
    std::string name;
    std::vector<std::string> argv; // DISK: an image; LOOP: a loop device over it
    std::string out, err;          // PROG, DISK, LOOP stand for the paths
    int status;
    // Run with a private /dev that holds the fixtures (MEM: a memory image).
    bool private_dev = false;
    std::vector<std::pair<std::string, std::string>> fixtures = {};
    size_t field = 0; // a field the run programs, at this device offset
    std::string field_after = "";
    std::string make = ""; // shell commands that make the image "$1" (16 MiB) instead
};

void PrintTo(const UserRun &c, std::ostream *os) { *os << c.name; }

// The image of every run: 4096 bytes of '?'.
const std::string QUESTION_MARKS(4096, '?');

const UserRun USER_RUNS[] = {
    {"clearsysid", {"clearsysid", "DISK"}, "SYSTEM ID CLEARED!\n", "", 0, false, {}, SYSTEM_ID,
     std::string(16, '\0')},
    {"setposition", {"setposition", "DISK", "2"}, "dev=DISK\nposition=2\nThe programmed POSITION=2\n",
     "", 0, false, {}, POSITION, std::string("\x02\0\0\0", 4)},
    {"idinfo", {"idinfo", "DISK"}, idinfo_report("DISK", QUESTION_MARKS), "", 0},
    {"idinfo_block_device", {"idinfo", "LOOP"}, idinfo_report("LOOP", QUESTION_MARKS), "", 0},
    {"clearsysid_usage", {"clearsysid"}, "Usage: PROG /dev/hd[a][c][e][g]\n", "", 255},
    {"setposition_open_fails", {"setposition", "/nonexistent", "2"},
     "dev=/nonexistent\nERR: Can't open /nonexistent!\nUsage: PROG devname pos_no\n", "", 255},
    {"idinfo_usage", {"idinfo"}, "Usage: PROG devname...\n", "", 255},
    // Other systems' structures, verified by their checksums (CRC32C, CRC32,
    // exFAT's sum) or by the copies their systems keep.
    {"clearsysid_ext4", {"clearsysid", "DISK"},
     "Error: DISK holds an ext4 file system, not an id info sector!\nUsage: PROG /dev/hd[a][c][e][g]\n",
     "", 255, false, {}, 0, "", "mkfs.ext4 -q \"$1\""},
    {"setposition_gpt", {"setposition", "DISK", "2"},
     "dev=DISK\nERR: DISK holds a GPT partition table, not an id info sector!\n"
     "Usage: PROG devname pos_no\n",
     "", 255, false, {}, 0, "", "echo 'label: gpt' | sfdisk -q \"$1\""},
    {"idinfo_ext4", {"idinfo", "DISK"}, "",
     "ERR: DISK holds an ext4 file system, not an id info sector!\n", 255, false, {}, 0, "",
     "mkfs.ext4 -q \"$1\""},
    // ext3 by its backup superblock (16 MiB of 1 KiB blocks: two groups),
    // FAT by its second FAT.
    {"clearsysid_ext3", {"clearsysid", "DISK"},
     "Error: DISK holds an ext3 file system, not an id info sector!\nUsage: PROG /dev/hd[a][c][e][g]\n",
     "", 255, false, {}, 0, "", "mkfs.ext3 -q -b 1024 \"$1\""},
    {"setposition_fat", {"setposition", "DISK", "2"},
     "dev=DISK\nERR: DISK holds a FAT file system, not an id info sector!\n"
     "Usage: PROG devname pos_no\n",
     "", 255, false, {}, 0, "", "mkfs.vfat -a -F 16 -R 1 \"$1\""},
    {"idinfo_exfat", {"idinfo", "DISK"}, "",
     "ERR: DISK holds an exFAT file system, not an id info sector!\n", 255, false, {}, 0, "",
     "mkfs.exfat \"$1\""},
    // A journal device without checksums, LUKS2 by its SHA-256, a GPT by
    // its backup header at the disk's end, and an F2FS superblock whose
    // checksum offset once sent the look past its buffer.
    {"clearsysid_journal_device", {"clearsysid", "DISK"},
     "Error: DISK holds an external ext3/ext4 journal, not an id info sector!\n"
     "Usage: PROG /dev/hd[a][c][e][g]\n",
     "", 255, false, {}, 0, "", "mkfs.ext4 -q -O journal_dev,^metadata_csum \"$1\""},
    {"setposition_luks2", {"setposition", "DISK", "2"},
     "dev=DISK\nERR: DISK holds a LUKS2 volume, not an id info sector!\nUsage: PROG devname pos_no\n",
     "", 255, false, {}, 0, "",
     "head -c 32 /dev/zero > \"$1.key\" && cryptsetup luksFormat -q --type luks2 --key-file \"$1.key\" "
     "--pbkdf pbkdf2 --pbkdf-force-iterations 1000 \"$1\" 2>/dev/null"},
    {"setposition_gpt_backup", {"setposition", "DISK", "2"},
     "dev=DISK\nERR: DISK holds a GPT partition table, not an id info sector!\n"
     "Usage: PROG devname pos_no\n",
     "", 255, false, {}, 0, "",
     "echo 'label: gpt' | sfdisk -q \"$1\" && head -c 512 /dev/zero | dd of=\"$1\" bs=1 seek=1024 "
     "conv=notrunc status=none"},
    {"idinfo_f2fs_checksum_offset", {"idinfo", "DISK"}, "",
     "ERR: DISK holds an F2FS file system, not an id info sector!\n", 255, false, {}, 0, "",
     "truncate -s 64M \"$1\" && mkfs.f2fs -q -f \"$1\" && "
     "printf '\\377\\377\\377\\377' | dd of=\"$1\" bs=1 seek=1056 conv=notrunc status=none"},
    // The undo: the sector saved, and a saved one (all zeros) put back whole.
    {"idsave", {"idsave", "-f", "DISK", "DISK.saved"}, idinfo_report("DISK", QUESTION_MARKS), "", 0},
    {"idsave_refused", {"idsave", "-f", "DISK", "DISK.saved"}, "",
     "ERR: DISK holds an ext3 file system, not an id info sector!\n", 255, false, {}, 0, "",
     "mkfs.ext3 -q -b 1024 \"$1\""},
    {"idrestore", {"idrestore", "DISK.saved", "DISK"},
     idrestore_report("DISK", QUESTION_MARKS, std::string(4096, '\0')),
     "", 0, false, {}, SECTOR, std::string(512, '\0'), "head -c 512 /dev/zero >\"$1.saved\""},
    {"idrestore_short_file", {"idrestore", "DISK.saved", "DISK"}, "",
     "ERR: DISK.saved is not a saved id info sector: not a file of 512 bytes!\n", 255, false, {}, 0,
     "", "head -c 511 /dev/zero >\"$1.saved\""},
    {"idrestore_missing_device", {"idrestore", "DISK.saved", "DISK.none"}, "",
     "ERR: Can't open DISK.none: No such file or directory\n", 255, false, {}, 0, "",
     "head -c 512 /dev/zero >\"$1.saved\""},
    {"readbios", {"readbios"}, "USER MODE BIOS\n", "", 0, true, {{"/dev/mem", "MEM"}}},
    {"readbios_open_fails", {"readbios"}, "", "[Read Ostrel BIOS Error] Can't open /dev/mem !\n",
     255, true},
    // QEMU's user mode before 10 answers a request it does not know with
    // ENOSYS (38); later ones pass it on to /dev/null: ENOTTY (25).
    {"skipresync", {"skipresync", "md0"}, "",
     "[PROG] Either PROG or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n"
     "[DUVUDEDO] DREMUDEV see RAID error! err=ERRNO\n",
     234, true, {{"/dev/dremu", "/dev/null"}}},
};

class ApplianceBinariesOnAPentium : public testing::TestWithParam<UserRun> {};

TEST_P(ApplianceBinariesOnAPentium, LinesBytesAndOldSystemCalls)
{
    const UserRun &c = GetParam();
    SKIP_IF_UNAVAILABLE(run({QEMU_I386, "-version"}).status == 0
                            ? "" : "no i386 emulator (Debian's qemu-user-static) here");
    TempDir dir;
    std::map<std::string, std::string> paths = {
        {"PROG", std::string(APPLIANCE_DIR) + "/bin/" + c.argv[0]},
        {"DISK", dir.file("disk.img")}, {"MEM", dir.file("mem")}};
    write_file(paths["DISK"], QUESTION_MARKS);
    if (!c.make.empty()) {
        fs::resize_file(paths["DISK"], 16 << 20);
        Result made = run({"sh", "-c", c.make, "sh", paths["DISK"]});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::string before = read_file(paths["DISK"]);
    std::string mem(1 << 20, '\0');
    write_file(paths["MEM"], mem.replace(BIOS_WINDOW, 15, std::string("USER MODE BIOS\0", 15)));
    std::unique_ptr<Loop> loop;
    if (std::find(c.argv.begin(), c.argv.end(), "LOOP") != c.argv.end()) {
        loop = std::make_unique<Loop>(paths["DISK"]);
        SKIP_IF_UNAVAILABLE(loop->why);
        paths["LOOP"] = loop->dev;
    }
    std::vector<std::string> argv = {QEMU_I386, "-cpu", "pentium", "-D",
                                     dir.file("strace"), "-strace", paths["PROG"]};
    for (size_t i = 1; i < c.argv.size(); i++)
        argv.push_back(replaced(c.argv[i], paths));
    Options opts;
    for (const auto &[target, source] : c.fixtures)
        opts.fixtures.push_back({target, replaced(source, paths)});
    opts.private_dev = c.private_dev;

    Result r = run(argv, opts);

    EXPECT_EQ(r.out, replaced(c.out, paths));
    std::string err = replaced(c.err, paths);
    if (r.err != replaced(err, {{"ERRNO", "38"}})) {
        EXPECT_EQ(r.err, replaced(err, {{"ERRNO", "25"}}));
    }
    EXPECT_EQ(r.status, c.status);
    std::string after = before;
    if (!c.field_after.empty())
        after.replace(c.field, c.field_after.size(), c.field_after);
    EXPECT_EQ(read_file(dir.file("disk.img")), after);
    // Lines as "PID name(args) = result".
    static const std::regex call(R"(^\d+ (\w+)\()");
    std::istringstream trace(read_file(dir.file("strace")));
    std::set<std::string> made;
    for (std::string l; std::getline(trace, l);) {
        std::smatch m;
        if (std::regex_search(l, m, call))
            made.insert(m[1]);
    }
    EXPECT_TRUE(made.contains("exit_group")) << "no system call trace";
    for (const std::string &name : made)
        EXPECT_TRUE(OLD_KERNEL_CALLS.contains(name)) << name << " is not among the calls of old kernels";
}

INSTANTIATE_TEST_SUITE_P(Runs, ApplianceBinariesOnAPentium, testing::ValuesIn(USER_RUNS),
                         [](const auto &info) { return info.param.name; });

// The appliance build's look on every disk of the catalogue, under the same
// emulated Pentium: what the host build refuses it refuses with the same
// line, the disk untouched; what it serves it serves. Both tools share the
// look: one of them runs it here.
class ApplianceLook : public testing::TestWithParam<std::tuple<Tool, CatalogueDisk>> {};

TEST_P(ApplianceLook, AsTheHostBuild)
{
    const auto &[tool, d] = GetParam();
    SKIP_IF_UNAVAILABLE(run({QEMU_I386, "-version"}).status == 0
                            ? "" : "no i386 emulator (Debian's qemu-user-static) here");
    Made made = made_image(d);
    SKIP_IF_UNAVAILABLE(made.unavailable);
    TempDir dir;
    std::string disk = disk_copy(dir, made), before = read_head(disk, 4 << 20);
    std::string prog = std::string(APPLIANCE_DIR) + "/bin/" + tool.name;
    std::vector<std::string> argv = {QEMU_I386, "-cpu", "pentium", prog};
    for (const std::string &arg : tool.argv(disk))
        if (arg != program(tool.name))
            argv.push_back(arg);

    Result r = run(argv);

    std::string why = refusal(d);
    EXPECT_EQ(r.out, replaced(tool.out(why.empty() ? SUCCESS : REFUSED, disk, why),
                              {{program(tool.name), prog}}));
    EXPECT_EQ(r.status, why.empty() ? 0 : 255);
    EXPECT_EQ(read_head(disk, 4 << 20), why.empty() ? with_field(before, tool) : before);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ApplianceLook,
                         testing::Combine(testing::Values(SETPOSITION), testing::ValuesIn(catalogue())),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// Standard output starts out line-buffered in musl, so each line is written
// as soon as it is printed. Not traced: QEMU's log would take a closed
// stream's number itself.
class ApplianceBinariesClosedStreams : public testing::TestWithParam<closed_streams::Case> {};

TEST_P(ApplianceBinariesClosedStreams, NoLineReachesTheDisk)
{
    SKIP_IF_UNAVAILABLE(run({QEMU_I386, "-version"}).status == 0
                            ? "" : "no i386 emulator (Debian's qemu-user-static) here");
    closed_streams::check(GetParam(), {QEMU_I386, "-cpu", "pentium"},
                          std::string(APPLIANCE_DIR) + "/bin");
}

INSTANTIATE_TEST_SUITE_P(Tools, ApplianceBinariesClosedStreams,
                         testing::ValuesIn(closed_streams::cases()), closed_streams::name);

// ---- Disks: IDE block devices, a disk over 4 GiB, injected disk faults.

// `bytes` after both tools ran: the system id cleared, `position` programmed.
std::string programmed(std::string bytes, char position)
{
    bytes.replace(SYSTEM_ID, 16, std::string(16, '\0'));
    return bytes.replace(POSITION, 4, std::string{position, 0, 0, 0});
}

// One boot for the whole process: hda a disk with a partition table whose
// first partition starts with an ext2 superblock, hdb failing every read of
// the id info sector, hdc a sparse disk over 4 GiB, hdd failing every write
// of the sector.
struct DiskRun {
    static constexpr size_t DISK = 4 << 20, HEAD = 64 << 10;
    static constexpr uint64_t BIG = 5ULL << 30;
    static constexpr uint32_t PARTITION_START = 2048; // sectors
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

    // The superblock's magic number lies where the partition's "system id" would.
    static std::string partitioned()
    {
        std::string disk = with_partition_table(disk_pattern(DISK), PARTITION_START);
        return disk.replace(PARTITION_START * 512 + SECTOR + 56, 2, "\x53\xef");
    }

    DiskRun()
    {
        write_file(image("hda.img"), partitioned());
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
        boot = ::boot(dir,
                      "step idinfo_before idinfo /dev/hda /dev/hdb /dev/hdc /dev/hdd\n"
                      "step clear_partition clearsysid /dev/hda1\n"
                      "step position_partition setposition /dev/hda1 2\n"
                      "step clear_hda clearsysid /dev/hda\n"
                      "step position_hda setposition /dev/hda 3\n"
                      // As on a kernel before 2.6.27 or a shell that never
                      // mounted sysfs: the disk's driver tells.
                      "umount /sys\n"
                      "step clear_partition_nosys clearsysid /dev/hda1\n"
                      "step position_partition_nosys setposition /dev/hda1 2\n"
                      "step idinfo_nosys idinfo /dev/hda /dev/hda1\n"
                      "step again_hda setposition /dev/hda 3\n"
                      // Started with standard output closed, as a daemon
                      // may start them: their lines must not land on the
                      // disk (the same values again, so hda ends as above).
                      "step clear_closed_out sh -c 'clearsysid /dev/hda >&-'\n"
                      "step position_closed_out sh -c 'setposition /dev/hda 3 >&-'\n"
                      "mount -t sysfs sysfs /sys\n"
                      "step range_hda setposition /dev/hda 0x2\n"
                      "step usage clearsysid\n"
                      "step usage_position setposition /dev/hda\n"
                      "step no_disk clearsysid /dev/hde\n"
                      "step clear_big clearsysid /dev/hdc\n"
                      "step position_big setposition /dev/hdc 4\n"
                      "hdc=$(readlink /dev/hdc)\n"
                      "step sectors_big cat /sys/block/${hdc#/dev/}/size\n"
                      "step idinfo_after idinfo /dev/hda /dev/hdb /dev/hdc /dev/hdd\n"
                      "step read_fault clearsysid /dev/hdb\n"
                      "step write_fault clearsysid /dev/hdd\n"
                      "sector /dev/hda\n",
                      {"file=" + image("hda.img") + ",format=raw,index=0",
                       "file=blkdebug:" + dir.file("read.cfg") + ":" + image("hdb.img") +
                           ",format=raw,index=1",
                       "file=" + image("hdc.img") + ",format=raw,index=2",
                       "file=blkdebug:" + dir.file("write.cfg") + ":" + image("hdd.img") +
                           ",format=raw,index=3"});
    }
};

const DiskRun &disk_run()
{
    static DiskRun run;
    return run;
}

class ApplianceDisks : public testing::TestWithParam<Step> {};

TEST_P(ApplianceDisks, Step) { expect_step(disk_run().boot, GetParam()); }

const std::string CLEARED = "SYSTEM ID CLEARED!\n";
const std::string USAGE_CLEAR = "Usage: clearsysid /dev/hd[a][c][e][g]\n";
const std::string USAGE_POSITION = "Usage: setposition devname pos_no\n";

INSTANTIATE_TEST_SUITE_P(
    Transcript, ApplianceDisks,
    testing::Values(
        Step{"clear_partition",
             "Error: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_CLEAR, "", 255},
        Step{"position_partition",
             "dev=/dev/hda1\nERR: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_POSITION,
             "", 255},
        Step{"clear_partition_nosys",
             "Error: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_CLEAR, "", 255},
        Step{"position_partition_nosys",
             "dev=/dev/hda1\nERR: /dev/hda1 is a partition, not a whole disk!\n" + USAGE_POSITION,
             "", 255},
        Step{"clear_hda", CLEARED, "", 0},
        Step{"position_hda", "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n", "", 0},
        Step{"again_hda", "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n", "", 0},
        Step{"clear_closed_out", "", "", 0},
        Step{"position_closed_out", "", "", 0},
        Step{"range_hda", "dev=/dev/hda\nERR: Please input pos_no between 1~4\n", "", 255},
        Step{"usage", USAGE_CLEAR, "", 255},
        Step{"usage_position", USAGE_POSITION, "", 255},
        Step{"no_disk", "Error: Can't open /dev/hde!\n" + USAGE_CLEAR, "", 255},
        Step{"clear_big", CLEARED, "", 0},
        Step{"position_big", "dev=/dev/hdc\nposition=4\nThe programmed POSITION=4\n", "", 0},
        Step{"sectors_big", "10485760\n", "", 0},
        Step{"read_fault", "ERR: can't read id info sector!\n", "", 255},
        // The write itself lands in the page cache; the disk's error shows
        // at the flush.
        Step{"write_fault", "ERR: Can't write id info sector!\n", "", 255}),
    [](const auto &info) { return info.param.name; });

TEST(ApplianceDisksAfterwards, OnlyTheFieldsChanged)
{
    const DiskRun &r = disk_run();
    ASSERT_EQ(r.boot.failure, "");
    // Both tools ran on the whole disk; the partition's superblock is as it was.
    EXPECT_EQ(read_file(r.image("hda.img")), programmed(DiskRun::partitioned(), 3));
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

    expect_step(r.boot, {"idinfo_before",
                         idinfo_report("/dev/hda", DiskRun::partitioned()) +
                             idinfo_report("/dev/hdc", disk_pattern(DiskRun::HEAD)) +
                             idinfo_report("/dev/hdd", disk_pattern(DiskRun::DISK)),
                         hdb_fails, 255});
    // Without sysfs, after the tools ran on hda.
    expect_step(r.boot, {"idinfo_nosys", idinfo_report("/dev/hda", hda),
                         "ERR: /dev/hda1 is a partition, not a whole disk!\n", 255});
    expect_step(r.boot, {"idinfo_after",
                         idinfo_report("/dev/hda", hda) + idinfo_report("/dev/hdc", r.big_head()) +
                             idinfo_report("/dev/hdd", hdd),
                         hdb_fails, 255});
}

// ---- The clock: a second slept is a second, by the guest's clock and this
// machine's.
TEST(ApplianceClock, SleepTakesItsTime)
{
    TempDir dir;
    Boot b = boot(dir,
                  "read before idle </proc/uptime\n"
                  "echo '@@ asleep'\n"
                  "sleep 1\n"
                  "echo '@@ awake'\n"
                  "read after idle </proc/uptime\n"
                  "step uptime echo $before $after\n",
                  {});

    ASSERT_EQ(b.failure, "");
    ASSERT_TRUE(b.steps.contains("uptime"));
    double before = 0, after = 0;
    ASSERT_EQ(sscanf(b.steps.at("uptime").out.c_str(), "%lf %lf", &before, &after), 2)
        << b.steps.at("uptime").out;
    EXPECT_NEAR(after - before, 1.0, 0.3) << "by the guest's uptime";
    ASSERT_TRUE(b.marks.contains("asleep") && b.marks.contains("awake"));
    EXPECT_NEAR(b.marks.at("awake") - b.marks.at("asleep"), 1.0, 0.3) << "by this machine's clock";
}

// ---- The disk lock: two tools at once on one disk.

// QEMU's throttle lets the disk serve one request a second; a read far into
// it has just used that second, and its first blocks are out of the cache.
// clearsysid takes the lock, then waits a second for each of its read and
// its write: setposition, started once the lock is listed, waits for it
// for about two seconds, and says so. Without the lock both would read the
// sector before either writes it, and the later write would lose the
// earlier update.
TEST(ApplianceDiskLock, TwoToolsAtOnceKeepBothUpdates)
{
    TempDir dir;
    std::string disk = dir.file("hda.img");
    write_file(disk, disk_pattern(1 << 20));
    Boot b = boot(dir,
                  "blockdev --flushbufs /dev/hda\n"
                  "dd if=/dev/hda of=/dev/null bs=512 skip=2047 count=1 2>/dev/null\n"
                  "clearsysid /dev/hda >/tmp/clear 2>/tmp/clear.err &\n"
                  "while ! grep -q FLOCK /proc/locks && kill -0 $! 2>/dev/null; do :; done\n"
                  "step position setposition /dev/hda 3\n"
                  "wait $!\n"
                  "echo $? >>/tmp/clear\n"
                  "step clear cat /tmp/clear /tmp/clear.err\n",
                  {"file=" + disk + ",format=raw,index=0,throttling.iops-total=1"});

    expect_step(b, {"position", "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n",
                    "waiting for /dev/hda: another run holds it\n", 0});
    expect_step(b, {"clear", "SYSTEM ID CLEARED!\n0\n", "", 0});
    EXPECT_EQ(read_file(disk), programmed(disk_pattern(1 << 20), 3));
}

// ---- The undo: the sector saved (to the appliance's RAM, as -f allows),
// changed by both disk tools, put back: every byte of the disk as before.
// The save is refused on another disk of the appliance (the drives' own
// serial numbers, as QEMU gives them), unless forced.
TEST(ApplianceUndo, SavedChangedRestored)
{
    TempDir dir;
    std::string disk = dir.file("hda.img"), other = dir.file("hdc.img");
    std::string original = programmed(disk_pattern(1 << 20), 1), hdc = programmed(original, 3);
    write_file(disk, original);
    write_file(other, hdc);
    Boot b = boot(dir,
                  "step refused idsave /dev/hda /tmp/hda.sector\n"
                  "step save idsave -f /dev/hda /tmp/hda.sector\n"
                  "step clear clearsysid /dev/hda\n"
                  "step position setposition /dev/hda 3\n"
                  "step restore idrestore /tmp/hda.sector /dev/hda\n"
                  "step mistyped idrestore /tmp/hda.sector /dev/hdx\n"
                  "step none ls /dev/hdx\n"
                  "step other_disk idrestore /tmp/hda.sector /dev/hdc\n"
                  "step forced idrestore -f /tmp/hda.sector /dev/hdc\n",
                  {"file=" + disk + ",format=raw,index=0", "file=" + other + ",format=raw,index=2"});

    std::string report = idinfo_report("/dev/hda", original);
    expect_step(b, {"refused", "",
                    "ERR: /tmp/hda.sector would not outlive a restart: its folder is in memory "
                    "(ramfs); -f saves it all the same!\n",
                    255});
    expect_step(b, {"save", report, "", 0});
    expect_step(b, {"clear", "SYSTEM ID CLEARED!\n", "", 0});
    expect_step(b, {"position", "dev=/dev/hda\nposition=3\nThe programmed POSITION=3\n", "", 0});
    expect_step(b, {"restore", idrestore_report("/dev/hda", programmed(original, 3), original), "", 0});
    expect_step(b, {"mistyped", "", "ERR: Can't open /dev/hdx: No such file or directory\n", 255});
    ASSERT_TRUE(b.steps.count("none"));
    EXPECT_NE(b.steps.at("none").status, 0) << "idrestore made a file of a mistyped device";
    expect_step(b, {"other_disk", "",
                    "ERR: /tmp/hda.sector was saved from another disk (serial QM00001, not serial "
                    "QM00003); -f restores it all the same!\n",
                    255});
    expect_step(b, {"forced", idrestore_report("/dev/hdc", hdc, original), "", 0});
    EXPECT_EQ(read_file(disk), original);
    EXPECT_EQ(read_file(other).substr(0, SECTOR), hdc.substr(0, SECTOR));
    EXPECT_EQ(read_file(other).substr(SECTOR, 512), original.substr(SECTOR, 512));
}

// ---- Linux 2.4.0's system calls: each case runs as it is on hda, then
// under linux24 (a seccomp filter that answers ENOSYS above call 221) on
// hdb, a copy of hda; both without sysfs, which 2.4 did not have.

struct OldKernelCase {
    std::string name;
    std::string command; // DISK stands for the disk, DISK1 its partition
    int status;          // of the run as it is, so that no case passes empty
    std::string before = ""; // scenario lines before the pair
    bool driver = false;     // read the driver's counters after each run
};

void PrintTo(const OldKernelCase &c, std::ostream *os) { *os << c.name; }

const OldKernelCase OLD_KERNEL_CASES[] = {
    {"idinfo", "idinfo DISK DISK1 /dev/hde", 255, "umount /sys\n"},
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
     "mount -t sysfs sysfs /sys\ninsmod /lib/dremu.ko\np=/sys/module/dremu/parameters\n", true},
    {"skip_answer_eio", "skipresync", 255, "echo -5 >$p/answer\n", true},
};

struct OldKernelRun {
    TempDir dir;
    Boot boot;

    OldKernelRun()
    {
        auto on = [](std::string command, const std::string &disk) {
            return replaced(command, {{"DISK", disk}});
        };
        std::string scenario = "counters() { echo $(cat $p/opens $p/requests $p/last_arg $p/releases); }\n";
        for (const OldKernelCase &c : OLD_KERNEL_CASES) {
            scenario += c.before;
            for (const char *run : {"now", "old"}) {
                bool old = run == std::string("old");
                scenario += std::string("step ") + run + "_" + c.name + (old ? " linux24 " : " ") +
                            on(c.command, old ? "/dev/hdb" : "/dev/hda") + "\n";
                if (c.driver)
                    scenario += std::string("step ") + run + "_counters_" + c.name + " counters\n";
            }
        }
        scenario += "step probe linux24 -probe\n";
        scenario += "step seccomp_itself linux24 -status\n";
        scenario += "step seccomp linux24 linux24 -status\n";
        // At position 1, so that its save is one of an id info sector.
        std::string disk = DiskRun::partitioned().replace(POSITION, 4, std::string("\x01\0\0\0", 4));
        for (const char *name : {"hda.img", "hdb.img"})
            write_file(dir.file(name), disk);
        boot = ::boot(dir, scenario,
                      {"file=" + dir.file("hda.img") + ",format=raw,index=0",
                       "file=" + dir.file("hdb.img") + ",format=raw,index=1"});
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
    const OldKernelRun &r = old_kernel_run();
    ASSERT_EQ(r.boot.failure, "");
    std::string hda = read_file(r.dir.file("hda.img"));
    // The system id cleared and restored, the position programmed.
    std::string expected = DiskRun::partitioned();
    expected.replace(POSITION, 4, std::string("\x02\0\0\0", 4));
    EXPECT_EQ(hda, expected) << "only the whole disk's fields changed";
    EXPECT_EQ(read_file(r.dir.file("hdb.img")), hda);
}

// The filter bites: a call above 221 made under it is not answered.
TEST(ApplianceOldKernelFilter, RefusesLaterCalls)
{
    expect_step(old_kernel_run().boot,
                {"probe", "getpid (20): answered\ngettid (224): ENOSYS\n", "", 0});
    // In force for the program it starts (2: a filter; 0 without), so that
    // the runs above cannot pass with a filter that is off.
    expect_step(old_kernel_run().boot, {"seccomp_itself", "Seccomp:\t0\n", "", 0});
    expect_step(old_kernel_run().boot, {"seccomp", "Seccomp:\t2\n", "", 0});
}

// ---- Firmware and driver: /dev/mem over SeaBIOS, /dev/dremu.

// The stand-in driver's counters after each run: opens, requests, the last
// request's argument, releases.
const char *DRIVER_SCENARIO = R"(
step bios readbios
step bios_arguments readbios -v "%s%n"
step no_driver skipresync md0
step no_driver_no_argument skipresync
insmod /lib/dremu.ko
p=/sys/module/dremu/parameters
counters() { echo $(cat $p/opens $p/requests $p/last_arg $p/releases); }
echo 0 >$p/answer
step answer_0 skipresync md0
step counters_1 counters
step answer_0_no_argument skipresync
step counters_2 counters
echo -5 >$p/answer
step answer_eio skipresync md0
step counters_3 counters
echo -16 >$p/answer
step answer_ebusy_no_argument skipresync
step counters_4 counters
echo 7 >$p/answer
step answer_positive skipresync md0
step counters_5 counters
)";

const Boot &driver_run()
{
    static TempDir dir;
    static Boot boot = ::boot(dir, DRIVER_SCENARIO, {});
    return boot;
}

class ApplianceFirmwareAndDriver : public testing::TestWithParam<Step> {};

TEST_P(ApplianceFirmwareAndDriver, Step) { expect_step(driver_run(), GetParam()); }

const std::string REPORT =
    "[skipresync] Either skipresync or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n";
const std::string DRIVER_ERR = "[DUVUDEDO] DREMUDEV see RAID error! err=";

INSTANTIATE_TEST_SUITE_P(
    Transcript, ApplianceFirmwareAndDriver,
    testing::Values(Step{"no_driver", "", REPORT, 234},
                    Step{"no_driver_no_argument", "", "", 255},
                    Step{"answer_0", "", REPORT, 234},
                    Step{"counters_1", "1 1 0 1\n", "", 0},
                    Step{"answer_0_no_argument", "", "", 255},
                    Step{"counters_2", "2 2 0 2\n", "", 0},
                    Step{"answer_eio", "", REPORT + DRIVER_ERR + "5\n", 234},
                    Step{"counters_3", "3 3 0 3\n", "", 0},
                    Step{"answer_ebusy_no_argument", "", DRIVER_ERR + "16\n", 255},
                    Step{"counters_4", "4 4 0 4\n", "", 0},
                    Step{"counters_5", "5 5 0 5\n", "", 0}),
    [](const auto &info) { return info.param.name; });

// A positive answer is a failure too; errno then holds whatever it held.
TEST(ApplianceFirmwareAndDriverAnswers, PositiveAnswerIsReported)
{
    ASSERT_EQ(driver_run().failure, "");
    const Result &r = driver_run().steps.at("answer_positive");
    EXPECT_TRUE(r.err.starts_with(REPORT + DRIVER_ERR) && r.err.ends_with("\n")) << r.err;
    EXPECT_EQ(r.status, 234);
}

// The appliance's firmware keeps its version text at 0xFFFC0, zero-ended.
TEST(ApplianceFirmwareAndDriverBios, ReadbiosPrintsTheVersionText)
{
    ASSERT_EQ(driver_run().failure, "");
    for (const char *step : {"bios", "bios_arguments"}) {
        const Result &r = driver_run().steps.at(step);
        EXPECT_EQ(r.out, BIOS_TEXT "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// SeaBIOS as shipped has code there, with no zero byte among the 32: the
// line holds all 32 and nothing beyond. They are the image's 64th to 33rd
// bytes from its end (it ends at 1 MiB).
TEST(ApplianceStockFirmware, ReadbiosPrintsAll32Bytes)
{
    std::string firmware = std::string(APPLIANCE_DIR) + "/vm/seabios.bin";
    TempDir dir;
    Boot b = boot(dir, "step bios readbios\n", {}, firmware);
    std::string bios = read_file(firmware);
    ASSERT_GE(bios.size(), 64u);
    std::string window = bios.substr(bios.size() - 64, 32);
    ASSERT_EQ(window.find('\0'), std::string::npos) << "the window holds a zero byte";
    expect_step(b, {"bios", window + "\n", "", 0});
}

// ---- The documents' commands for the appliance, run as printed in its
// busybox shell: the README's blocks between <!-- appliance --> and
// <!-- /appliance -->, the quick reference's lines after the root prompt.

// A document's commands, block by block; a line that ends in a backslash
// goes on in the next. `problems` names what is not a command in a block.
struct DocBlocks {
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> problems;
};

DocBlocks appliance_blocks(const std::string &doc)
{
    DocBlocks found;
    std::istringstream text(read_file(std::string(SOURCE_DIR) + "/" + doc));
    bool readme = doc == "README.md", in_block = false, goes_on = false;
    int number = 0;
    for (std::string l; std::getline(text, l);) {
        number++;
        std::string where = doc + ":" + std::to_string(number);
        std::string command;
        if (readme) {
            if (l == "<!-- appliance -->" || l == "<!-- /appliance -->") {
                if (in_block == (l == "<!-- appliance -->"))
                    found.problems.push_back(where + ": a mark out of turn");
                in_block = l == "<!-- appliance -->";
                if (in_block)
                    found.blocks.emplace_back();
                continue;
            }
            if (!in_block)
                continue;
            if (!l.starts_with("    ")) {
                found.problems.push_back(where + ": not an indented command");
                continue;
            }
            command = l.substr(4);
        } else {
            size_t at = l.find_first_not_of(' ');
            bool prompted = at != std::string::npos && at >= 2 && l.compare(at, 2, "# ") == 0;
            if (!prompted && !goes_on) {
                in_block = false;
                continue;
            }
            if (!in_block && prompted)
                found.blocks.emplace_back();
            in_block = true;
            command = prompted ? l.substr(at + 2) : l;
        }
        if (goes_on)
            found.blocks.back().back() += "\n" + command;
        else
            found.blocks.back().push_back(command);
        goes_on = command.ends_with('\\');
    }
    if (readme && in_block)
        found.problems.push_back(doc + ": a block without its end mark");
    return found;
}

// What becomes of the disk a block names, which idinfo then shows.
enum class Then {
    NOTHING,      // no disk: idinfo is not run
    AS_AT_START,  // as the boot found it (saved, or changed and put back)
    RECYCLED,     // its first MiB zeros, then position 2
    ERASED,       // the bytes of this block and of the erasing ones before it zeroed
};

// The test's own lines before a block.
enum class Before {
    NOTHING,
    CHANGED,    // both disk tools run on the disk: what the block undoes
    OLD_START,  // its first MiB as saved on the stick put back, as the README does
    NO_SAVE,    // the earlier save of hda removed: idsave never replaces a file
};

struct DocBlock {
    std::string name;
    std::string doc;    // "README.md" or "docs/quick-reference.txt"
    std::string first;  // the start of its first command, as printed
    std::string dir;    // the folder it runs in
    std::string disk = "";
    Then then = Then::NOTHING;
    Before before = Before::NOTHING;
    std::vector<std::pair<size_t, size_t>> erased = {}; // offset, length
    std::string out = ""; // its commands' standard output, where it is checked
};

constexpr size_t DOC_DISK = 4 << 20;
const std::string README = "README.md", QUICKREF = "docs/quick-reference.txt";
const std::string STICK = "/media/usb", RELEASE_DIR = "/tmp/idtools-" IDTOOLS_VERSION "-i586";

// The release's sums for the programs, as checked on the appliance.
std::string sums_ok()
{
    std::vector<std::string> names = programs();
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &name : names)
        out += "/usr/sbin/" + name + ": OK\n";
    return out;
}

// In the order they run: the release installed first (over a /usr/sbin
// emptied of the tools), then each save, change and undo.
const DocBlock DOC_BLOCKS[] = {
    {"readme_install", README, "cp sbin/* /usr/sbin/", RELEASE_DIR},
    {"readme_version", README, "idinfo --version", RELEASE_DIR, "", Then::NOTHING,
     Before::NOTHING, {}, "idinfo from idtools " IDTOOLS_VERSION "\n"},
    {"readme_sums", README, "sed -n 's| sbin/| /usr/sbin/|p' SHA256SUMS", RELEASE_DIR, "",
     Then::NOTHING, Before::NOTHING, {}, sums_ok()},
    {"readme_idsave", README, "idsave /dev/hda", STICK, "/dev/hda", Then::AS_AT_START},
    {"readme_idrestore", README, "idrestore ", STICK, "/dev/hda", Then::AS_AT_START,
     Before::CHANGED},
    {"readme_dd_save", README, "cd /media/usb", STICK, "/dev/hda", Then::AS_AT_START},
    {"readme_dd_restore", README, "test -b /dev/hda", STICK, "/dev/hda", Then::AS_AT_START,
     Before::CHANGED},
    {"readme_recycled", README, "dd if=/dev/hdc of=/media/usb/hdc.head", STICK, "/dev/hdc",
     Then::RECYCLED},
    {"quickref_idsave", QUICKREF, "idsave /dev/hda", STICK, "/dev/hda", Then::AS_AT_START,
     Before::NO_SAVE},
    {"quickref_idrestore", QUICKREF, "idrestore ", STICK, "/dev/hda", Then::AS_AT_START,
     Before::CHANGED},
    {"quickref_dd", QUICKREF, "cd /media/usb", STICK, "/dev/hda", Then::AS_AT_START,
     Before::NO_SAVE},
    {"quickref_recycled", QUICKREF, "dd if=/dev/hdc of=/media/usb/hdc.head", STICK, "/dev/hdc",
     Then::RECYCLED, Before::OLD_START},
    // What is left of another system, erased on the disk put back as it was.
    {"quickref_ext", QUICKREF, "printf '\\0\\0' | dd of=/dev/hdc bs=1 seek=1080 ", STICK,
     "/dev/hdc", Then::ERASED, Before::OLD_START, {{1080, 2}}},
    {"quickref_xfs", QUICKREF, "printf '\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=0 ", STICK,
     "/dev/hdc", Then::ERASED, Before::NOTHING, {{0, 4}}},
    {"quickref_gpt", QUICKREF, "dd if=/dev/zero of=/dev/hdc bs=512 seek=1 ", STICK, "/dev/hdc",
     Then::ERASED, Before::NOTHING, {{512, 512}, {DOC_DISK - 512, 512}}},
    {"quickref_fat", QUICKREF, "printf '\\0' | dd of=/dev/hdc bs=1 seek=16 ", STICK, "/dev/hdc",
     Then::ERASED, Before::NOTHING, {{16, 1}}},
    {"quickref_exfat", QUICKREF, "printf '\\0\\0\\0\\0\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=3 ",
     STICK, "/dev/hdc", Then::ERASED, Before::NOTHING, {{3, 8}}},
    {"quickref_f2fs", QUICKREF, "printf '\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=5120 ", STICK,
     "/dev/hdc", Then::ERASED, Before::NOTHING, {{5120, 4}, {1024, 4}}},
    {"quickref_luks2", QUICKREF, "printf '\\0\\0\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=0 ",
     STICK, "/dev/hdc", Then::ERASED, Before::NOTHING, {{0, 6}}},
    {"quickref_lvm", QUICKREF, "printf '\\0\\0\\0\\0\\0\\0\\0\\0' | dd of=/dev/hdc bs=1 seek=1024 ",
     STICK, "/dev/hdc", Then::ERASED, Before::NOTHING, {{1024, 8}}},
};

// The documents' blocks, read once.
const DocBlocks &doc_blocks(const std::string &doc)
{
    static const std::map<std::string, DocBlocks> docs = {{README, appliance_blocks(README)},
                                                         {QUICKREF, appliance_blocks(QUICKREF)}};
    return docs.at(doc);
}

// The block a case names, or none.
const std::vector<std::string> *doc_block(const DocBlock &c)
{
    for (const std::vector<std::string> &block : doc_blocks(c.doc).blocks)
        if (!block.empty() && block[0].starts_with(c.first))
            return &block;
    return nullptr;
}

// The appliance's disks at the boot: in use, each with its position and a
// system id.
std::string doc_disk(char position)
{
    std::string disk = disk_pattern(DOC_DISK);
    return disk.replace(POSITION, 4, std::string{position, 0, 0, 0});
}

// A disk as the case leaves it; `at_start` as the boot found it.
std::string doc_disk_after(size_t index, const std::string &at_start)
{
    const DocBlock &c = DOC_BLOCKS[index];
    std::string disk = at_start;
    if (c.then == Then::RECYCLED) {
        disk.replace(0, 1 << 20, std::string(1 << 20, '\0'));
        disk.replace(POSITION, 4, std::string("\x02\0\0\0", 4));
    }
    for (size_t i = 0; c.then == Then::ERASED && i <= index; i++)
        if (DOC_BLOCKS[i].disk == c.disk && DOC_BLOCKS[i].then == Then::ERASED)
            for (auto [offset, length] : DOC_BLOCKS[i].erased)
                disk.replace(offset, length, std::string(length, '\0'));
    return disk;
}

// One boot for all of them: hda and hdc the appliance's disks, hdd a USB
// stick (FAT) with the release archive, mounted where the documents save.
// The VM's own tools are removed, and the release unpacked in /tmp, so that
// the documents install what runs after.
struct DocRun {
    TempDir dir;
    std::string why; // no release archive
    Boot boot;
    std::string hda = doc_disk(1), hdc = doc_disk(2);

    DocRun()
    {
        std::string archive =
            std::string(APPLIANCE_DIR) + "/release/idtools-" IDTOOLS_VERSION "-i586.tar.gz";
        if (!fs::exists(archive)) {
            why = "no " + archive + " (cpack --preset appliance)";
            return;
        }
        write_file(dir.file("hda.img"), hda);
        write_file(dir.file("hdc.img"), hdc);
        write_file(dir.file("stick.img"), "");
        fs::resize_file(dir.file("stick.img"), 8 << 20);
        Result stick = run({"sh", "-c", "mkfs.vfat -n STICK \"$1\" >/dev/null && "
                                        "MTOOLS_SKIP_CHECK=1 mcopy -i \"$1\" \"$2\" ::",
                            "sh", dir.file("stick.img"), archive});
        if (stick.status != 0) {
            boot.failure = "cannot make the stick: " + stick.err;
            return;
        }
        std::string scenario = "mkdir -p " + STICK + " /usr/share/man/man8\n"
                               "step mount mount -t vfat /dev/hdd " + STICK + "\n"
                               "rm /usr/sbin/*\n"
                               "cd /tmp\n"
                               "step unpack tar -xzf " + STICK + "/idtools-" IDTOOLS_VERSION "-i586.tar.gz\n";
        // The paths of the appliance's IDE driver that the VM's disk driver
        // names otherwise.
        std::map<std::string, std::string> vm_paths = {
            {"/sys/block/hdc/", "/sys/block/$(basename $(readlink /dev/hdc))/"},
            {"VERSION", IDTOOLS_VERSION}};
        for (const DocBlock &c : DOC_BLOCKS) {
            const std::vector<std::string> *block = doc_block(c);
            if (!block)
                continue;
            switch (c.before) {
            case Before::NOTHING:
                break;
            case Before::CHANGED:
                scenario += "clearsysid " + c.disk + " >/dev/null; setposition " + c.disk + " 3 >/dev/null\n";
                break;
            case Before::OLD_START:
                scenario += "dd if=" + STICK + "/hdc.head of=" + c.disk + " 2>/dev/null\n";
                break;
            case Before::NO_SAVE:
                scenario += "rm " + STICK + "/hda.sector\n";
                break;
            }
            if (c.before != Before::NOTHING && c.before != Before::NO_SAVE)
                scenario += "step " + c.name + "_before idinfo " + c.disk + "\n";
            scenario += "cd " + c.dir + "\n";
            for (size_t i = 0; i < block->size(); i++) {
                std::string file = "/tmp/" + c.name + "_" + std::to_string(i);
                scenario += "cat >" + file + " <<'@@@'\n" + replaced((*block)[i], vm_paths) +
                            "\n@@@\n";
                scenario += "step " + c.name + "_" + std::to_string(i) + " sh " + file + "\n";
            }
            if (c.then != Then::NOTHING)
                scenario += "step " + c.name + "_idinfo idinfo " + c.disk + "\n";
        }
        boot = ::boot(dir, scenario,
                      {"file=" + dir.file("hda.img") + ",format=raw,index=0",
                       "file=" + dir.file("hdc.img") + ",format=raw,index=2",
                       "file=" + dir.file("stick.img") + ",format=raw,index=3"});
    }

    // What idinfo shows of a disk after the case at `index`.
    std::string after(size_t index) const
    {
        const DocBlock &c = DOC_BLOCKS[index];
        return idinfo_report(c.disk, doc_disk_after(index, c.disk == "/dev/hda" ? hda : hdc));
    }
};

const DocRun &doc_run()
{
    static DocRun run;
    return run;
}

// Every block the documents mark is one of the cases, and in its place.
TEST(ApplianceDocumentsMarks, EachBlockIsACase)
{
    for (const std::string &doc : {README, QUICKREF}) {
        const DocBlocks &found = doc_blocks(doc);
        EXPECT_EQ(found.problems, std::vector<std::string>{});
        EXPECT_FALSE(found.blocks.empty()) << doc << " marks no commands for the appliance";
        for (const std::vector<std::string> &block : found.blocks) {
            bool listed = std::any_of(std::begin(DOC_BLOCKS), std::end(DOC_BLOCKS), [&](const DocBlock &c) {
                return c.doc == doc && doc_block(c) == &block;
            });
            EXPECT_TRUE(listed) << doc << ": no case runs the block of " << block[0];
        }
    }
}

class ApplianceDocuments : public testing::TestWithParam<size_t> {};

// Each command of the block ends with status 0; idinfo then shows the disk
// as the block leaves it; lines that say what they print print it.
TEST_P(ApplianceDocuments, RunAsPrinted)
{
    const DocBlock &c = DOC_BLOCKS[GetParam()];
    const DocRun &r = doc_run();
    SKIP_IF_UNAVAILABLE(r.why);
    ASSERT_EQ(r.boot.failure, "");
    const std::vector<std::string> *block = doc_block(c);
    ASSERT_NE(block, nullptr) << c.doc << " has no block for the appliance that begins " << c.first;
    expect_step(r.boot, {"mount", "", "", 0});
    expect_step(r.boot, {"unpack", "", "", 0});
    if (c.before == Before::CHANGED) {
        std::string start = c.disk == "/dev/hda" ? r.hda : r.hdc;
        expect_step(r.boot, {c.name + "_before", idinfo_report(c.disk, programmed(start, 3)), "", 0});
    } else if (c.before == Before::OLD_START) {
        expect_step(r.boot, {c.name + "_before", idinfo_report(c.disk, r.hdc), "", 0});
    }
    std::string out;
    for (size_t i = 0; i < block->size(); i++) {
        auto it = r.boot.steps.find(c.name + "_" + std::to_string(i));
        ASSERT_NE(it, r.boot.steps.end()) << "not run: " << (*block)[i];
        EXPECT_EQ(it->second.status, 0)
            << (*block)[i] << "\n" << it->second.out << it->second.err;
        out += it->second.out;
    }
    if (!c.out.empty()) {
        EXPECT_EQ(out, c.out);
    }
    if (c.then != Then::NOTHING)
        expect_step(r.boot, {c.name + "_idinfo", r.after(GetParam()), "", 0});
}

INSTANTIATE_TEST_SUITE_P(Blocks, ApplianceDocuments,
                         testing::Range<size_t>(0, std::size(DOC_BLOCKS)),
                         [](const auto &info) { return DOC_BLOCKS[info.param].name; });

// The disks hold what the last block left on them, to the last byte.
TEST(ApplianceDocumentsDisks, AsTheBlocksLeftThem)
{
    const DocRun &r = doc_run();
    SKIP_IF_UNAVAILABLE(r.why);
    ASSERT_EQ(r.boot.failure, "");
    EXPECT_EQ(read_file(r.dir.file("hda.img")), r.hda);
    size_t last = std::size(DOC_BLOCKS) - 1;
    ASSERT_EQ(DOC_BLOCKS[last].disk, "/dev/hdc");
    EXPECT_EQ(read_file(r.dir.file("hdc.img")), doc_disk_after(last, r.hdc));
}

} // namespace
