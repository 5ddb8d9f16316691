# Read by cpack once for each generator it runs, with CPACK_GENERATOR set to
# that one generator: the settings that belong to one kind of package.

# Every date in the package is the release's (cmake/reproducible.cmake):
# CPack and the strip it runs read it from the environment.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_WIPEFOLD_SOURCE_DATE_EPOCH})

if(CPACK_GENERATOR STREQUAL "DEB")
  # Installed under /usr, as a package's files are; `cmake --install` keeps
  # its own prefix (/usr/local unless told otherwise).
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link are found by dpkg-shlibdeps, which turns
  # them into the Depends field.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    include(${CMAKE_CURRENT_LIST_DIR}/cross_depends.cmake)
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The build keeps its debugging information; the package does not.
  set(CPACK_STRIP_FILES ON)
  # The package's ar headers are given a fixed mode and owner afterwards.
  if(CPACK_WIPEFOLD_PYTHON)
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_rewrite.cmake)
  endif()
endif()
