# The host-side unit tests of the DOS program's pure parts. Included by
# cmake/dos.cmake.

find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(dos_tests
  ${CMAKE_SOURCE_DIR}/tests/dos_test.cc
  ${CMAKE_SOURCE_DIR}/src/platform/dos/buffer_place.cc
  ${CMAKE_SOURCE_DIR}/src/platform/dos/command_tail.cc
)
target_include_directories(dos_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dos_tests PRIVATE GTest::gtest_main)
target_compile_options(dos_tests PRIVATE ${WIPEFOLD_WARNINGS})
# The prefix lets `ctest -R dos` pick out all of the DOS program's tests.
gtest_discover_tests(dos_tests TEST_PREFIX "dos.")

