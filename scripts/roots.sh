# Sourced by the scripts that make throwaway Debian roots
# (scripts/debian-root.sh, platforms/debian/piuparts.sh,
# platforms/debian/apt-check.sh): a fresh minimal root of a release, made by
# debootstrap from the archive this machine's apt uses (or DEBIAN_MIRROR),
# and mounted as a booted installation has it. They need root.

# The Debian releases the program is for, oldest first, as README.md names
# them.
debian_releases=(bookworm trixie testing)

# root_bootstrap RELEASE TARGET [debootstrap option...]: a fresh
# `debootstrap --variant=minbase` root of RELEASE in TARGET (made anew), its
# log in TARGET.log, with this machine's name servers and the certificate
# authorities it adds, as a real installation here would have them.
root_bootstrap() {
    local release=$1 target=$2 script
    shift 2
    root_umount "$target"
    rm -rf "$target"
    mkdir -p "$target"
    # An older debootstrap has no script for a newer code name; sid's fits
    # testing and any release after the ones it knows.
    script=/usr/share/debootstrap/scripts/$release
    [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
    debootstrap --variant=minbase "$@" "$release" "$target" "${DEBIAN_MIRROR:-$(debian_mirror)}" \
        "$script" >"$target.log" 2>&1 || {
        tail -n 20 "$target.log" >&2
        echo "debootstrap of $release failed; its log is $target.log" >&2
        return 1
    }
    # The archive's copy of testing may carry a Release file past its date.
    echo 'Acquire::Check-Valid-Until "false";' >"$target/etc/apt/apt.conf.d/99no-valid-until"
    cp /etc/resolv.conf "$target/etc/resolv.conf"
    if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null &&
        [ -x "$target/usr/sbin/update-ca-certificates" ]; then
        cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
        chroot "$target" update-ca-certificates >/dev/null 2>&1
    fi
}

# root_mount TARGET: /proc, /sys, /dev with /dev/pts and /dev/shm, and /run
# and /tmp on tmpfs of their own, as every new Debian 13 has /tmp.
root_mount() {
    mount -t proc proc "$1/proc"
    mount -t sysfs sys "$1/sys"
    mount --bind /dev "$1/dev"
    mount --bind /dev/pts "$1/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$1/dev/shm"
    mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$1/run"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$1/tmp"
}

# root_umount TARGET: undoes root_mount (and a /scratch mounted beside it).
root_umount() {
    local m
    for m in scratch tmp run dev/shm dev/pts dev proc sys; do
        if mountpoint -q "$1/$m"; then umount -l "$1/$m"; fi
    done
    return 0
}
