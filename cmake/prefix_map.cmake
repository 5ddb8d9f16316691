# wipefold_prefix_map(OUT SOURCE_DIR BINARY_DIR): the compiler options that
# record SOURCE_DIR as "." and BINARY_DIR as "./build" in the debugging
# information and in __FILE__. Used by cmake/reproducible.cmake for the
# host's, the cross and the mingw compilers, and by the DOS program's own
# project (cmake/dos) for its compiler.
function(wipefold_prefix_map out source binary)
  set(${out} -ffile-prefix-map=${source}=. -ffile-prefix-map=${binary}=./build PARENT_SCOPE)
endfunction()
