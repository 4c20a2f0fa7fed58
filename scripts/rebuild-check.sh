#!/usr/bin/env bash
# Checks that the packages come out the same byte for byte when built again
# elsewhere: builds each one named here, then in a copy of the tree in
# build/rebuild/src under another time zone, locale and umask, at least a
# second later, and compares the two. Any difference fails, with
# diffoscope's account of it printed and kept in build/rebuild/NAME.txt. The
# Debian packages, the Windows and the web ones are built at once; the Windows and web builds' folders in the copy
# are kept for the next run (see below), the rest is made afresh.
# The libraries of the Windows and web builds (platforms/*/deps.sh) are
# copied, not built again: release.sh's two clones build those too.
#
#   scripts/rebuild-check.sh [source|ARCH|windows|web[=PACKAGE,...]|apt]...
#                     source: the Debian source package (its .dsc, which
#                     holds the other two files' hashes); ARCH: the .deb
#                     for an architecture of platforms/debian/architectures.tsv;
#                     windows: the zip and the installer; apt: the apt
#                     repository of the .debs named (platforms/debian/
#                     repository.sh), signed by a throwaway key dated
#                     before the release, as a maintainer's is; none: the
#                     source package, this machine's .deb, its repository,
#                     the Windows and web packages. With =PACKAGE,... the
#                     packages of that kind built here already (as test.sh
#                     has them), which are then not built again here.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# deb_kinds KIND...: the KINDs that are an architecture's .deb, one a line.
deb_kinds() {
    local kind
    for kind in "$@"; do
        case $kind in windows | web | source | apt) ;; *) echo "$kind" ;; esac
    done
}

# make_repository OUT DEB...: the apt repository of DEB... in OUT, signed by
# the key that SIMPLE_GRAPHICS_APT_KEY names in GNUPGHOME (both exported by
# the run here, for the copy too).
make_repository() {
    "$root/platforms/debian/repository.sh" "$1" "https://example.invalid/simple-graphics" "${@:2}"
}

# build_all KIND...: builds each in the tree $root names, the Debian ones
# from one source package, and the Debian packages, the Windows and the web
# ones at once, then the apt repository of the Debian packages; prints
# "KIND<tab>PATH" for each package made (the Windows build makes the zip and
# the installer), in the order named. A build that fails shows its output.
build_all() {
    local kind arches made pids=() names=() i failed='' debs=()
    made=$(mktemp -d)
    mapfile -t arches < <(deb_kinds "$@")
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
    if [[ " $* " == *" apt "* ]]; then
        for kind in "${arches[@]}"; do debs+=("$(cat "$made/$kind")"); done
        make_repository "$root/build/apt-repository" "${debs[@]}" >&2
        echo "$root/build/apt-repository" >"$made/apt"
    fi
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
[ ${#kinds[@]} -gt 0 ] || kinds=(source "$(dpkg --print-architecture)" apt windows web)
ensure_packages "${rebuild_packages[@]}"
out=$root/build/rebuild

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
    kinds[i]=$kind
done
# The repository's key, for both builds: a throwaway one, dated before the
# release as a maintainer's key is (platforms/debian/fixtures.sh).
if [[ " ${kinds[*]} " == *" apt "* ]]; then
    source "$root/platforms/debian/fixtures.sh"
    export GNUPGHOME=$root/build/rebuild-gnupg
    SIMPLE_GRAPHICS_APT_KEY=$(throwaway_key "$GNUPGHOME" "simple-graphics test archive <test@example.invalid>")
    export SIMPLE_GRAPHICS_APT_KEY
    trap 'gpgconf --homedir "$GNUPGHOME" --kill gpg-agent' EXIT
fi
# The packages given count as built here; so does the repository of those.
here_built=("${here[@]}")
for i in "${!here_built[@]}"; do [ "${here_built[$i]}" != apt ] || unset "here_built[$i]"; done
if [ ${#here_built[@]} -gt 0 ]; then
    lines=$(build_all "${here_built[@]}")
    for kind in "${here_built[@]}"; do first[$kind]=$(awk -F '\t' -v k="$kind" '$1 == k { print $2 }' <<<"$lines"); done
fi
if [[ " ${kinds[*]} " == *" apt "* ]]; then
    debs=()
    while read -r kind; do debs+=("${first[$kind]}"); done < <(deb_kinds "${kinds[@]}")
    make_repository "$out/apt-repository" "${debs[@]}" >/dev/null
    first[apt]=$out/apt-repository
fi

# The copy is made afresh each time, but for its builds' folders of the
# Windows and web packages (build/rebuild/src/build/windows and web), which
# are kept for the next run, as this tree's own are, while the tools and
# libraries they are built with are the same (build/rebuild/kept.key: the
# packages installed from those builds' lists and the libraries' files).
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
find "$out" -mindepth 1 -maxdepth 1 ! -name kept ! -name apt-repository -exec rm -rf {} +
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

# A second later at least, so that a date or signature taken from the clock
# would differ.
sleep 1.1
echo "Building again in $copy (TZ=$other_tz LC_ALL=$other_locale umask $other_umask):"
# shellcheck disable=SC2016 # expanded by the copy's bash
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
        if diff -r -q "${once[$i]}" "${again[$i]}" >/dev/null; then
            if [ -d "${again[$i]}" ]; then
                echo "same: $name/ ($(find "${again[$i]}" -type f | wc -l) files)"
            else
                echo "same: $name ($(sha256sum "${again[$i]}" | cut -c1-16)...)"
            fi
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
