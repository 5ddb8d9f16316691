# The tests of a cross build for another Linux machine (cmake/linux-cross.cmake):
# the end-to-end scenario table and the hostile caller's cases that need no
# root, run on the built programs under the emulator. The unit tests and the
# style check are the native build's. Included by tests/CMakeLists.txt.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "no emulator for ${CMAKE_SYSTEM_PROCESSOR}: the cross build's tests are not run")
  return()
endif()

# The runners start the programs by path, so each gets a script that starts
# it under the emulator.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
foreach(program wipefold make_sample_image)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/emulated/${program}
    CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${program}> \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endforeach()

set(emulated_tools --tool ${CMAKE_BINARY_DIR}/emulated/wipefold
                   --make-image ${CMAKE_BINARY_DIR}/emulated/make_sample_image)
add_test(NAME e2e_run_posix
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_posix.py ${emulated_tools})
add_test(NAME e2e_run_hostile
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_hostile.py ${emulated_tools} --no-root)
