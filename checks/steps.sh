# shellcheck shell=bash
# Sourced by checks/step.sh: the commands of each step of the run, a
# function step_NAME for the step NAME of checks/CMakeLists.txt (a "." or
# "-" in it a "_"), which runs them with the run's plan (scripts/test.sh:
# native_arch, emulated_arches, windows, wine, web, left_out) and what the
# steps it needs kept for it (keep) in its shell.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

# The suites spend most of their time waiting on the program's hold, so they
# run more cases at once than there are cores.
jobs=$(($(nproc) * 4))
# Under CI, checks/*.py are told so (--ci), rather than judging the switch
# themselves.
ci=()
if is_on "${CI:-}"; then ci=(--ci); fi

# keep VARIABLE...: what this step made, for the steps that need it
# (build/logs/NAME.env, read back by checks/step.sh).
keep() {
    # shellcheck disable=SC2154 # step_name is checks/step.sh's
    declare -p "$@" | sed 's/^declare -\([a-zA-Z]*\)-* /declare -g\1 /' \
        >"$root/build/logs/$step_name.env"
}

# cases PRESET [ctest option...]: PRESET's suite, or the part of it the
# options select, its results in build/logs/NAME.xml (checks/results.py
# reads them into the run's); a case skipped fails it.
cases() {
    local preset=$1 results=$root/build/logs/$step_name.xml
    shift
    ctest --preset "$preset" --parallel "$jobs" "$@" --output-junit "$results"
    "$root/checks/results.py" --skipped "$results"
}

step_format() {
    cmake --preset program >/dev/null
    cmake --build --preset program --target format-check
}

# The README's install lines for the program alone, written out for its
# readers, against the lists they copy.
step_readme() {
    local listed
    listed=$(sed -n '/^## Building by hand/,/^## /s/^sudo apt-get install \([^#]*[^ #]\).*/\1/p' \
        "$root/README.md" | xargs)
    [ "$listed" = "${build_packages[*]} ${font_packages[*]}" ] || {
        echo "README.md's Building by hand installs \"$listed\", where scripts/common.sh's" \
            "build and font lists are \"${build_packages[*]} ${font_packages[*]}\"" >&2
        return 1
    }
    echo "README.md installs what scripts/common.sh lists: $listed"
}

step_asan_build() { configure_and_build asan; }
step_asan_targets() { "$root/checks/targets.py" asan "${ci[@]}"; }
step_asan_cases() { cases asan; }
step_prefix_build() { configure_and_build prefix; }
# ESLint on the project's JavaScript (eslint.config.mjs), with the npm
# packages checks/eslint/package.json pins; then clang-tidy and cppcheck on
# every C++ file as Clang compiles it (the lint preset).
# The C++ and the scripts first, with what the first steps installed; then
# ESLint, whose node (emscripten's, among the web package's tools) and npm
# would otherwise wait for dpkg, which the package tools' install (tools)
# holds meanwhile.
step_lint() {
    configure_and_build lint
    ensure_packages "${eslint_packages[@]}"
    install_npm_packages "$root/checks/eslint" "$root/build/eslint"
    (cd "$root" && build/eslint/node_modules/.bin/eslint --max-warnings 0 .) || {
        echo "ESLint found the problems above in the project's JavaScript; again alone:" \
            "build/eslint/node_modules/.bin/eslint ." >&2
        return 1
    }
    echo "ESLint: no problems in the project's JavaScript"
}

# Every package build's tools, and what their checks and cases run with (Wine
# only where the archive has it: Debian testing has had none at times).
step_tools() {
    local tools=("${deb_packages[@]}" "${rebuild_packages[@]}" "${repository_packages[@]}"
        "${apt_test_packages[@]}")
    # shellcheck disable=SC2154 # emulated_arches is the run's plan's (build/logs/plan.env)
    read -ra cross <<<"$(deb_cross_packages "${emulated_arches[@]}")"
    tools+=("${cross[@]}")
    [ -z "$web" ] || tools+=("${web_packages[@]}" "${browser_packages[@]}")
    [ -z "$windows" ] || tools+=("${windows_packages[@]}")
    [ -z "$wine" ] || tools+=("${wine_packages[@]/%/?}" "${wine_test_packages[@]}")
    ensure_packages "${tools[@]}"
}

# The Linux packages, from their source package: this machine's and each
# other architecture's, at once; and the .changes files that list them.
step_debs() {
    # shellcheck disable=SC2154 # native_arch is the run's plan's (build/logs/plan.env)
    build_deb_packages "$native_arch" "${emulated_arches[@]}"
    changes=("$deb_source_changes" "${debs_changes[@]}")
    keep debs changes deb_dsc
}
step_debs_check() { "$root/platforms/debian/check.sh" "${changes[@]}"; }
step_apt() { "$root/platforms/debian/apt-tests.sh" "${debs[@]}"; }

# The release build, told where every package is (the Windows and web ones
# are made beside it; their cases wait for them) and what the run leaves out.
step_release_build() {
    local target left=()
    # shellcheck disable=SC2154 # left_out is the run's plan's (build/logs/plan.env)
    for target in "${!left_out[@]}"; do left+=("$target=${left_out[$target]}"); done
    configure_and_build release -DSIMPLE_GRAPHICS_LEFT_OUT="$(IFS=';' && echo "${left[*]}")" \
        -DSIMPLE_GRAPHICS_DEB="${debs[0]}" \
        -DSIMPLE_GRAPHICS_INSTALL_BUILD="$root/build/prefix" \
        -DSIMPLE_GRAPHICS_QEMU_DEBS="$(IFS=';' && echo "${debs[*]:1}")" \
        -DSIMPLE_GRAPHICS_WINDOWS_BUILD="${wine:+$root/build/windows}" \
        -DSIMPLE_GRAPHICS_WEB_BUILD="${web:+$root/build/web}"
}
step_release_targets() { "$root/checks/targets.py" release "${ci[@]}"; }
step_release_cases() { cases release -E '^(windows|msi|web)\.'; }

step_windows() {
    build_windows_package
    keep windows_zip windows_msi
}
step_windows_check() {
    "$root/platforms/windows/check.sh" "$root/build/windows" "$windows_zip" "$windows_msi"
    [ -z "$wine" ] || wine_ready
}
step_windows_cases() { cases release -R '^(windows|msi)\.'; }

step_web() {
    build_web_package
    keep web_zip
}
step_web_driver() { "$root/tests/web/install.sh"; }
step_web_cases() { cases release -R '^web\.'; }

# Those built here are handed over as they are, so that nothing the cases
# read is packed again meanwhile.
step_rebuild() {
    local kinds=("source=$deb_dsc") arches=("$native_arch" "${emulated_arches[@]}") i
    for i in "${!debs[@]}"; do kinds+=("${arches[$i]}=${debs[$i]}"); done
    kinds+=(apt)
    [ -z "$windows" ] || kinds+=("windows=$windows_zip,$windows_msi")
    [ -z "$web" ] || kinds+=("web=$web_zip")
    "$root/scripts/rebuild-check.sh" "${kinds[@]}"
}
