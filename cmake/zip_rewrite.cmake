# Run by CPack after it has written the Windows zip (CPACK_POST_BUILD_SCRIPTS
# in cmake/package-windows.cmake): rewrites each zip it made with fixed
# headers, members in name order, dated SOURCE_DATE_EPOCH
# (scripts/zip_files.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_WIPEFOLD_SOURCE_DATE_EPOCH}
              ${CPACK_WIPEFOLD_PYTHON} ${CPACK_WIPEFOLD_ZIP_FILES} normalize ${package}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package} could not be rewritten with fixed headers")
    endif()
  endif()
endforeach()
