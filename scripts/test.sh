#!/usr/bin/env bash
# Builds simple-graphics with its tests and runs the whole suite. The tests
# start their own Xvfb, so no display is needed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

test_packages=(libgtest-dev libx11-dev libxtst-dev valgrind)
ensure_packages "${run_packages[@]}" "${test_packages[@]}"

# CI builds with warnings as errors; a developer's newer compiler may warn more.
werror=OFF
[ -n "${CI:-}" ] && werror=ON

configure_and_build release -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror
# The tests spend most of their time waiting on the program's hold, so run
# more of them at once than there are cores.
ctest --preset release --parallel $(($(nproc) * 4))
