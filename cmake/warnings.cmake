# The compiler warnings of every target, set once on an interface library
# that each target links: wipefold_warnings. WIPEFOLD_WERROR makes them
# errors. Included by the top-level CMakeLists.txt and by the DOS program's
# own project in cmake/dos, which is built with another toolchain.
option(WIPEFOLD_WERROR "Treat compiler warnings as errors" OFF)

add_library(wipefold_warnings INTERFACE)
target_compile_options(wipefold_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${WIPEFOLD_WERROR}>:-Werror>)
