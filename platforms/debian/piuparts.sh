#!/usr/bin/env bash
# Runs piuparts, Debian's check of how a package installs, upgrades and is
# removed, on this machine's .deb in fresh roots of RELEASE: installed and
# purged, then the previous version installed through apt, upgraded to DEB
# and purged, each time with no error, no process left running, no broken
# link and no file left behind. The previous version is PREVIOUS_DEB where
# one is given (the package of the release before, say), and otherwise DEB
# itself packed at a lower version (VERSION~previous): the one released
# version has no predecessor, and the program does not change between the
# two, so that the check is of the package's upgrade itself. It is served
# from an apt repository made by platforms/debian/repository.sh and signed
# by a throwaway key.
# With --planted it first checks that piuparts fails each of a table of
# packages with a planted fault, and says which fault it did not catch.
# The roots are copies of BASE (a root of RELEASE made by
# scripts/roots.sh's root_bootstrap), made here when none is given; the logs
# stay in build/piuparts/RELEASE/. Needs root.
#
#   platforms/debian/piuparts.sh [--planted] [--base BASE] [--previous PREVIOUS_DEB] RELEASE DEB
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$root/scripts/roots.sh"
source "$root/platforms/debian/fixtures.sh"

usage="usage: platforms/debian/piuparts.sh [--planted] [--base BASE] [--previous PREVIOUS_DEB] RELEASE DEB"
planted=
base=
previous=
while [ $# -gt 0 ]; do
    case $1 in
    --planted) planted=yes ;;
    --base) base=${2:?$usage} && shift ;;
    --previous) previous=$(realpath "${2:?$usage}") && shift ;;
    *) break ;;
    esac
    shift
done
release=${1:?$usage}
deb=$(realpath "${2:?$usage}")
[ "$(id -u)" -eq 0 ] || {
    echo "piuparts needs root" >&2
    exit 1
}
ensure_packages "${repository_packages[@]}" "${apt_test_packages[@]}"
again="platforms/debian/piuparts.sh ${planted:+--planted }${previous:+--previous $previous }$release $2"

version=$(dpkg-deb -f "$deb" Version)
if [ -n "$previous" ] && ! dpkg --compare-versions "$(dpkg-deb -f "$previous" Version)" lt "$version"; then
    echo "The previous version, $(dpkg-deb -f "$previous" Version) ($previous), is not lower than $version" >&2
    exit 1
fi

work=$root/build/piuparts/$release
umount_under "$work"
rm -rf --one-file-system "$work"
mkdir -p "$work"
if [ -z "$base" ]; then
    base=$work/base
    root_bootstrap "$release" "$base"
fi
[ -n "$previous" ] || previous=$(deb_variant "$deb" "$work/debs" "$version~previous")
previous_version=$(dpkg-deb -f "$previous" Version)
fingerprint=$(throwaway_key "$work/gnupg" "simple-graphics test archive <test@example.invalid>")
# The repository is bound into piuparts' roots at the same path, where apt
# reads its key as the user _apt: in a folder every user can reach, which a
# clone in /root is not.
repos=$(mktemp -d "${TMPDIR:-/tmp}/simple-graphics-piuparts.XXXXXX")
chmod 755 "$repos"
# Stopped half-way (the run's first failure elsewhere stops it), piuparts
# leaves its roots mounted: they are unmounted on the way out.
trap 'gpgconf --homedir "$work/gnupg" --kill gpg-agent; umount_under "$work"; rm -rf "$repos"' EXIT
GNUPGHOME=$work/gnupg SIMPLE_GRAPHICS_APT_KEY=$fingerprint \
    "$root/platforms/debian/repository.sh" "$repos/made" "file://$repos/made" "$previous" >/dev/null
GNUPGHOME=$work/gnupg gpg --batch --export "$fingerprint" >"$repos/made/archive-key.gpg"

# piuparts_run NAME DEB: piuparts on DEB, its log in $work/NAME.log. Each
# run binds a copy of the repository of its own: piuparts fails a run when
# lsof finds a process with a file in its root open, and finds, through a
# folder bound into two roots, the lsof of the run beside it. The folder
# ignored is debconf's own scratch folder, which apt's preconfiguring of the
# libraries' packages leaves in Debian 13 and later, and which Debian 12's
# piuparts does not know to ignore.
piuparts_run() {
    local repo=$repos/$1
    cp -a "$repos/made" "$repo"
    mkdir -p "$work/$1.tmp"
    piuparts --distribution="$release" --mirror="${DEBIAN_MIRROR:-$(debian_mirror)}" \
        --existing-chroot="$base" --tmpdir="$work/$1.tmp" --bindmount="$repo" \
        --ignore=/var/cache/debconf/tmp.ci/ \
        --extra-repo="deb [signed-by=$repo/archive-key.gpg] file://$repo stable main" \
        --log-file="$work/$1.log" "$2" >/dev/null 2>&1
}

# The planted faults: NAME, the maintainer script, its body, and what the
# log says when piuparts finds it; the last fails only on an upgrade (its
# postinst is given the version it upgrades from), so that its install and
# purge pass.
planted_faults=(
    "left-behind|postinst|mkdir -p /var/lib/simple-graphics && touch /var/lib/simple-graphics/left-behind|/var/lib/simple-graphics/left-behind"
    "failing-postinst|postinst|echo planted failure >&2; exit 1|error processing package simple-graphics (--configure)"
    "failing-upgrade|postinst|if [ -n \"\${2:-}\" ]; then exit 1; fi|PASS: Installation and purging test."
)
failed=
if [ -n "$planted" ]; then
    pids=()
    for fault in "${planted_faults[@]}"; do
        IFS='|' read -r name script body _ <<<"$fault"
        piuparts_run "$name" "$(deb_variant "$deb" "$work/$name" "$version" "$script" "$body")" &
        pids+=($!)
    done
fi
piuparts_run good "$deb" &
good_pid=$!
if [ -n "$planted" ]; then
    i=0
    for fault in "${planted_faults[@]}"; do
        IFS='|' read -r name script body expected <<<"$fault"
        status=0
        wait "${pids[$i]}" || status=$?
        i=$((i + 1))
        if [ "$status" -ne 0 ] && grep -qF -- "$expected" "$work/$name.log" &&
            ! grep -q '^[0-9:]* *[0-9.]* *PASS: Installation, upgrade and purging tests' "$work/$name.log"; then
            echo "piuparts on $release failed the planted $name package ($script: $body), as it should"
        else
            echo "piuparts on $release did not fail the planted $name package for its fault ($script: $body):" \
                "expected a status other than 0 and \"$expected\" in its log, without a passed upgrade;" \
                "saw status $status, and in its log, $work/$name.log:" >&2
            tail -n 15 "$work/$name.log" >&2
            failed=yes
        fi
    done
fi
status=0
wait "$good_pid" || status=$?
lacking=
for pass in "PASS: Installation and purging test." "PASS: Installation, upgrade and purging tests."; do
    grep -qF "$pass" "$work/good.log" || lacking+=" \"$pass\""
done
if [ "$status" -ne 0 ] || [ -n "$lacking" ]; then
    echo "piuparts on $release of $deb ended with status $status; its log lacks$lacking" \
        "(the log: $work/good.log):" >&2
    grep -E 'FAIL|ERROR|Can.t test' "$work/good.log" | head -n 20 >&2
    tail -n 15 "$work/good.log" >&2
    failed=yes
else
    echo "piuparts on $release: $(basename "$deb") installed and purged, and upgraded from" \
        "$previous_version through apt and purged, with nothing left behind ($work/good.log)"
fi
if [ -n "$failed" ]; then
    echo "Again, alone: $again" >&2
    exit 1
fi
rm -rf "$work"/*.tmp
