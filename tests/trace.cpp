/*
 * Runs a command under strace, with the log in a temporary directory, and reduces that log to the
 * calls made on one device. Each line is split into name, arguments and result, and lines of
 * another shape are skipped. A successful open of the device sets the descriptor to follow, and
 * its close ends that until the device is opened again.
 */
#include "trace.h"

#include <unistd.h>

#include <regex>
#include <sstream>

std::string strace_unavailable()
{
    // A static initialiser, so strace is tried once per process and later calls return the same
    // answer.
    static std::string why = [] {
        Result r = run({"strace", "-o", "/dev/null", "true"});
        return r.status == 0 ? std::string() : "strace cannot trace here: " + r.err;
    }();
    return why;
}

namespace {

// "read(3, \"\"..., 512) = 512" -> {"read", {"3", "\"\"...", "512"}, "512"}
bool parse(const std::string &line, std::string &name, std::vector<std::string> &args,
           std::string &ret)
{
    // The result keeps an error name but drops the text after it: "-1 ENOTTY (Inappropriate ioctl
    // for device)" gives "-1 ENOTTY".
    static const std::regex call(R"(^(\w+)\((.*)\) += (-?\w+(?: E[A-Z]+)?).*$)");
    std::smatch m;
    if (!std::regex_match(line, m, call))
        return false;
    name = m[1];
    ret = m[3];
    args.clear();
    // Split at the commas outside nested parentheses: _IOC(...).
    int depth = 0;
    std::string a;
    for (char ch : m[2].str()) {
        depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
        if (ch == ',' && depth == 0) {
            args.push_back(a);
            a.clear();
        } else if (!(ch == ' ' && a.empty())) {
            a += ch;
        }
    }
    // The last argument has no comma after it. A call without arguments still yields one empty
    // string, so args[0] below exists.
    args.push_back(a);
    // A raw call (ioctl) shows its descriptor and result in hexadecimal.
    for (std::string *n : {&args[0], &ret})
        if (n->starts_with("0x"))
            *n = std::to_string(std::stol(*n, nullptr, 16));
    // An ioctl on "0x3" now shows "3", which matches the descriptor taken from the open.
    return true;
}

std::string join(const std::vector<std::string> &parts, size_t from)
{
    std::string s;
    for (size_t i = from; i < parts.size(); i++) {
        if (parts[i].starts_with('"'))
            continue; // buffer contents
        // Testing s rather than i avoids a leading comma when the first part was skipped.
        s += (s.empty() ? "" : ", ") + parts[i];
    }
    return s;
}

} // namespace

Trace trace_device_calls(const std::vector<std::string> &argv, const std::string &device,
                         const std::string &inject, const Options &opts)
{
    TempDir dir;
    std::string log = dir.file("trace");
    // With -s 0 buffers print as empty strings, while strace still prints path names in full, as
    // the matching below needs.
    std::vector<std::string> cmd = {"strace", "-qq", "-s", "0", "-e", "raw=ioctl",
                                    "-e", "trace=execve,open,openat,fcntl,flock,lseek,read,write,pread64,pwrite64,fsync,close,ioctl",
                                    "-o", log,
                                    // LeakSanitizer cannot run under ptrace (sanitizer builds).
                                    "-E", "ASAN_OPTIONS=detect_leaks=0"};
    if (!inject.empty()) {
        cmd.push_back("-e");
        cmd.push_back("inject=" + inject);
    }
    cmd.push_back("--");
    cmd.insert(cmd.end(), argv.begin(), argv.end());

    Trace t;
    t.result = run(cmd, opts);
    std::istringstream lines(read_file(log));
    std::string fd, name, ret;
    std::vector<std::string> args;
    for (std::string line; std::getline(lines, line);) {
        if (!parse(line, name, args, ret))
            continue;
        if (name == "execve") {
            // A failed execve does not count, and once set the flag stays set.
            t.started = t.started || (args[0] == '"' + argv[0] + '"' && ret == "0");
        } else if (fd.empty()) {
            // openat has the directory descriptor first, so its path and flags sit one place later
            // than open's.
            bool opens = (name == "openat" && args.size() >= 3 && args[1] == '"' + device + '"') ||
                         (name == "open" && args.size() >= 2 && args[0] == '"' + device + '"');
            if (opens && !ret.starts_with('-')) {
                fd = ret;
                t.calls.push_back("open(" + args[name == "openat" ? 2 : 1] + ") = " + ret);
            }
        } else if (!args.empty() && args[0] == fd) {
            // The close is recorded before the descriptor is forgotten; a later file given the
            // same number is then not mistaken for the device.
            t.calls.push_back(name + "(" + join(args, 1) + ") = " + ret);
            if (name == "close")
                fd.clear();
        }
    }
    return t;
}
