#!/usr/bin/env bash
# Builds simple-graphics with its tests and runs everything CI checks: the
# Windows packages (cross-built with MinGW-w64: a zip and an installer, and
# their checks), the web package (built with emscripten), the Linux packages
# (a .deb for this machine and, cross-built, for each other architecture of
# platforms/debian/architectures.tsv) with Debian's checks of them, the
# release build, the format check, clang-tidy and cppcheck, a Clang build and
# a sanitizer build, then the whole test suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, and again in the release
# build, where the end-to-end cases run on every target: the Linux build on
# X11 and on Wayland, the Linux package as installed, the other
# architectures' programs under qemu-user, the Windows package under Wine,
# the program as the Windows installer installs it (under Wine) and the web
# package in headless Chromium. The tests start their own display servers,
# so no display is needed. It ends by naming each target that ran and each
# that did not, and why.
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

read -ra cross <<<"$(deb_cross_packages "${emulated_arches[@]}")"
packages=("${run_packages[@]}" "${test_packages[@]}" "${deb_packages[@]}" "${cross[@]}")
# Wine only where the archive has it (Debian testing has had none at times).
[ -n "$windows" ] && packages+=("${windows_packages[@]}" "${wine_packages[@]/%/?}")
[ -n "$web" ] && packages+=("${web_packages[@]}" "${browser_packages[@]}")
ensure_packages "${packages[@]}"
# Where Wine is, the Windows cases run, with their window manager.
if [ -n "$windows" ] && command -v wine >/dev/null 2>&1; then
    ensure_packages "${wine_test_packages[@]}"
fi
echo "(packages ready at $(($(date +%s) - started)) s)"

# The tests spend most of their time waiting on the program's hold, so run
# more of them at once than there are cores.
jobs=$(($(nproc) * 4))

step() { printf '\n== %s (at %d s)\n' "$*" $(($(date +%s) - started)); }

# check_targets PRESET: right after PRESET's build, once its test programs
# have listed their cases to CTest (GoogleTest's cases are known only then):
# each target that configuring listed (build/PRESET/tests/targets.tsv, a
# target and why it is not run, where it is not) has its good-run cases in
# the suite, none of them disabled or filtered away by the preset, or is not
# run. Under CI a target the release suite does not run, and for which this
# script has no reason, fails the run. A skipped case fails as it runs
# (tests/e2e_test.cpp's TargetCase).
targets=()
check_targets() {
    local preset=$1 list name reason cases count
    list="$root/build/$preset/tests/targets.tsv"
    [ -s "$list" ] || { echo "Configuring $preset listed no targets in $list." >&2; exit 1; }
    while IFS=$'\t' read -r name reason; do
        if [ -n "$reason" ]; then
            if [ "$preset" = release ] && [ -z "${left_out[$name]:-}" ] && is_on "${CI:-}"; then
                echo "The $name target does not run in the $preset suite ($reason)," \
                    "and nothing here left it out." >&2
                exit 1
            fi
            targets+=("$preset: not run: $name: ${left_out[$name]:-$reason}")
            continue
        fi
        cases=$(ctest --preset "$preset" -N -R "^$name\\.Cases/GoodRun\\.")
        # (CTest adds the fixtures the cases need, such as windows.prepare.)
        count=$(grep -E "^ *Test +#[0-9]+: $name\\.Cases/GoodRun\\." <<<"$cases" |
            grep -cv '(Disabled)$' || true)
        [ "$count" -gt 0 ] || {
            echo "The $name target is configured in the $preset suite, but none of its good-run" \
                "cases is there to run: ctest --preset $preset -N -R '^$name\\.Cases/GoodRun\\.' lists" >&2
            echo "${cases}" >&2
            exit 1
        }
        targets+=("$preset: ran: $name ($count good-run cases)")
    done <"$list"
}

windows_zip=
windows_msi=
if [ -n "$windows" ]; then
    step "the Windows packages"
    build_windows_package
    "$root/platforms/windows/check.sh" "$root/build/windows" "$windows_zip" "$windows_msi"
    if command -v wine >/dev/null 2>&1 || in_archive wine; then
        wine_ready || exit 1
    else
        left_out[windows]="this release's archive has no Wine; the package was built, not run"
        left_out[msi]="this release's archive has no Wine; the installer was built and checked, not installed"
        windows_zip=
        windows_msi=
    fi
else
    left_out[windows]="left out by SIMPLE_GRAPHICS_SKIP_WINDOWS"
    left_out[msi]="left out by SIMPLE_GRAPHICS_SKIP_WINDOWS"
fi

web_dir=
if [ -n "$web" ]; then
    step "the web package"
    build_web_package
    "$root/tests/web/install.sh"
else
    left_out[web]="left out by SIMPLE_GRAPHICS_SKIP_WEB"
fi

step "the Linux packages"
build_deb_package "$native_arch"
debs=("$deb")
# And its build tree (where cpack made it), whose install the prefix cases run.
deb_options=(-DSIMPLE_GRAPHICS_DEB="$deb" -DSIMPLE_GRAPHICS_INSTALL_BUILD="$(dirname "$deb")")
qemu_debs=()
for arch in "${emulated_arches[@]}"; do
    build_deb_package "$arch"
    debs+=("$deb")
    qemu_debs+=("$deb")
done
deb_options+=(-DSIMPLE_GRAPHICS_QEMU_DEBS="$(IFS=';' && echo "${qemu_debs[*]}")")
"$root/platforms/debian/check.sh" "${debs[@]}"

step "the packages built again elsewhere, byte for byte"
"$root/scripts/rebuild-check.sh" "$native_arch" "${emulated_arches[@]}" ${windows:+windows} ${web:+web}

step "configure and build (release)"
configure_and_build release \
    -DSIMPLE_GRAPHICS_WINDOWS_ZIP="$windows_zip" -DSIMPLE_GRAPHICS_WINDOWS_MSI="$windows_msi" \
    -DSIMPLE_GRAPHICS_WEB_PACKAGE="$web_dir" \
    "${deb_options[@]}"
check_targets release

step "format check"
cmake --build --preset release --target format-check

step "clang-tidy and cppcheck"
configure_and_build lint

step "build with Clang"
configure_and_build clang

step "build with the sanitizers"
configure_and_build asan
check_targets asan

step "tests under the sanitizers"
ctest --preset asan --parallel "$jobs"

step "tests (release)"
ctest --preset release --parallel "$jobs"

step "targets"
for line in "${targets[@]}"; do echo "$line"; done
