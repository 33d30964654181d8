#!/bin/sh
# The tools' benchmark; prints a table. For each program, on a disk image or
# a stand-in device:
#  (a) the system calls of one run, counted from a trace, against the least
#      it needs: exec, the standard streams' check, its device calls, one
#      write per line group, exit;
#  (b) the median wall time of the tools linked statically against musl for
#      this machine (the appliance's i586 build cannot run natively here),
#      beside a minimal hand-written static program making the same calls
#      and the dd line an engineer would type instead (for idinfo, dd into
#      od), timed side by side;
#  (c) the size of each appliance binary, in the file and loaded (text and
#      data), beside the minimal program built as the tools are for i586.
# Targets: (b) at most 1.05x the minimal program and 0.4x dd; (c) loaded, at
# most 1.10x the minimal program.
# Usage: bench/bench.sh [ROUNDS [RUNS]]   (default 21 rounds of 100 runs)
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-21} runs=${2:-100}

tests/setup.sh hyperfine musl-tools
cmake --preset appliance >/dev/null
# The programs alone: their sizes are measured, the virtual appliance is not.
cmake --build --preset appliance --target clearsysid setposition readbios skipresync idinfo >/dev/null
# The minimal programs with the appliance build's toolchain file and flags.
cmake -S bench/minimal -B build/bench-i586 --toolchain "$PWD/cmake/i586-linux-musl.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build/bench-i586 >/dev/null
cmake --preset host-musl >/dev/null
cmake --build --preset host-musl >/dev/null

# The stand-ins are bound at /dev/mem and /dev/dremu in a private mount
# namespace; the disk image lies on a tmpfs, so that the flush measures the
# program and not this machine's disk.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" = 0 ]; then ns="unshare -m"; else ns="unshare -rm"; fi
$ns sh bench/measure.sh "$PWD" "$work" "$rounds" "$runs"
