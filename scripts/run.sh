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

# The frame is presented as soon as the window is up; take it a moment into
# the three-second hold.
window=
for _ in $(seq 100); do
    window=$(xwininfo -name "Simple Graphics" 2>/dev/null | awk '/Window id:/ { print $4 }') || true
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
done
if [ -n "$window" ]; then
    sleep 1
    screenshot=$run_dir/screenshot.png
    if import -window "$window" "$screenshot" 2>/dev/null; then
        echo "No display here: ran on a private Xvfb; the frame it showed is in $screenshot"
    fi
fi

status=0
wait "$program_pid" || status=$?
exit "$status"
