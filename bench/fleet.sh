#!/bin/sh
# The fleet's benchmark; prints what a fleet's owner waits for. With the
# host and appliance builds made (./test.sh makes both):
#  (a) the fleet test as ctest runs it: four virtual appliances booted at
#      once and the table of ansible-playbook runs, its wall time and each
#      run's;
#  (b) the run an owner makes, the release installed into a new folder and
#      a disk's position changed on each appliance, across the four at once
#      and on one alone, the mean of ROUNDS runs.
# Target: (a) at most 120 s on this machine.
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
