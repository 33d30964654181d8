#!/bin/sh
# Builds the tools for this machine and for the appliance, assembles the
# virtual appliance, and runs every test. Usage: ./test.sh [PRESET]
# (host, the default, or host-asan). Some host cases need root (loop
# devices, private mounts); without it they are skipped with their reason.
set -eu
cd "$(dirname "$0")"
preset=${1:-host}

tests/setup.sh
cmake --preset appliance
cmake --build --preset appliance
cpack --preset appliance
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
