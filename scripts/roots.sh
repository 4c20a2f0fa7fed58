# shellcheck shell=bash
# Sourced by the scripts that make throwaway Debian roots
# (scripts/debian-root.sh, platforms/debian/apt-tests.sh, piuparts.sh and
# apt-check.sh): a fresh minimal root of a release, made by mmdebstrap from
# the archive this machine's apt uses (or DEBIAN_MIRROR), or one kept from
# an earlier run while the archive has not changed, and mounted as a booted
# installation has it. They need root.

# The Debian releases the program is for, oldest first, as README.md names
# them.
# shellcheck disable=SC2034 # for the scripts that source this file
debian_releases=(bookworm trixie testing)

# What the roots' apt is told, and mmdebstrap's own apt while it makes them:
# a download that fails is tried again (a first run in a fresh root once
# failed on one package of the hundred it fetched); and the archive's copy
# of testing may carry a Release file past its date.
# shellcheck disable=SC2154 # download_tries is scripts/common.sh's
root_apt_options=("Acquire::Retries \"$download_tries\"" 'Acquire::Check-Valid-Until "false"')

# root_bootstrap RELEASE TARGET [PACKAGE...]: a fresh `mmdebstrap
# --variant=minbase` root of RELEASE in TARGET (made anew), with PACKAGEs
# besides, its log in TARGET.log, with this machine's name servers and the
# certificate authorities it adds, as a real installation here would have
# them. mmdebstrap fetches through apt, which tries each download again.
root_bootstrap() {
    local release=$1 target=$2 option aptopts=() include
    shift 2
    root_umount "$target"
    rm -rf "$target"
    mkdir -p "$target"
    for option in "${root_apt_options[@]}"; do aptopts+=("--aptopt=$option"); done
    include=$(IFS=, && echo "$*")
    mmdebstrap --variant=minbase "${aptopts[@]}" ${include:+"--include=$include"} \
        "$release" "$target" "${DEBIAN_MIRROR:-$(debian_mirror)}" >"$target.log" 2>&1 || {
        tail -n 20 "$target.log" >&2
        echo "mmdebstrap of $release failed; its log is $target.log" >&2
        return 1
    }
    cp /etc/resolv.conf "$target/etc/resolv.conf"
    if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null &&
        [ -x "$target/usr/sbin/update-ca-certificates" ]; then
        cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
        chroot "$target" update-ca-certificates >/dev/null 2>&1
    fi
}

# root_kept RELEASE TARGET: a root as root_bootstrap makes it, in TARGET,
# kept there between runs and made anew only when what it was made from has
# changed: its key (TARGET.key) is the release, the archive's address and
# its InRelease file as the archive serves it now, mmdebstrap's version,
# root_bootstrap itself and what it copies in from this machine. A root
# whose key cannot be made (the archive unreachable) is made anew. Its users
# take copies of it and leave it as it is; deleting TARGET and TARGET.key
# makes it anew.
root_kept() {
    local release=$1 target=$2 mirror inrelease key=
    mirror=${DEBIAN_MIRROR:-$(debian_mirror)}
    if inrelease=$(wget -q --tries="$download_tries" -O - "$mirror/dists/$release/InRelease" | sha256sum); then
        key=$(
            echo "$release $mirror"
            echo "InRelease $inrelease"
            echo "mmdebstrap $(dpkg-query -W -f='${Version}' mmdebstrap)"
            sha256sum /etc/resolv.conf
            compgen -G '/usr/local/share/ca-certificates/*.crt' | sort | xargs -r sha256sum
            declare -p root_apt_options
            declare -f root_bootstrap
        )
        if [ -d "$target" ] && [ -f "$target.key" ] && [ "$(cat "$target.key")" = "$key" ]; then
            echo "$release: the root kept in $target (its key, $target.key, unchanged)"
            return 0
        fi
    fi
    rm -f "$target.key"
    root_bootstrap "$release" "$target" || return 1
    [ -z "$key" ] || printf '%s\n' "$key" >"$target.key"
    echo "$release: a root made afresh in $target"
}

# root_login TARGET COMMAND...: COMMAND in the root at TARGET, in the
# environment root's login there would give it.
root_login() {
    local target=$1
    shift
    chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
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

# umount_under DIR: every mount below DIR, deepest first: piuparts stopped
# half-way leaves its roots' under build/piuparts/.
umount_under() {
    local dir mounts
    dir=$(realpath -m "$1")
    mounts=$(awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/self/mounts | sort -r)
    [ -z "$mounts" ] || xargs -r -d '\n' umount -l <<<"$mounts"
}

# root_umount TARGET: undoes root_mount (and a /scratch mounted beside it).
root_umount() {
    local m
    for m in scratch tmp run dev/shm dev/pts dev proc sys; do
        if mountpoint -q "$1/$m"; then umount -l "$1/$m"; fi
    done
    return 0
}
