// The appliance build as it ships, without a boot: static i386 programs of
// a Pentium's instructions alone, run as processes of this machine under
// QEMU's user mode emulation of a Pentium (their lines, bytes and system
// calls, the look on every disk of the catalogue, closed standard streams).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "appliance.h"
#include "catalogue.h"
#include "closed_streams.h"
#include "disk_tools.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;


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

// Why QEMU's user mode cannot run them here ("": it can).
std::string no_emulator()
{
    return run({QEMU_I386, "-version"}).status == 0
               ? "" : "no i386 emulator (Debian's qemu-user-static) here";
}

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
    SKIP_IF_UNAVAILABLE(no_emulator());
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
    SKIP_IF_UNAVAILABLE(no_emulator());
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
    SKIP_IF_UNAVAILABLE(no_emulator());
    closed_streams::check(GetParam(), {QEMU_I386, "-cpu", "pentium"},
                          std::string(APPLIANCE_DIR) + "/bin");
}

INSTANTIATE_TEST_SUITE_P(Tools, ApplianceBinariesClosedStreams,
                         testing::ValuesIn(closed_streams::cases()), closed_streams::name);

} // namespace
