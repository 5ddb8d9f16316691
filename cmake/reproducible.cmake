# The settings that make every artefact the same, byte for byte, from any
# tree at any time: the date every archive member and time stamp takes, and
# the compilers' record of where the tree lies. Included by the top-level
# CMakeLists.txt before the first target.

# The date of the release: SOURCE_DATE_EPOCH when the caller sets it, else
# the time of the last commit, else, outside git (an unpacked source
# tarball), the date of the change log's newest entry. It is taken when the
# build is configured.
function(wipefold_source_date_epoch out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  find_program(WIPEFOLD_GIT git)
  if(WIPEFOLD_GIT)
    execute_process(COMMAND ${WIPEFOLD_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    # Only this tree's own repository counts, not one that holds the tree.
    if(status EQUAL 0 AND top STREQUAL CMAKE_SOURCE_DIR)
      execute_process(COMMAND ${WIPEFOLD_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
      if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
        set(${out} ${epoch} PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  # The trailer line of the newest entry: " -- NAME <MAIL>  DATE".
  file(STRINGS ${CMAKE_SOURCE_DIR}/doc/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No date for the release: set SOURCE_DATE_EPOCH, build from a git "
                        "clone, or give doc/changelog a dated entry (found '${date}')")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

wipefold_source_date_epoch(WIPEFOLD_SOURCE_DATE_EPOCH)
message(STATUS "SOURCE_DATE_EPOCH: ${WIPEFOLD_SOURCE_DATE_EPOCH}")

# The source tree is "." and the build tree "./build" in what the compilers
# record (debugging information, __FILE__), so that the tree's place leaves
# no trace. The build tree's map comes last, which both GCC and clang then
# prefer for the files inside it.
include(${CMAKE_CURRENT_LIST_DIR}/prefix_map.cmake)
wipefold_prefix_map(prefix_map_options ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
foreach(option IN LISTS prefix_map_options)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${option}>)
endforeach()

# A PE file's header holds a time stamp, the link time unless told
# otherwise; none is written, as the date is not part of the program.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
