# What `cmake --install` puts where beside the programs, and the Debian
# package that CPack makes from the same install rules. Included from the
# top-level CMakeLists.txt after the DOS program.

# The manual page and the change log are installed compressed, as Debian
# keeps them; -n leaves out the name and time, so the bytes depend on the
# text alone.
find_program(WIPEFOLD_GZIP gzip REQUIRED)
set(compressed_docs)
foreach(doc wipefold.1 changelog)
  set(copy ${CMAKE_BINARY_DIR}/doc/${doc})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/doc/${doc} ${copy}
    COMMAND ${WIPEFOLD_GZIP} -9nf ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/${doc}
    COMMENT "Compressing doc/${doc}"
    VERBATIM)
  list(APPEND compressed_docs ${copy}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

install(FILES ${CMAKE_BINARY_DIR}/doc/wipefold.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md doc/dos.md doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The bash completion, where bash-completion looks for it by the command's
# name.
install(FILES completion/wipefold DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(TARGET wipefold_dos)
  install(FILES ${WIPEFOLD_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/wipefold)
endif()

# The package. Settings that only one generator reads are made at cpack time
# in cmake/cpack_generator.cmake, which looks at CPACK_GENERATOR.
if(NOT CPACK_GENERATOR AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_CONTACT "wipefold maintainers <maintainers@users.noreply.c-seed-5372389c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "clear what lies on a picture diskette after its last picture")
set(CPACK_PACKAGE_DESCRIPTION [=[
wipefold works on a 1.44 MB diskette, an image file or a drive, on which
pictures are kept one after another in fixed slots. It finds the first slot
without a picture and erases from there on: one sector to mark the end, or,
after a Y at its prompt, every sector up to the first blank one or to the end
of the disk. It never writes before that slot; erasing to the end of the disk
also erases any picture stored after it, which --list shows first.
]=])
# Only a build that makes the DOS program packs it (a cross build for arm64
# does not), and only then does the description name it.
if(TARGET wipefold_com)
  string(APPEND CPACK_PACKAGE_DESCRIPTION [=[

The package also holds WIPEFOLD.COM, the same tool for DOS, in
/usr/share/wipefold, to be copied to a DOS machine.
]=])
endif()
# A cross build names its Debian architecture (cmake/linux-cross.cmake);
# its dependencies are found in cmake/cross_depends.cmake.
if(WIPEFOLD_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${WIPEFOLD_DEB_ARCHITECTURE})
  set(CPACK_WIPEFOLD_PROGRAM ${CMAKE_BINARY_DIR}/wipefold)
  set(CPACK_WIPEFOLD_CROSS_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
endif()
set(CPACK_WIPEFOLD_SOURCE_DATE_EPOCH ${WIPEFOLD_SOURCE_DATE_EPOCH})
# The ar headers' rewrite (cmake/deb_rewrite.cmake) needs Python; without it
# they keep the modes of the build's umask.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(CPACK_WIPEFOLD_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_WIPEFOLD_DEB_HEADERS ${CMAKE_SOURCE_DIR}/scripts/deb_headers.py)
else()
  message(WARNING "No Python 3: the Debian package's ar headers follow the umask")
endif()
# The folders the package holds are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_generator.cmake)
include(CPack)

# The FreeDOS package, beside the Debian one, where WIPEFOLD.COM is built.
if(TARGET wipefold_dos)
  include(${CMAKE_CURRENT_LIST_DIR}/package-freedos.cmake)
endif()

# Builds the package, checks its contents and installs it into a scratch
# root. It needs dpkg, so it is only there for a Linux build on a machine
# that has it.
find_program(WIPEFOLD_DPKG dpkg)
# A cross build's package is checked with its programs run under the
# emulator, and only when there is one.
if(WIPEFOLD_TESTS AND WIPEFOLD_DPKG AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  if(TARGET wipefold_dos)
    set(package_has_com 1)
  else()
    set(package_has_com 0)
  endif()
  set(package_machine)
  if(CMAKE_CROSSCOMPILING)
    set(package_machine ${WIPEFOLD_DEB_ARCHITECTURE} ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  add_test(NAME package_deb
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_deb.sh
            ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${package_has_com} ${package_machine})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()

# Every release artefact built twice by scripts/package.sh, from two trees
# of different paths one after the other, and compared byte for byte
# (tests/package/check_reproducible.sh). It builds every machine's package
# twice, so it has a label of its own, which the default test preset leaves
# out: `ctest --preset reproducible` runs it.
if(WIPEFOLD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIPEFOLD_FUZZ
   AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME package_reproducible
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_reproducible.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/reproducible)
  set_tests_properties(package_reproducible PROPERTIES
    LABELS reproducible TIMEOUT 1200 PROCESSORS 4 ENVIRONMENT CMAKE_BUILD_PARALLEL_LEVEL=4)
endif()
