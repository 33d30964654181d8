/*
 * Runs scenarios of shell steps in a virtual machine and checks what each step printed and
 * returned. A scenario goes to a file, an external runner boots the machine with it, and result
 * lines in the runner's output are decoded into a map keyed by step name, which the expectation
 * helpers compare with the steps themselves. Before the tests run, an environment compares the
 * appliance build's source digests with freshly computed ones. The last functions build the disk
 * images used as inputs or expected contents.
 */
#include "appliance.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace {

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
    // A line only in the new digests is a changed or added file. Only when there is none does the
    // next loop look for a line that has gone, a removed file.
    for (const std::string &l : is)
        if (!was.contains(l))
            changed = l;
    for (const std::string &l : was)
        if (changed.empty() && !is.contains(l))
            changed = l;
    return "the appliance build is older than " + changed.substr(changed.find("  ") + 2) + " (" +
           build + ")";
}

// Every case of the program needs the appliance build as the sources stand.
class ApplianceBuild : public testing::Environment {
    void SetUp() override { SKIP_IF_UNAVAILABLE(appliance_build_unusable()); }
};
// Registered during static initialization, so that it is in place before the tests start;
// GoogleTest owns the object and deletes it.
const testing::Environment *const appliance_build =
    testing::AddGlobalTestEnvironment(new ApplianceBuild);

// Two digits make one byte, so "4f4b" gives "OK"; an odd last digit is dropped. Other characters
// can make std::stoi throw, which the pattern in boot() rules out.
std::string unhex(const std::string &hex)
{
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return s;
}

} // namespace

void PrintTo(const Step &s, std::ostream *os) { *os << s.name; }

// With no name, the line is written to the scenario without the "step" prefix, and checked()
// leaves it out.
Step shell(const std::string &line) { return {"", line}; }

// expect_steps() passes over such a step, so the test has to fetch it with step_of() and check it
// itself.
Step checked_apart(const std::string &name, const std::string &command)
{
    return {name, command, "", "", 0, true};
}

std::vector<Step> checked(const std::vector<Step> &scenario)
{
    std::vector<Step> steps;
    for (const Step &s : scenario)
        if (!s.name.empty() && !s.apart)
            steps.push_back(s);
    return steps;
}

// The reference points into `scenario`, which must outlive it. The fallback is static for the same
// reason, and its status of -1 matches no parsed result.
const Step &step_of(const std::vector<Step> &scenario, const std::string &name)
{
    for (const Step &s : scenario)
        if (s.name == name)
            return s;
    ADD_FAILURE() << "no step " << name << " in the scenario";
    static const Step none = {"(none)", "false", "", "", -1};
    return none;
}

Machine ide_machine() { return {.settings = {"VM_KERNEL=ide"}}; }

std::string ide_kernel_missing()
{
    std::string vm = std::string(APPLIANCE_DIR) + "/vm";
    if (std::filesystem::exists(vm + "/vmlinuz-ide"))
        return "";
    std::string why = read_file(vm + "/vmlinuz-ide.missing");
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    return "no IDE kernel: " + (why.empty() ? "the appliance build has none" : why);
}

Boot boot(const TempDir &dir, const Run &run)
{
    Boot b;
    std::string scenario;
    for (const Step &s : run.scenario)
        scenario += (s.name.empty() ? "" : "step " + s.name + " ") + s.command + "\n";
    write_file(dir.file("scenario"), scenario);
    std::vector<std::string> argv;
    // Going through env gives the settings to the runner alone, leaving the test process's
    // environment as it was.
    if (!run.machine.settings.empty()) {
        argv.push_back("env");
        argv.insert(argv.end(), run.machine.settings.begin(), run.machine.settings.end());
    }
    argv.insert(argv.end(), {RUN_VM, run.machine.vm, dir.file("scenario"), dir.file("vm")});
    argv.insert(argv.end(), run.disks.begin(), run.disks.end());
    // The transcript is watched as the guest writes it, its whole lines alone.
    auto began = std::chrono::steady_clock::now();
    std::ifstream transcript;
    std::string pending;
    auto watch = [&] {
        if (!transcript.is_open())
            transcript.open(dir.file("vm") + "/transcript.log", std::ios::binary);
        // The previous poll ended at end of file, and with those flags still set every later read
        // would fail at once.
        transcript.clear();
        char buf[4096];
        // A short last read sets the fail state yet still delivers bytes, so the count decides,
        // not the stream.
        while (transcript.read(buf, sizeof buf), transcript.gcount() > 0)
            pending.append(buf, (size_t)transcript.gcount());
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // An unfinished line stays in `pending` until a later poll brings its newline.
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
    // Picks up lines written between the last poll and the runner's exit.
    watch();
    std::cout << r.out << r.err;
    if (r.status != 0) {
        b.failure = "the appliance did not finish (status " + std::to_string(r.status) + ")";
        return b;
    }
    // For example, "== id status=0 out=4f4b0a err=" is step "id" with output "OK" and a newline,
    // no error text and status 0.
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

void expect_step(const Boot &b, const Step &s)
{
    // Checked first so that a failed boot reports its own reason. An ASSERT leaves only this
    // function, so expect_steps() still goes on to the next step.
    ASSERT_EQ(b.failure, "");
    auto it = b.steps.find(s.name);
    ASSERT_NE(it, b.steps.end()) << "no step " << s.name << " in the transcript";
    EXPECT_EQ(it->second.out, s.out);
    EXPECT_EQ(it->second.err, s.err);
    EXPECT_EQ(it->second.status, s.status);
}

void expect_steps(const Boot &b, const std::vector<Step> &scenario)
{
    for (const Step &s : checked(scenario)) {
        SCOPED_TRACE(s.name);
        expect_step(b, s);
    }
}

// Both replacements keep the length. The position is stored low byte first: 3 becomes 03 00 00 00.
std::string programmed(std::string bytes, char position)
{
    bytes.replace(SYSTEM_ID, 16, std::string(16, '\0'));
    return bytes.replace(POSITION, 4, std::string{position, 0, 0, 0});
}

std::string partitioned_disk()
{
    std::string disk = with_partition_table(disk_pattern(SMALL_DISK), PARTITION_START);
    return disk.replace(PARTITION_START * 512 + SECTOR + 56, 2, "\x53\xef");
}
