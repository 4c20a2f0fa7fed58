#!/usr/bin/env bash
# Builds simple-graphics with its tests and runs everything CI checks: the
# steps of checks/CMakeLists.txt, one graph that CTest runs, each step once
# what it needs has passed, the cheapest checks first. They are the format
# and README checks, the sanitizer build and its suite, lint, the Linux
# packages and Debian's checks of them, the packages through apt in fresh
# roots, the Windows and web packages, the release build and its suite on
# every target, and every package built again elsewhere, which must come out
# the same bytes. The tests start their own display servers, so no display
# is needed. Each step's output is in build/logs/NAME.log as it runs; the
# first step to fail stops the run, with the end of its log and the command
# that runs it again alone. It ends with every step and case in
# build/junit.xml, each target that ran and each that did not, and why.
# What a rerun keeps from the run before is in docs/testing.md.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
started=$(date +%s)

if [ "$(id -u)" -ne 0 ] && is_on "${CI:-}"; then
    echo "piuparts and the upgrade through apt need root (mmdebstrap, chroot, mounts)," \
        "and CI runs them: run test.sh as root" >&2
    exit 1
fi

# SIMPLE_GRAPHICS_SKIP_WINDOWS=1 leaves out the Windows package and its tests
# under Wine, SIMPLE_GRAPHICS_SKIP_WEB=1 the web package and its tests in the
# browser, for a quick run; under CI both are ignored.
windows=yes
is_on "${SIMPLE_GRAPHICS_SKIP_WINDOWS:-}" && ! is_on "${CI:-}" && windows=
web=yes
is_on "${SIMPLE_GRAPHICS_SKIP_WEB:-}" && ! is_on "${CI:-}" && web=

logs=$root/build/logs
rm -rf "$logs"
mkdir -p "$logs"
# What the first steps need, and the plan (cmake reads the architectures);
# each package build's tools are a step of their own.
ensure_packages "${run_packages[@]}" "${test_packages[@]}"
echo "(packages for the first steps ready at $(($(date +%s) - started)) s)"
# The plan of this run, which its steps read (build/logs/plan.env), with
# what it leaves out, by target of tests/CMakeLists.txt, and why (left_out):
# each other architecture's package is cross-built, and its cases run under
# qemu-user, where this release's archive has what that takes; the Windows
# cases run where it has Wine.
native_arch=$(dpkg --print-architecture)
foreign=$(deb_foreign_architectures)
foreign_arches=()
[ -z "$foreign" ] || mapfile -t foreign_arches <<<"$foreign"
deb_sort_architectures "${foreign_arches[@]}"
emulated_arches=("${deb_usable[@]}")
declare -A left_out=()
for lack in "${deb_lacking[@]}"; do
    left_out[${lack%%: *}]="${lack#*: }, so its package was neither built nor run"
done
wine=
if [ -z "$windows" ]; then
    left_out[windows]="left out by SIMPLE_GRAPHICS_SKIP_WINDOWS"
    left_out[msi]="left out by SIMPLE_GRAPHICS_SKIP_WINDOWS"
elif command -v wine >/dev/null 2>&1 || in_archive wine; then
    wine=yes
else
    left_out[windows]="this release's archive has no Wine: the package was built and checked, not run"
    left_out[msi]="this release's archive has no Wine: the installer was built and checked, not installed"
fi
[ -n "$web" ] || left_out[web]="left out by SIMPLE_GRAPHICS_SKIP_WEB"
declare -p native_arch emulated_arches windows wine web left_out >"$logs/plan.env"
apt=yes
[ "$(id -u)" -eq 0 ] || apt=

on() { if [ -n "$1" ]; then echo ON; else echo OFF; fi; }
cmake -S "$root/checks" -B "$root/build/checks" -DCHECKS_WINDOWS="$(on "$windows")" \
    -DCHECKS_WINE="$(on "$wine")" -DCHECKS_WEB="$(on "$web")" -DCHECKS_APT="$(on "$apt")" >/dev/null
# The first step to fail writes its name here, and the others stop.
export SIMPLE_GRAPHICS_STOP_FILE=$logs/failed-first
status=0
# As many steps at once as are ready: each takes the cores it needs itself.
ctest --test-dir "$root/build/checks" --parallel 64 --stop-on-failure --output-on-failure \
    --output-junit "$logs/steps.xml" || status=1

echo
ci=()
if is_on "${CI:-}"; then ci=(--ci); fi
"$root/checks/results.py" "${ci[@]}" || status=1
grep -hE '^(same|DIFFERENT):' "$logs/rebuild.log" 2>/dev/null || true
apt_summary=$root/build/apt-tests/summary.txt
[ ! "$apt_summary" -nt "$logs/plan.env" ] || cat "$apt_summary"
[ -n "$apt" ] || echo "not run: piuparts, apt: they need root (mmdebstrap, chroot, mounts); run test.sh as root"
if [ -s "$SIMPLE_GRAPHICS_STOP_FILE" ]; then
    first=$(cat "$SIMPLE_GRAPHICS_STOP_FILE")
    echo "The run stopped at its first failure, $first: its log is build/logs/$first.log; again" \
        "alone: ctest --test-dir build/checks -R '^$first\$' -FA '.*' --output-on-failure" >&2
fi
echo "(all done at $(($(date +%s) - started)) s)"
exit "$status"
