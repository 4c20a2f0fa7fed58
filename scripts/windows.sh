#!/usr/bin/env bash
# Builds the Windows packages (simple-graphics-<version>-win64.zip and the
# installer, simple-graphics-<version>-win64.msi, under build/windows/) by
# cross-compiling with MinGW-w64, and runs the zip's program under Wine:
# unpacked into build/windows/run/package, in a Wine prefix of its own there
# with the stand-in font where the program opens it, and with HOME there
# too. Without a display it runs on a private Xvfb (Debian's xvfb-run), as
# run.sh does. Where the archive has no Wine it stops
# once the package is built.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${windows_packages[@]}" "${wine_packages[@]/%/?}" "${font_packages[@]}" \
    "${headless_packages[@]}"
build_windows_package
if ! command -v wine >/dev/null 2>&1; then
    echo "This release's archive has no Wine: the package is built, but cannot be run here."
    exit 0
fi

run_dir=$root/build/windows/run
"$root/platforms/windows/wine-prepare.sh" "$windows_zip" "$run_dir"
unset TMPDIR # as in wine-prepare.sh
set -a
source "$root/platforms/windows/wine.env"
set +a
source "$root/platforms/windows/wine-calls.sh"
export WINEPREFIX=$run_dir/prefix HOME=$run_dir/home
font_file=$(wine_path -u "$(scene fontPath)")
cp -f "$(scene standInFont)" "$font_file"
program=$run_dir/package/simple-graphics.exe

status=0
if [ -n "${DISPLAY:-}" ]; then
    wine "$program" "$@" || status=$?
else
    echo "No display: running under Wine on a private Xvfb, where no one sees it"
    xvfb-run -a wine "$program" "$@" || status=$?
fi
wineserver -k 2>/dev/null || true
exit "$status"
