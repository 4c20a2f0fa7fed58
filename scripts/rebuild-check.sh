#!/usr/bin/env bash
# Checks that the packages come out the same byte for byte when built again
# elsewhere: builds each one named here, then in a copy of the tree in build/rebuild/src under another time
# zone, locale and umask, and compares the two. Any difference fails, with
# diffoscope's account of it printed and kept in build/rebuild/NAME.txt.
# The libraries of the Windows and web builds (platforms/*/deps.sh) are
# copied, not built again: release.sh's two clones build those too.
#
#   scripts/rebuild-check.sh [source|ARCH|windows|web[=PACKAGE,...]]...
#                     source: the Debian source package (its .dsc, which
#                     holds the other two files' hashes); ARCH: the .deb
#                     for an architecture of platforms/debian/architectures.tsv;
#                     windows: the zip and the installer; none: the source
#                     package, this machine's .deb, the Windows and web
#                     packages. With =PACKAGE,... the packages of that kind
#                     built here already (as test.sh has them), which are
#                     then not built again here.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# build KIND: builds it in the tree $root names; puts the paths of the
# packages it makes in built (the Windows build makes the zip and the
# installer).
build() {
    case $1 in
    windows)
        build_windows_package >/dev/null
        built=("$windows_zip" "$windows_msi")
        ;;
    web)
        build_web_package >/dev/null
        built=("$web_zip")
        ;;
    source)
        deb_source_package
        built=("$deb_dsc")
        ;;
    *)
        build_deb_package "$1" >/dev/null
        built=("$deb")
        ;;
    esac
}

# Run in the copy: builds one and prints its packages' paths, one a line.
if [ "${1:-}" = --build ]; then
    build "$2"
    printf '%s\n' "${built[@]}"
    exit 0
fi

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(source "$(dpkg --print-architecture)" windows web)
ensure_packages "${rebuild_packages[@]}"

# Anything else than this shell's, so that what leaks into a package shows.
other_tz=Pacific/Kiritimati
[ "${TZ:-}" != "$other_tz" ] || other_tz=America/Adak
other_locale=C.UTF-8
[ "${LC_ALL:-}" != "$other_locale" ] || other_locale=C
other_umask=0077
[ "$(umask)" != "$other_umask" ] || other_umask=0002

declare -A first
for i in "${!kinds[@]}"; do
    kind=${kinds[$i]%%=*}
    if [ "$kind" != "${kinds[$i]}" ]; then
        IFS=, read -ra built <<<"${kinds[$i]#*=}"
    else
        build "$kind"
    fi
    kinds[$i]=$kind
    first[$kind]=$(printf '%s\n' "${built[@]}")
done

out=$root/build/rebuild
copy=$out/src
rm -rf "$out"
mkdir -p "$copy"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
for platform in windows web; do
    if [ -d "$root/build/$platform/deps" ]; then
        mkdir -p "$copy/build/$platform"
        cp -a "$root/build/$platform/deps" "$copy/build/$platform/"
    fi
done

echo "Building again in $copy (TZ=$other_tz LC_ALL=$other_locale umask $other_umask):"
failed=
for kind in "${kinds[@]}"; do
    mapfile -t again < <(env TZ="$other_tz" LC_ALL="$other_locale" bash -c \
        'umask "$1" && cd "$2" && exec scripts/rebuild-check.sh --build "$3"' \
        _ "$other_umask" "$copy" "$kind")
    mapfile -t once <<<"${first[$kind]}"
    if [ ${#again[@]} -ne ${#once[@]} ]; then
        failed=yes
        echo "DIFFERENT: $kind made ${#once[@]} packages in $root (${once[*]}) and ${#again[@]} in $copy (${again[*]})" >&2
        continue
    fi
    for i in "${!once[@]}"; do
        name=$(basename "${once[$i]}")
        if cmp -s "${once[$i]}" "${again[$i]}"; then
            echo "same: $name ($(sha256sum "${again[$i]}" | cut -c1-16)...)"
            continue
        fi
        failed=yes
        report=$out/$name.txt
        diffoscope --no-progress --text "$report" "${once[$i]}" "${again[$i]}" >/dev/null 2>&1 || true
        echo "DIFFERENT: $name built in $root and in $copy differ; diffoscope says (all of it in $report):" >&2
        head -n 40 "$report" | sed 's/^/    /' >&2
    done
done
if [ -n "$failed" ]; then
    echo "The packages are not reproducible (docs/releasing.md). Again alone: scripts/rebuild-check.sh ${kinds[*]}" >&2
    exit 1
fi
