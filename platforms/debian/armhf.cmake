# 32-bit ARM with hardware floating point (Debian's armhf: Raspberry Pi 2 and
# later on a 32-bit system).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
