#!/usr/bin/env bash
# Makes docs/screenshot.png from the real program: builds it, runs it on a
# private Xvfb with the stand-in font and saves the frame it shows, without
# time stamps, so that the same frame gives the same file.
#
#   scripts/screenshot.sh [FILE]   (FILE defaults to docs/screenshot.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

out=${1:-$root/docs/screenshot.png}
ensure_packages "${run_packages[@]}"
configure_and_build program

run_dir=$(mktemp -d)
stage_font "$run_dir"
unset WAYLAND_DISPLAY
start_xvfb
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$run_dir"' EXIT
(cd "$run_dir" && exec "$root/build/program/simple-graphics") &
program_pid=$!
screenshot_when_shown "$program_pid" "$run_dir/shot.png" >/dev/null
status=0
wait "$program_pid" || status=$?
if [ "$status" -ne 0 ] || [ ! -f "$run_dir/shot.png" ]; then
    echo "screenshot.sh: no frame was saved; the program ended with status $status" >&2
    exit 1
fi
convert "$run_dir/shot.png" -strip -define png:exclude-chunks=date,time "$out"
echo "The frame the program showed is in $out"
