#!/usr/bin/env bash
# Makes docs/screenshot.png from the real program: builds it with the
# release build's frame-check (tests/frame_check.cpp), which runs it on a
# private Xvfb with the stand-in font, saves the frame it shows and holds
# it to the frame a correct run shows: a wrong frame makes no picture.
#
#   scripts/screenshot.sh [FILE]   (FILE defaults to docs/screenshot.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

out=$(realpath -m "${1:-$root/docs/screenshot.png}")
ensure_packages "${run_packages[@]}" "${test_packages[@]}"
cmake --preset release >/dev/null
cmake --build --preset release --target simple-graphics frame-check >/dev/null

run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
stage_font "$run_dir"
(cd "$run_dir" && "$frame_check" "$run_dir/shot.png" "$(scene standInFont)" -- \
    "$root/build/release/simple-graphics")
cp "$run_dir/shot.png" "$out"
echo "The frame the program showed is in $out"
