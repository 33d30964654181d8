// Command lines of the disk tools: argument counts, --help and --version,
// the position number's text, and the order of checks in setposition.
#include <gtest/gtest.h>

#include "harness.h"
#include "trace.h"

int clearsysid_main(int, char **);
int setposition_main(int, char **);
int idinfo_main(int, char **);
int skipresync_main(int, char **);

namespace {

struct CountCase {
    std::string tool;
    std::vector<std::string> args; // "DISK" stands for an image file
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.tool << " with " << c.args.size() << " arguments"; }

class WrongArgumentCount : public testing::TestWithParam<CountCase> {};

// Only the usage line, and the disk is not touched.
TEST_P(WrongArgumentCount, PrintsUsageOnly)
{
    const CountCase &c = GetParam();
    TempDir dir;
    std::string path = disk_image(dir), before = read_file(path);
    std::vector<std::string> argv = {program(c.tool)};
    for (const auto &a : c.args)
        argv.push_back(a == "DISK" ? path : a);

    Result r = run(argv);

    std::string usage = c.tool == "clearsysid" ? " /dev/hd[a][c][e][g]\n" : " devname pos_no\n";
    EXPECT_EQ(r.out, "Usage: " + program(c.tool) + usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(path), before);
    // That nothing was even opened, a trace of the run shows.
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    Trace t = trace_device_calls(argv, path);
    EXPECT_TRUE(t.started) << "the trace shows no run of " << argv[0];
    EXPECT_EQ(t.result.status, 255);
    EXPECT_EQ(t.calls, std::vector<std::string>{}) << "the device must not be opened";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WrongArgumentCount,
    testing::Values(CountCase{"clearsysid", {}}, CountCase{"clearsysid", {"DISK", "DISK"}},
                    CountCase{"clearsysid", {"DISK", "x", "y"}}, CountCase{"setposition", {}},
                    CountCase{"setposition", {"DISK"}}, CountCase{"setposition", {"DISK", "2", "3"}}),
    [](const auto &info) {
        return info.param.tool + "_" + std::to_string(info.param.args.size()) + "_arguments";
    });

struct NamelessCase {
    std::string name;
    int (*entry)(int, char **); // called with argc 0; or, without one,
    std::vector<std::string> argv; // exec'd as opts.vector says
    decltype(Options::vector) vector;
    std::string out, err;
    int status;
};

void PrintTo(const NamelessCase &c, std::ostream *os) { *os << c.name; }

const std::string NOT_SUPPORTED =
    "[skipresync] Either skipresync or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n";

const NamelessCase NAMELESS[] = {
    // No argument vector at all: argc 0, as kernels before Linux 5.18 give.
    {"clearsysid_argc_0", clearsysid_main, {}, Options::NAMED,
     "Usage: clearsysid /dev/hd[a][c][e][g]\n", "", 255},
    {"setposition_argc_0", setposition_main, {}, Options::NAMED, "Usage: setposition devname pos_no\n",
     "", 255},
    {"idinfo_argc_0", idinfo_main, {}, Options::NAMED, "Usage: idinfo devname...\n", "", 255},
    {"skipresync_argc_0", skipresync_main, {}, Options::NAMED, "", "", 255},
    // The same started by execve: this kernel may give an empty argv[0].
    {"clearsysid_no_vector", nullptr, {"clearsysid"}, Options::NO_VECTOR,
     "Usage: clearsysid /dev/hd[a][c][e][g]\n", "", 255},
    {"setposition_no_vector", nullptr, {"setposition"}, Options::NO_VECTOR,
     "Usage: setposition devname pos_no\n", "", 255},
    {"idinfo_no_vector", nullptr, {"idinfo"}, Options::NO_VECTOR, "Usage: idinfo devname...\n", "",
     255},
    // An empty name with arguments after it.
    {"setposition_empty_name", nullptr, {"setposition", "/nonexistent", "2"}, Options::EMPTY_NAME,
     "dev=/nonexistent\nERR: Can't open /nonexistent!\nUsage: setposition devname pos_no\n", "",
     255},
    {"skipresync_empty_name", nullptr, {"skipresync", "md0"}, Options::EMPTY_NAME, "",
     NOT_SUPPORTED, 234},
    {"readbios_no_vector", nullptr, {"readbios"}, Options::NO_VECTOR, "",
     "[Read Ostrel BIOS Error] Can't open /dev/mem !\n", 255},
};

class Nameless : public testing::TestWithParam<NamelessCase> {};

// Started without a name, a program names itself. As everywhere here,
// readbios and skipresync run with a /dev of their own, holding no memory
// or driver node.
TEST_P(Nameless, NamesItself)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const NamelessCase &c = GetParam();
    Options opts;
    opts.private_dev = true;
    opts.vector = c.vector;
    std::vector<std::string> argv = c.argv;
    if (!argv.empty())
        argv[0] = program(argv[0]);

    Result r = c.entry ? call_entry(c.entry, 0, nullptr, opts) : run(argv, opts);

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Programs, Nameless, testing::ValuesIn(NAMELESS),
                         [](const auto &info) { return info.param.name; });

// Run in a folder that holds images named --help, --version and -f: each
// is an option only as the sole argument, and a path everywhere else.
struct OptionCase {
    std::string name;
    std::vector<std::string> argv; // the program's name, then its arguments
    // PROG: the program as run; VERSION: the project's; FIELDS: an image's
    // position and system_id lines; HELP: the help, checked apart.
    std::string out, err;
    int status;
    std::string changed = ""; // the image the run changes
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

const std::string HELP = "HELP";

const OptionCase OPTIONS[] = {
    // Answered, and no image touched: without the option, clearsysid
    // cleared the image named --help and said so with status 0.
    {"clearsysid_help", {"clearsysid", "--help"}, HELP, "", 0},
    {"clearsysid_version", {"clearsysid", "--version"}, "clearsysid from idtools VERSION\n", "", 0},
    {"setposition_help", {"setposition", "--help"}, HELP, "", 0},
    {"setposition_version", {"setposition", "--version"}, "setposition from idtools VERSION\n", "", 0},
    {"idinfo_help", {"idinfo", "--help"}, HELP, "", 0},
    {"idinfo_version", {"idinfo", "--version"}, "idinfo from idtools VERSION\n", "", 0},
    {"idsave_help", {"idsave", "--help"}, HELP, "", 0},
    {"idsave_version", {"idsave", "--version"}, "idsave from idtools VERSION\n", "", 0},
    {"idrestore_help", {"idrestore", "--help"}, HELP, "", 0},
    {"idrestore_version", {"idrestore", "--version"}, "idrestore from idtools VERSION\n", "", 0},
    // The path written as the pages say.
    {"clearsysid_dot_slash", {"clearsysid", "./--help"}, "SYSTEM ID CLEARED!\n", "", 0, "--help"},
    // Not the sole argument: the paths they always were.
    {"setposition_help_2", {"setposition", "--help", "2"},
     "dev=--help\nposition=2\nThe programmed POSITION=2\n", "", 0, "--help"},
    {"setposition_f_2", {"setposition", "-f", "2"},
     "dev=-f\nposition=2\nThe programmed POSITION=2\n", "", 0, "-f"},
    {"idinfo_version_help", {"idinfo", "--version", "--help"},
     "dev=--version\nFIELDSdev=--help\nFIELDS", "", 0},
    {"idsave_f_help", {"idsave", "-f", "--help", "saved"}, "dev=--help\nFIELDS", "", 0},
    {"idsave_f_version", {"idsave", "-f", "--version"}, "Usage: PROG [-f] devname file\n", "", 255},
    // Other spellings are paths too.
    {"clearsysid_h", {"clearsysid", "-h"},
     "Error: Can't open -h!\nUsage: PROG /dev/hd[a][c][e][g]\n", "", 255},
    {"idinfo_help_equals", {"idinfo", "--help=1"}, "",
     "ERR: Can't open --help=1: No such file or directory\n", 255},
    // readbios and skipresync take none: their lines for any argument stay,
    // in a /dev of their own without memory or driver.
    {"readbios_help", {"readbios", "--help"}, "", "[Read Ostrel BIOS Error] Can't open /dev/mem !\n",
     255},
    {"skipresync_version", {"skipresync", "--version"}, "",
     "[PROG] Either PROG or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n", 234},
};

class StandardOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(StandardOptions, OnlyAsTheSoleArgument)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const OptionCase &c = GetParam();
    TempDir dir;
    const std::string image = disk_pattern(4096);
    const std::vector<std::string> names = {"--help", "--version", "-f"};
    for (const std::string &name : names)
        write_file(dir.file(name), image);
    std::string prog = program(c.argv[0]);
    std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.path,
                                     prog};
    argv.insert(argv.end(), c.argv.begin() + 1, c.argv.end());
    Options opts;
    opts.private_dev = true;

    Result r = run(argv, opts);

    std::map<std::string, std::string> texts = {
        {"PROG", prog}, {"VERSION", IDTOOLS_VERSION}, {"FIELDS", idinfo_report("", image).substr(5)}};
    if (c.out == HELP) {
        // The usage line the program prints for a wrong count, what it
        // does, the two options and the way to give a path that begins
        // with -.
        std::string usage = run({prog}).out;
        EXPECT_TRUE(r.out.starts_with(usage)) << r.out;
        EXPECT_GT(r.out.size(), usage.size() + 1) << "no more than the usage line";
        for (const char *line : {"\n  --help ", "\n  --version ", " ./-NAME", "man 8 "})
            EXPECT_NE(r.out.find(line), std::string::npos) << "no '" << line << "' in\n" << r.out;
    } else {
        EXPECT_EQ(r.out, replaced(c.out, texts));
    }
    EXPECT_EQ(r.err, replaced(c.err, texts));
    EXPECT_EQ(r.status, c.status);
    for (const std::string &name : names)
        EXPECT_EQ(read_file(dir.file(name)) != image, name == c.changed) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, StandardOptions, testing::ValuesIn(OPTIONS),
                         [](const auto &info) { return info.param.name; });

struct NumberCase {
    std::string text;
    int stored; // 0: rejected
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << '"' << c.text.substr(0, 24) << '"'; }

class PositionNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(PositionNumber, DecimalTextInRangeOrRejected)
{
    const NumberCase &c = GetParam();
    TempDir dir;
    std::string path = disk_image(dir), before = read_file(path);

    Result r = run({program("setposition"), path, c.text});

    std::string dev = "dev=" + path + "\n";
    std::string after = before;
    if (c.stored) {
        EXPECT_EQ(r.out, dev + "position=" + std::to_string(c.stored) +
                             "\nThe programmed POSITION=" + std::to_string(c.stored) + "\n");
        EXPECT_EQ(r.status, 0);
        after.replace(POSITION, 4, std::string{(char)c.stored, 0, 0, 0});
    } else {
        EXPECT_EQ(r.out, dev + "ERR: Please input pos_no between 1~4\n");
        EXPECT_EQ(r.status, 255);
    }
    EXPECT_EQ(read_file(path), after);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PositionNumber,
    testing::Values(NumberCase{"1", 1}, NumberCase{"4", 4}, NumberCase{"  3", 3},
                    NumberCase{"\t3", 3}, NumberCase{"\n\v\f\r 3", 3}, NumberCase{"+2", 2},
                    NumberCase{"004", 4}, NumberCase{"2abc", 2}, NumberCase{"3.9", 3},
                    NumberCase{std::string(300, '0') + "1", 1},
                    NumberCase{"0", 0}, NumberCase{"5", 0}, NumberCase{"-1", 0},
                    NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"0x2", 0},
                    NumberCase{"+-2", 0}, NumberCase{" +", 0}, NumberCase{"-0", 0},
                    NumberCase{"- 2", 0}, NumberCase{"00005", 0},
                    NumberCase{"2147483649", 0},            // 2^31 + 1
                    NumberCase{"4294967297", 0},            // 2^32 + 1
                    NumberCase{"4294967300", 0},            // 2^32 + 4
                    NumberCase{"9223372036854775810", 0},   // 2^63 + 2
                    NumberCase{"-4294967293", 0},           // -(2^32) + 3
                    NumberCase{"18446744073709551618", 0}), // 2^64 + 2
    [](const auto &info) { return "case" + std::to_string(info.index); });

// The number is looked at only once the device is open, and a number out of
// range leaves the device unread, unwritten and open until the exit.
TEST(SetpositionOrder, RangeFailureTouchesNothing)
{
    SKIP_IF_UNAVAILABLE(strace_unavailable());
    TempDir dir;
    std::string path = disk_image(dir);
    Trace t = trace_device_calls({program("setposition"), path, "9"}, path);
    EXPECT_EQ(t.calls, std::vector<std::string>{"open(O_RDWR) = 3"});
    EXPECT_EQ(t.result.status, 255);
}

TEST(SetpositionOrder, OpenFailureWinsOverABadNumber)
{
    Result r = run({program("setposition"), "/nonexistent/disk", "9"});
    EXPECT_EQ(r.out, "dev=/nonexistent/disk\nERR: Can't open /nonexistent/disk!\nUsage: " +
                         program("setposition") + " devname pos_no\n");
    EXPECT_EQ(r.status, 255);
}

TEST(SetpositionOrder, LaterRunWithAnotherNumberWins)
{
    TempDir dir;
    std::string path = disk_image(dir);
    EXPECT_EQ(run({program("setposition"), path, "3"}).status, 0);
    EXPECT_EQ(run({program("setposition"), path, "1"}).status, 0);
    EXPECT_EQ(read_file(path).substr(POSITION, 4), std::string("\x01\0\0\0", 4));
}

} // namespace
