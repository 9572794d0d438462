set(HV_SANITIZE "" CACHE STRING "Sanitizers to build with: asan (ASan+UBSan), tsan, fuzz (libFuzzer+ASan+UBSan, clang), or empty")
set(HV_FUZZ OFF)
if(HV_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(HV_SANITIZE STREQUAL "fuzz")
  # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HV_SANITIZE=fuzz needs clang (the fuzz preset uses clang-14)")
  endif()
  set(HV_FUZZ ON)
  # float-cast-overflow is not part of clang's "undefined" group.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(HV_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # ThreadSanitizer ends a program that unloads a library named in a
  # called_from_lib line of tools/tsan.supp. PipeWire's modules load libdbus and
  # unload it again when their context goes, so every program holds it from
  # its start and the unload only drops a count.
  find_library(HV_LIBDBUS NAMES dbus-1 libdbus-1.so.3 REQUIRED)
  add_link_options(LINKER:--push-state,--no-as-needed ${HV_LIBDBUS} LINKER:--pop-state)
endif()
