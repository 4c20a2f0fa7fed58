# Building for the web (WebAssembly) with Debian's emscripten:
#   cmake --preset web    or    -DCMAKE_TOOLCHAIN_FILE=platforms/web/toolchain.cmake
# It wraps emscripten's own toolchain file, as installed, with three changes:
# no run emulator (Debian's sets node, and nothing here runs target programs),
# no install prefix inside emscripten's tree, and a quicker configure.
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
# Emscripten's file moves a default install prefix into its own system root
# (when it is read again as the platform file, too late to undo); here it
# stays CMake's default unless one is given.
if(NOT DEFINED CMAKE_INSTALL_PREFIX AND NOT DEFINED ENV{CMAKE_INSTALL_PREFIX})
  set(CMAKE_INSTALL_PREFIX /usr/local CACHE PATH "Install path prefix, prepended onto install directories.")
endif()
include(${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake)

# The libraries platforms/web/deps.sh builds are found through CMAKE_FIND_ROOT_PATH
# (the web preset sets it), their pkg-config files through CMAKE_PREFIX_PATH
# (emscripten 3.1.69 and later set PKG_CONFIG_LIBDIR to their system root);
# programs come from the build machine.
