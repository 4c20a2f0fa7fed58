#!/usr/bin/env bash
# Builds simple-graphics with its tests and runs everything CI checks, the
# cheapest first: the format of the C++ files; then, side by side, the
# sanitizer build, followed by the whole test suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the lint build (Clang,
# clang-tidy and cppcheck), the Linux packages (a .deb for this machine and,
# cross-built, for each other architecture of
# platforms/debian/architectures.tsv, at once, from their source package),
# the web package (built with emscripten) and the Windows packages
# (cross-built with MinGW-w64: a zip and an installer, and their checks),
# each once its tools are installed; then the release build and the suite
# again in it, where the end-to-end cases run on every target: the Linux
# build on X11 and on Wayland, the Linux package as installed and the other
# architectures' programs under qemu-user, while the Windows and web
# packages are built; then the Windows package under Wine, the program as
# the Windows installer installs it (under Wine) and the web package in
# headless Chromium. Beside the builds and the tests, as soon as what they
# check is made: Debian's checks of the Linux packages, the Linux packages
# through apt in fresh roots (their repository, piuparts, an upgrade) and
# every package built again elsewhere, which must come out the same bytes.
# The tests start their own display servers, so no display is needed. Each
# step's output is in build/logs/ as it runs. It ends by naming each target
# that ran and each that did not, and why. What a rerun keeps from the run
# before is in docs/testing.md.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
started=$(date +%s)

# SIMPLE_GRAPHICS_SKIP_WINDOWS=1 leaves out the Windows package and its tests
# under Wine, SIMPLE_GRAPHICS_SKIP_WEB=1 the web package and its tests in the
# browser, for a quick run; under CI both are ignored.
windows=yes
is_on "${SIMPLE_GRAPHICS_SKIP_WINDOWS:-}" && ! is_on "${CI:-}" && windows=
web=yes
is_on "${SIMPLE_GRAPHICS_SKIP_WEB:-}" && ! is_on "${CI:-}" && web=

# Each other architecture's package is cross-built, and its cases run under
# qemu-user; an architecture this release's archive lacks is left out, and
# said so at the end.
native_arch=$(dpkg --print-architecture)
mapfile -t foreign_arches < <(deb_foreign_architectures)
deb_sort_architectures "${foreign_arches[@]}"
emulated_arches=("${deb_usable[@]}")
# Why this run leaves a target out, by its name (a target of
# tests/CMakeLists.txt's add_target_cases).
declare -A left_out=()
for lack in "${deb_lacking[@]}"; do left_out[${lack%%: *}]="${lack#*: }; its package was neither built nor run"; done
if [ -z "$windows" ]; then
    left_out[windows]="left out by SIMPLE_GRAPHICS_SKIP_WINDOWS"
    left_out[msi]="left out by SIMPLE_GRAPHICS_SKIP_WINDOWS"
fi
[ -n "$web" ] || left_out[web]="left out by SIMPLE_GRAPHICS_SKIP_WEB"

# What the format check, the lint, sanitizer and release builds and the
# Linux cases need is installed first; each package build's own tools are
# installed once those builds have started, one group after another (dpkg
# takes one install at a time), while they take the CPU.
read -ra cross <<<"$(deb_cross_packages "${emulated_arches[@]}")"
deb_tools=("${deb_packages[@]}" "${cross[@]}" "${rebuild_packages[@]}" "${repository_packages[@]}"
    "${apt_test_packages[@]}")
# Wine only where the archive has it (Debian testing has had none at times).
windows_tools=("${windows_packages[@]}" "${wine_packages[@]/%/?}")
web_tools=("${web_packages[@]}" "${browser_packages[@]}")
ensure_packages "${run_packages[@]}" "${test_packages[@]}"
echo "(packages for the first steps ready at $(($(date +%s) - started)) s)"

# The tests spend most of their time waiting on the program's hold, so run
# more of them at once than there are cores.
jobs=$(($(nproc) * 4))

step() {
    sides_so_far
    printf '\n== %s (at %d s)\n' "$*" $(($(date +%s) - started))
}

# The builds that do not wait on one another run side by side, each with its
# output in build/logs/NAME.log as it comes, and what it made (the variables
# it names) in build/logs/NAME.env for this shell to read back.
logs=$root/build/logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A side_pid side_from
# side [--low] NAME "VARIABLE..." COMMAND...: starts COMMAND in the
# background, in a process group of its own, which goes when this script
# ends; with --low at a lower priority (nice 10), so that it takes the CPU
# that the steps at the normal one leave. It writes its status, the time it
# ended and, on its third line, the CPU time of what it ran (user and
# system, as `times` gives them) in build/logs/NAME.ended, however it ends.
side() {
    local low=
    [ "$1" != --low ] || { low=yes && shift; }
    local name=$1 vars=$2
    shift 2
    set -m
    (
        trap 'echo "$? $(date +%s)" >"$logs/$name.ended" && times >>"$logs/$name.ended"' EXIT
        [ -z "$low" ] || lower_priority
        "$@"
        # shellcheck disable=SC2086
        [ -z "$vars" ] || declare -p $vars |
            sed 's/^declare -\([a-zA-Z]*\)-* /declare -g\1 /' >"$logs/$name.env"
    ) >"$logs/$name.log" 2>&1 </dev/null &
    side_pid[$name]=$!
    set +m
    side_from[$name]=$(date +%s)
    echo "started: $name (its output: build/logs/$name.log)"
}
trap 'for pid in "${side_pid[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
# lower_priority: the step that calls it, and all it starts from then on, at
# nice 10.
lower_priority() {
    renice -n 10 -p "$BASHPID" >/dev/null
}
# side_failed NAME STATUS: shows the end of its output, and stops the run.
side_failed() {
    echo "$1 failed (status $2); the end of its output, all of it in $logs/$1.log:" >&2
    tail -n 80 "$logs/$1.log" | sed 's/^/    /' >&2
    exit 1
}
# sides_so_far: stops the run as soon as a step side by side has failed,
# rather than when its turn to be waited for comes.
sides_so_far() {
    local name status
    for name in "${!side_pid[@]}"; do
        [ -f "$logs/$name.ended" ] || continue
        read -r status _ <"$logs/$name.ended"
        [ "$status" -eq 0 ] || side_failed "$name" "$status"
    done
}
# cpu_seconds TIME: `times`' 1m2.345s as whole seconds (62).
cpu_seconds() {
    awk -v t="$1" 'BEGIN { split(t, p, "m"); printf "%d\n", p[1] * 60 + p[2] }'
}
# join NAME: waits for it and reads back what it made; when it failed, shows
# the end of its output and stops.
join() {
    local status=0 ended
    wait "${side_pid[$1]}" || status=$?
    [ "$status" -eq 0 ] || side_failed "$1" "$status"
    local user system
    read -r _ ended <"$logs/$1.ended"
    read -r user system < <(sed -n 3p "$logs/$1.ended")
    echo "done: $1 (took $((ended - side_from[$1])) s, ended at $((ended - started)) s;" \
        "CPU $(cpu_seconds "$user") s user, $(cpu_seconds "$system") s system)"
    # shellcheck source=/dev/null
    [ ! -f "$logs/$1.env" ] || source "$logs/$1.env"
}

# check_targets PRESET: right after PRESET's build, once its test programs
# have listed their cases to CTest (GoogleTest's cases are known only then):
# each target that configuring listed (build/PRESET/tests/targets.tsv, a
# target and why it is not run, where it is not) has its good-run cases in
# the suite, none of them disabled or filtered away by the preset, or is not
# run. Under CI a target the release suite does not run, and for which this
# script has no reason, fails the run. A skipped case fails as it runs
# (tests/e2e_test.cpp's TargetCase). Each target is judged once: a target
# in `later` that is not run yet, its package still being built, is left
# to a call after the configuring that gives it; each one judged to run is
# added to `judged_run`.
targets=()
declare -A judged=() later=()
judged_run=()
check_targets() {
    local preset=$1 list name reason cases count
    list="$root/build/$preset/tests/targets.tsv"
    [ -s "$list" ] || { echo "Configuring $preset listed no targets in $list." >&2; exit 1; }
    while IFS=$'\t' read -r name reason; do
        [ -z "${judged[$preset $name]:-}" ] || continue
        [ -z "$reason" ] || [ -z "${later[$name]:-}" ] || continue
        judged[$preset $name]=yes
        if [ -n "$reason" ]; then
            if [ "$preset" = release ] && [ -z "${left_out[$name]:-}" ] && is_on "${CI:-}"; then
                echo "The $name target does not run in the $preset suite ($reason)," \
                    "and nothing here left it out." >&2
                exit 1
            fi
            targets+=("$preset: not run: $name: ${left_out[$name]:-$reason}")
            continue
        fi
        # (CTest adds the fixtures the cases need, such as windows.prepare. Even
        # a listing writes the preset's JUnit file, which the suite writes.)
        cases=$(ctest --preset "$preset" -N -R "^$name\\.Cases/GoodRun\\." \
            --output-junit "$logs/$preset-listing.xml")
        count=$(grep -E "^ *Test +#[0-9]+: $name\\.Cases/GoodRun\\." <<<"$cases" |
            grep -cv '(Disabled)$' || true)
        [ "$count" -gt 0 ] || {
            echo "The $name target is configured in the $preset suite, but none of its good-run" \
                "cases is there to run: ctest --preset $preset -N -R '^$name\\.Cases/GoodRun\\.' lists" >&2
            echo "${cases}" >&2
            exit 1
        }
        # The case that fails when any other of the target's is missing
        # (tests/registered_test.sh) must itself be there.
        cases=$(ctest --preset "$preset" -N -R "^$name\\.registered\$" --output-junit "$logs/$preset-listing.xml")
        grep -qE "^ *Test +#[0-9]+: $name\\.registered\$" <<<"$cases" || {
            echo "The $name target is configured in the $preset suite, but not its case" \
                "$name.registered, which checks that every one of its cases is there to run" >&2
            exit 1
        }
        targets+=("$preset: ran: $name ($count good-run cases)")
        judged_run+=("$name")
    done <"$list"
}

# The cheapest checks first: the format of every C++ file, in seconds; and
# the README's install lines for the program alone, written out for its
# readers, against the lists they copy.
if [ "$(id -u)" -ne 0 ] && is_on "${CI:-}"; then
    echo "piuparts and the upgrade through apt need root (mmdebstrap, chroot, mounts)," \
        "and CI runs them: run test.sh as root" >&2
    exit 1
fi

step "format check"
cmake --preset program >/dev/null
cmake --build --preset program --target format-check
readme_packages=$(sed -n '/^## Building by hand/,/^## /s/^sudo apt-get install \([^#]*[^ #]\).*/\1/p' \
    "$root/README.md" | xargs)
[ "$readme_packages" = "${build_packages[*]} ${font_packages[*]}" ] || {
    echo "README.md's Building by hand installs \"$readme_packages\", where scripts/common.sh's" \
        "build and font lists are \"${build_packages[*]} ${font_packages[*]}\"" >&2
    exit 1
}

step "the builds, side by side"
# The builds of what needs no package of its own, and first of all the
# sanitizer build and then its suite, whose cases run while the packages and
# the release build are made. Its test output is in
# build/logs/asan-tests.log as it comes, shown here once it is done.
asan_suite() {
    configure_and_build asan
    targets=()
    check_targets asan
    asan_targets=("${targets[@]}")
    asan_failed=
    ctest --preset asan --parallel "$jobs" >"$logs/asan-tests.log" 2>&1 || asan_failed=yes
}
side asan "asan_targets asan_failed" asan_suite
# The program laid out otherwise than Debian does, whose install under
# another prefix the prefix cases run.
side prefix "" configure_and_build prefix
# clang-tidy and cppcheck on every file, compiled with Clang; like every
# build that the release suite's first cases do not wait for, at the lower
# priority.
side --low lint "" configure_and_build lint

# Then, while those build, each package's tools, and its build: the Linux
# packages' first, here, which the release build waits for; then each of the
# others installs its own, in whichever order dpkg lets them (it takes one
# install at a time), and builds at the lower priority.
tools=("${deb_tools[@]}")
[ -z "$web" ] || tools+=("${web_tools[@]}")
[ -z "$windows" ] || tools+=("${windows_tools[@]%%\?*}")
# (apt's index made here where any is missing, so that none of the installs
# side by side makes it again.)
[ -z "$(not_installed "${tools[@]}")" ] || apt_update
ensure_packages "${deb_tools[@]}"
# The Linux packages, from their source package: this machine's and each
# other architecture's, at once; and the .changes files that list them, to
# check.
build_debs() {
    build_deb_packages "$native_arch" "${emulated_arches[@]}"
    changes=("$deb_source_changes" "${debs_changes[@]}")
}
side debs "debs changes deb_dsc" build_debs
if [ -n "$web" ]; then
    web_side() {
        ensure_packages "${web_tools[@]}"
        lower_priority
        build_web_package
    }
    side web "web_zip web_dir" web_side
    side web-driver "" "$root/tests/web/install.sh"
    later[web]=yes
fi
if [ -n "$windows" ]; then
    windows_side() {
        ensure_packages "${windows_tools[@]}"
        # Where Wine is, the Windows cases run, with their window manager.
        if command -v wine >/dev/null 2>&1; then
            ensure_packages "${wine_test_packages[@]}"
        fi
        lower_priority
        build_windows_package
    }
    side windows "windows_zip windows_msi" windows_side
    later[windows]=yes
    later[msi]=yes
fi

# The checks of the Linux packages need only those packages, which are made
# first, and run beside the other builds and the tests, at the lower
# priority. Debian's checks of them (lintian, ...); and the packages through
# apt, in fresh roots of this release and the later ones
# (platforms/debian/apt-tests.sh): their repository, piuparts and an
# upgrade. A failure stops the run at the next step.
apt_lines=()
join debs
side --low deb-check "" "$root/platforms/debian/check.sh" "${changes[@]}"
if [ "$(id -u)" -eq 0 ]; then
    side --low apt "" "$root/platforms/debian/apt-tests.sh" "${debs[@]}"
else
    apt_lines+=("not run: piuparts, apt: they need root (mmdebstrap, chroot, mounts); run test.sh as root")
fi

join prefix
release_options=(-DSIMPLE_GRAPHICS_DEB="${debs[0]}" -DSIMPLE_GRAPHICS_INSTALL_BUILD="$root/build/prefix"
    -DSIMPLE_GRAPHICS_QEMU_DEBS="$(IFS=';' && echo "${debs[*]:1}")")

# The release build and the cases of every target whose package is made,
# while the Windows and web packages are built; their targets are judged and
# their cases run once those packages are made. Each part of the suite writes
# its JUnit results (junit.xml, then junit-later.xml).
step "configure and build (release)"
configure_and_build release "${release_options[@]}" -DSIMPLE_GRAPHICS_WINDOWS_ZIP= \
    -DSIMPLE_GRAPHICS_WINDOWS_MSI= -DSIMPLE_GRAPHICS_WEB_PACKAGE=
check_targets release

# A failing suite does not stop the other: the summary at the end shows both.
failed_suites=()
step "tests under the sanitizers"
join asan
cat "$logs/asan-tests.log"
targets+=("${asan_targets[@]}")
[ -z "$asan_failed" ] || failed_suites+=(asan)

step "tests (release)"
rm -f "$root/build/release/junit-later.xml"
release_results=(junit.xml)
ctest --preset release --parallel "$jobs" ||
    failed_suites+=(release)

step "clang-tidy and cppcheck"
join lint

windows_zip=
windows_msi=
if [ -n "$windows" ]; then
    join windows
    windows_built=$windows_zip,$windows_msi
    "$root/platforms/windows/check.sh" "$root/build/windows" "$windows_zip" "$windows_msi"
    if command -v wine >/dev/null 2>&1 || in_archive wine; then
        wine_ready || exit 1
    else
        left_out[windows]="this release's archive has no Wine; the package was built, not run"
        left_out[msi]="this release's archive has no Wine; the installer was built and checked, not installed"
        windows_zip=
        windows_msi=
    fi
fi

web_dir=
if [ -n "$web" ]; then
    join web
    join web-driver
fi

# Every package built again elsewhere must come out the same bytes; beside
# the tests, which spend their time waiting, at the lower priority, like
# the other checks beside them: the tests' chain of cases that take turns
# (tests/CMakeLists.txt's resource groups) sets how long the suite takes.
# Those built here are handed over as they are, so that nothing the tests
# read is packed again meanwhile.
rebuilt=("source=$deb_dsc")
arches=("$native_arch" "${emulated_arches[@]}")
for i in "${!debs[@]}"; do rebuilt+=("${arches[$i]}=${debs[$i]}"); done
rebuilt+=(apt)
[ -z "$windows" ] || rebuilt+=("windows=$windows_built")
[ -z "$web" ] || rebuilt+=("web=$web_zip")
side --low rebuild "" "$root/scripts/rebuild-check.sh" "${rebuilt[@]}"

if [ ${#later[@]} -gt 0 ]; then
    step "configure (release) with the Windows and web packages"
    later=()
    judged_run=()
    configure_and_build release "${release_options[@]}" -DSIMPLE_GRAPHICS_WINDOWS_ZIP="$windows_zip" \
        -DSIMPLE_GRAPHICS_WINDOWS_MSI="$windows_msi" -DSIMPLE_GRAPHICS_WEB_PACKAGE="$web_dir"
    check_targets release
    if [ ${#judged_run[@]} -gt 0 ]; then
        step "tests (release) of ${judged_run[*]}"
        release_results+=(junit-later.xml)
        ctest --preset release --parallel "$jobs" -R "^($(IFS='|' && echo "${judged_run[*]}"))\\." \
            --output-junit "$root/build/release/junit-later.xml" ||
            failed_suites+=(release)
    fi
fi

step "Debian's checks of the Linux packages"
join deb-check

step "the packages built again elsewhere, byte for byte"
join rebuild
tail -n +2 "$logs/rebuild.log" | grep -E '^(same|DIFFERENT):' || true

if [ -n "${side_pid[apt]:-}" ]; then
    step "the packages through apt: their repository, piuparts and an upgrade in fresh roots"
    join apt
    mapfile -t apt_lines <"$root/build/apt-tests/summary.txt"
fi

# summary FILE...: the cases in each of these JUnit results (under
# build/SUITE/), passed, failed and not run: for each suite and target, then
# all of them added up, on the closing line CI reads. A file without a case
# fails it.
summary() {
    local file
    for file in "$@"; do
        grep -qs '<testcase ' "$file" || {
            echo "no JUnit results in $file" >&2
            return 1
        }
    done
    awk '
        FNR == 1 { n = split(FILENAME, path, "/"); suite = path[n - 1] }
        /<testcase / {
            match($0, / name="[^".]*/); target = suite " " substr($0, RSTART + 7, RLENGTH - 7)
            match($0, / status="[^"]*"/); status = substr($0, RSTART + 9, RLENGTH - 10)
            if (!(target in seen)) { seen[target] = 1; order[++count] = target }
            cases[target, status]++
            all[status]++
        }
        END {
            for (i = 1; i <= count; i++) {
                t = order[i]
                printf "%-18s %3d passed, %d failed, %d not run\n", t ":", cases[t, "run"] + 0,
                    cases[t, "fail"] + 0, cases[t, "notrun"] + cases[t, "disabled"]
            }
            printf "tests: %d passed, %d failed, %d skipped\n", all["run"], all["fail"],
                all["notrun"] + all["disabled"]
        }' "$@"
}

step "targets"
summary "$root/build/asan/junit.xml" "${release_results[@]/#/$root/build/release/}"
for line in "${targets[@]}" "${apt_lines[@]}"; do echo "$line"; done
if [ ${#failed_suites[@]} -gt 0 ]; then
    echo "Tests failed in: ${failed_suites[*]} (each case's folder and the command that runs it" \
        "again are printed above, with the case's output)" >&2
    exit 1
fi
echo "(all done at $(($(date +%s) - started)) s)"
