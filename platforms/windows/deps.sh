#!/usr/bin/env bash
# Builds SDL2, FreeType, HarfBuzz, SDL2_ttf and SDL2_gfx for 64-bit Windows
# with MinGW-w64, from Debian 12's source packages (see
# scripts/debian-sources.sh), into build/windows/deps. The versions built are
# recorded; a later call rebuilds only when one of them, or this script, has
# changed.
#
# What it makes: SDL2.dll and SDL2_ttf.dll (FreeType and HarfBuzz linked in),
# libSDL2main.a, a static libSDL2_gfx.a, their headers, CMake and pkg-config
# files, and under share/licenses/ the licence of each library and of the
# compiler's runtime (SDL2 and SDL2_ttf install theirs there themselves).
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$root/scripts/debian-sources.sh"

ensure_packages "${windows_packages[@]}"

out=$root/build/windows
prefix=$out/deps
toolchain=$root/platforms/windows/toolchain.cmake
packages=(libsdl2 freetype harfbuzz libsdl2-ttf libsdl2-gfx)

sources_stale Windows "${BASH_SOURCE[0]}" || exit 0
install_options=(--strip)
# Windows' import libraries, linked through these (see the toolchain file).
mkdir -p "$prefix/mingw-lib"
ln -s /usr/x86_64-w64-mingw32/lib/*.a "$prefix/mingw-lib/"
# No build folder left in the libraries (SDL2's assertions name their source
# files), so that they come out the same wherever they are built; the
# toolchain file keeps the link time out of each DLL's header, and strip,
# which writes SOURCE_DATE_EPOCH or else the time there, gets one.
export CFLAGS="-ffile-prefix-map=$root=."
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}

echo "== SDL2"
cmake_build "$src/libsdl2" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF

echo "== FreeType (static, into SDL2_ttf.dll)"
# shellcheck disable=SC2119 # its arguments are optional
build_freetype

echo "== HarfBuzz (static, into SDL2_ttf.dll)"
# shellcheck disable=SC2119 # its arguments are optional
build_harfbuzz

echo "== SDL2_ttf"
cmake_build "$src/libsdl2-ttf" -DBUILD_SHARED_LIBS=ON -DSDL2TTF_VENDORED=OFF \
    -DSDL2TTF_HARFBUZZ=ON -DSDL2TTF_SAMPLES=OFF

# SDL2_gfx's autotools build makes no DLL for this target: a static library.
echo "== SDL2_gfx (static)"
# shellcheck disable=SC2016 # pkg-config's variable
build_sdl2_gfx x86_64-w64-mingw32-gcc-win32 x86_64-w64-mingw32-ar '-L${libdir} -lSDL2_gfx -lSDL2'

# The compiler's runtime parts that go into every binary built with it.
mkdir -p "$prefix/share/licenses/MinGW-w64" "$prefix/share/licenses/GCC"
cp /usr/share/doc/mingw-w64-common/copyright "$prefix/share/licenses/MinGW-w64/copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/share/licenses/GCC/copyright.txt"

echo "$wanted" >"$prefix/versions.txt"
echo "Built into $prefix"
