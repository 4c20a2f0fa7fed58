# Cross build of the Linux package for another Debian architecture, the one
# SIMPLE_GRAPHICS_DEB_ARCH names (a row of architectures.tsv), with Debian's
# cross compiler (crossbuild-essential-ARCH) and the libraries' -dev packages
# of that architecture installed beside this machine's (multiarch,
# /usr/lib/TRIPLET). The deb-cross preset sets it from the environment.
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
# The compiler checks' projects read this file too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SIMPLE_GRAPHICS_DEB_ARCH)
if(NOT SIMPLE_GRAPHICS_DEB_ARCH)
  message(FATAL_ERROR "The cross build needs SIMPLE_GRAPHICS_DEB_ARCH, an architecture of "
                      "${debian_architectures_table} (the deb-cross preset reads it from the environment)")
endif()
debian_architecture("${SIMPLE_GRAPHICS_DEB_ARCH}" triplet triplet)
debian_architecture("${SIMPLE_GRAPHICS_DEB_ARCH}" processor CMAKE_SYSTEM_PROCESSOR)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for ${triplet}")
