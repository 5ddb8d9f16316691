# Cross-compiles the Linux tool for 64-bit ARM (Debian's arm64) with Debian's
# cross compiler and C library (g++-aarch64-linux-gnu, libc6-dev-arm64-cross):
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# The package is then wipefold_<version>_arm64.deb. The DOS program is x86
# code and is left to the native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(WIPEFOLD_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${WIPEFOLD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WIPEFOLD_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${WIPEFOLD_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Debian's name for the architecture, for the package's file name and its
# Architecture field.
set(WIPEFOLD_DEB_ARCHITECTURE arm64)
set(WIPEFOLD_DOS OFF CACHE BOOL "Build WIPEFOLD.COM, the DOS program")

# The tests run the programs under qemu-user, with the cross C library as
# the root of its loader's search.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WIPEFOLD_QEMU_AARCH64 qemu-aarch64)
  if(WIPEFOLD_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WIPEFOLD_QEMU_AARCH64} -L /usr/${WIPEFOLD_CROSS_TRIPLET})
  endif()
endif()
