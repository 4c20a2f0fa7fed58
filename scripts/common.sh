# shellcheck shell=bash
# Sourced by every script here (scripts/*.sh, platforms/*/*.sh,
# tests/web/install.sh, bench/run.sh): what building, running and testing the
# program needs from Debian's packages and installing what is missing, and
# npm packages pinned by a lock file; configuring and building with a CMake
# preset, reading the scene and staging the stand-in font, and where the
# harness's frame-check is; and, from each platforms/NAME/platform.sh, that
# platform's packages and package build.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian package's version, debian/changelog's top entry's (1.2.3-1), and
# the project's, its upstream part before the Debian revision (1.2.3), where
# CMakeLists.txt reads it too.
deb_version() { dpkg-parsechangelog -l "$root/debian/changelog" -S Version; }
project_version() {
    local version
    version=$(deb_version)
    echo "${version%-*}"
}
# Every date the build writes (the changelog's, the manual's, the metadata's,
# and every time stamp in the packages) is the last commit's, unless given.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] &&
    [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi

# What building the program needs; the font that stands in for Verdana; what
# running it without a display takes (telling whether one answers, and
# Debian's xvfb-run with what it needs); and what the scripts read the
# scene with (scene, below).
build_packages=(g++ make cmake pkg-config dpkg-dev libsdl2-dev libsdl2-ttf-dev libsdl2-gfx-dev)
font_packages=(fonts-dejavu-core)
headless_packages=(x11-utils xvfb xauth)
scene_packages=(python3)
# shellcheck disable=SC2034 # for the scripts that source this file
run_packages=("${build_packages[@]}" "${font_packages[@]}" "${headless_packages[@]}"
    "${scene_packages[@]}")
# And what the tests, the analysers and the benchmark need besides, and what
# the run's targets check and results are read with (checks/*.py).
test_packages=(libgtest-dev libx11-dev libxtst-dev libsdl2-image-dev valgrind clang clang-tidy
    clang-format cppcheck shellcheck pyflakes3 libwayland-dev libwayland-bin nlohmann-json3-dev
    sway wtype python3)
# And what the check that a package comes out the same bytes shows a
# difference with (scripts/rebuild-check.sh), what the busy runs load the
# machine with (scripts/busy-runs.sh), and what makes a fresh root of a
# release (scripts/debian-root.sh).
# shellcheck disable=SC2034 # for the scripts that source this file
rebuild_packages=(diffoscope-minimal)
# shellcheck disable=SC2034 # for the scripts that source this file
busy_packages=(stress-ng)
root_packages=(mmdebstrap)
# What the lint step's ESLint runs on; and npm, for every npm package the
# scripts install (ESLint, the browser driver's, the benchmark's audit), where
# no npm is on the PATH already (a node from elsewhere brings its own).
# shellcheck disable=SC2034 # for the scripts that source this file
eslint_packages=(nodejs)
npm_packages=(npm)
# What making the Linux packages' apt repository needs, and what checking them
# through it in fresh roots needs besides (platforms/debian/repository.sh,
# piuparts.sh, apt-check.sh).
# shellcheck disable=SC2034 # for the scripts that source this file
repository_packages=(apt-utils gnupg)
# shellcheck disable=SC2034 # for the scripts that source this file
apt_test_packages=(piuparts "${root_packages[@]}")

# How many times a download is tried before it fails the run: every fetch
# the scripts make (apt's, on this machine and in the fresh roots; the
# sources'; npm's) is tried again where the network fails it.
download_tries=5

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Installing packages needs root or sudo: $*" >&2
        exit 1
    fi
}

# is_on VALUE: true for 1, true, yes and on (in any case), false for anything
# else, empty included; how the scripts read their environment switches.
is_on() {
    case "${1,,}" in 1 | true | yes | on) return 0 ;; *) return 1 ;; esac
}

# not_installed NAME[:ARCH]...: prints, one a line, each NAME that dpkg does
# not have installed, asking dpkg once for them all. A NAME without an
# architecture is this machine's (or one for all architectures), not one
# installed for another beside it.
not_installed() {
    [ $# -gt 0 ] || return 0
    local native
    native=$(dpkg --print-architecture)
    { dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' "${@%%:*}" 2>/dev/null || true; } |
        awk -v native="$native" -v wanted="$*" '
            $2 " " $3 " " $4 == "install ok installed" { have[$1] = 1 }
            END {
                n = split(wanted, names, " ")
                for (i = 1; i <= n; i++) {
                    name = names[i]
                    if (name ~ /:/) { if (!(name in have)) print name }
                    else if (!((name ":" native) in have) && !((name ":all") in have)) print name
                }
            }'
}

# not_in_archive NAME[:ARCH]...: prints, one a line, each NAME that the
# archive apt knows has no version of to install, asking apt once for them
# all (each apt-cache call may read the whole index afresh, seconds on a
# machine of several architectures).
not_in_archive() {
    [ $# -gt 0 ] || return 0
    local native
    native=$(dpkg --print-architecture)
    apt-cache policy "$@" 2>/dev/null |
        awk -v native="$native" -v wanted="$*" '
            /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
            $1 == "Candidate:" && $2 != "(none)" { found[name] = 1 }
            END {
                n = split(wanted, names, " ")
                for (i = 1; i <= n; i++) {
                    name = names[i]
                    # apt names a package of this machine without its architecture.
                    bare = name; sub(":" native "$", "", bare)
                    if (!(bare in found)) print name
                }
            }'
}

# in_archive NAME: the archive apt knows has a version of NAME to install.
in_archive() {
    [ -z "$(not_in_archive "$1")" ]
}

# apt_update [--again]: apt-get update, waiting for another apt on the
# machine to end (apt-get update takes no lock time-out of its own); once in
# a run, for it and the scripts it starts (SIMPLE_GRAPHICS_APT_UPDATED), but
# with --again (after dpkg has been given another architecture).
apt_update() {
    [ "${1:-}" = --again ] || [ -z "${SIMPLE_GRAPHICS_APT_UPDATED:-}" ] || return 0
    local updated=
    for _ in $(seq 60); do
        as_root apt-get update -qq -o DPkg::Lock::Timeout=600 -o Acquire::Retries=$download_tries \
            2>/dev/null && updated=yes && break
        sleep 10
    done
    [ -n "$updated" ] || as_root apt-get update -qq -o Acquire::Retries=$download_tries
    export SIMPLE_GRAPHICS_APT_UPDATED=yes
}

# ensure_packages NAME...: a NAME ending in "?" is installed only where the
# archive has it (some releases fold a package into another, or lack it).
ensure_packages() {
    local missing=() optional=() p absent
    declare -A wanted_optional=()
    for p in "$@"; do [ "$p" = "${p%%\?*}" ] || wanted_optional[${p%%\?*}]=yes; done
    while read -r p; do
        if [ -n "${wanted_optional[$p]:-}" ]; then optional+=("$p"); else missing+=("$p"); fi
    done < <(not_installed "${@%%\?*}")
    [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        [ ${#missing[@]} -eq 0 ] && return 0
        echo "Missing packages: ${missing[*]} (this script installs them with apt-get;" \
            "elsewhere install SDL2, SDL2_ttf, SDL2_gfx, CMake and a C++17 compiler by hand)" >&2
        exit 1
    fi
    # A fresh index first: an old one may lack what the archive has now.
    apt_update
    if [ ${#optional[@]} -gt 0 ]; then
        absent=$(not_in_archive "${optional[@]}")
        for p in "${optional[@]}"; do
            grep -qxF -- "$p" <<<"$absent" || missing+=("$p")
        done
    fi
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 -o Acquire::Retries=$download_tries "${missing[@]}" >/dev/null
}

# ensure_architectures ARCH...: dpkg installs packages of these architectures
# too (multiarch), and apt's index has them.
ensure_architectures() {
    local arch added=
    for arch in "$@"; do
        dpkg --print-foreign-architectures | grep -qx "$arch" && continue
        as_root dpkg --add-architecture "$arch"
        added=yes
    done
    [ -z "$added" ] || apt_update --again
}

# debian_mirror: the Debian archive this machine's apt already uses (the first
# one apt lists that is not the security archive).
debian_mirror() {
    apt-cache policy | awk '/^ +[0-9]+ [a-z]+:\/\// { url = $2 }
        / release .*o=Debian,/ && !/l=Debian-Security/ && !found { print url; found = 1 }'
}

# install_npm_packages DIR DEST: the npm packages pinned in DIR/package.json
# and DIR/package-lock.json, installed into DEST/node_modules (never into the
# source tree), without install scripts (none of them needs any); a later
# call reinstalls only when one of the two files has changed.
install_npm_packages() {
    local from=$1 dest=$2 wanted
    command -v npm >/dev/null 2>&1 || ensure_packages "${npm_packages[@]}"
    wanted=$(sha256sum "$from/package.json" "$from/package-lock.json" | awk '{ print $1 }')
    if [ -f "$dest/installed.txt" ] && [ "$(cat "$dest/installed.txt")" = "$wanted" ] &&
        [ -d "$dest/node_modules" ]; then
        return 0
    fi
    rm -rf "$dest"
    mkdir -p "$dest"
    cp "$from/package.json" "$from/package-lock.json" "$dest/"
    (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
        --fetch-retries="$download_tries" >/dev/null)
    echo "$wanted" >"$dest/installed.txt"
    echo "Installed the npm packages of ${from#"$root"/} into $dest"
}

# configure_and_build PRESET [extra cmake configure arguments]: under CI
# (CI set to 1, true, ...) with warnings as errors; a developer's newer
# compiler may warn more.
configure_and_build() {
    local preset=$1 werror=OFF
    shift
    is_on "${CI:-}" && werror=ON
    cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror "$@" >/dev/null
    cmake --build --preset "$preset" --parallel "$(nproc)"
}

# scene KEY: a value of the scene a correct run shows, as the tests expect
# it (tests/scene.json's KEY: title, fontPath, standInFont, ...).
scene() {
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
        "$root/tests/scene.json" "$1"
}

# stage_font DIR: puts the stand-in where the program opens its font, relative
# to its working directory.
stage_font() {
    local font_path
    font_path=$(scene fontPath)
    mkdir -p "$1/$(dirname "$font_path")"
    cp -f "$(scene standInFont)" "$1/$font_path"
}

# The harness's watcher and judge of a run outside the cases
# (tests/frame_check.cpp), as the release build makes it.
# shellcheck disable=SC2034 # for the scripts that source this file
frame_check=$root/build/release/tests/frame-check

# cpack_package BUILD_DIR: makes the build's package and prints its path.
# Under umask 022 and in UTC: cpack gives the folders it makes the umask's
# permissions, and writes a zip entry's DOS time in local time, both of which
# would otherwise differ from one builder to the next. It also puts a zip's
# entries in the order the file system lists them, so strip-nondeterminism
# sorts them by name (with their times SOURCE_DATE_EPOCH's).
cpack_package() {
    local zip
    zip=$(cd "$1" && umask 022 && TZ=UTC cpack -C Release | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
    [ -f "$zip" ] || {
        echo "cpack made no package in $1" >&2
        exit 1
    }
    case $zip in
    # Newer releases of it print "Normalized FILE", which is not the path.
    *.zip) TZ=UTC strip-nondeterminism -t zip ${SOURCE_DATE_EPOCH:+-T "$SOURCE_DATE_EPOCH" --clamp-timestamp} "$zip" >&2 ;;
    esac
    echo "$zip"
}

# Each platform's package lists and how its package is built (each named, so
# that shellcheck follows them).
source "$root/platforms/debian/platform.sh"
source "$root/platforms/web/platform.sh"
source "$root/platforms/windows/platform.sh"
# The tests open the run's page over its failures in the web cases' browser.
test_packages+=("${browser_packages[@]}")
