# The BIOS test bed: WIPEFOLD.COM on SeaBIOS under QEMU, with our loader in
# place of DOS (tests/bios/run_bios.py says how it runs). Included by
# cmake/dos.cmake, whose DOS build also makes the bed's loader
# (${WIPEFOLD_BIOS_LOADER}) and its negative control, the program linked
# with a buffer placement that never moves (${WIPEFOLD_BIOS_UNMOVED_COM}).

set(bios_source ${CMAKE_SOURCE_DIR}/tests/bios)

# One test per group of runs, the groups as run_bios.py names them. Each
# runs three QEMU processes at a time and reports a missing QEMU with status
# 77, which CTest shows as skipped.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c
          "import sys; sys.path.insert(0, sys.argv[1]); import run_bios; print(';'.join(run_bios.GROUPS))"
          ${bios_source}
  OUTPUT_VARIABLE bios_groups OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE bios_groups_result)
if(NOT bios_groups_result EQUAL 0 OR NOT bios_groups)
  message(FATAL_ERROR "Could not read the BIOS test groups from ${bios_source}/run_bios.py")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${bios_source}/run_bios.py ${bios_source}/cases.py)
foreach(group IN LISTS bios_groups)
  add_test(NAME bios_${group}
    COMMAND ${Python3_EXECUTABLE} ${bios_source}/run_bios.py --group ${group} --jobs 3
            --com ${WIPEFOLD_COM} --unmoved-com ${WIPEFOLD_BIOS_UNMOVED_COM}
            --loader ${WIPEFOLD_BIOS_LOADER} --make-image $<TARGET_FILE:make_sample_image>)
  set_tests_properties(bios_${group} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 PROCESSORS 3)
endforeach()
