# Cross-compiles the Linux tool for 64-bit ARM (Debian's arm64) with Debian's
# cross compiler and C library (g++-aarch64-linux-gnu, libc6-dev-arm64-cross):
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# The package is then wipefold_<version>_arm64.deb. The rest is shared with
# the other ARM build (cmake/linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WIPEFOLD_CROSS_TRIPLET aarch64-linux-gnu)
set(WIPEFOLD_DEB_ARCHITECTURE arm64)
set(WIPEFOLD_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
