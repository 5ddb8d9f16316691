# Compiles for the PC under DOS: 16-bit code for a 386, from the host's GNU
# compiler, linked by GNU ld with the program's own script into an ELF file
# from which objcopy takes the flat image. Used by the DOS program's project:
#   cmake -S cmake/dos -B build/dos --toolchain cmake/dos-toolchain.cmake
# cmake/dos.cmake configures and builds that project from the main build.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

# -m16 is a GCC option, so the DOS program always takes g++, whatever
# compiler builds the host's programs; the main build passes its own g++.
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
# The same driver preprocesses and assembles the .S files.
set(CMAKE_ASM_COMPILER ${CMAKE_CXX_COMPILER})
find_program(CMAKE_LINKER NAMES ld ld.bfd REQUIRED)
find_program(CMAKE_OBJCOPY objcopy REQUIRED)

# No run-time library exists under the program, so the compiler's checks
# compile without linking, and nothing may ask for a library: no exceptions,
# RTTI, unwind tables, stack protector, guarded statics, PIC, or floating
# point. -march=i386 keeps out the instructions of later CPUs.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(WIPEFOLD_DOS_MACHINE_FLAGS
  "-m16 -march=i386 -mno-sse -mno-mmx -mno-80387 -mpreferred-stack-boundary=2")
set(CMAKE_ASM_FLAGS_INIT "${WIPEFOLD_DOS_MACHINE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${WIPEFOLD_DOS_MACHINE_FLAGS} -ffreestanding -fno-exceptions -fno-rtti \
-nostdlib -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-stack-protector -fno-threadsafe-statics -fcf-protection=none")

# The program is linked through the compiler driver, which runs the link-time
# optimiser over the whole program; -nostdlib (in the flags above) and
# -nostartfiles keep out the host's start files and libraries. The bed's
# loader is assembly alone and goes straight to the linker.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> -nostartfiles -static -no-pie <LINK_FLAGS> -o <TARGET> <OBJECTS>")
set(CMAKE_ASM_LINK_EXECUTABLE "<CMAKE_LINKER> -m elf_i386 <LINK_FLAGS> -o <TARGET> <OBJECTS>")
