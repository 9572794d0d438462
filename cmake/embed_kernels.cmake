# hv_embed_kernels(<target> <kernel source dir>)
#
# Compresses every *.glsl file of the folder at build time with the host tool
# embed_kernels (cmake/embed_kernels.cpp) and adds the generated C++ file, which
# defines the stored kernel table of platform/image/KernelStore.h, to <target>.
function(hv_embed_kernels target dir)
  if(NOT TARGET hv_embed_kernels_tool)
    add_executable(hv_embed_kernels_tool ${CMAKE_SOURCE_DIR}/cmake/embed_kernels.cpp)
    target_link_libraries(hv_embed_kernels_tool PRIVATE ZLIB::ZLIB)
  endif()
  file(GLOB kernel_sources CONFIGURE_DEPENDS ${dir}/*.glsl)
  list(SORT kernel_sources)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/StoredKernels.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND hv_embed_kernels_tool ${generated} ${kernel_sources}
    DEPENDS hv_embed_kernels_tool ${kernel_sources}
    COMMENT "Compressing kernel sources"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
