# WIPEFOLD.COM, the DOS program: the core's files and the DOS machine in
# src/platform/dos, built by its own project (cmake/dos/CMakeLists.txt) with
# the DOS toolchain (cmake/dos-toolchain.cmake), which this file configures
# and builds as part of the main build. Included from the top-level
# CMakeLists.txt after the tests are enabled.

option(WIPEFOLD_DOS "Build WIPEFOLD.COM, the DOS program" ON)
if(NOT WIPEFOLD_DOS)
  return()
endif()
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  message(WARNING "WIPEFOLD.COM needs an x86 toolchain; it is not built on ${CMAKE_SYSTEM_PROCESSOR}")
  return()
endif()

# The DOS machine's files, in link order. Those that call no BIOS or DOS
# service come first; they are also compiled for the host, where their unit
# tests run (tests/dos.cmake).
set(WIPEFOLD_DOS_PURE_SOURCES
  src/platform/dos/buffer_place.cc
  src/platform/dos/command_tail.cc
)
set(WIPEFOLD_DOS_SOURCES
  ${WIPEFOLD_DOS_PURE_SOURCES}
  src/platform/dos/drive.cc
  src/platform/dos/drive_checks.cc
  src/platform/dos/key.cc
  src/platform/dos/memory.cc
  src/platform/dos/options.cc
  src/platform/dos/output.cc
  src/platform/dos/start.cc
  src/platform/dos/start.S
)

# -m16 is a GCC option, so the DOS program always takes g++: this build's
# own compiler when it is GCC.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(WIPEFOLD_DOS_CXX "${CMAKE_CXX_COMPILER}")
else()
  find_program(WIPEFOLD_DOS_CXX g++ REQUIRED)
endif()

# The most bytes WIPEFOLD.COM may have: the build warns past it and the
# dos_size test fails.
set(WIPEFOLD_COM_LIMIT 3072)

# What the DOS build makes, in this build's folder: the program, and the BIOS
# test bed's loader and control program when the tests are built.
set(WIPEFOLD_COM ${CMAKE_BINARY_DIR}/WIPEFOLD.COM)
set(WIPEFOLD_BIOS_LOADER ${CMAKE_BINARY_DIR}/bios/loader.bin)
set(WIPEFOLD_BIOS_UNMOVED_COM ${CMAKE_BINARY_DIR}/bios/UNMOVED.COM)
set(dos_products ${WIPEFOLD_COM})
if(WIPEFOLD_TESTS)
  list(APPEND dos_products ${WIPEFOLD_BIOS_LOADER} ${WIPEFOLD_BIOS_UNMOVED_COM})
endif()

# The DOS build is configured again whenever these arguments change, and
# built on every build of this one; its own build files track its sources
# and their headers.
include(ExternalProject)
# The DOS program keeps nothing: its run takes the empty keeping step.
set(dos_core_list ${WIPEFOLD_CORE_SOURCES} src/keep/no_keep.cc)
string(REPLACE ";" "|" dos_core_sources "${dos_core_list}")
string(REPLACE ";" "|" dos_machine_sources "${WIPEFOLD_DOS_SOURCES}")
ExternalProject_Add(wipefold_dos
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/dos
  BINARY_DIR ${CMAKE_BINARY_DIR}/dos
  PREFIX ${CMAKE_BINARY_DIR}/dos-project
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/dos-toolchain.cmake
    -DCMAKE_CXX_COMPILER=${WIPEFOLD_DOS_CXX}
    -DWIPEFOLD_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DWIPEFOLD_OUTPUT_DIR=${CMAKE_BINARY_DIR}
    -DWIPEFOLD_WERROR=${WIPEFOLD_WERROR}
    -DWIPEFOLD_BIOS_BED=${WIPEFOLD_TESTS}
    -DWIPEFOLD_COM_LIMIT=${WIPEFOLD_COM_LIMIT}
    -DWIPEFOLD_VERSION=${PROJECT_VERSION}
    -DWIPEFOLD_CORE_SOURCES=${dos_core_sources}
    -DWIPEFOLD_DOS_SOURCES=${dos_machine_sources}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${dos_products})

if(WIPEFOLD_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/dos.cmake)
  # The runner reports a missing DOSBox with status 77, which CTest shows as a
  # skipped test rather than a pass.
  add_test(NAME dosbox_scenarios
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_dosbox.py
            --com ${WIPEFOLD_COM}
            --make-image $<TARGET_FILE:make_sample_image>)
  set_tests_properties(dosbox_scenarios PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  add_test(NAME dos_size
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${WIPEFOLD_COM} -DLIMIT=${WIPEFOLD_COM_LIMIT} -DFAIL=ON
            -P ${CMAKE_SOURCE_DIR}/cmake/dos_size.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/bios/bios.cmake)
endif()
