# Cross-compiles wipefold.exe for 64-bit Windows with mingw-w64:
#   cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake
# The posix flavour of the compilers is the one Debian ships with C++ threads.
# Everything is linked statically: the exe needs no DLL beyond Windows' own,
# and a build that needs the compiler's DLLs cannot even start under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WIPEFOLD_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WIPEFOLD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WIPEFOLD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${WIPEFOLD_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WIPEFOLD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run the exe under wine when it is installed; without it the build
# still makes the exe and the zip, and the tests that need wine are left out.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WIPEFOLD_WINE wine)
  if(WIPEFOLD_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WIPEFOLD_WINE})
  endif()
endif()
