# The host-side unit tests of the DOS program's pure parts, on a host build
# of those files. Included by cmake/dos.cmake.

find_package(GTest REQUIRED)
include(GoogleTest)

add_library(wipefold_dos_pure STATIC ${WIPEFOLD_DOS_PURE_SOURCES})
target_include_directories(wipefold_dos_pure PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(wipefold_dos_pure PRIVATE wipefold_warnings)

add_executable(dos_tests ${CMAKE_SOURCE_DIR}/tests/dos_test.cc)
target_link_libraries(dos_tests PRIVATE wipefold_dos_pure GTest::gtest_main wipefold_warnings)
# The prefix lets `ctest -R dos` pick out all of the DOS program's tests.
gtest_discover_tests(dos_tests TEST_PREFIX "dos.")
