#!/usr/bin/env bash
# Builds the release of the commit checked out here, from a clean clone of it
# (build/dist/clone): the Debian source package and from it the Linux
# packages of every architecture, the Windows zip and its installer, the web
# zip, the source archive and the apt repository of the Linux packages
# (apt/, signed with the key SIMPLE_GRAPHICS_APT_KEY names), into
# build/dist/simple-graphics-VERSION/ with a
# SHA256SUMS over them, and prints each file's size and hash. Every date in
# them is the commit's (SOURCE_DATE_EPOCH), so that the same commit gives the
# same bytes wherever and whenever it is built (docs/releasing.md).
#
#   [SIMPLE_GRAPHICS_APT_KEY=KEY SIMPLE_GRAPHICS_APT_URL=URL] scripts/release.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Run in the clone: builds every package and prints each one's path; says
# which architecture of platforms/debian/architectures.tsv this release's
# archive cannot build for.
if [ "${1:-}" = --build ]; then
    native=$(dpkg --print-architecture)
    # cmake reads the architectures.
    ensure_packages "${run_packages[@]}" >&2
    all_foreign=$(deb_foreign_architectures)
    foreign=()
    [ -z "$all_foreign" ] || mapfile -t foreign <<<"$all_foreign"
    # Only the packages' paths go to standard output.
    deb_sort_architectures "${foreign[@]}" >&2
    read -ra cross <<<"$(deb_cross_packages "${deb_usable[@]}")"
    ensure_packages "${run_packages[@]}" "${deb_packages[@]}" "${cross[@]}" \
        "${windows_packages[@]}" "${web_packages[@]}" >&2
    mkdir -p "$root/build"
    for lacking in "${deb_lacking[@]}"; do echo "not built: $lacking"; done >"$root/build/not-built.txt"
    changes=()
    for arch in "$native" "${deb_usable[@]}"; do
        build_deb_package "$arch" >&2
        changes+=("$deb_changes")
        echo "$deb"
    done
    printf '%s\n' "${deb_source_files[@]}"
    "$root/platforms/debian/check.sh" "$deb_source_changes" "${changes[@]}" >&2
    windows_msi=
    build_windows_package >&2
    echo "$windows_zip"
    [ -z "$windows_msi" ] || echo "$windows_msi"
    build_web_package >&2
    echo "$web_zip"
    exit 0
fi

if [ -n "$(git -C "$root" status --porcelain)" ]; then
    echo "A release is built from a commit, and this tree has changes that are not committed" \
        "(commit or stash them first):" >&2
    git -C "$root" status --short >&2
    exit 1
fi
# The apt repository is signed with the key SIMPLE_GRAPHICS_APT_KEY names,
# for publishing at SIMPLE_GRAPHICS_APT_URL (docs/releasing.md).
if [ -n "${SIMPLE_GRAPHICS_APT_KEY:-}" ] && [ -z "${SIMPLE_GRAPHICS_APT_URL:-}" ]; then
    echo "SIMPLE_GRAPHICS_APT_KEY names the apt repository's key; SIMPLE_GRAPHICS_APT_URL must name" \
        "where it is published (the URL of the release's apt/ folder)" >&2
    exit 1
fi
started=$(date +%s)
commit=$(git -C "$root" rev-parse HEAD)
name=simple-graphics-$(project_version)
release=$root/build/dist
out=$release/$name
clone=$release/clone
echo "Release $(project_version) of commit $commit (dated $(date -u -d "@$SOURCE_DATE_EPOCH" -R))"

rm -rf "$clone" "$out"
mkdir -p "$out"
git clone -q --no-local "$root" "$clone"
git -C "$clone" checkout -q --detach "$commit"
mapfile -t packages < <(cd "$clone" && scripts/release.sh --build)
for package in "${packages[@]}"; do
    cp "$package" "$out/"
done
# The source as the commit holds it; git archive dates every entry with the
# commit's time. xz in one thread, whose output does not depend on the cores.
git -C "$root" archive --format=tar --prefix="$name/" "$commit" | xz -9 -T1 >"$out/$name.tar.xz"

# The apt repository of the .debs (platforms/debian/repository.sh), in apt/.
mapfile -t debs < <(printf '%s\n' "${packages[@]}" | grep '\.deb$')
if [ -n "${SIMPLE_GRAPHICS_APT_KEY:-}" ]; then
    "$root/platforms/debian/repository.sh" "$out/apt" "$SIMPLE_GRAPHICS_APT_URL" "${debs[@]}"
    apt_note=
else
    "$root/platforms/debian/repository.sh" --unsigned "$out/apt" "${debs[@]}"
    apt_note="not signed: apt/ (no InRelease, Release.gpg or simple-graphics.sources), as SIMPLE_GRAPHICS_APT_KEY names no key"
fi

cd "$out"
export LC_ALL=C
mapfile -t repository < <(find apt -type f | sort)
sha256sum -- "${packages[@]##*/}" "$name.tar.xz" "${repository[@]}" >SHA256SUMS
printf '%-40s %10s  %s\n' file bytes sha256
while read -r hash file; do
    printf '%-40s %10s  %s\n' "$file" "$(stat -c %s "$file")" "$hash"
done <SHA256SUMS
echo "In $out ($(($(date +%s) - started)) s)"
cat "$clone/build/not-built.txt"
[ -z "$apt_note" ] || echo "$apt_note"
