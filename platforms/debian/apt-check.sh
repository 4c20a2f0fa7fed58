#!/usr/bin/env bash
# Checks the package as a user gets it and its updates through apt, in a
# fresh root of RELEASE (a copy of BASE, a root made by scripts/roots.sh's
# root_bootstrap, made here when none is given), mounted as a booted
# installation: the apt repository (platforms/debian/repository.sh, signed
# by a throwaway key) added with its .sources file, first holding the
# previous version (DEB packed at VERSION~previous, as platforms/debian/piuparts.sh
# has it); `apt-get install simple-graphics` installs that; then DEB
# appears in the repository, `apt-get upgrade` brings it, its menu entry's
# command shows the frame a correct run shows (FRAME_CHECK, the harness's
# frame-check, run here) and `apt-get purge` leaves nothing
# (platforms/debian/install-check.sh). The packages of the other
# architectures (OTHER_DEB...) are in the repository too, and each must
# come down through apt as it went in. Before that, the same
# repository unsigned, signed by another key, and with its Release file
# altered after signing must each be refused by `apt-get update` with apt's
# own error, and `apt-get install simple-graphics` must then install
# nothing. The logs stay in build/apt-check/RELEASE/, and the root, in
# build/roots/, where a check failed. Needs root.
#
#   platforms/debian/apt-check.sh [--base BASE] RELEASE DEB FRAME_CHECK [OTHER_DEB...]
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$root/scripts/roots.sh"
source "$root/platforms/debian/fixtures.sh"

usage="usage: platforms/debian/apt-check.sh [--base BASE] RELEASE DEB FRAME_CHECK [OTHER_DEB...]"
base=
if [ "${1:-}" = --base ]; then
    base=${2:?$usage}
    shift 2
fi
release=${1:?$usage}
deb=$(realpath "${2:?$usage}")
checker=$(realpath "${3:?$usage}")
others=()
for other_deb in "${@:4}"; do others+=("$(realpath "$other_deb")"); done
[ "$(id -u)" -eq 0 ] || {
    echo "mmdebstrap and chroot need root" >&2
    exit 1
}
ensure_packages "${repository_packages[@]}" "${apt_test_packages[@]}"
again="platforms/debian/apt-check.sh ${base:+--base $base }$*"

work=$root/build/apt-check/$release
target=$root/build/roots/apt-check-$release
root_umount "$target"
rm -rf "$work" "$target"
mkdir -p "$work"
if [ -z "$base" ]; then
    base=$work/base
    root_bootstrap "$release" "$base"
fi
cp -a "$base" "$target"
cleanup() {
    root_umount "$target"
    gpgconf --homedir "$work/gnupg" --kill gpg-agent
    gpgconf --homedir "$work/gnupg-other" --kill gpg-agent
}
trap cleanup EXIT
root_mount "$target"

version=$(dpkg-deb -f "$deb" Version)
package=$(dpkg-deb -f "$deb" Package)
previous=$(deb_variant "$deb" "$work/debs" "$version~previous")
key=$(throwaway_key "$work/gnupg" "simple-graphics test archive <test@example.invalid>")
other=$(throwaway_key "$work/gnupg-other" "someone else <other@example.invalid>")
# The repository as the root sees it, at file:/srv/simple-graphics.
served=/srv/simple-graphics
repo=$target$served
# publish KEY_HOME KEY DEB...: the repository holds DEB..., signed by KEY.
publish() {
    GNUPGHOME=$1 SIMPLE_GRAPHICS_APT_KEY=$2 \
        "$root/platforms/debian/repository.sh" "$repo" "file://$served" "${@:3}" >/dev/null
}
# in_root COMMAND...: COMMAND in the root, as root's login there, with no
# questions from apt.
in_root() { root_login "$target" env DEBIAN_FRONTEND=noninteractive "$@"; }
installed_version() {
    # shellcheck disable=SC2016 # dpkg-query's fields
    in_root dpkg-query -W -f '${db:Status-Status} ${Version}' "$package" 2>/dev/null || true
}
failed=
fail() {
    echo "$*" >&2
    failed=yes
}

# The .sources file of the good repository, as a user drops it in.
publish "$work/gnupg" "$key" "$deb"
install -m 644 "$repo/simple-graphics.sources" "$target/etc/apt/sources.list.d/"
sources=$(cat "$repo/simple-graphics.sources")

# Each refused repository: NAME, what is done to the good one, and the words
# of apt's refusal (an extended regular expression, " OR " between the
# words of gpgv, which Debian 12's apt verifies with, and those of sqv,
# Debian 13's and later).
refused=(
    "unsigned|\"\$root/platforms/debian/repository.sh\" --unsigned \"\$repo\" \"\$deb\" >/dev/null|is not signed"
    "signed by another key|publish \"\$work/gnupg-other\" \"\$other\" \"\$deb\"|NO_PUBKEY ${other: -16} OR Missing key [0-9A-F]*${other: -16}"
    "altered after signing|sed -i 's/^Label: .*/&-altered/' \"\$repo\"/dists/stable/InRelease \"\$repo\"/dists/stable/Release|BADSIG OR Message has been manipulated"
)
for case_ in "${refused[@]}"; do
    IFS='|' read -r name change words <<<"$case_"
    words=${words// OR /|}
    log=$work/refused-${name// /-}.log
    publish "$work/gnupg" "$key" "$deb"
    eval "$change"
    # The .sources file stays the good one: only the repository changed.
    printf '%s\n' "$sources" >"$target/etc/apt/sources.list.d/simple-graphics.sources"
    status=0
    in_root apt-get update >"$log" 2>&1 || status=$?
    in_root apt-get install -y simple-graphics >>"$log" 2>&1 && status=installed
    if ! grep -qE -- "$words" "$log" || [ "$status" = installed ] || [ -n "$(installed_version)" ]; then
        fail "the repository $name: expected apt-get update to refuse it with \"$words\" and" \
            "apt-get install to install nothing; saw (status $status, installed: \"$(installed_version)\"):"
        sed 's/^/  /' "$log" >&2
    else
        echo "the repository $name was refused: $(grep -E -- "$words" "$log" | head -n 1)"
    fi
done

# The good repository: the previous version first, then this one.
publish "$work/gnupg" "$key" "$previous"
log=$work/install.log
{ in_root apt-get update && in_root apt-get install -y simple-graphics; } >"$log" 2>&1 ||
    fail "apt-get update and apt-get install simple-graphics failed (log: $log)"
seen=$(installed_version)
[ "$seen" = "installed $version~previous" ] ||
    fail "after apt-get install simple-graphics, expected \"installed $version~previous\", saw \"$seen\" (log: $log)"
publish "$work/gnupg" "$key" "$deb" "${others[@]}"
log=$work/upgrade.log
{ in_root apt-get update && in_root apt-get upgrade -y; } >"$log" 2>&1 ||
    fail "apt-get update and apt-get upgrade failed (log: $log)"
seen=$(installed_version)
if [ "$seen" = "installed $version" ]; then
    echo "apt-get upgrade brought $package from $version~previous to $version"
else
    fail "after apt-get upgrade, expected \"installed $version\", saw \"$seen\" (log: $log)"
fi

# Each other architecture's package, as apt fetches it on a system of that
# architecture (here beside this one's, multiarch), against the signed index.
for other_deb in "${others[@]}"; do
    arch=$(dpkg-deb -f "$other_deb" Architecture)
    log=$work/download-$arch.log
    rm -rf "$target/root/download"
    mkdir -p "$target/root/download"
    if { in_root dpkg --add-architecture "$arch" && in_root apt-get update &&
        in_root bash -c "cd /root/download && apt-get download $package:$arch"; } >"$log" 2>&1 &&
        cmp -s "$other_deb" "$target/root/download/$(basename "$other_deb")"; then
        echo "apt-get download $package:$arch brought $(basename "$other_deb") as it went in"
    else
        fail "apt-get download $package:$arch did not bring $(basename "$other_deb") as it went in" \
            "(found: $(ls "$target/root/download"); log: $log)"
    fi
done

# Then the program from its menu entry, held to the frame a correct run
# shows by the harness's frame-check here, and the purge (install-check.sh).
log=$work/run-and-purge.log
if "$root/platforms/debian/install-check.sh" --root "$target" "$package" "$checker" >"$log" 2>&1; then
    tail -n 1 "$log"
else
    fail "the upgraded package's run from its menu entry or its purge failed; the log, $log:"
    sed 's/^/  /' "$log" >&2
fi
seen=$(installed_version)
[ -z "$seen" ] || [ "${seen%% *}" = not-installed ] ||
    fail "after apt-get purge, dpkg still has $package: \"$seen\""

if [ -n "$failed" ]; then
    echo "Again, alone: $again" >&2
    exit 1
fi
root_umount "$target"
rm -rf "$target"
echo "apt on $release: the repository refused unsigned and wrongly signed, installed, upgraded, ran and purged"
