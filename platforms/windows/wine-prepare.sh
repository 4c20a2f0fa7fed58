#!/usr/bin/env bash
# Readies the Windows tests: unpacks the package into DIR/package and makes a
# Wine prefix in DIR/prefix (kept between runs; wineboot takes a while), with
# HOME inside DIR and the environment of wine.env. In that prefix
# Wine's Direct3D draws on the calling thread: by default it queues the work
# for a thread of its own, so a frame reaches the screen some time after the
# program has presented it (a second and more on a busy machine), and the
# tests could not tell a short hold from a slow queue.
#
#   wine-prepare.sh PACKAGE.zip DIR
set -euo pipefail
zip=$1
dir=$2
rm -rf "$dir/package" "$dir/unzip"
mkdir -p "$dir/unzip" "$dir/home"
unzip -q "$zip" -d "$dir/unzip"
mv "$dir"/unzip/* "$dir/package"
rmdir "$dir/unzip"

# Wine 10 (Debian 13) aborts in wineboot when TMPDIR names a folder other than
# /tmp; it keeps its own temporary files in the prefix, so it gets no TMPDIR.
unset TMPDIR
set -a
source "$(dirname "${BASH_SOURCE[0]}")/wine.env"
set +a
export WINEPREFIX=$dir/prefix HOME=$dir/home
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
fi
wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w
grep -qi '"csmt"=dword:00000000' "$WINEPREFIX/user.reg"
test -f "$dir/package/simple-graphics.exe" && test -f "$WINEPREFIX/system.reg"
