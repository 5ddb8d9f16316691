# The tests of wipefold.exe, run under wine: the checks of the drive's
# choices that wine cannot show, then end-to-end runs of the exe on sample
# images written by make_sample_image.exe. Included by tests/CMakeLists.txt on
# Windows builds, in place of the unit tests and the host's end-to-end runs.

# The functions the drive, the output and the key reader call, checked on
# their own, with the Windows machine linked in but for its start-up, which
# the checks stand in for.
add_executable(windows_checks
  ${PROJECT_SOURCE_DIR}/tests/windows_checks.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/backup_gate.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/drive.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/files.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/report.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/run_record.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/services.cc
  ${PROJECT_SOURCE_DIR}/src/platform/hosted/standard_streams.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/drive.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/drive_checks.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/drive_list.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/files.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/holders.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/key.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/output.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/standard_streams.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/system_calls.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/text.cc
  ${PROJECT_SOURCE_DIR}/src/platform/windows/volume.cc
)
target_include_directories(windows_checks PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(windows_checks PRIVATE wipefold_machine_pure wipefold_keep wipefold_core
  wipefold_warnings rstrtmgr)

# Starts the exe as a parent that ignores Ctrl-C would.
add_executable(start_ignoring_ctrl_c ${PROJECT_SOURCE_DIR}/tests/start_ignoring_ctrl_c.cc)
target_link_libraries(start_ignoring_ctrl_c PRIVATE wipefold_warnings)
target_link_options(start_ignoring_ctrl_c PRIVATE -municode)

# clang-tidy over the files this build compiles, the Windows machine's among
# them, read as code for the same target with the cross compiler's C++
# library headers (its other headers are GCC's own, which clang cannot read).
set(style_options --extra-arg=--target=${CMAKE_CXX_COMPILER_TARGET})
if(NOT CMAKE_CXX_COMPILER_TARGET)
  set(style_options --extra-arg=--target=x86_64-w64-mingw32)
endif()
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+")
    list(APPEND style_options --extra-arg=-isystem${dir})
  endif()
endforeach()
add_test(NAME style
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_style.sh ${PROJECT_BINARY_DIR} ${style_options})

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "wine not found: the Windows tests are not run")
  return()
endif()

# Every test runs in the build tree's own wine prefix, on one wine server
# that a setup fixture starts and a cleanup fixture ends.
find_program(WIPEFOLD_WINESERVER NAMES wineserver wineserver-stable
  wineserver64 PATHS /usr/lib/wine REQUIRED)
set(WIPEFOLD_WINE_ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all)
set(wine_server ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine_server.sh)
add_test(NAME wine_setup
  COMMAND bash ${wine_server} start ${CMAKE_CROSSCOMPILING_EMULATOR} ${WIPEFOLD_WINESERVER})
add_test(NAME wine_cleanup COMMAND bash ${wine_server} stop ${WIPEFOLD_WINESERVER})
set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine
  ENVIRONMENT "${WIPEFOLD_WINE_ENVIRONMENT}")
set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine
  ENVIRONMENT "${WIPEFOLD_WINE_ENVIRONMENT}")

add_test(NAME windows_checks COMMAND windows_checks $<TARGET_FILE:wipefold>)

# The scenario table with CR LF line ends, the drive's rules, and the keys
# typed on a pseudo-terminal.
set(e2e_run_wine_drive_options --start-ignoring-ctrl-c $<TARGET_FILE:start_ignoring_ctrl_c>)
foreach(runner run_wine run_wine_drive run_wine_keys)
  add_test(NAME e2e_${runner}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${runner}.py
            --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
            --tool $<TARGET_FILE:wipefold> --make-image $<TARGET_FILE:make_sample_image>
            ${e2e_${runner}_options})
endforeach()
set_tests_properties(windows_checks e2e_run_wine e2e_run_wine_drive e2e_run_wine_keys PROPERTIES
  FIXTURES_REQUIRED wine ENVIRONMENT "${WIPEFOLD_WINE_ENVIRONMENT}" TIMEOUT 300)
