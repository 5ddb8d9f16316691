# wipefold-VERSION-win64.zip, made by `cmake --build build-win --target
# package`: wipefold.exe, README.txt (the README with CR LF line ends, which
# older Notepads need), LICENSE.txt (the terms of doc/copyright, CR LF) and
# USAGE.txt (what `wipefold --help` prints). The zip CPack writes is then
# rewritten with its members in name order, dated SOURCE_DATE_EPOCH, with
# fixed modes and no owners (scripts/zip_files.py). Included
# from the top-level CMakeLists.txt on Windows builds only. Its install rules
# form their own component, so that the zip holds exactly these files.

set(WIPEFOLD_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(WIPEFOLD_PACKAGE_TEXTS ${WIPEFOLD_PACKAGE_DIR}/README.txt ${WIPEFOLD_PACKAGE_DIR}/LICENSE.txt)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The usage is the program's own text, so it is taken from a run of the exe;
# a cross build can do that only where it can run the exe (wine on Linux).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "No way to run wipefold.exe here: the zip will lack USAGE.txt")
  set(WIPEFOLD_PACKAGE_USAGE OFF)
else()
  set(WIPEFOLD_PACKAGE_USAGE ON)
  list(APPEND WIPEFOLD_PACKAGE_TEXTS ${WIPEFOLD_PACKAGE_DIR}/USAGE.txt)
endif()

add_custom_command(
  OUTPUT ${WIPEFOLD_PACKAGE_TEXTS}
  COMMAND ${CMAKE_COMMAND}
          -DREADME=${CMAKE_SOURCE_DIR}/README.md
          -DCOPYRIGHT=${CMAKE_SOURCE_DIR}/doc/copyright
          -DPYTHON=${Python3_EXECUTABLE}
          -DTEXTS=${CMAKE_SOURCE_DIR}/scripts/package_texts.py
          -DOUT=${WIPEFOLD_PACKAGE_DIR}
          -DUSAGE=${WIPEFOLD_PACKAGE_USAGE}
          "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DEXE=$<TARGET_FILE:wipefold>
          -DWINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
          -P ${CMAKE_SOURCE_DIR}/cmake/package-windows-texts.cmake
  DEPENDS wipefold ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/copyright
          ${CMAKE_SOURCE_DIR}/scripts/package_texts.py
          ${CMAKE_SOURCE_DIR}/cmake/package-windows-texts.cmake
  COMMENT "Writing the texts of the Windows package"
  VERBATIM)
add_custom_target(windows_package_texts ALL DEPENDS ${WIPEFOLD_PACKAGE_TEXTS})

install(TARGETS wipefold RUNTIME DESTINATION . COMPONENT windows)
install(FILES ${WIPEFOLD_PACKAGE_TEXTS} DESTINATION . COMPONENT windows)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME wipefold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME wipefold-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};wipefold;windows;/")
# The date for CPack's strip, which stamps the stripped exe with it, and for
# the rewritten zip (cmake/cpack_generator.cmake, cmake/zip_rewrite.cmake).
set(CPACK_WIPEFOLD_SOURCE_DATE_EPOCH ${WIPEFOLD_SOURCE_DATE_EPOCH})
set(CPACK_WIPEFOLD_PYTHON ${Python3_EXECUTABLE})
set(CPACK_WIPEFOLD_ZIP_FILES ${CMAKE_SOURCE_DIR}/scripts/zip_files.py)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_generator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/zip_rewrite.cmake)
include(CPack)
