#!/usr/bin/env bash
# Tries the two commands as a new user would on a given Debian release: a fresh
# minimal root of it (mmdebstrap --variant=minbase, plus git), a clone of this
# repository's committed HEAD inside, then ./scripts/run.sh and
# CI=true ./scripts/test.sh in that clone, and then the Linux package that
# test.sh built installed with apt-get, run from the home folder and purged
# (platforms/debian/install-check.sh). The root is mounted as a booted
# installation has it: /proc, /sys, /dev with /dev/pts and /dev/shm, and /run
# and /tmp on tmpfs of their own, as every new Debian 13 has /tmp. Needs root
# (mmdebstrap, chroot, mounts); the root is made anew under build/roots/ on
# every call, and its mounts go when the script ends. With RELEASE=1 it then
# builds the release there too (scripts/release.sh).
#
#   scripts/debian-root.sh RELEASE      e.g. bookworm, trixie, testing, sid
#
# With SEPARATE_TMPDIR=1, TMPDIR names a third tmpfs, /scratch, so that the
# tests' scratch folders sit on yet another file system than /tmp and the
# clone. With CORES=LIST (as taskset takes it, e.g. 0,1) the two commands
# run on those cores alone, as on a small machine. With BY_HAND=1 it follows
# the "Building by hand" steps instead, installing exactly the packages
# listed there: the program alone (README.md), then the tests and the gates
# (docs/building.md). With BENCH=1 it then runs the benchmark there too
# (bench/run.sh, on what test.sh built), and leaves its results in the
# root's build/release/bench/.
#
# The archive is the one this machine's apt uses, or DEBIAN_MIRROR.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$root/scripts/roots.sh"

release=${1:?usage: scripts/debian-root.sh RELEASE}
[ "$(id -u)" -eq 0 ] || {
    echo "mmdebstrap and chroot need root" >&2
    exit 1
}
ensure_packages "${root_packages[@]}"

name=$release
is_on "${SEPARATE_TMPDIR:-}" && name+=-tmpdir
is_on "${BY_HAND:-}" && name+=-by-hand
is_on "${BENCH:-}" && name+=-bench
[ -z "${CORES:-}" ] || name+=-cores-${CORES//,/-}
target=$root/build/roots/$name
trap 'root_umount "$target"' EXIT
root_umount "$target"

echo "== mmdebstrap $release"
root_bootstrap "$release" "$target" git ca-certificates
# And npm's configuration, this machine's way out to the npm registry.
[ ! -f /etc/npmrc ] || cp /etc/npmrc "$target/etc/npmrc"

root_mount "$target"
tmpdir=
if is_on "${SEPARATE_TMPDIR:-}"; then
    mkdir -p "$target/scratch"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$target/scratch"
    tmpdir=/scratch
fi

# With objects of its own: a tree that borrows them (git clone --shared) would
# hand the root a path to them that it cannot reach.
git clone -q --dissociate "$root" "$target/root/simple-graphics"
# The "Building by hand" steps as they stand: README.md's for the program
# alone, then docs/building.md's for the tests and the gates (with their
# package lists from scripts/packages.sh), each page's first sh block under
# its heading, but for sudo and the comments: the root's user is root, and
# apt-get takes yes for an answer, as the user would give it.
hand_steps() { # FILE HEADING
    local steps
    steps=$(sed -n "/^## $2\$/,/^## /p" "$root/$1" |
        awk '/^```sh$/ { block++; next } /^```$/ { if (block == 1) exit; next } block == 1' |
        sed 's/ *#.*$//; s/^sudo //' | sed ':a; N; $!ba; s/\n/ \&\& /g')
    [ -n "$steps" ] || {
        echo "$1's \"$2\" has no commands to follow" >&2
        exit 1
    }
    echo "$steps"
}
readme_steps=$(hand_steps README.md "Building by hand")
building_steps=$(hand_steps docs/building.md "Building by hand on Debian")
by_hand="echo 'APT::Get::Assume-Yes \"true\";' >/etc/apt/apt.conf.d/90yes && apt-get update -qq &&
    $readme_steps && xargs rm -v < build/program/install_manifest.txt && $building_steps"

# Then the Linux package that test.sh built, installed with apt-get and
# started from the home folder, held to the frame a correct run shows by the
# frame-check test.sh built, and purged.
# shellcheck disable=SC2016 # expanded in the root
steps='time ./scripts/run.sh && time CI=true ./scripts/test.sh &&
    (source scripts/common.sh && platforms/debian/install-check.sh \
        build/deb/simple-graphics_*_"$(dpkg --print-architecture)".deb "$frame_check")'
what="the two commands, then installing the package"
if is_on "${RELEASE:-}"; then
    steps+=' && ./scripts/release.sh'
    what+=", then the release"
fi
if is_on "${BY_HAND:-}"; then
    steps=$by_hand
    what="the steps of Building by hand"
fi
if is_on "${BENCH:-}"; then
    steps+=' && ./bench/run.sh'
    what+=", then the benchmark"
fi
echo "== $what in a fresh $release root"
pin=()
[ -z "${CORES:-}" ] || pin=(taskset -c "$CORES")
"${pin[@]}" chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 ${tmpdir:+TMPDIR=$tmpdir} bash -c 'cd /root/simple-graphics && grep PRETTY_NAME /etc/os-release &&
        findmnt -n -o FSTYPE /tmp && '"$steps"
