# The Depends field of a package cross-built for another architecture, read
# by cmake/cpack_generator.cmake. dpkg-shlibdeps, told the package's
# architecture and the cross C library's folder, finds the libraries there
# and takes the versions from their packages' shlibs files. These name the
# packages with the architecture (libc6:arm64), which is the package of
# that name on the target machine itself, so the qualifier is dropped. The
# cross compiler's own libraries (libgcc_s, which the armhf program needs
# for its unwinder) belong to packages named for the build machine,
# libgcc-s1-armhf-cross, which no ARM machine has: each is the target's
# package without the "-ARCH-cross" suffix (libgcc-s1), with the same
# version, as the cross packages are built from the same sources.
set(scratch ${CPACK_PACKAGE_DIRECTORY}/cross-depends)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/debian)
file(TOUCH ${scratch}/debian/control)
set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
execute_process(
  COMMAND dpkg-shlibdeps -O -l${CPACK_WIPEFOLD_CROSS_LIBRARIES} ${CPACK_WIPEFOLD_PROGRAM}
  WORKING_DIRECTORY ${scratch}
  OUTPUT_VARIABLE found
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for "
                      "${CPACK_WIPEFOLD_PROGRAM}: ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${found}")
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
string(REGEX REPLACE "([a-z0-9.+-]+)-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross( |,|$)" "\\1\\2"
       depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
