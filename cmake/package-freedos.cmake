# WIPEFOLD.ZIP, the FreeDOS package (scripts/freedos_package.py), made on
# every build that makes WIPEFOLD.COM, and its test: the package unpacked
# onto DOSBox's drive C: and its program run from there
# (tests/package/check_freedos.py). Included by cmake/package.cmake.

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "No Python 3: the FreeDOS package WIPEFOLD.ZIP is not made")
  return()
endif()

set(WIPEFOLD_FREEDOS_PACKAGE ${CMAKE_BINARY_DIR}/WIPEFOLD.ZIP)
# The source zip inside is made from the tree as it is, so the package is
# written again on every build; it takes well under a second.
add_custom_target(freedos_package ALL
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${WIPEFOLD_SOURCE_DATE_EPOCH}
          ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/freedos_package.py
          --com ${WIPEFOLD_COM} --source ${CMAKE_SOURCE_DIR} --version ${PROJECT_VERSION}
          --summary ${CPACK_PACKAGE_DESCRIPTION_SUMMARY} --out ${WIPEFOLD_FREEDOS_PACKAGE}
  BYPRODUCTS ${WIPEFOLD_FREEDOS_PACKAGE}
  COMMENT "Writing the FreeDOS package WIPEFOLD.ZIP"
  VERBATIM)
add_dependencies(freedos_package wipefold_dos)

if(WIPEFOLD_TESTS)
  add_test(NAME package_freedos
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/package/check_freedos.py
            --package ${WIPEFOLD_FREEDOS_PACKAGE} --com ${WIPEFOLD_COM}
            --make-image $<TARGET_FILE:make_sample_image> --version ${PROJECT_VERSION}
            --epoch ${WIPEFOLD_SOURCE_DATE_EPOCH})
  set_tests_properties(package_freedos PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
