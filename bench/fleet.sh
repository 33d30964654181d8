#!/bin/sh
# The fleet's benchmark; prints what a fleet's owner waits for. With the
# host and appliance builds made (./test.sh makes both):
#  (a) the fleet test as ctest runs it: its wall time and each run's (four
#      virtual appliances booted at once and their ansible-playbook runs;
#      before them, one appliance booted a dozen times for the power cuts);
#  (b) the appliance's CPU time for each SSH handshake (its emulator's);
#  (c) over the first 1, 4 and 8 of eight appliances (each with tar and
#      sha256sum), each playbook's time as a ratio to a bare play's (one
#      raw command) over the same ones, the median of ROUNDS rounds: the
#      role where nothing is to change, and its apply of all seven programs
#      (into a new folder) and of a disk's position; with, for each play,
#      the controller's CPU seconds and the SSH commands for each
#      appliance, which the machine's load does not move as it moves times.
# Targets: (c) at 8 appliances, unchanged at most 1.3 times the bare play,
# apply at most 2.5 times, with nothing else running on the machine (state
# its load where something is).
# Usage: bench/fleet.sh [ROUNDS]   (default 3)
set -eu
cd "$(dirname "$0")/.."
tests=build/host/bin/fleet_tests
[ -x "$tests" ] || { echo "bench/fleet: no $tests (./test.sh builds it)" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
started=$(date +%s.%N)
"$tests" >"$log" 2>&1 || { cat "$log"; exit 1; }
took=$(echo "$(date +%s.%N) - $started" | bc)
echo "fleet test: $(printf '%.1f' "$took") s"
sed -n 's/^\[ fleet    \] /  /p' "$log"
FLEET_ROUNDS=${1:-3} "$tests" --gtest_also_run_disabled_tests --gtest_filter=Fleet.DISABLED_Timings >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
sed -n 's/^\[ fleet    \] /  /p' "$log"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
