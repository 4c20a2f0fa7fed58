#!/usr/bin/env bash
# The probe (probe.cpp) records the program's calls into the media libraries
# by standing in for each function the program calls; a function it does not
# stand in for goes unrecorded, and the recorded sequence would no longer be
# the whole of what the program does. So every function the program imports
# from SDL2, SDL2_ttf and SDL2_gfx must be one the probe defines.
#
#   probe_imports.sh PROGRAM PROBE
set -euo pipefail
program=$1
probe=$2

# The media libraries the program loads, as the dynamic loader finds them.
mapfile -t libraries < <(ldd "$program" | awk '$1 ~ /^libSDL2/ && $3 ~ /^\// { print $3 }')
[ ${#libraries[@]} -gt 0 ] || {
    echo "ldd $program names no SDL2 library; the check cannot be made" >&2
    exit 1
}
imports=$(comm -12 <(nm -D --undefined-only "$program" | awk '{ print $2 }' | sed 's/@.*//' | sort -u) \
    <(nm -D --defined-only "${libraries[@]}" | awk 'NF == 3 { print $3 }' | sed 's/@.*//' | sort -u))
grep -qx SDL_Init <<<"$imports" || {
    echo "found no SDL_Init among the imports of $program from ${libraries[*]}; the check cannot be made" >&2
    exit 1
}
missing=$(comm -23 <(echo "$imports") \
    <(nm -D --defined-only "$probe" | awk 'NF == 3 { print $3 }' | sort -u))
if [ -n "$missing" ]; then
    echo "$program imports these from ${libraries[*]}, which the probe $probe does not stand in for," \
        "so their calls would go unrecorded (add each to probe.cpp):" >&2
    # shellcheck disable=SC2001 # indents every line
    sed 's/^/    /' <<<"$missing" >&2
    exit 1
fi
echo "the probe stands in for all $(wc -l <<<"$imports") functions the program imports:" "${imports//$'\n'/ }"
