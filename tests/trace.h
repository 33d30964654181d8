// Device calls of a program, read from a real system call trace.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

struct Trace {
    Result result;                  // what the traced program printed
    bool started = false;           // the trace shows argv[0] executed
    std::vector<std::string> calls; // calls on the device, normalised
};

// Empty when strace can trace here, else why not.
std::string strace_unavailable();

// Runs argv under strace and returns the calls made on the descriptor that
// opened `device`, from the open on, as "name(args) = result" with the
// descriptor and buffer contents left out: "open(O_RDWR) = 3",
// "read(512) = 512", "ioctl(0x4805, 0) = -1 ENOTTY". `inject` is passed as
// -e inject=..., when not empty.
Trace trace_device_calls(const std::vector<std::string> &argv, const std::string &device,
                         const std::string &inject = "", const Options &opts = {});
