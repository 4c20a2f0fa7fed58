# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (win32 thread
# model, so no winpthread DLL is needed):
#   cmake --preset windows    or    -DCMAKE_TOOLCHAIN_FILE=platforms/windows/toolchain.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${triple}-g++-win32)
set(CMAKE_RC_COMPILER ${triple}-windres)

# GCC's own runtime goes into each binary, so that it runs with Windows' DLLs
# alone; and no link time in the PE header, so that the same source links to
# the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# ld orders a binary's imports by the path of each import library: SDL2's,
# under the build folder, would come before or after Windows' own, under
# /usr, as the build folder's path sorts against /usr. So Windows' import
# libraries are linked through the links platforms/windows/deps.sh makes to
# them beside SDL2's (mingw-lib/), and the order is the same wherever it is built.
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
  if(IS_DIRECTORY ${root}/mingw-lib)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${root}/mingw-lib")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -L${root}/mingw-lib")
  endif()
endforeach()

# Libraries, headers and packages come from the target's prefixes only (the
# toolchain's own and those in CMAKE_FIND_ROOT_PATH), programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
