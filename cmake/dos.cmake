# WIPEFOLD.COM, the DOS program: the core's files and the DOS machine in
# src/platform/dos, compiled by the host's g++ as 16-bit code for a 386 and
# linked by our own script into a flat image that DOS loads at offset 100h.
# Included from the top-level CMakeLists.txt after the tests are enabled.

option(WIPEFOLD_DOS "Build WIPEFOLD.COM, the DOS program" ON)
if(NOT WIPEFOLD_DOS)
  return()
endif()
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  message(WARNING "WIPEFOLD.COM needs an x86 toolchain; it is not built on ${CMAKE_SYSTEM_PROCESSOR}")
  return()
endif()

# -m16 is a GCC option, so the DOS program always takes g++, whatever
# compiler builds the host's programs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(WIPEFOLD_DOS_CXX "${CMAKE_CXX_COMPILER}")
else()
  find_program(WIPEFOLD_DOS_CXX g++ REQUIRED)
endif()
find_program(WIPEFOLD_DOS_LD NAMES ld ld.bfd REQUIRED)
find_program(WIPEFOLD_DOS_OBJCOPY objcopy REQUIRED)

set(WIPEFOLD_DOS_SOURCES
  src/platform/dos/buffer_place.cc
  src/platform/dos/command_tail.cc
  src/platform/dos/console.cc
  src/platform/dos/drive.cc
  src/platform/dos/drive_checks.cc
  src/platform/dos/memory.cc
  src/platform/dos/options.cc
  src/platform/dos/process.cc
  src/platform/dos/start.S
)
set(WIPEFOLD_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/dos/dos.ld)

# No run-time library exists under the program, so nothing may ask for one:
# no exceptions, RTTI, unwind tables, stack protector, guarded statics, PIC,
# or floating point. -march=i386 keeps out the instructions of later CPUs.
# The loop pattern pass is off so that memset and memcpy do not call
# themselves.
set(WIPEFOLD_DOS_FLAGS
  -m16 -march=i386 -std=c++17 -Os
  -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie
  -mno-sse -mno-mmx -mno-80387 -mpreferred-stack-boundary=2
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -fno-threadsafe-statics -fcf-protection=none
  -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns
  -I${CMAKE_SOURCE_DIR}/src
  ${WIPEFOLD_WARNINGS}
)

# Older linkers do not know this option; newer ones warn that the one flat
# segment is writable and executable, which a .COM image simply is.
execute_process(COMMAND ${WIPEFOLD_DOS_LD} --no-warn-rwx-segments --version
  RESULT_VARIABLE rwx_option_result OUTPUT_QUIET ERROR_QUIET)
set(WIPEFOLD_DOS_LDFLAGS -m elf_i386 --gc-sections -T ${WIPEFOLD_DOS_LINKER_SCRIPT})
if(rwx_option_result EQUAL 0)
  list(APPEND WIPEFOLD_DOS_LDFLAGS --no-warn-rwx-segments)
endif()

# Any header may be included by any source, so each object depends on all.
file(GLOB_RECURSE WIPEFOLD_DOS_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h)

set(dos_objects)
foreach(source IN LISTS WIPEFOLD_CORE_SOURCES WIPEFOLD_DOS_SOURCES)
  string(REPLACE "/" "_" object_name "${source}")
  set(object ${CMAKE_BINARY_DIR}/dos/${object_name}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dos
    COMMAND ${WIPEFOLD_DOS_CXX} ${WIPEFOLD_DOS_FLAGS} -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${WIPEFOLD_DOS_HEADERS}
    COMMENT "Compiling ${source} for DOS"
    VERBATIM)
  list(APPEND dos_objects ${object})
endforeach()

set(WIPEFOLD_COM ${CMAKE_BINARY_DIR}/WIPEFOLD.COM)
add_custom_command(
  OUTPUT ${WIPEFOLD_COM}
  COMMAND ${WIPEFOLD_DOS_LD} ${WIPEFOLD_DOS_LDFLAGS} -o ${CMAKE_BINARY_DIR}/dos/wipefold.elf ${dos_objects}
  COMMAND ${WIPEFOLD_DOS_OBJCOPY} -O binary ${CMAKE_BINARY_DIR}/dos/wipefold.elf ${WIPEFOLD_COM}
  COMMAND ${CMAKE_COMMAND} -DIMAGE=${WIPEFOLD_COM} -DGOAL=4096 -P ${CMAKE_SOURCE_DIR}/cmake/dos_size.cmake
  DEPENDS ${dos_objects} ${WIPEFOLD_DOS_LINKER_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/dos_size.cmake
  COMMENT "Linking WIPEFOLD.COM"
  VERBATIM)
add_custom_target(wipefold_com ALL DEPENDS ${WIPEFOLD_COM})

if(WIPEFOLD_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/dos.cmake)
  # The runner reports a missing DOSBox with status 77, which CTest shows as a
  # skipped test rather than a pass.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME dosbox_scenarios
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_dosbox.py
              --com ${WIPEFOLD_COM}
              --make-image $<TARGET_FILE:make_sample_image>)
    set_tests_properties(dosbox_scenarios PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
  include(${CMAKE_SOURCE_DIR}/tests/bios/bios.cmake)
endif()
