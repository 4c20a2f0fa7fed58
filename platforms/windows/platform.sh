# Sourced by scripts/common.sh: what the Windows package needs from Debian,
# and building it (cmake's windows preset, cpack's zip).

# What the Windows build needs; then Wine to run it, where the archive has
# it (Debian testing has had none at times), and the window manager that the
# Windows cases run it under.
windows_packages=(cmake make gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32 strip-nondeterminism
    binutils-mingw-w64-x86-64 pkg-config debian-archive-keyring xz-utils zip unzip)
wine_packages=(wine wine64)
wine_test_packages=(cwm)

# wine_ready: what the Windows cases run with is installed; says what is not.
wine_ready() {
    local tool missing=()
    for tool in wine cwm; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    [ ${#missing[@]} -eq 0 ] || echo "The Windows cases need ${missing[*]}, which is not installed." >&2
    [ ${#missing[@]} -eq 0 ]
}

# build_windows_package: the Windows libraries (built once), the cross build
# and its zip, whose path it puts in windows_zip.
build_windows_package() {
    "$root/platforms/windows/deps.sh"
    configure_and_build windows "$@"
    windows_zip=$(cpack_package "$root/build/windows")
    echo "Windows package: $windows_zip ($(du -k "$windows_zip" | cut -f1) KiB)"
}
