# Run by CPack after it has written a Debian package (CPACK_POST_BUILD_SCRIPTS
# in cmake/cpack_generator.cmake): gives each package's ar headers a fixed
# date, owner and mode (scripts/deb_headers.py), which CPack would otherwise
# take from the umask of the build.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_WIPEFOLD_SOURCE_DATE_EPOCH}
              ${CPACK_WIPEFOLD_PYTHON} ${CPACK_WIPEFOLD_DEB_HEADERS} ${package}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package} could not be given fixed ar headers")
    endif()
  endif()
endforeach()
