# Cross build for Debian on another architecture, with Debian's cross compiler
# (crossbuild-essential-ARCH) and the libraries' -dev packages of that
# architecture installed beside this machine's (multiarch, /usr/lib/TRIPLET).
# Included by the toolchain file of each architecture, which sets `triplet`.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for ${triplet}")
