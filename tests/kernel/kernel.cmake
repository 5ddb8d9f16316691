# The kernel bed (tests/kernel): the tool on the kernel's own drivers in
# QEMU. The guest runs a static build of the tool, since its initramfs holds
# no C library; what the bed downloads and makes is kept in kernel-bed/.
set(static_sources ${WIPEFOLD_HOSTED_SOURCES} ${WIPEFOLD_MACHINE_SOURCES})
list(TRANSFORM static_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_executable(wipefold_static ${static_sources})
target_link_libraries(wipefold_static PRIVATE wipefold_keep wipefold_core wipefold_warnings)
target_compile_definitions(wipefold_static PRIVATE WIPEFOLD_VERSION="${PROJECT_VERSION}")
target_link_options(wipefold_static PRIVATE -static)
# The same files as the tool's, compiled the same way: the style check reads
# them once, from the tool's own entries in the compile database.
set_target_properties(wipefold_static PROPERTIES EXPORT_COMPILE_COMMANDS OFF)

# The guests' tool for a linear device-mapper device, or a flakey one that
# drops or fails every write, which busybox lacks.
add_executable(dm_linear_static ${CMAKE_CURRENT_SOURCE_DIR}/kernel/dm_linear.cc)
target_link_libraries(dm_linear_static PRIVATE wipefold_warnings)
target_link_options(dm_linear_static PRIVATE -static)

# One test per group of guests (tests/kernel/scenarios.py). Each runs its
# guests side by side, as many as there are cores up to five, and holds as
# many of CTest's processors; the runner takes fewer when the machine's load
# leaves fewer cores free when it starts. Without QEMU, or without the kernel package and
# no way to download it, a group is skipped with a note.
cmake_host_system_information(RESULT kernel_cores QUERY NUMBER_OF_LOGICAL_CORES)
if(kernel_cores GREATER 5)
  set(kernel_cores 5)
endif()
foreach(group fd0 usb protected change stack drives verify)
  add_test(NAME kernel_${group}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernel/run_kernel.py
            --tool $<TARGET_FILE:wipefold_static> --make-image $<TARGET_FILE:make_sample_image>
            --dm-linear $<TARGET_FILE:dm_linear_static>
            --cache ${CMAKE_BINARY_DIR}/kernel-bed --group ${group} --jobs ${kernel_cores})
  set_tests_properties(kernel_${group} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900 PROCESSORS ${kernel_cores})
endforeach()
