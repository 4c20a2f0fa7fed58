#!/usr/bin/env bash
# Runs the built test suites (sanitizers, then release) RUNS times in a row on
# two cores, with a CPU hog on the same cores, as a small busy CI machine
# would: a check that this flakes is a check to mend. Build first with
# ./scripts/test.sh. Prints each run's outcome and time, and ends non-zero if
# any run failed. What a run's failing cases kept (build/PRESET/tests/failed)
# is moved beside its log, as build/busy-run-PLACE-N-PRESET.failed, before the
# next run of the same case clears it.
#
#   RUNS=N CORES=LIST HOG=PLACE TESTS=REGEX scripts/busy-runs.sh
#
#   RUNS   runs in a row (10 unless set), as for bench/run.sh
#   CORES  the cores for the suites and the hog, as taskset takes them (0,1)
#   HOG    "apart": the hog runs in a session of its own, as another program
#          on the machine would; "beside": this shell starts it in the same
#          session as ctest, as a CI job's own parallel work would
#          ("apart" unless set)
#   TESTS  only the tests whose names match, as ctest -R takes it (all unless
#          set), e.g. '^installed\.' for one target alone
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${busy_packages[@]}"
runs=${RUNS:-10}
cores=${CORES:-0,1}
hog_place=${HOG:-apart}
only=()
[ -z "${TESTS:-}" ] || only=(-R "$TESTS")
count=$(taskset -c "$cores" nproc)
cd "$root"
case "$hog_place" in
apart) setsid taskset -c "$cores" stress-ng --cpu "$count" --quiet </dev/null & ;;
beside) taskset -c "$cores" stress-ng --cpu "$count" --quiet </dev/null & ;;
*)
    echo "HOG is apart or beside, not $hog_place" >&2
    exit 2
    ;;
esac
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null || true' EXIT
echo "$runs runs on cores $cores, the hog ($count CPU workers) $hog_place${TESTS:+, tests matching $TESTS}"

failed=0
for i in $(seq "$runs"); do
    start=$(date +%s)
    outcome=passed
    for preset in asan release; do
        log=build/busy-run-$hog_place-$i-$preset.log
        kept=build/$preset/tests/failed
        rm -rf "$kept" "${log%.log}.failed"
        taskset -c "$cores" ctest --preset "$preset" --parallel $((count * 4)) "${only[@]}" >"$log" 2>&1 ||
            outcome="FAILED ($preset: $log)"
        [ -z "$(ls -A "$kept" 2>/dev/null)" ] || mv "$kept" "${log%.log}.failed"
    done
    [ "$outcome" = passed ] || failed=$((failed + 1))
    echo "run $i: $outcome in $(($(date +%s) - start)) s"
done
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
