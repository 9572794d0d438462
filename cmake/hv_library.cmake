# hv_library(<target> LABEL <label> [DEPS <libs...>] [SOURCES_DIR <dir>])
#
# Builds one static library from every .cpp under the calling folder (tests and
# benchmarks excluded) and, when tests are on, one test executable per
# <name>_test.cpp beside the code. Each test is labelled with LABEL; a test file
# named <name>_peer_test.cpp also gets the label "peer" (it needs a peer that
# tools/peers starts).
function(hv_library target)
  cmake_parse_arguments(HV "" "LABEL" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "/main\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY HV_LIBRARIES ${target})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${HV_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${HV_DEPS})
  endif()
  if(HV_BUILD_TESTS)
    foreach(test_src IN LISTS test_sources)
      get_filename_component(test_name ${test_src} NAME_WE)
      add_executable(${test_name} ${test_src})
      target_link_libraries(${test_name} PRIVATE ${target} ${HV_TEST_DEPS} hv_test_support GTest::gmock GTest::gtest_main)
      set(labels ${HV_LABEL})
      if(test_name MATCHES "_peer_test$")
        list(APPEND labels peer)
      endif()
      # Labels are set once discovery has listed the tests: a list value does
      # not survive gtest_discover_tests' PROPERTIES. Peer tests share the
      # servers of tools/peers (one PulseAudio, one RTMP server) and so run one
      # at a time.
      gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
      set(extra "")
      if(test_name MATCHES "_peer_test$")
        set(extra "RESOURCE_LOCK hv_peers")
      endif()
      set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${test_name}_labels.cmake)
      file(WRITE ${props_file}
        "if(${test_name}_TESTS)\n  set_tests_properties(\${${test_name}_TESTS} PROPERTIES LABELS \"${labels}\" ${extra})\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
    endforeach()
  endif()
endfunction()
