#!/usr/bin/env bash
# One step of the run (checks/CMakeLists.txt), as CTest starts it:
#
#   checks/step.sh NAME [NEED...]
#
# runs the function of NAME in checks/steps.sh with what this run's plan
# (build/logs/plan.env) and the steps it needs made (build/logs/NEED.env),
# its output in build/logs/NAME.log as it comes. When it fails it prints the
# end of that log and the command that runs it again alone, and, in a run of
# scripts/test.sh (SIMPLE_GRAPHICS_STOP_FILE), stops the run: the steps
# still running stop, and none starts after it.
source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"
name=${1:?usage: checks/step.sh NAME [NEED...]}
shift
cd "$root" || exit 1
logs=$root/build/logs
log=$logs/$name.log
stop=${SIMPLE_GRAPHICS_STOP_FILE:-}
# shellcheck source=/dev/null
source "$logs/plan.env"
for need in "$@"; do
    # shellcheck source=/dev/null
    [ ! -f "$logs/$need.env" ] || source "$logs/$need.env"
done
rm -f "$logs/$name.env"

stopped_by() {
    [ -n "$stop" ] && [ -s "$stop" ] && cat "$stop"
}
if first=$(stopped_by); then
    echo "Not run: $first failed first."
    exit 1
fi

set -m
(
    export step_name=$name
    "step_${name//[.-]/_}"
) >"$log" 2>&1 </dev/null &
pid=$!
set +m
trap 'kill -TERM -- "-$pid" 2>/dev/null || true' EXIT
while kill -0 "$pid" 2>/dev/null; do
    if first=$(stopped_by); then
        # A minute to end as a stopped program should, unmounting what it
        # mounted (mmdebstrap, piuparts) and ending what it started.
        kill -TERM -- "-$pid" 2>/dev/null || true
        for _ in $(seq 120); do
            kill -0 -- "-$pid" 2>/dev/null || break
            sleep 0.5
        done
        kill -KILL -- "-$pid" 2>/dev/null || true
        echo "Stopped: $first failed first (what it did so far: build/logs/$name.log)."
        exit 1
    fi
    sleep 0.5
done
status=0
wait "$pid" || status=$?
trap - EXIT
# The CPU time of what it ran, user and system (`times`' second line): from
# this shell itself, as a pipe or $(...) would run it in a subshell, which has
# run nothing.
times >"$log.cpu"
cpu=$(sed -n 2p "$log.cpu")
rm -f "$log.cpu"
if [ "$status" -eq 0 ]; then
    echo "Its output: build/logs/$name.log (CPU, user and system: $cpu)"
    exit 0
fi
# The first failure of the run stops it.
[ -z "$stop" ] || (set -C && echo "$name" >"$stop") 2>/dev/null || true
echo "$name failed (status $status); the end of its output, all of it in build/logs/$name.log:"
tail -n 80 "$log" | sed 's/^/    /'
echo "Run it again alone (once scripts/test.sh has run): ctest --test-dir build/checks -R '^$name\$' -FA '.*' --output-on-failure"
exit "$status"
