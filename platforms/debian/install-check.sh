#!/usr/bin/env bash
# Installs the Linux package with apt-get on a system, starts its menu
# entry's command from the user's home folder through FRAME_CHECK (the
# harness's frame-check, tests/frame_check.cpp), which runs it on a private
# Xvfb and holds what it shows to the frame a correct run shows with the font
# the package uses there, and checks that it wrote nothing and ended with
# status 0; then purges the package and checks that nothing of it is left.
# The system is this one, or with --root the root at DIR (a fresh root
# mounted as booted: platforms/debian/apt-check.sh), where every command but
# frame-check and its X server runs through chroot. In place of DEB, a
# package's name: that package from apt's archives. For throwaway systems
# (scripts/debian-root.sh, apt-check.sh): it installs and removes a package
# system-wide, and needs root.
#
#   platforms/debian/install-check.sh [--root DIR] DEB|PACKAGE FRAME_CHECK
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$root/scripts/roots.sh"

usage="usage: install-check.sh [--root DIR] DEB|PACKAGE FRAME_CHECK"
system=/
if [ "${1:-}" = --root ]; then
    system=$(realpath "${2:?$usage}")
    shift 2
fi
deb=${1:?$usage}
checker=$(realpath "${2:?$usage}")
# in_system COMMAND...: COMMAND on the system, in a root as root's login
# there (root_login).
in_system() {
    if [ "$system" = / ]; then
        "$@"
    else
        root_login "$system" "$@"
    fi
}
# A package's name instead of a file: that package from apt's archives.
package=$deb
work=$(mktemp -d)
if [ -f "$deb" ]; then
    package=$(dpkg-deb -f "$deb" Package)
    deb=$(realpath "$deb")
    if [ "$system" != / ]; then
        cp "$deb" "$system/tmp/"
        deb=/tmp/$(basename "$deb")
    fi
fi

echo "== apt-get install $deb"
in_system env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
in_system dpkg -L "$package" >"$work/files"

entry=$(grep -x '/usr/share/applications/.*\.desktop' "$work/files")
command=$(sed -n 's/^Exec=//p' "$system$entry")
echo "== $command, from the home folder, through frame-check"
start=(sh -c "cd \"\$HOME\" && exec $command")
# In a root, as root's login there (in_system): its home is /root.
[ "$system" = / ] || start=(chroot "$system" /usr/bin/env HOME=/root "${start[@]}")
# The frame it showed stays there when the check fails.
frame=$root/build/install-check/frame.png
mkdir -p "$(dirname "$frame")"
failed=''
"$checker" "$frame" "$system$(scene standInFont)" -- "${start[@]}" || failed=yes

echo "== apt-get purge $package"
in_system env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null
# What is left of its paths are folders that other packages hold too; "/."
# is the root folder, which every package built by dpkg-deb lists first.
while read -r path; do
    [ "$path" != /. ] || continue
    if [ -e "$system$path" ] || [ -L "$system$path" ]; then
        if [ ! -d "$system$path" ] || ! in_system dpkg -S "$path" >/dev/null 2>&1; then
            echo "left behind: $path" >&2
            failed=yes
        fi
    fi
done <"$work/files"
[ -n "$failed" ] || rm -f "$frame"
rm -rf "$work"
[ -z "$failed" ] && echo "installed, showed the frame from the home folder and purged without a trace"
