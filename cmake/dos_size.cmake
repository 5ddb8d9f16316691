# Prints the size of WIPEFOLD.COM and holds it to its limit. After each link
# the build only warns past the limit, so that the program can still be
# tried; the dos_size test fails there. Run as:
#   cmake -DIMAGE=<file> -DLIMIT=<bytes> [-DFAIL=ON] -P dos_size.cmake
file(SIZE "${IMAGE}" size)
message(STATUS "WIPEFOLD.COM: ${size} bytes (limit: ${LIMIT})")
if(size GREATER LIMIT)
  if(FAIL)
    message(FATAL_ERROR "WIPEFOLD.COM has ${size} bytes, more than its limit of ${LIMIT}")
  endif()
  message(WARNING "WIPEFOLD.COM has grown past its limit of ${LIMIT} bytes")
endif()
