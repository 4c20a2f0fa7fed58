#!/usr/bin/env bash
# Checks that the packages come out the same byte for byte when built again
# elsewhere: builds each one named here, then in a copy of the tree in
# build/rebuild/src under another time zone, locale and umask, and compares
# the two. Any difference fails, with diffoscope's account of it printed and
# kept in build/rebuild/NAME.txt. The Debian packages, the Windows and the
# web ones are built at once; the Windows and web builds' folders in the copy
# are kept for the next run (see below), the rest is made afresh.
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

# build_all KIND...: builds each in the tree $root names, the Debian ones
# from one source package, and the Debian packages, the Windows and the web
# ones at once; prints "KIND<tab>PATH" for each package made (the Windows build
# makes the zip and the installer), in the order named. A build that fails
# shows its output.
build_all() {
    local kind arches=() made pids=() names=() i failed=
    made=$(mktemp -d)
    for kind in "$@"; do
        case $kind in windows | web | source) ;; *) arches+=("$kind") ;; esac
    done
    if [[ " $* " == *" source "* ]] || [ ${#arches[@]} -gt 0 ]; then
        deb_source_package
        echo "$deb_dsc" >"$made/source"
    fi
    if [ ${#arches[@]} -gt 0 ]; then
        (
            build_deb_packages "${arches[@]}"
            for i in "${!arches[@]}"; do echo "${debs[$i]}" >"$made/${arches[$i]}"; done
        ) >"$made/debs.log" 2>&1 &
        pids+=($!) names+=(debs)
    fi
    if [[ " $* " == *" windows "* ]]; then
        (build_windows_package && printf '%s\n' "$windows_zip" "$windows_msi" >"$made/windows") \
            >"$made/windows.log" 2>&1 &
        pids+=($!) names+=(windows)
    fi
    if [[ " $* " == *" web "* ]]; then
        (build_web_package && echo "$web_zip" >"$made/web") >"$made/web.log" 2>&1 &
        pids+=($!) names+=(web)
    fi
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" && continue
        failed=yes
        echo "Building ${names[$i]} in $root failed; its output:" >&2
        sed 's/^/    /' "$made/${names[$i]}.log" >&2
    done
    [ -z "$failed" ] || exit 1
    for kind in "$@"; do
        while IFS= read -r path; do printf '%s\t%s\n' "$kind" "$path"; done <"$made/$kind"
    done
    rm -rf "$made"
}

# Run in the copy: builds each KIND named and prints its packages, as build_all.
if [ "${1:-}" = --build ]; then
    shift
    build_all "$@"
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

# What is built here already (KIND=PATH,...), and what is built here now.
declare -A first
here=()
for i in "${!kinds[@]}"; do
    kind=${kinds[$i]%%=*}
    if [ "$kind" != "${kinds[$i]}" ]; then
        IFS=, read -ra built <<<"${kinds[$i]#*=}"
        first[$kind]=$(printf '%s\n' "${built[@]}")
    else
        here+=("$kind")
    fi
    kinds[$i]=$kind
done
if [ ${#here[@]} -gt 0 ]; then
    lines=$(build_all "${here[@]}")
    for kind in "${here[@]}"; do first[$kind]=$(awk -F '\t' -v k="$kind" '$1 == k { print $2 }' <<<"$lines"); done
fi

# The copy is made afresh each time, but for its builds' folders of the
# Windows and web packages (build/rebuild/src/build/windows and web), which
# are kept for the next run, as this tree's own are, while the tools and
# libraries they are built with are the same (build/rebuild/kept.key: the
# packages installed from those builds' lists and the libraries' files).
out=$root/build/rebuild
copy=$out/src
kept_key=$(
    # shellcheck disable=SC2046
    dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' \
        $(printf '%s\n' "${build_packages[@]}" "${windows_packages[@]}" "${web_packages[@]}" | sed 's/?$//') \
        2>/dev/null | sort || true
    for platform in windows web; do
        [ ! -d "$root/build/$platform/deps" ] ||
            (cd "$root/build/$platform" && find deps -type f -print0 | sort -z | xargs -0 -r sha256sum)
    done
)
kept=$out/kept
rm -rf "$kept"
if [ -f "$out/kept.key" ] && [ "$(cat "$out/kept.key")" = "$kept_key" ]; then
    mkdir -p "$kept"
    for platform in windows web; do
        [ ! -d "$copy/build/$platform" ] || mv "$copy/build/$platform" "$kept/"
    done
fi
mkdir -p "$out"
find "$out" -mindepth 1 -maxdepth 1 ! -name kept -exec rm -rf {} +
mkdir -p "$copy/build"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
for platform in windows web; do
    [ ! -d "$kept/$platform" ] || mv "$kept/$platform" "$copy/build/"
    if [ -d "$root/build/$platform/deps" ]; then
        mkdir -p "$copy/build/$platform"
        rm -rf "$copy/build/$platform/deps"
        cp -a "$root/build/$platform/deps" "$copy/build/$platform/"
    fi
done
rm -rf "$kept"
printf '%s\n' "$kept_key" >"$out/kept.key"

echo "Building again in $copy (TZ=$other_tz LC_ALL=$other_locale umask $other_umask):"
lines=$(env TZ="$other_tz" LC_ALL="$other_locale" bash -c \
    'umask "$1" && cd "$2" && exec scripts/rebuild-check.sh --build "${@:3}"' \
    _ "$other_umask" "$copy" "${kinds[@]}")
failed=
for kind in "${kinds[@]}"; do
    mapfile -t again < <(awk -F '\t' -v k="$kind" '$1 == k { print $2 }' <<<"$lines")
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
