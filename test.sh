#!/bin/sh
# Builds the tools and runs every test. Usage: ./test.sh [PRESET]
# (host, the default, or host-asan). Some cases need root (loop devices,
# private mounts); without it they are skipped with their reason.
set -eu
cd "$(dirname "$0")"
preset=${1:-host}

tests/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
