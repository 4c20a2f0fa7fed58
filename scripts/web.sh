#!/usr/bin/env bash
# Builds the web package (build/web/simple-graphics-<version>-web/ and its
# .zip) with Debian's emscripten and serves it on 127.0.0.1, printing the
# address. With a display it serves until stopped (Ctrl-C); open the address
# in a browser. Without one it opens the page in Debian's headless chromium,
# saves a screenshot of the frame the program holds as
# build/web/run/screenshot.png, stops serving and exits with the program's
# exit status, as run.sh does.
#
#   scripts/web.sh [PORT]      PORT 0, the default, takes a free one
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

port=${1:-0}
ensure_packages "${web_packages[@]}"
build_web_package

serve=(node "$root/platforms/web/serve.mjs" "$web_dir" "$port")
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Serving $web_dir (Ctrl-C stops):"
    exec "${serve[@]}"
fi

ensure_packages "${browser_packages[@]}"
"$root/tests/web/install.sh"
run_dir=$root/build/web/run
mkdir -p "$run_dir"
start_web_server "$web_dir" "$port"
echo "Serving $web_dir at $url"

echo "No display here: opening it in headless chromium"
rm -f "$run_dir/screenshot.png"
node "$root/tests/web/driver.mjs" --url "${url}index.html" --font-path "$(scene fontPath)" \
    --out "$run_dir" --chromium "$(command -v chromium)" >"$run_dir/result.txt"
status=$(awk '$1 == "status" { print $2 }' "$run_dir/result.txt")
first=$(awk '$1 == "first_frame_ms" { print $2 }' "$run_dir/result.txt")
if [ "${first:--1}" != -1 ] && [ -f "$run_dir/screenshot.png" ]; then
    echo "The page showed the program's frame $first ms after it loaded; it is in $run_dir/screenshot.png"
else
    echo "The page showed no frame of the program" >&2
fi
hex=$(awk '$1 == "stdout" { print $2 }' "$run_dir/result.txt")
if [ -n "$hex" ] && [ "$hex" != - ]; then
    # shellcheck disable=SC2001 # each pair of hex digits, which ${//} cannot name
    printf 'The program wrote: %b\n' "$(echo "$hex" | sed 's/../\\x&/g')"
fi
exit "${status:-1}"
