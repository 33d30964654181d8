// skipresync: the report line, then the driver request on /dev/dremu.
#include <gtest/gtest.h>

#include "harness.h"


namespace {

std::string not_supported(const std::string &name)
{
    // The line is compared whole, so the name must appear twice and both spaces before "Kernel"
    // must stay.
    return "[" + name + "] Either " + name + " or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n";
}

const std::string DRIVER_ENOTTY = "[DUVUDEDO] DREMUDEV see RAID error! err=25\n";

struct RunCase {
    std::string name;
    std::vector<std::string> args;
    bool driver; // /dev/null at /dev/dremu: its ioctl fails with ENOTTY
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class Skipresync : public testing::TestWithParam<RunCase> {};

TEST_P(Skipresync, ReportsThenAsksTheDriver)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const RunCase &c = GetParam();
    std::vector<std::string> argv = {program("skipresync")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::pair<std::string, std::string>> fixtures;
    // Without this entry the driver's node is absent, and the expected text below then has no
    // driver line.
    if (c.driver)
        fixtures.push_back({"/dev/dremu", "/dev/null"});

    Result r = run_with_devices(argv, fixtures);

    // What counts is whether an argument exists, not what it holds: {""} has one element, so the
    // report is expected, and three arguments still give one line.
    std::string report = c.args.empty() ? "" : not_supported(program("skipresync"));
    EXPECT_EQ(r.out, "");
    // One comparison covers both lines and their order, the report first. For "md0" with the
    // failing driver it expects the report, the err=25 line and, below, status 234.
    EXPECT_EQ(r.err, report + (c.driver ? DRIVER_ENOTTY : ""));
    EXPECT_EQ(r.status, c.args.empty() ? 255 : 234);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Skipresync,
    testing::Values(RunCase{"no_argument_no_driver", {}, false},
                    RunCase{"no_argument_driver_fails", {}, true},
                    RunCase{"argument_no_driver", {"md0"}, false},
                    RunCase{"argument_driver_fails", {"md0"}, true},
                    RunCase{"empty_argument", {""}, true},
                    RunCase{"format_text_argument", {"%s%n%x"}, false},
                    RunCase{"many_arguments", {"a", "b", "c"}, true}),
    [](const auto &info) { return info.param.name; });

// argv[0] is shown as given, whatever it holds. As everywhere here, the
// driver's node is never this machine's: these runs have none.
TEST(SkipresyncName, ProgramNameAsInvoked)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    // bash takes the program's path as $0 and exec -a replaces argv[0]. The literal arg is the one
    // argument, hence the report and status 234.
    Result r = run({"bash", "-c", "exec -a '%s %n [x]' \"$0\" arg", program("skipresync")},
                   Options{.fixtures = {}, .private_dev = true});
    // The percent signs must come out unexpanded, with no driver line after them.
    EXPECT_EQ(r.err, not_supported("%s %n [x]"));
    EXPECT_EQ(r.status, 234);
}

} // namespace
