#!/usr/bin/env bash
# Builds simple-graphics with its tests and runs everything CI checks: the
# Windows package (cross-built with MinGW-w64), the format check, clang-tidy
# and cppcheck, a Clang build, then the whole test suite under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, and again in
# a release build together with the end-to-end cases on the Windows package
# under Wine. The tests start their own Xvfb, so no display is needed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# SIMPLE_GRAPHICS_SKIP_WINDOWS=1 leaves out the Windows package and its tests
# under Wine, for a quick run; CI never does.
windows=yes
[ -n "${SIMPLE_GRAPHICS_SKIP_WINDOWS:-}" ] && [ -z "${CI:-}" ] && windows=

if [ -n "$windows" ]; then
    # Wine where the archive has it; without it the package is built, not run.
    ensure_packages "${run_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" \
        "${wine_packages[@]/%/?}"
else
    ensure_packages "${run_packages[@]}" "${test_packages[@]}"
fi

# CI builds with warnings as errors; a developer's newer compiler may warn more.
werror=OFF
[ -n "${CI:-}" ] && werror=ON

# The tests spend most of their time waiting on the program's hold, so run
# more of them at once than there are cores.
jobs=$(($(nproc) * 4))

step() { printf '\n== %s\n' "$*"; }

windows_zip=
if [ -n "$windows" ]; then
    step "the Windows package"
    build_windows_package -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror
    if ! command -v wine >/dev/null 2>&1; then
        echo "This release's archive has no Wine: the Windows package is built but not tested."
        windows_zip=
    fi
fi

step "configure and build (release)"
configure_and_build release -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror \
    -DSIMPLE_GRAPHICS_WINDOWS_ZIP="$windows_zip"

step "format check"
cmake --build --preset release --target format-check

step "clang-tidy and cppcheck"
cmake --build --preset release --target lint

step "build with Clang"
configure_and_build clang -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror

step "build with the sanitizers"
configure_and_build asan -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror

step "tests under the sanitizers"
ctest --preset asan --parallel "$jobs"

step "tests (release)"
ctest --preset release --parallel "$jobs"
