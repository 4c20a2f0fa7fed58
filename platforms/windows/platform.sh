# shellcheck shell=bash
# Sourced by scripts/common.sh: what the Windows packages need from Debian,
# and building them (cmake's windows preset, cpack's zip and the installer).

# What the Windows build needs (the icon is made with rsvg-convert and
# icotool, the installer with wixl) and its checks (check.sh: wrestool,
# exiftool, xmllint, msiinfo); then Wine to run it, where the archive has it
# (Debian testing has had none at times), and what the Windows cases run it
# with: the window manager, and lnkinfo to read the installed Start menu entry.
# shellcheck disable=SC2034 # for the scripts that source this file
windows_packages=(cmake make gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32 strip-nondeterminism
    binutils-mingw-w64-x86-64 pkg-config debian-archive-keyring xz-utils zip unzip
    librsvg2-bin icoutils wixl msitools libimage-exiftool-perl libxml2-utils)
# shellcheck disable=SC2034 # for the scripts that source this file
wine_packages=(wine wine64)
# shellcheck disable=SC2034 # for the scripts that source this file
wine_test_packages=(cwm liblnk-utils)

# wine_ready: what the Windows cases run with is installed; says what is not.
wine_ready() {
    local tool missing=()
    for tool in wine cwm lnkinfo; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    [ ${#missing[@]} -eq 0 ] || echo "The Windows cases need ${missing[*]}, which is not installed." >&2
    [ ${#missing[@]} -eq 0 ]
}

# build_windows_package: the Windows libraries (built once), the cross build,
# its zip and its installer, whose paths it puts in windows_zip and windows_msi.
build_windows_package() {
    # shellcheck disable=SC2154 # root is scripts/common.sh's, which sources this file
    "$root/platforms/windows/deps.sh"
    configure_and_build windows
    windows_zip=$(cpack_package "$root/build/windows")
    echo "Windows package: $windows_zip ($(du -k "$windows_zip" | cut -f1) KiB)"
    cmake --build --preset windows --target msi >/dev/null
    # shellcheck source=platforms/windows/package.env.in # what CMake writes from it
    windows_msi=$(source "$root/build/windows/package.env" && echo "$msi")
    echo "Windows installer: $windows_msi ($(du -k "$windows_msi" | cut -f1) KiB)"
}
