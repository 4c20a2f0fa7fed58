#!/usr/bin/env bash
# The Linux packages through apt, as scripts/test.sh runs them, in copies of
# fresh roots (scripts/roots.sh's root_kept, which keeps them between runs
# in build/roots/base-RELEASE while the archive has not changed), at once:
# piuparts on this machine's package (platforms/debian/piuparts.sh, with its
# planted faults on this machine's release) on this release and each later
# one of debian_releases, and the upgrade through apt on this release
# (platforms/debian/apt-check.sh), with all the packages in the repository.
# That the repository comes out the same bytes wherever it is made is
# scripts/rebuild-check.sh's to check.
# The package built here depends on this release's libraries, which an
# earlier release may lack. It ends by writing what ran and what did
# not, and why, to build/apt-tests/summary.txt ("ran: ..." and
# "not run: ..." lines). Needs root.
#
#   platforms/debian/apt-tests.sh DEB [OTHER_DEB...]   (DEB: this machine's)
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$root/scripts/roots.sh"

deb=$(realpath "${1:?usage: platforms/debian/apt-tests.sh DEB [OTHER_DEB...]}")
debs=()
for d in "$@"; do debs+=("$(realpath "$d")"); done
work=$root/build/apt-tests
rm -rf "$work"
mkdir -p "$work"
summary=$work/summary.txt
: >"$summary"
ensure_packages "${repository_packages[@]}" "${apt_test_packages[@]}"
# The archive the roots come from, looked up once for every check here.
DEBIAN_MIRROR=${DEBIAN_MIRROR:-$(debian_mirror)}
export DEBIAN_MIRROR

# This release and the later ones: testing and unstable name themselves by
# the code name of the release to come, which is no entry of the list.
here=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
releases=()
for r in "${debian_releases[@]}"; do
    if [ "$r" = "$here" ] || [ ${#releases[@]} -gt 0 ] || [ "$r" = testing ]; then
        releases+=("$r")
    else
        echo "not run: piuparts on $r: the package built on $here depends on $here's libraries," \
            "which $r may lack" >>"$summary"
    fi
done
here=${releases[0]}

# The roots are kept in build/roots/base-RELEASE between runs while the
# archive has not changed (scripts/roots.sh's root_kept); each check works in
# a copy of its own.
echo "== roots of ${releases[*]}"
pids=()
for r in "${releases[@]}"; do
    root_kept "$r" "$root/build/roots/base-$r" >"$work/root-$r.log" 2>&1 &
    pids+=($!)
done
failed=
i=0
for r in "${releases[@]}"; do
    wait "${pids[$i]}" || failed=yes
    i=$((i + 1))
    cat "$work/root-$r.log"
done
[ -z "$failed" ] || exit 1

# piuparts on each release and the upgrade through apt on this one, at once:
# each in copies of its own of the roots.
echo "== piuparts on ${releases[*]}, and the upgrade through apt on $here"
pids=()
for r in "${releases[@]}"; do
    planted=
    [ "$r" != "$here" ] || planted=--planted
    "$root/platforms/debian/piuparts.sh" $planted --base "$root/build/roots/base-$r" "$r" "$deb" \
        >"$work/piuparts-$r.log" 2>&1 &
    pids+=($!)
done
"$root/platforms/debian/apt-check.sh" --base "$root/build/roots/base-$here" "$here" "$deb" \
    "$frame_check" "${debs[@]:1}" >"$work/apt-check.log" 2>&1 &
apt_pid=$!
failed=
i=0
for r in "${releases[@]}"; do
    wait "${pids[$i]}" || failed=yes
    i=$((i + 1))
    grep -v 'DEBUG' "$work/piuparts-$r.log"
done
[ -n "$failed" ] ||
    echo "ran: piuparts on ${releases[*]} (install, purge, upgrade from the previous version; planted faults on $here)" >>"$summary"
echo "== the upgrade through apt on $here"
wait "$apt_pid" || failed=yes
cat "$work/apt-check.log"
[ -z "$failed" ] || exit 1
echo "ran: apt on $here (the repository refused unsigned and wrongly signed; installed, upgraded, run, purged)" >>"$summary"
for a in "${debs[@]:1}"; do
    echo "not run: piuparts on $(dpkg-deb -f "$a" Architecture): only this machine's package is installed in" \
        "fresh roots; the other architectures' come down through apt and run under qemu-user" >>"$summary"
done
