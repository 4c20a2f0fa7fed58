#!/usr/bin/env bash
# Builds simple-graphics and runs it on the desktop's display, X11 or Wayland.
# Without a display that answers it runs on a private Xvfb (Debian's
# xvfb-run), where no one sees it; scripts/screenshot.sh saves what it shows.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${run_packages[@]}"
configure_and_build program

run_dir=$root/build/program/run
stage_font "$run_dir"
program=$root/build/program/simple-graphics
cd "$run_dir"

# A display that answers: a Wayland compositor's socket, or an X server
# (a DISPLAY left over from an SSH session may name none).
wayland_socket=${WAYLAND_DISPLAY:-}
[ -z "$wayland_socket" ] || [ "${wayland_socket#/}" != "$wayland_socket" ] ||
    wayland_socket=${XDG_RUNTIME_DIR:-/nonexistent}/$wayland_socket
if { [ -n "$wayland_socket" ] && [ -S "$wayland_socket" ]; } ||
    { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    status=0
    "$program" "$@" || status=$?
    exit "$status"
fi

[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || echo "No display answers here (DISPLAY=${DISPLAY:-}, WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-})."
echo "No display: running on a private Xvfb, where no one sees it (scripts/screenshot.sh saves a picture of the frame)"
unset WAYLAND_DISPLAY
exec xvfb-run -a "$program" "$@"
