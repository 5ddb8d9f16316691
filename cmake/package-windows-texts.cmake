# Writes the texts of the Windows package (see package-windows.cmake):
#   cmake -DREADME=... -DCOPYRIGHT=... -DPYTHON=... -DTEXTS=... -DOUT=... -DUSAGE=ON|OFF
#         -DEMULATOR=... -DEXE=... -DWINEPREFIX=... -P THIS
# README.txt is README.md with CR LF line ends; LICENSE.txt is the licence
# of the copyright file, written by scripts/package_texts.py (TEXTS) as the
# FreeDOS package's is; USAGE.txt is what the exe prints for --help, already
# in CR LF. The exe runs with every standard stream
# on a file: wine's helper processes, which may outlive it, then hold no pipe
# of the build tool's open.

file(MAKE_DIRECTORY ${OUT})
file(READ ${README} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT}/README.txt "${text}")
execute_process(COMMAND ${PYTHON} ${TEXTS} licence ${COPYRIGHT} ${OUT}/LICENSE.txt
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "LICENSE.txt could not be written from ${COPYRIGHT}")
endif()

if(USAGE)
  if(CMAKE_HOST_WIN32)
    set(nothing NUL)
  else()
    set(nothing /dev/null)
  endif()
  set(ENV{WINEPREFIX} ${WINEPREFIX})
  set(ENV{WINEDEBUG} -all)
  execute_process(
    COMMAND ${EMULATOR} ${EXE} --help
    INPUT_FILE ${nothing}
    OUTPUT_FILE ${OUT}/USAGE.txt
    ERROR_FILE ${OUT}/usage-errors.txt
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wipefold.exe --help failed (${status}); see ${OUT}/usage-errors.txt")
  endif()
endif()
