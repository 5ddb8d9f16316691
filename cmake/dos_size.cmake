# Prints the size of WIPEFOLD.COM after each link and warns when it has grown
# past its goal. Run as: cmake -DIMAGE=<file> -DGOAL=<bytes> -P dos_size.cmake
file(SIZE "${IMAGE}" size)
message(STATUS "WIPEFOLD.COM: ${size} bytes (goal: at most ${GOAL})")
if(size GREATER GOAL)
  message(WARNING "WIPEFOLD.COM has grown past its goal of ${GOAL} bytes")
endif()
