# Sourced by every script here (scripts/*.sh, platforms/*/deps.sh,
# tests/web/install.sh, bench/run.sh): the package lists, installing what is
# missing from Debian's packages, configuring and building with a CMake
# preset, staging the stand-in font, a private Xvfb and the screenshot of a
# run without a display, and building the Windows and web packages.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and running the program needs.
run_packages=(g++ make cmake pkg-config libsdl2-dev libsdl2-ttf-dev libsdl2-gfx-dev
    fonts-dejavu-core xvfb x11-utils imagemagick)
# And what the tests, the analysers and the benchmark need besides.
test_packages=(libgtest-dev libx11-dev libxtst-dev valgrind clang clang-tidy clang-format cppcheck
    libwayland-dev libwayland-bin nlohmann-json3-dev sway wtype)
# And what the Windows build needs; then Wine to run it, where the archive has
# it (Debian testing has had none at times), and the window manager that the
# Windows cases run it under.
windows_packages=(cmake make gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32
    binutils-mingw-w64-x86-64 pkg-config debian-archive-keyring xz-utils zip unzip)
wine_packages=(wine wine64)
wine_test_packages=(cwm)
# And what the web build needs (Debian's emscripten brings clang, lld, binaryen
# and node; fonttools cuts the font down, gzip and brotli compress the files),
# and then showing it in a headless browser.
web_packages=(cmake make pkg-config emscripten debian-archive-keyring xz-utils zip unzip
    fonts-dejavu-core fonttools gzip brotli)
browser_packages=(chromium)
# And what the Linux packages need: building and checking them; and for a
# package of another architecture, its cross compiler and its libraries
# (multiarch), with what runs its program under qemu-user as on a real system
# of it: udev, which SDL loads, and Mesa.
deb_packages=(dpkg-dev gzip lintian desktop-file-utils appstream fonts-dejavu-core)
deb_cross_packages() {
    local a=$1
    echo "crossbuild-essential-$a libsdl2-dev:$a libsdl2-ttf-dev:$a libsdl2-gfx-dev:$a" \
        "libudev1:$a libgl1:$a libglx-mesa0:$a libgl1-mesa-dri:$a qemu-user"
}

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

# installed NAME[:ARCH]: a NAME without an architecture is this machine's
# (or one for all architectures), not one installed for another beside it.
installed() {
    local name
    case $1 in
    *:*) name=$1 ;;
    *) name="$1:$(dpkg --print-architecture)" ;;
    esac
    [ "$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null)" = "install ok installed" ] ||
        { [ "$name" != "$1" ] && [ "$(dpkg-query -W -f='${Status}' "$1:all" 2>/dev/null)" = "install ok installed" ]; }
}

# in_archive NAME: the archive apt knows has a version of NAME to install.
in_archive() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}

# apt_update: apt-get update, waiting for another apt on the machine to end
# (apt-get update takes no lock time-out of its own).
apt_update() {
    for _ in $(seq 60); do
        as_root apt-get update -qq -o DPkg::Lock::Timeout=600 2>/dev/null && return 0
        sleep 10
    done
    as_root apt-get update -qq
}

# ensure_packages NAME...: a NAME ending in "?" is installed only where the
# archive has it (some releases fold a package into another, or lack it).
ensure_packages() {
    local missing=() optional=() p
    for p in "$@"; do
        installed "${p%%\?*}" && continue
        if [ "$p" != "${p%%\?*}" ]; then optional+=("${p%%\?*}"); else missing+=("$p"); fi
    done
    [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        [ ${#missing[@]} -eq 0 ] && return 0
        echo "Missing packages: ${missing[*]} (this script installs them with apt-get;" \
            "elsewhere install SDL2, SDL2_ttf, SDL2_gfx, CMake and a C++17 compiler by hand)" >&2
        exit 1
    fi
    # A fresh index first: an old one may lack what the archive has now.
    apt_update
    for p in "${optional[@]}"; do
        in_archive "$p" && missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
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
    [ -z "$added" ] || apt_update
}

# debian_mirror: the Debian archive this machine's apt already uses (the first
# one apt lists that is not the security archive).
debian_mirror() {
    apt-cache policy | awk '/^ +[0-9]+ [a-z]+:\/\// { url = $2 }
        / release .*o=Debian,/ && !/l=Debian-Security/ && !found { print url; found = 1 }'
}

# emscripten_env: what Debian's emscripten needs, or runs quicker with, in
# this environment: its JavaScript tools load Debian's acorn from
# /usr/share/nodejs, which a node from elsewhere does not search; Debian's own
# python, not a version manager's shim; and no sanity check of the toolchain
# on every call (Debian's package holds one consistent set).
emscripten_env() {
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
    export EMCC_SKIP_SANITY_CHECK=1
    if [ -x /usr/bin/python3 ]; then export EMSDK_PYTHON=/usr/bin/python3; fi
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

stand_in_font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# stage_font DIR: puts the stand-in where the program opens its font, relative
# to its working directory.
stage_font() {
    mkdir -p "$1/C:/Windows/Fonts"
    cp -f "$stand_in_font" "$1/C:/Windows/Fonts/verdana.ttf"
}

# start_xvfb: a private X server on a display number of its own choosing;
# sets xvfb_pid and DISPLAY.
start_xvfb() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    local number
    if ! read -r -t 20 number <"$fifo"; then
        rm -f "$fifo"
        echo "Xvfb did not start" >&2
        exit 1
    fi
    rm -f "$fifo"
    export DISPLAY=":$number"
    trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT
}

# screenshot_when_shown PID FILE: waits for the program's window, then for its
# frame (the renderer may take a while to start, and SDL may replace its first
# window meanwhile), and saves it from the root window, which always outlives
# the program's.
screenshot_when_shown() {
    local pid=$1 file=$2 geometry= corner
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        geometry=$(xwininfo -name "Simple Graphics" 2>/dev/null |
            awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
                 /Width:/ { w = $2 } /Height:/ { h = $2 } END { if (w) print w "x" h "+" x "+" y }') ||
            true
        if [ -n "$geometry" ]; then
            corner=$(import -window root -crop "1x1+${geometry#*+}" txt:- 2>/dev/null | tail -n 1) ||
                true
            case "$corner" in *"#000000"* | "") ;; *) break ;; esac
        fi
        geometry=
        sleep 0.05
    done
    if [ -n "$geometry" ] && import -window root -crop "$geometry" +repage "$file" 2>/dev/null; then
        echo "No display here: ran on a private Xvfb; the frame it showed is in $file"
    fi
}

# wine_ready: what the Windows cases run with is installed; says what is not.
wine_ready() {
    local tool missing=()
    for tool in wine cwm; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    [ ${#missing[@]} -eq 0 ] || echo "The Windows cases need ${missing[*]}, which is not installed." >&2
    [ ${#missing[@]} -eq 0 ]
}

# cpack_package BUILD_DIR: makes the build's package and prints its path.
cpack_package() {
    local zip
    zip=$(cd "$1" && cpack -C Release | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
    [ -f "$zip" ] || {
        echo "cpack made no package in $1" >&2
        exit 1
    }
    echo "$zip"
}

# build_windows_package: the Windows libraries (built once), the cross build
# and its zip, whose path it puts in windows_zip.
build_windows_package() {
    "$root/platforms/windows/deps.sh"
    configure_and_build windows "$@"
    windows_zip=$(cpack_package "$root/build/windows")
    echo "Windows package: $windows_zip ($(du -k "$windows_zip" | cut -f1) KiB)"
}

# build_deb_package ARCH [cmake arguments]: the .deb for ARCH (amd64, arm64
# or armhf; cross-built unless it is this machine's), with the build flags
# Debian's own packages get for it, all hardening on; puts its path in deb.
build_deb_package() {
    local arch=$1 preset=deb flags
    shift
    [ "$arch" = "$(dpkg --print-architecture)" ] || preset=deb-$arch
    flags() { DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
    configure_and_build "$preset" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" "$@"
    deb=$(cpack_package "$root/build/$preset")
    echo "Linux package: $deb ($(du -k "$deb" | cut -f1) KiB)"
}

# build_web_package: the web libraries (built once), the WebAssembly build,
# its zip and the same unpacked beside it; puts their paths in web_zip and
# web_dir.
build_web_package() {
    "$root/platforms/web/deps.sh"
    emscripten_env
    configure_and_build web "$@"
    web_zip=$(cpack_package "$root/build/web")
    web_dir=${web_zip%.zip}
    rm -rf "$web_dir"
    unzip -q "$web_zip" -d "$(dirname "$web_zip")"
    echo "Web package: $web_dir/ ($(du -sk "$web_dir" | cut -f1) KiB), $web_zip" \
        "($(du -k "$web_zip" | cut -f1) KiB)"
}
