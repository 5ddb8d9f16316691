# What every cross build for another Linux machine shares, included by its
# toolchain file (cmake/aarch64-linux-gnu.cmake, cmake/arm-linux-gnueabihf.cmake)
# after it has set:
#   CMAKE_SYSTEM_PROCESSOR    the machine's processor, as CMake names it
#   WIPEFOLD_CROSS_TRIPLET    the GNU triplet of Debian's cross compiler
#   WIPEFOLD_DEB_ARCHITECTURE Debian's name for the architecture, for the
#                             package's file name and Architecture field
#   WIPEFOLD_QEMU             the qemu-user program that runs its programs
# The DOS program is x86 code and is left to the native build.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${WIPEFOLD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WIPEFOLD_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${WIPEFOLD_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(WIPEFOLD_DOS OFF CACHE BOOL "Build WIPEFOLD.COM, the DOS program")

# The tests run the programs under qemu-user, with the cross C library as
# the root of its loader's search.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WIPEFOLD_QEMU_PROGRAM ${WIPEFOLD_QEMU})
  if(WIPEFOLD_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WIPEFOLD_QEMU_PROGRAM} -L /usr/${WIPEFOLD_CROSS_TRIPLET})
  endif()
endif()
