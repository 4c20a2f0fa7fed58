# 64-bit ARM (Debian's arm64: Raspberry Pi 3 and later on a 64-bit system).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
