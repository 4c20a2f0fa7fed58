#!/usr/bin/env bash
# Builds simple-graphics with its tests and runs everything CI checks: the
# Windows packages (cross-built with MinGW-w64: a zip and an installer, and
# their checks), the web package (built with emscripten), the Linux packages
# (a .deb for this machine and, cross-built, for each other architecture of
# platforms/debian/architectures.tsv) with Debian's checks of them (lintian;
# piuparts in fresh roots, their apt repository and an upgrade through it), the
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
not_run=()
for lack in "${deb_lacking[@]}"; do not_run+=("$lack; its package was neither built nor run"); done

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

# Each target that runs, and each that does not with its reason.
ran=(x11 wayland)
windows_zip=
windows_msi=
if [ -n "$windows" ]; then
    step "the Windows packages"
    build_windows_package
    "$root/platforms/windows/check.sh" "$root/build/windows" "$windows_zip" "$windows_msi"
    if command -v wine >/dev/null 2>&1 || in_archive wine; then
        wine_ready || exit 1
        ran+=(windows msi)
    else
        not_run+=("windows: this release's archive has no Wine; the package was built, not run")
        not_run+=("msi: this release's archive has no Wine; the installer was built and checked, not installed")
        windows_zip=
        windows_msi=
    fi
else
    not_run+=("windows: left out by SIMPLE_GRAPHICS_SKIP_WINDOWS")
    not_run+=("msi: left out by SIMPLE_GRAPHICS_SKIP_WINDOWS")
fi

web_dir=
if [ -n "$web" ]; then
    step "the web package"
    build_web_package
    "$root/tests/web/install.sh"
    ran+=(web)
else
    not_run+=("web: left out by SIMPLE_GRAPHICS_SKIP_WEB")
fi

step "the Linux packages"
build_deb_package "$native_arch"
debs=("$deb")
# And its build tree (where cpack made it), whose install the prefix cases run.
deb_options=(-DSIMPLE_GRAPHICS_DEB="$deb" -DSIMPLE_GRAPHICS_INSTALL_BUILD="$(dirname "$deb")")
ran+=(installed prefix)
qemu_debs=()
for arch in "${emulated_arches[@]}"; do
    build_deb_package "$arch"
    debs+=("$deb")
    qemu_debs+=("$deb")
    ran+=("$arch")
done
deb_options+=(-DSIMPLE_GRAPHICS_QEMU_DEBS="$(IFS=';' && echo "${qemu_debs[*]}")")
"$root/platforms/debian/check.sh" "${debs[@]}"

step "the Linux packages through apt: their repository, piuparts and an upgrade in fresh roots"
apt_ran=()
if [ "$(id -u)" -eq 0 ]; then
    "$root/platforms/debian/apt-tests.sh" "${debs[@]}"
    while read -r line; do
        case $line in
        "not run: "*) not_run+=("${line#not run: }") ;;
        *) apt_ran+=("$line") ;;
        esac
    done <"$root/build/apt-tests/summary.txt"
elif is_on "${CI:-}"; then
    echo "piuparts and the upgrade through apt need root (debootstrap, chroot, mounts)," \
        "and CI runs them: run test.sh as root" >&2
    exit 1
else
    not_run+=("piuparts, apt: they need root (debootstrap, chroot, mounts); run test.sh as root")
fi

step "the packages built again elsewhere, byte for byte"
"$root/scripts/rebuild-check.sh" "$native_arch" "${emulated_arches[@]}" ${windows:+windows} ${web:+web}

step "configure and build (release)"
configure_and_build release \
    -DSIMPLE_GRAPHICS_WINDOWS_ZIP="$windows_zip" -DSIMPLE_GRAPHICS_WINDOWS_MSI="$windows_msi" \
    -DSIMPLE_GRAPHICS_WEB_PACKAGE="$web_dir" \
    "${deb_options[@]}"

step "format check"
cmake --build --preset release --target format-check

step "clang-tidy and cppcheck"
configure_and_build lint

step "build with Clang"
configure_and_build clang

step "build with the sanitizers"
configure_and_build asan

step "tests under the sanitizers"
ctest --preset asan --parallel "$jobs"

step "tests (release)"
ctest --preset release --parallel "$jobs"

step "targets"
for t in "${ran[@]}"; do
    # Each target that was to run must have had its end-to-end cases in the
    # suite: those labelled e2e (tests/CMakeLists.txt's add_target_cases), not
    # a fixture such as windows.prepare.
    label='^e2e$' name="^$t\\."
    count=$(ctest --preset release -N -L "$label" -R "$name" | awk '$1 == "Total" { print $3 }')
    [ "${count:-0}" -gt 0 ] || {
        echo "The $t target was to run, but the suite has no $t.* end-to-end case:" \
            "ctest --preset release -N -L '$label' -R '$name' lists none." >&2
        exit 1
    }
    echo "ran: $t ($count tests)"
done
for line in "${apt_ran[@]}"; do echo "$line"; done
for t in "${not_run[@]}"; do echo "not run: $t"; done
