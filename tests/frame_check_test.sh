#!/usr/bin/env bash
# frame-check's verdicts on real runs: the program with the font it is judged
# by passes; the program with another font (its frame is not that font's), a
# command that shows no window, and the program without a font (it writes its
# failure and ends with status 1) each fail, naming why. Where a window
# showed, the frame it saved must be there; it stays in WORK.
#
#   frame_check_test.sh CASE FRAME_CHECK PROGRAM SANS SERIF WORK FONT_PATH
set -euo pipefail
case=$1 frame_check=$2 program=$3 sans=$4 serif=$5 work=$6
font_path=$7

rm -rf "$work"
mkdir -p "$work/$(dirname "$font_path")"
cd "$work"
staged=
case $case in
good) staged=$sans want_status=0 want="showed the frame a correct run shows" ;;
other-font) staged=$serif want_status=1 want="is not the one a correct run shows" ;;
no-window) program=true want_status=1 want="it showed no frame" ;;
no-font) want_status=1 want="it wrote \"Error: No Font" ;;
*)
    echo "no case $case" >&2
    exit 2
    ;;
esac
[ -z "$staged" ] || cp "$staged" "$work/$font_path"

status=0
"$frame_check" "$work/frame.png" "$sans" -- "$program" >"$work/out" 2>"$work/err" || status=$?
cat "$work/out" "$work/err"
if [ "$status" -ne "$want_status" ]; then
    echo "frame-check ended with status $status, where $want_status was expected" >&2
    exit 1
fi
if ! grep -qF -- "$want" "$work/out" "$work/err"; then
    echo "frame-check did not say \"$want\"" >&2
    exit 1
fi
if [ -n "$staged" ] && [ ! -s "$work/frame.png" ]; then
    echo "frame-check saved no frame as $work/frame.png" >&2
    exit 1
fi
echo "frame-check, case $case: status $status and \"$want\", as expected"
