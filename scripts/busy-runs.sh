#!/usr/bin/env bash
# Runs the built test suites (sanitizers, then release) RUNS times in a row on
# two cores, with a CPU hog on the same two cores, as a small busy CI machine
# would: a check that this flakes is a check to mend. Build first with
# ./scripts/test.sh. Prints each run's outcome and time, and ends non-zero if
# any run failed.
#
#   scripts/busy-runs.sh [RUNS]      (10 unless given)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages stress-ng
runs=${1:-10}
cd "$root"
# The hog is another program, so it runs in a session of its own, as it would
# beside a CI job. (Started in the test runner's own session, the kernel's
# per-session scheduling starves the sessions that Wine starts for its helper
# processes, and the Windows cases time out.)
setsid taskset -c 0,1 stress-ng --cpu 2 --quiet </dev/null &
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null || true' EXIT

failed=0
for i in $(seq "$runs"); do
    start=$(date +%s)
    outcome=passed
    for preset in asan release; do
        taskset -c 0,1 ctest --preset "$preset" --parallel 8 >"build/busy-run-$i-$preset.log" 2>&1 ||
            outcome="FAILED ($preset: build/busy-run-$i-$preset.log)"
    done
    [ "$outcome" = passed ] || failed=$((failed + 1))
    echo "run $i: $outcome in $(($(date +%s) - start)) s"
done
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
