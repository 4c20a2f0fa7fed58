# Building for the web (WebAssembly) with Debian's emscripten:
#   cmake --preset web    or    -DCMAKE_TOOLCHAIN_FILE=platforms/web/toolchain.cmake
# It wraps emscripten's own toolchain file, as installed, with four changes:
# no run emulator (Debian's sets node, and nothing here runs target programs),
# no install prefix inside emscripten's tree, the caller's pkg-config folders
# kept, and a quicker configure.
if(NOT EMSCRIPTEN_ROOT_PATH)
  find_program(_em_config em-config REQUIRED)
  execute_process(COMMAND ${_em_config} EMSCRIPTEN_ROOT OUTPUT_VARIABLE EMSCRIPTEN_ROOT_PATH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# Every try_compile reads this file again: hand it what the first reading
# found (emscripten's toolchain runs emcc twice for it otherwise).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EMSCRIPTEN_ROOT_PATH CMAKE_C_COMPILER_VERSION
     CMAKE_CXX_COMPILER_VERSION EMSCRIPTEN_VERSION)

set(CMAKE_CROSSCOMPILING_EMULATOR "" CACHE FILEPATH "No emulator: target programs are not run")
set(_caller_pkg_config_libdir "$ENV{PKG_CONFIG_LIBDIR}")
include(${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake)

# Later emscripten releases (3.1.69 on Debian 13) point pkg-config at their
# system root alone; the folders the caller gives (the web preset gives the
# libraries' one) come first.
if(_caller_pkg_config_libdir AND NOT "$ENV{PKG_CONFIG_LIBDIR}" STREQUAL _caller_pkg_config_libdir)
  string(FIND "$ENV{PKG_CONFIG_LIBDIR}" "${_caller_pkg_config_libdir}" _at)
  if(NOT _at EQUAL 0)
    set(ENV{PKG_CONFIG_LIBDIR} "${_caller_pkg_config_libdir}:$ENV{PKG_CONFIG_LIBDIR}")
  endif()
endif()

# Emscripten's file moves a default install prefix into its own system root;
# here it stays CMake's default unless one is given.
if(CMAKE_INSTALL_PREFIX STREQUAL "${EMSCRIPTEN_SYSROOT}")
  set(CMAKE_INSTALL_PREFIX /usr/local CACHE PATH "Install path prefix" FORCE)
endif()

# The libraries platforms/web/deps.sh builds are found through CMAKE_FIND_ROOT_PATH
# (the web preset sets it); programs come from the build machine.
