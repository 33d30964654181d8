#!/bin/sh
# The fleet's benchmark; prints what a fleet's owner waits for. With the
# host and appliance builds made (./test.sh makes both):
#  (a) the fleet test as ctest runs it: four virtual appliances booted at
#      once and its ansible-playbook runs, its wall time and each run's;
#  (b) over the first 1, 4 and 8 of eight appliances, each playbook's time
#      as a ratio to a bare play's (one raw command) over the same ones,
#      the median of ROUNDS rounds: the role where nothing is to change,
#      and its apply of all seven programs (into a new folder) and of a
#      disk's position.
# Targets: (a) at most 120 s on this machine; (b) unchanged at most 1.3
# times the bare play, apply at most 2.5 times.
# Usage: bench/fleet.sh [ROUNDS]   (default 3)
set -eu
cd "$(dirname "$0")/.."
tests=build/host/bin/fleet_tests
[ -x "$tests" ] || { echo "bench/fleet: no $tests (./test.sh builds it)" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
started=$(date +%s.%N)
"$tests" >"$log" 2>&1 || { cat "$log"; exit 1; }
took=$(echo "$(date +%s.%N) - $started" | bc)
echo "fleet test: $(printf '%.1f' "$took") s (target <= 120 s)"
sed -n 's/^\[ fleet    \] /  /p' "$log"
FLEET_ROUNDS=${1:-3} "$tests" --gtest_also_run_disabled_tests --gtest_filter=Fleet.DISABLED_Timings >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
sed -n 's/^\[ fleet    \] /  /p' "$log"
