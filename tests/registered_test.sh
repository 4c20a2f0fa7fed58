#!/usr/bin/env bash
# Every case a test program holds is in the suite to run, and the command it
# prints to run it again alone runs it and nothing else: asked to list its
# cases (SIMPLE_GRAPHICS_LIST_CASES), PROGRAM prints each one's CTest name
# and that command; each command is then run as a reader would paste it,
# with -N to list rather than run, and must list that one case, not
# disabled (and, when run, the fixtures it needs). So a case disabled, filtered away or never registered fails,
# and so does a command that would select another case or none.
#
#   registered_test.sh PROGRAM
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

SIMPLE_GRAPHICS_LIST_CASES=1 "$1" >"$scratch/cases.txt"
count=$(grep -c $'\t' "$scratch/cases.txt" || true)
[ "$count" -gt 0 ] || {
    echo "$1 listed no cases; it printed:" >&2
    cat "$scratch/cases.txt" >&2
    exit 1
}
failed=0
while IFS=$'\t' read -r name rerun; do
    # (The command runs the fixtures the case needs too, such as
    # windows.prepare, which CTest adds and -FA leaves out of the listing. A
    # listing writes the preset's JUnit file too, which the suite running
    # this writes: this one's goes to the scratch folder.)
    listed=$(sh -c "$rerun -N -FA '.*' --output-junit '$scratch/listing.xml'" 2>&1 </dev/null |
        sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/  # GetParam() = .*$//') || true
    if [ "$listed" != "$name" ]; then
        failed=$((failed + 1))
        echo "$name: expected the command it prints to list it alone, enabled; that listed" \
            "${listed:+\"$listed\"}${listed:-nothing} (a case disabled, filtered away or not" \
            "registered, or a command that names it otherwise). The command: $rerun" >&2
    fi
done < <(grep $'\t' "$scratch/cases.txt")
[ "$failed" -eq 0 ] || {
    echo "$failed of the $count cases of $1 are not in the suite as they should be (above)" >&2
    exit 1
}
echo "$count cases, each in the suite, and each one's command runs it alone"
