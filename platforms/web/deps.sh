#!/usr/bin/env bash
# Builds SDL2, FreeType, HarfBuzz, SDL2_ttf and SDL2_gfx for the web
# (WebAssembly, with Debian's emscripten), from Debian 12's source packages
# (see scripts/debian-sources.sh), into build/web/deps. The versions built, and
# emscripten's, are recorded; a later call rebuilds only when one of them, or
# this script, has changed.
#
# What it makes: static libSDL2.a (its Emscripten back end, without threads),
# libfreetype.a (no zlib, bzip2, PNG, HarfBuzz or Brotli), libharfbuzz.a,
# libSDL2_ttf.a and libSDL2_gfx.a, their headers, CMake and pkg-config
# files, and under share/licenses/ the licence of each library and of
# emscripten's runtime.
# Everything a visitor's browser loads counts, so the libraries are built for
# size, as LLVM bitcode (-flto: the program's link optimises them with it and
# drops what it never calls), and carry only what the program can use in a page.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$root/scripts/debian-sources.sh"

ensure_packages "${web_packages[@]}"
emscripten_env

out=$root/build/web
prefix=$out/deps
toolchain=$root/platforms/web/toolchain.cmake
packages=(libsdl2 freetype harfbuzz libsdl2-ttf libsdl2-gfx)
modules_header=$root/platforms/web/freetype-modules.h
options_header=$root/platforms/web/freetype-options.h

sources_stale Web "${BASH_SOURCE[0]}" "emscripten $(emcc --version | sed -n '1s/.*) \([0-9.]*\).*/\1/p')
$(sha256sum "$modules_header" "$options_header" | awk '{ print "header", $1 }')" || exit 0

# No build folder left in the libraries (SDL2's assertions name their source
# files), so that they come out the same wherever they are built.
export CFLAGS="-ffile-prefix-map=$root=."
# Bitcode, for the program's link-time optimisation: in the flags of the
# build type alone, which CMake's configure checks do not use (linking their
# test programs with -flto takes emscripten's LTO system libraries, which do
# not link in Debian testing's emscripten 6.0.5). And WebAssembly's bulk
# memory instructions, so that the compiler turns each memset and memcpy into
# one memory.fill or memory.copy: the C library a -Oz link takes copies and
# fills a byte at a time, and the window's surface alone is 1.6 MB, cleared
# before the frame is drawn. The same for HarfBuzz's C++.
size_flags="-Os -DNDEBUG -flto -mbulk-memory"
release_flags=(-DCMAKE_C_FLAGS_MINSIZEREL="$size_flags")

echo "== SDL2 (static)"
# Left out: HIDAPI's game pad drivers and the virtual joystick (the joystick
# subsystem keeps the browser's game pads), the power, sensor, locale, URL
# and file system queries, which the program never makes, desktop OpenGL,
# and the drivers SDL picks only when SDL_VIDEODRIVER or SDL_AUDIODRIVER
# names them (dummy, offscreen, disk), which a page cannot set. And OpenGL ES, so that the renderer is SDL's software one, drawing
# into a 2D canvas (a page then needs no WebGL context, which a browser is slow
# to make and SDL's GLES renderer large to carry), and the blitters that the
# software renderer's path never takes (SDL_internal.h's list: from palettes
# and 1-byte pixels, run-length encoding, YUV, RGB565 tables, the generic
# colour-modulating blits and the plain-copy conversions); what it does take,
# blending the greeting's ARGB surface onto the window's, is SDL_blit_A.c's.
blitters_off=(-DSDL_HAVE_BLIT_0=0 -DSDL_HAVE_BLIT_1=0 -DSDL_HAVE_RLE=0 -DSDL_HAVE_YUV=0
    -DSDL_HAVE_BLIT_N_RGB565=0 -DSDL_HAVE_BLIT_AUTO=0 -DSDL_HAVE_BLIT_N=0)
cmake_build "$src/libsdl2" "-DCMAKE_C_FLAGS=$CFLAGS ${blitters_off[*]}" "${release_flags[@]}" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_HIDAPI=OFF -DSDL_POWER=OFF \
    -DSDL_SENSOR=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF -DSDL_FILESYSTEM=OFF -DSDL_OPENGL=OFF \
    -DSDL_OPENGLES=OFF -DSDL_DUMMYVIDEO=OFF -DSDL_OFFSCREEN=OFF -DSDL_DUMMYAUDIO=OFF \
    -DSDL_DISKAUDIO=OFF

echo "== FreeType (static, TrueType only)"
# Its modules and its options through its own hooks (freetype-modules.h and
# freetype-options.h say which and why).
build_freetype "${release_flags[@]}" \
    "-DCMAKE_C_FLAGS=$CFLAGS -I$(dirname "$modules_header") '-DFT_CONFIG_MODULES_H=<$(basename "$modules_header")>' '-DFT_CONFIG_OPTIONS_H=<$(basename "$options_header")>'"

echo "== HarfBuzz (static, its smallest configuration)"
# HB_TINY is HarfBuzz's own configuration for a program that only shapes
# text (CONFIG.md): no threads, no AAT, legacy or fallback shaping, drawing,
# subsetting or variations; the line comes out as Debian's full library sets
# it.
build_harfbuzz -DCMAKE_CXX_FLAGS_MINSIZEREL="$size_flags" \
    "-DCMAKE_CXX_FLAGS=$CFLAGS -DHB_TINY"

echo "== SDL2_ttf (static)"
cmake_build "$src/libsdl2-ttf" "${release_flags[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=ON -DSDL2TTF_SAMPLES=OFF

echo "== SDL2_gfx (static)"
# shellcheck disable=SC2016 # pkg-config's variable
CFLAGS="$CFLAGS -flto -mbulk-memory" build_sdl2_gfx emcc emar '-L${libdir} -lSDL2_gfx'

# Emscripten's runtime (its JavaScript, musl, libc++, compiler-rt and the
# rest of its system libraries) goes into every program built with it.
mkdir -p "$prefix/share/licenses/Emscripten"
cp /usr/share/doc/emscripten/copyright "$prefix/share/licenses/Emscripten/copyright.txt"

echo "$wanted" >"$prefix/versions.txt"
echo "Built into $prefix"
