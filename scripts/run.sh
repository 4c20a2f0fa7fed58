#!/usr/bin/env bash
# Builds simple-graphics and runs it. Without a display it runs on a private
# Xvfb and saves a screenshot of the frame it shows.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${run_packages[@]}"
configure_and_build release -DBUILD_TESTING=OFF

run_dir=$root/build/release/run
stage_font "$run_dir"
program=$root/build/release/simple-graphics
cd "$run_dir"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    status=0
    "$program" "$@" || status=$?
    exit "$status"
fi

start_xvfb
"$program" "$@" &
program_pid=$!

screenshot_when_shown "$program_pid" "$run_dir/screenshot.png"

status=0
wait "$program_pid" || status=$?
exit "$status"
