#!/usr/bin/env bash
# Installs the Linux package on this system with apt-get, starts its menu
# entry's command from the user's home folder on a private Xvfb, checks that
# it showed the frame (the same pixels as REFERENCE.png, a screenshot of the
# same frame from a run of the program with the font staged), wrote nothing
# and ended with status 0, then purges the package and checks that nothing of
# it is left. In place of DEB, a package's name: that package from apt's
# archives (platforms/debian/apt-check.sh). For throwaway systems
# (scripts/debian-root.sh): it installs and removes a package system-wide,
# and needs root.
#
#   platforms/debian/install-check.sh DEB|PACKAGE REFERENCE.png
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

deb=${1:?usage: install-check.sh DEB REFERENCE.png}
reference=$(realpath "${2:?usage: install-check.sh DEB REFERENCE.png}")
# A package's name instead of a file: that package from apt's archives.
package=$deb
if [ -f "$deb" ]; then
    deb=$(realpath "$deb")
    package=$(dpkg-deb -f "$deb" Package)
fi
work=$(mktemp -d)

echo "== apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
dpkg -L "$package" >"$work/files"

entry=$(grep -x '/usr/share/applications/.*\.desktop' "$work/files")
command=$(sed -n 's/^Exec=//p' "$entry")
echo "== $command, from $HOME"
start_xvfb
status=0
(cd "$HOME" && exec $command >"$work/out" 2>"$work/err") &
program_pid=$!
screenshot_when_shown "$program_pid" "$work/frame.png" >/dev/null
wait "$program_pid" || status=$?
failed=
if [ "$status" -ne 0 ] || [ -s "$work/out" ]; then
    echo "it ended with status $status and wrote: $(cat "$work/out")" >&2
    failed=yes
fi
if [ ! -f "$work/frame.png" ]; then
    echo "it showed no frame" >&2
    failed=yes
else
    # The count of differing pixels, which ImageMagick 7 follows with the same
    # as a fraction: "0 (0)".
    differing=$(compare -metric AE "$work/frame.png" "$reference" null: 2>&1) || true
    if [ "${differing%% *}" != 0 ]; then
        echo "its frame differs from $reference in $differing pixels" >&2
        failed=yes
    fi
fi

echo "== apt-get purge $package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null
# What is left of its paths are folders that other packages hold too; "/."
# is the root folder, which every package built by dpkg-deb lists first.
while read -r path; do
    [ "$path" != /. ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        if [ ! -d "$path" ] || ! dpkg -S "$path" >/dev/null 2>&1; then
            echo "left behind: $path" >&2
            failed=yes
        fi
    fi
done <"$work/files"
rm -rf "$work"
[ -z "$failed" ] && echo "installed, showed the frame from $HOME and purged without a trace"
