# shellcheck shell=bash
# Sourced by the platforms' dependency scripts (platforms/*/deps.sh): fetches
# the upstream sources of Debian 12's source packages (the sources Debian's own
# Linux packages are built from). apt fetches and checks them against the
# archive's signed index, through a private apt set-up that leaves the
# system's apt alone.
#
#   sources_init DIR      the private set-up in DIR/apt; updates its index,
#                         and fails when the archive cannot be reached
#   sources_versions P... one "package version" line for each source package
#   sources_fetch P...    unpacks each one's upstream tarball into DIR/src/P
#
# And for a platform's deps.sh, which sets out, prefix, toolchain and the
# source packages in packages:
#   sources_stale NAME SCRIPT [LINE]
#                         fails when the libraries in $prefix were built from
#                         the same versions, SCRIPT, this file, $toolchain and
#                         LINE (a compiler's version, say); otherwise makes
#                         $prefix afresh and fetches the sources into $src
#   cmake_build DIR [ARG...]
#                         configures, builds and installs one of them into
#                         $prefix with $toolchain (and $install_options),
#                         built for size (MinSizeRel): what the program uses
#                         of them draws one frame, and is downloaded
#   build_freetype [ARG...]
#                         FreeType, static and without its optional
#                         libraries (zlib, bzip2, PNG, HarfBuzz, Brotli),
#                         with its licence; ARGs go to its CMake
#   build_harfbuzz [ARG...]
#                         HarfBuzz, static, shaping through FreeType (built
#                         first), without its subsetter and tools, with its
#                         licence; ARGs go to its CMake
#   build_sdl2_gfx CC AR LIBS
#                         SDL2_gfx, whose own build is autotools, from its four
#                         C files: a static library, its headers, a pkg-config
#                         file whose Libs line is LIBS, and its licence

sources_init() {
    sources_dir=$1
    mkdir -p "$sources_dir/apt/lists/partial" "$sources_dir/apt/cache/archives/partial"
    local mirror
    mirror=$(debian_mirror)
    cat >"$sources_dir/apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror:?apt lists no Debian archive} bookworm main
LIST
    # shellcheck disable=SC2154 # download_tries is scripts/common.sh's
    apt_private=(-o "Dir::Etc::SourceList=$sources_dir/apt/sources.list" -o "Dir::Etc::SourceParts=-"
        -o "Dir::State::Lists=$sources_dir/apt/lists" -o "Dir::Cache=$sources_dir/apt/cache"
        -o "Debug::NoLocking=true" -o "APT::Sandbox::User=$(id -un)" -o "Acquire::Retries=$download_tries")
    apt-get "${apt_private[@]}" -qq update
}

sources_versions() {
    local p
    for p in "$@"; do
        printf '%s %s\n' "$p" "$(apt-cache "${apt_private[@]}" showsrc "$p" 2>/dev/null |
            awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)"
    done
}

sources_fetch() {
    local p orig
    rm -rf "$sources_dir/src"
    mkdir -p "$sources_dir/src"
    for p in "$@"; do
        # Only the upstream tarball is used; apt checks every file it fetches.
        # (libsdl2-gfx's Debian tarball is missing from the archive, so apt
        # stops after the upstream one; that one is complete.)
        (cd "$sources_dir/src" && apt-get "${apt_private[@]}" -qq source --download-only "$p" \
            >/dev/null 2>&1) || true
        orig=$(find "$sources_dir/src" -maxdepth 1 -name "${p}_*.orig.tar.*" | sort | tail -n 1)
        [ -n "$orig" ] || {
            echo "apt fetched no upstream source of $p" >&2
            return 1
        }
        mkdir "$sources_dir/src/$p"
        tar -xf "$orig" -C "$sources_dir/src/$p" --strip-components=1
    done
}

# shellcheck disable=SC2154 # out, prefix, toolchain and packages are deps.sh's, root common.sh's
sources_stale() {
    local name=$1 script=$2 line=${3:-}
    echo "== $name libraries: Debian 12's sources"
    if ! sources_init "$out"; then
        if [ -f "$prefix/versions.txt" ]; then
            echo "The archive cannot be reached; keeping the libraries already built." >&2
            return 1
        fi
        echo "The archive cannot be reached, and no $name libraries are built yet." >&2
        exit 1
    fi
    wanted=$(
        sources_versions "${packages[@]}"
        [ -z "$line" ] || echo "$line"
        sha256sum "$script" "$root/scripts/debian-sources.sh" "$toolchain" |
            awk '{ print "script", $1 }'
    )
    if [ -f "$prefix/versions.txt" ] && [ "$(cat "$prefix/versions.txt")" = "$wanted" ]; then
        echo "Up to date:"
        sed 's/^/  /' "$prefix/versions.txt"
        return 1
    fi
    echo "$wanted" | grep -v '^script' | sed 's/^/  /'
    rm -rf "$prefix"
    mkdir -p "$prefix/share/licenses"
    sources_fetch "${packages[@]}" || exit 1
    src=$out/src
}

# CMake 4 refuses these 2022 sources' old minimum version unless told which
# policies to assume; older CMake ignores the setting.
install_options=()
cmake_build() {
    local dir=$1
    shift
    cmake -S "$dir" -B "$dir/build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_POLICY_VERSION_MINIMUM=3.5 "$@" \
        >"$dir/configure.log" 2>&1 || {
        tail -n 30 "$dir/configure.log" >&2
        exit 1
    }
    cmake --build "$dir/build" --parallel "$(nproc)" >"$dir/build.log" 2>&1 || {
        tail -n 30 "$dir/build.log" >&2
        exit 1
    }
    cmake --install "$dir/build" "${install_options[@]}" >/dev/null
}

build_freetype() {
    cmake_build "$src/freetype" -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
        -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON "$@"
    mkdir -p "$prefix/share/licenses/FreeType"
    cp "$src/freetype/LICENSE.TXT" "$src/freetype/docs/FTL.TXT" "$prefix/share/licenses/FreeType/"
}

# SDL2_ttf shapes its text with HarfBuzz, as Debian's own does: without it,
# it kerns from the font's legacy kern table alone, and a line comes out a
# few pixels narrower or wider than on Linux.
build_harfbuzz() {
    # Without its threads package it locks with Windows' own critical
    # sections, rather than needing winpthreads' DLL; the web's build has no
    # threads at all (HB_TINY).
    cmake_build "$src/harfbuzz" -DBUILD_SHARED_LIBS=OFF -DHB_HAVE_FREETYPE=ON -DHB_BUILD_SUBSET=OFF \
        -DHB_BUILD_UTILS=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON "$@"
    mkdir -p "$prefix/share/licenses/HarfBuzz"
    cp "$src/harfbuzz/COPYING" "$prefix/share/licenses/HarfBuzz/COPYING.txt"
}

build_sdl2_gfx() {
    local cc=$1 ar=$2 libs=$3 gfx=$src/libsdl2-gfx c
    mkdir -p "$gfx/build" "$prefix/lib/pkgconfig" "$prefix/include/SDL2"
    for c in SDL2_framerate SDL2_gfxPrimitives SDL2_imageFilter SDL2_rotozoom; do
        # shellcheck disable=SC2086 # CFLAGS is a list of flags, split on purpose
        "$cc" -O2 ${CFLAGS:-} -I"$prefix/include/SDL2" -c "$gfx/$c.c" -o "$gfx/build/$c.o"
        cp "$gfx/$c.h" "$prefix/include/SDL2/"
    done
    "$ar" rcs "$prefix/lib/libSDL2_gfx.a" "$gfx"/build/*.o
    cat >"$prefix/lib/pkgconfig/SDL2_gfx.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SDL2_gfx
Description: drawing primitives, framerate, rotozoom and image filters for SDL2
Version: $(echo "$wanted" | awk '$1 == "libsdl2-gfx" { sub(/\+.*/, "", $2); print $2 }')
Requires.private: sdl2
Libs: $libs
Cflags: -I\${includedir}/SDL2
PC
    # Its COPYING only names the zlib licence; the text stands atop each source.
    mkdir -p "$prefix/share/licenses/SDL2_gfx"
    awk 'NR == 1, /\*\// { sub(/^\/\* ?/, ""); sub(/\*\/$/, ""); print }' "$gfx/SDL2_gfxPrimitives.h" |
        sed '1,/^SDL2_gfxPrimitives.h/d' >"$prefix/share/licenses/SDL2_gfx/LICENSE.txt"
}
