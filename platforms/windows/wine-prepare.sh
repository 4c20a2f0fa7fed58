#!/usr/bin/env bash
# Readies the Windows tests: unpacks the package into DIR/package, or for the
# installer installs it as a user would (msiexec /i, silent), and makes a
# Wine prefix in DIR/prefix (kept between runs; wineboot takes a while), with
# HOME inside DIR and the environment of wine.env; for the installer it
# keeps that prefix as it was before the install in DIR/prefix.bare. In that prefix
# Wine's Direct3D draws on the calling thread: by default it queues the work
# for a thread of its own, so a frame reaches the screen some time after the
# program has presented it (a second and more on a busy machine), and the
# tests could not tell a short hold from a slow queue. What Wine says while
# it readies the prefix goes to DIR/prepare.log, which each Windows case keeps
# beside what it saw. Its calls into Wine go through wine-calls.sh, which
# makes again those that Wine itself fails on a busy machine.
#
#   wine-prepare.sh PACKAGE.zip|PACKAGE.msi DIR
set -euo pipefail
package=$1
dir=$2
rm -rf "$dir/package" "$dir/unzip"
mkdir -p "$dir/home"
log=$dir/prepare.log
exec 3>"$log"
failed() {
    echo "wine-prepare.sh: failed at line $1; what Wine said ($log) ends:" >&2
    tail -n 20 "$log" >&2
}
trap 'failed $LINENO' ERR
case $package in
*.zip)
    mkdir "$dir/unzip"
    unzip -q "$package" -d "$dir/unzip"
    mv "$dir"/unzip/* "$dir/package"
    rmdir "$dir/unzip"
    ;;
*.msi) ;;
*)
    echo "wine-prepare.sh: $package is neither a zip nor an installer" >&2
    exit 1
    ;;
esac

# Wine 10 (Debian 13) aborts in wineboot when TMPDIR names a folder other than
# /tmp; it keeps its own temporary files in the prefix, so it gets no TMPDIR.
unset TMPDIR
set -a
source "$(dirname "${BASH_SOURCE[0]}")/wine.env"
set +a
source "$(dirname "${BASH_SOURCE[0]}")/wine-calls.sh"
export WINEPREFIX=$dir/prefix HOME=$dir/home
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine_again wine_boot >&3 2>&3
fi
wine_again wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f >&3 2>&3
wineserver -w >&3 2>&3
grep -qi '"csmt"=dword:00000000' "$WINEPREFIX/user.reg"
test -f "$WINEPREFIX/system.reg"
case $package in
*.zip) test -f "$dir/package/simple-graphics.exe" ;;
*.msi)
    # A prefix installed into before is made afresh from the bare one.
    if [ -f "$dir/prefix.bare/system.reg" ]; then
        rm -rf "$WINEPREFIX"
        cp -a "$dir/prefix.bare" "$WINEPREFIX"
    else
        rm -rf "$dir/prefix.bare"
        cp -a "$WINEPREFIX" "$dir/prefix.bare"
    fi
    msiexec_run /i "$package" "$dir/msiexec.log" >&3 2>&3
    test -f "$WINEPREFIX/drive_c/Program Files/simple-graphics/simple-graphics.exe"
    ;;
esac
