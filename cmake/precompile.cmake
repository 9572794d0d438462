# hv_precompile(<target> [TEST]): the target's sources start from a precompiled
# header of the system headers nearly every file of ours includes: the standard
# library, nlohmann::json (hv::Value) and, for test programs (TEST), GoogleTest
# and GoogleMock, which cost several seconds of parsing in every file.
#
# Two carrier targets build the headers once each (hv_pch_base, hv_pch_test);
# every other target reuses theirs. Only <system> headers are listed, so the
# header's text, and with it ccache's key for it, is the same in every clone and
# worktree: a second checkout still hits the cache. ccache takes a compile that
# uses a precompiled header only with sloppiness=pch_defines,time_macros and
# -fpch-preprocess, both set below.
#
# Qt's headers stay out: they define emit, slots and signals as macros, which
# would change code of ours that never includes Qt.
#
# Off by default. Measured on single files (cold, no ccache, -O2 -g) it cut
# compiler CPU by 12 %; but the sources compile in batches of eight, which
# parse those headers once a batch anyway, and on a batch of test files
# (-O2 -g1) loading the header cost more than parsing it: 33 to 38 s of CPU
# with it, 27 s without, before counting the headers' own compiles. Turn it on
# with -DHV_PCH=ON (GCC only).
option(HV_PCH "Precompile the common standard library, JSON and test headers" OFF)
if(HV_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "HV_PCH: precompiled headers are set up for GCC only; building without")
  set(HV_PCH OFF)
endif()

set(HV_PCH_BASE_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
    <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector> <nlohmann/json.hpp>)
set(HV_PCH_TEST_HEADERS ${HV_PCH_BASE_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# A carrier: a library of one empty file whose precompiled header the others
# reuse. It links what its users link that changes how the headers read.
function(_hv_pch_carrier name headers)
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the precompiled header of ${name}.\n")
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

if(HV_PCH)
  # ccache caches a compile that uses a precompiled header only with this flag
  # (it then hashes the .gch instead of failing to preprocess).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  # GCC uses a precompiled header only in a compile of the same kind, so every
  # file compiles alike: with -fPIC (Qt asks it of its users, and test
  # programs would otherwise get -fPIE) and with -pthread (GLib's flags under
  # libsecret bring it, and with it the _REENTRANT macro).
  add_compile_options(-fPIC -pthread)
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${CCACHE_PROGRAM})
  endif()
  _hv_pch_carrier(hv_pch_base "${HV_PCH_BASE_HEADERS}")
  if(HV_BUILD_TESTS)
    _hv_pch_carrier(hv_pch_test "${HV_PCH_TEST_HEADERS}" GTest::gmock GTest::gtest)
  endif()
endif()

function(hv_precompile target)
  if(NOT HV_PCH)
    return()
  endif()
  cmake_parse_arguments(HV_PCH_ARG "TEST" "" "" ${ARGN})
  if(HV_PCH_ARG_TEST)
    target_precompile_headers(${target} REUSE_FROM hv_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM hv_pch_base)
  endif()
endfunction()
