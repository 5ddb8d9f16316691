# The BIOS test bed: WIPEFOLD.COM on SeaBIOS under QEMU, with our loader in
# place of DOS (tests/bios/run_bios.py says how it runs). Included by
# cmake/dos.cmake, which provides the DOS toolchain, the program's objects
# and ${WIPEFOLD_COM}.

set(bios_dir ${CMAKE_BINARY_DIR}/bios)
set(bios_source ${CMAKE_SOURCE_DIR}/tests/bios)

# The loader, a flat image from GNU as: the same assembler and linker that
# build the program, so the bed needs no tool of its own.
set(bios_loader ${bios_dir}/loader.bin)
add_custom_command(
  OUTPUT ${bios_loader}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bios_dir}
  COMMAND ${WIPEFOLD_DOS_CXX} -m16 -c ${bios_source}/loader.S -o ${bios_dir}/loader.o
  COMMAND ${WIPEFOLD_DOS_LD} -m elf_i386 -T ${bios_source}/loader.ld -o ${bios_dir}/loader.elf
          ${bios_dir}/loader.o
  COMMAND ${WIPEFOLD_DOS_OBJCOPY} -O binary ${bios_dir}/loader.elf ${bios_loader}
  DEPENDS ${bios_source}/loader.S ${bios_source}/loader.ld
  COMMENT "Assembling the BIOS test bed's loader"
  VERBATIM)

# The negative control: the program linked with a buffer placement that never
# moves the buffer. It exists only here, in the test build.
set(bios_unmoved_com ${bios_dir}/UNMOVED.COM)
set(bios_unmoved_object ${bios_dir}/buffer_place_unmoved.o)
set(bios_unmoved_objects ${dos_objects})
list(FILTER bios_unmoved_objects EXCLUDE REGEX "src_platform_dos_buffer_place\\.cc\\.o$")
add_custom_command(
  OUTPUT ${bios_unmoved_object}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bios_dir}
  COMMAND ${WIPEFOLD_DOS_CXX} ${WIPEFOLD_DOS_FLAGS} -c ${bios_source}/buffer_place_unmoved.cc
          -o ${bios_unmoved_object}
  DEPENDS ${bios_source}/buffer_place_unmoved.cc ${WIPEFOLD_DOS_HEADERS}
  COMMENT "Compiling the unmoved buffer placement for the BIOS test bed"
  VERBATIM)
add_custom_command(
  OUTPUT ${bios_unmoved_com}
  COMMAND ${WIPEFOLD_DOS_LD} ${WIPEFOLD_DOS_LDFLAGS} -o ${bios_dir}/unmoved.elf
          ${bios_unmoved_objects} ${bios_unmoved_object}
  COMMAND ${WIPEFOLD_DOS_OBJCOPY} -O binary ${bios_dir}/unmoved.elf ${bios_unmoved_com}
  DEPENDS ${bios_unmoved_objects} ${bios_unmoved_object} ${WIPEFOLD_DOS_LINKER_SCRIPT}
  COMMENT "Linking the BIOS test bed's unmoved-buffer program"
  VERBATIM)
add_custom_target(bios_bed ALL DEPENDS ${bios_loader} ${bios_unmoved_com})
# The program's objects are wipefold_com's to build; building them for both
# targets at once would race.
add_dependencies(bios_bed wipefold_com)

# One test per group of runs. Each runs three QEMU processes at a time and
# reports a missing QEMU with status 77, which CTest shows as skipped.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  foreach(group scenarios write_protect no_diskette load_segments misplaced_buffer ctrl_c
                junk_registers stub_status dos_calls bed_checks)
    add_test(NAME bios_${group}
      COMMAND ${Python3_EXECUTABLE} ${bios_source}/run_bios.py --group ${group} --jobs 3
              --com ${WIPEFOLD_COM} --unmoved-com ${bios_unmoved_com} --loader ${bios_loader}
              --make-image $<TARGET_FILE:make_sample_image>)
    set_tests_properties(bios_${group} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 PROCESSORS 3)
  endforeach()
endif()
