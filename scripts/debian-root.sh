#!/usr/bin/env bash
# Tries the two commands as a new user would on a given Debian release: a fresh
# minimal root of it (debootstrap --variant=minbase, plus git), a clone of this
# repository's committed HEAD inside, then ./scripts/run.sh and
# CI=true ./scripts/test.sh in that clone, and then the Linux package that
# test.sh built installed with apt-get, run from the home folder and purged
# (platforms/debian/install-check.sh). The root is mounted as a booted
# installation has it: /proc, /sys, /dev with /dev/pts and /dev/shm, and /run
# and /tmp on tmpfs of their own, as every new Debian 13 has /tmp. Needs root
# (debootstrap, chroot, mounts); the root is made anew under build/roots/ on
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
# (docs/building.md). With BENCH=1 it runs the benchmark there instead
# (bench/run.sh, which builds what it measures), and leaves its results in
# the root's build/release/bench/.
#
# The archive is the one this machine's apt uses, or DEBIAN_MIRROR.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

release=${1:?usage: scripts/debian-root.sh RELEASE}
mirror=${DEBIAN_MIRROR:-$(debian_mirror)}
[ "$(id -u)" -eq 0 ] || {
    echo "debootstrap and chroot need root" >&2
    exit 1
}
ensure_packages debootstrap

name=$release
is_on "${SEPARATE_TMPDIR:-}" && name+=-tmpdir
is_on "${BY_HAND:-}" && name+=-by-hand
is_on "${BENCH:-}" && name+=-bench
[ -z "${CORES:-}" ] || name+=-cores-${CORES//,/-}
target=$root/build/roots/$name
umount_all() {
    local m
    for m in scratch tmp run dev/shm dev/pts dev proc sys; do
        mountpoint -q "$target/$m" && umount -l "$target/$m"
    done
    return 0
}
trap umount_all EXIT
umount_all
rm -rf "$target"
mkdir -p "$target"

# An older debootstrap has no script for a newer code name; sid's fits
# testing and any release after the ones it knows.
script=/usr/share/debootstrap/scripts/$release
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
echo "== debootstrap $release"
debootstrap --variant=minbase --include=git,ca-certificates "$release" "$target" "$mirror" \
    "$script" >"$target.log" 2>&1 || {
    tail -n 20 "$target.log" >&2
    exit 1
}
# The archive's copy of testing may carry a Release file past its date.
echo 'Acquire::Check-Valid-Until "false";' >"$target/etc/apt/apt.conf.d/99no-valid-until"
# This machine's way out to the package registries, as a real installation
# here would have it: its name servers, the certificate authorities it adds,
# and npm's configuration.
cp /etc/resolv.conf "$target/etc/resolv.conf"
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
    chroot "$target" update-ca-certificates >/dev/null 2>&1
fi
[ ! -f /etc/npmrc ] || cp /etc/npmrc "$target/etc/npmrc"

mount -t proc proc "$target/proc"
mount -t sysfs sys "$target/sys"
mount --bind /dev "$target/dev"
mount --bind /dev/pts "$target/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$target/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$target/run"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$target/tmp"
tmpdir=
if is_on "${SEPARATE_TMPDIR:-}"; then
    mkdir -p "$target/scratch"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$target/scratch"
    tmpdir=/scratch
fi

git clone -q "$root" "$target/root/simple-graphics"
# The "Building by hand" steps of README.md and docs/building.md, with their
# package lists (docs/building.md's from scripts/packages.sh).
by_hand='apt-get update -qq &&
    apt-get install -y -qq g++ make cmake pkg-config libsdl2-dev libsdl2-ttf-dev libsdl2-gfx-dev >/dev/null &&
    apt-get install -y -qq fonts-dejavu-core >/dev/null &&
    cmake --preset program >/dev/null && cmake --build --preset program &&
    cmake --install build/program --prefix /usr/local && xargs rm -v < build/program/install_manifest.txt &&
    apt-get install -y -qq $(./scripts/packages.sh run test) >/dev/null &&
    cmake --preset release >/dev/null && cmake --build --preset release &&
    time ctest --preset release &&
    cmake --build --preset release --target format-check &&
    cmake --preset lint >/dev/null && cmake --build --preset lint'
# Then the Linux package that test.sh built, installed with apt-get and
# started from the home folder, against the frame run.sh showed, and purged.
steps='./scripts/run.sh && time CI=true ./scripts/test.sh &&
    platforms/debian/install-check.sh build/deb/simple-graphics_*_"$(dpkg --print-architecture)".deb \
        build/program/run/screenshot.png'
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
    steps=./bench/run.sh
    what="the benchmark"
fi
echo "== $what in a fresh $release root"
pin=()
[ -z "${CORES:-}" ] || pin=(taskset -c "$CORES")
"${pin[@]}" chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 ${tmpdir:+TMPDIR=$tmpdir} bash -c 'cd /root/simple-graphics && grep PRETTY_NAME /etc/os-release &&
        findmnt -n -o FSTYPE /tmp && '"$steps"
