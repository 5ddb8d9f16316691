# The kernel bed (tests/kernel): the tool on the kernel's own drivers in
# QEMU. The guest runs a static build of the tool, since its initramfs holds
# no C library; what the bed downloads and makes is kept in kernel-bed/.
set(static_sources ${WIPEFOLD_HOSTED_SOURCES} ${WIPEFOLD_MACHINE_SOURCES})
list(TRANSFORM static_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_executable(wipefold_static ${static_sources})
target_link_libraries(wipefold_static PRIVATE wipefold_core)
target_compile_options(wipefold_static PRIVATE ${WIPEFOLD_WARNINGS})
target_compile_definitions(wipefold_static PRIVATE WIPEFOLD_VERSION="${PROJECT_VERSION}")
target_link_options(wipefold_static PRIVATE -static)
