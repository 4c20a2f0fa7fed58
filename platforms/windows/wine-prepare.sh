#!/usr/bin/env bash
# Readies the Windows tests: unpacks the package into DIR/package and makes a
# Wine prefix in DIR/prefix (kept between runs; wineboot takes a while), with
# HOME inside DIR and Wine's desktop-menu writer turned off.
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

export WINEPREFIX=$dir/prefix HOME=$dir/home WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
fi
wineserver -w
test -f "$dir/package/simple-graphics.exe" && test -f "$WINEPREFIX/system.reg"
