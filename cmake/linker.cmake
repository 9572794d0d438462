# Links with lld when it is installed (tools/install-deps installs it): the
# test programs, the studio and the benchmarks each link the large static
# libraries with their debug information, and lld does that in about a third of
# the CPU time of the default linker (measured on hv_foundation_tests: 6.4 s of
# user+system time with ld.bfd, 1.5 s with lld). -DHV_LLD=OFF keeps the default.
option(HV_LLD "Link with lld when it is installed" ON)
if(HV_LLD)
  find_program(HV_LLD_PROGRAM ld.lld)
  if(HV_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "HV_LLD: ld.lld not found; linking with the default linker")
  endif()
endif()
