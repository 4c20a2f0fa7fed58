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

# Wait for the window, then for its frame: the renderer may take a while to
# start, and SDL may replace its first window meanwhile. The screenshot is
# taken from the root window, which always outlives the program's.
geometry=
for _ in $(seq 200); do
    kill -0 "$program_pid" 2>/dev/null || break
    geometry=$(xwininfo -name "Simple Graphics" 2>/dev/null |
        awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
             /Width:/ { w = $2 } /Height:/ { h = $2 } END { if (w) print w "x" h "+" x "+" y }') ||
        true
    if [ -n "$geometry" ]; then
        corner=$(import -window root -crop "1x1+${geometry#*+}" txt:- 2>/dev/null | tail -n 1) || true
        case "$corner" in *"#000000"* | "") ;; *) break ;; esac
    fi
    geometry=
    sleep 0.05
done
if [ -n "$geometry" ]; then
    screenshot=$run_dir/screenshot.png
    if import -window root -crop "$geometry" +repage "$screenshot" 2>/dev/null; then
        echo "No display here: ran on a private Xvfb; the frame it showed is in $screenshot"
    fi
fi

status=0
wait "$program_pid" || status=$?
exit "$status"
