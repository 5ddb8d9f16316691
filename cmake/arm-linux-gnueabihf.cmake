# Cross-compiles the Linux tool for 32-bit ARM with hardware floating point
# (Debian's armhf, which 32-bit Raspberry Pi OS runs) with Debian's cross
# compiler and C library (g++-arm-linux-gnueabihf, libc6-dev-armhf-cross):
#   cmake -S . -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
# The package is then wipefold_<version>_armhf.deb. The rest is shared with
# the other ARM build (cmake/linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(WIPEFOLD_CROSS_TRIPLET arm-linux-gnueabihf)
set(WIPEFOLD_DEB_ARCHITECTURE armhf)
set(WIPEFOLD_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
