#!/usr/bin/env bash
# Measures what a run of simple-graphics costs beside a bare SDL2 program that
# opens the same window and presents one cleared frame: interleaved runs of
# both (RUNS of each, 7 unless set), then a table with the ratios and a JSON
# file for later comparison. Without a display it uses a private Xvfb (xvfb-run). Then
# the web package, in the same run: its weight, and RUNS times the time from
# opening the page in a fresh headless browser to its first frame, beside a
# trivial page's, with the ratios to the desktop program's time to present
# (bench/web.mjs); and Lighthouse's audit of the page (bench/lighthouse.sh).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

ensure_packages "${run_packages[@]}" "${test_packages[@]}" "${web_packages[@]}" \
    "${browser_packages[@]}"
configure_and_build release >/dev/null
build_web_package >/dev/null
"$root/tests/web/install.sh"

out=$root/build/release/bench
work=$out/run
stage_font "$work"
on_display=()
[ -n "${DISPLAY:-}" ] || on_display=(xvfb-run -a)

"${on_display[@]}" "$out/bench-measure" "${RUNS:-7}" "$work" "$out/results.json" \
    "$root/build/release/simple-graphics" "$out/bench-baseline"
node "$root/bench/web.mjs" "${RUNS:-7}" "$web_dir" "$(command -v chromium)" "$(scene fontPath)" \
    "$out/results.json"
"$root/bench/lighthouse.sh" "$web_dir"
