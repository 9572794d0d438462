# hv_library(<target> LABEL <label> [DEPS <libs...>] [TEST_DEPS <libs...>]
#            [PEERS <peers...>])
#
# Builds one static library from every .cpp under the calling folder (tests,
# test helpers and main.cpp excluded) and, when tests are on, the library's
# tests:
#
#   <name>_test.cpp       unit tests, all linked into one program <target>_tests
#   <name>_peer_test.cpp  tests that need a peer tools/peers starts, linked into
#                         <target>_peer_tests and labelled "peer"; PEERS names
#                         the peers they use (see hv_peer_properties)
#   <name>_testhelper.cpp a program of its own that a test starts (one a test
#                         must not fork itself into); a test finds it with
#                         test::helperProgram("<name>_testhelper")
#
# The library's own C++ sources and its test files compile in batches
# (hv_unity_sources). One program per library keeps the link cheap; ctest still
# runs every test in a process of its own (gtest_discover_tests), through
# hv_test_launcher, which ends whatever a test leaves running. Every test
# carries LABEL.
function(hv_library target)
  cmake_parse_arguments(HV "" "LABEL" "DEPS;TEST_DEPS;PEERS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources "")
  set(unit_tests "")
  set(peer_tests "")
  set(helpers "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_peer_test\\.cpp$")
      list(APPEND peer_tests ${src})
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND unit_tests ${src})
    elseif(src MATCHES "_testhelper\\.cpp$")
      list(APPEND helpers ${src})
    elseif(NOT src MATCHES "/main\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY HV_LIBRARIES ${target})
  if(lib_sources)
    hv_unity_sources(lib_compiled ${target} "${lib_sources}" ${HV_UNITY_LIBS} ${HV_UNITY_LIBS_PER_BATCH})
    add_library(${target} STATIC ${lib_compiled})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${HV_DEPS})
    hv_precompile(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${HV_DEPS})
  endif()
  if(NOT HV_BUILD_TESTS)
    return()
  endif()
  set(helper_targets "")
  foreach(src IN LISTS helpers)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${target} ${HV_TEST_DEPS} hv_test_support hv_test_hooks)
    hv_test_code(${name})
    list(APPEND helper_targets ${name})
  endforeach()
  if(unit_tests)
    hv_test_program(${target}_tests "${HV_LABEL}" "" "${unit_tests}" "${helper_targets}")
  endif()
  if(peer_tests)
    hv_peer_properties(properties ${target} "${HV_PEERS}")
    hv_test_program(${target}_peer_tests "${HV_LABEL};peer" "${properties}" "${peer_tests}" "${helper_targets}")
  endif()
endfunction()

# The peers of tools/peers serve one test at a time, except PulseAudio. A
# library states the peers its peer tests use:
#
#   pulse    a PulseAudio server set up as the peers' (its fixed sinks and
#            source, its device lists): each test gets one of its own from
#            hv_test_launcher
#   display  the Xvfb display (windows, focus, what a screen grab sees)
#   rtmp     the RTMP server and its recordings folder
#   keyring  the session bus and its secret service
#   pipewire PipeWire and its nodes (the virtual camera)
#
# A test that uses any but pulse takes a whole set of peers for itself: ctest
# hands out the sets that tools/peers --sets started (the resource "peers",
# one slot each), so as many such tests run side by side as there are sets.
# ctest starts the longest tests first, from the timings of the last run;
# ./test hands a build without any those of tools/test-costs.txt, so the
# running studio's tests, the longest, start at once instead of last.
function(hv_peer_properties out target peers)
  if(NOT peers)
    message(FATAL_ERROR "${target} has peer tests: name the peers they use with PEERS")
  endif()
  set(environment "")
  set(needs_set FALSE)
  foreach(peer IN LISTS peers)
    if(NOT peer MATCHES "^(pulse|display|rtmp|keyring|pipewire)$")
      message(FATAL_ERROR "${target}: unknown peer '${peer}' (pulse, display, rtmp, keyring or pipewire)")
    elseif(peer STREQUAL "pulse")
      list(APPEND environment HV_TEST_OWN_PEERS=pulse)
    else()
      set(needs_set TRUE)
    endif()
  endforeach()
  set(properties "")
  if(needs_set)
    list(APPEND environment HV_TEST_PEER_SET=1)
    string(APPEND properties " RESOURCE_GROUPS peers:1")
  endif()
  if(environment)
    string(APPEND properties " ENVIRONMENT \"${environment}\"")
  endif()
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# One test program of a library: its test files, the library and its test
# dependencies. Called from hv_library, which sets HV_TEST_DEPS and target.
function(hv_test_program name labels extra sources helper_targets)
  hv_unity_sources(compiled ${name} "${sources}" ${HV_UNITY_TESTS} ${HV_UNITY_TESTS_PER_BATCH})
  add_executable(${name} ${compiled})
  target_link_libraries(${name} PRIVATE ${target} ${HV_TEST_DEPS} hv_test_support hv_test_main hv_test_hooks
                                        hv_test_guard_check GTest::gmock)
  hv_precompile(${name} TEST)
  hv_test_code(${name})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "$<TARGET_FILE:hv_test_launcher>")
  add_dependencies(${name} hv_test_launcher ${helper_targets})
  # A parameterised test is named by its suite's name generator alone: the
  # printed parameter (an object's bytes, a pointer among them) would follow
  # the name in the test's ctest name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  # Labels are set once discovery has listed the tests: a list value does not
  # survive gtest_discover_tests' PROPERTIES.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${props_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" ${extra})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# A library's C++ sources compile in batches of at most HV_UNITY_LIBS_PER_BATCH
# files, the test files of a test program in batches of at most
# HV_UNITY_TESTS_PER_BATCH: each batch is one generated file that includes its
# files, so the standard library, JSON, Qt, FFmpeg (and GoogleTest and
# GoogleMock for tests) are parsed, and their inline code compiled, once a
# batch instead of once a file. A target's files are dealt into as few batches
# as the size allows, of even sizes (thirteen files make batches of seven and
# six, not twelve and one): each batch saved is about four seconds of compiler
# CPU (bench/BUILD-TIME.md), and even batches keep the largest one's memory
# down. The files of a batch share one translation unit:
# helpers in anonymous namespaces need names of their own per file (or a
# namespace named after the file), and a file's macros and using-directives
# reach the files after it. A file that cannot share (a helper named as another
# file's, a using-directive, its own moc output included) sets
# SKIP_UNITY_BUILD_INCLUSION on itself before hv_library and compiles alone, as
# do C sources.
#
# The generated file includes its files by their path in the source tree,
# found through the include path, so its text is the same in every clone and
# worktree and ccache still shares its compiles between them.
option(HV_UNITY_TESTS "Compile the test files of each test program in batches" ON)
set(HV_UNITY_TESTS_PER_BATCH 12 CACHE STRING "Most test files in a batch when HV_UNITY_TESTS is on")
option(HV_UNITY_LIBS "Compile the sources of each library in batches" ON)
set(HV_UNITY_LIBS_PER_BATCH 12 CACHE STRING "Most library sources in a batch when HV_UNITY_LIBS is on")

function(hv_unity_sources out name sources enabled most)
  if(NOT enabled)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(batchable "")
  foreach(src IN LISTS sources)
    get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(alone OR NOT src MATCHES "\\.cpp$")
      list(APPEND result ${src})
    else()
      list(APPEND batchable ${src})
    endif()
  endforeach()
  list(LENGTH batchable total)
  if(total EQUAL 0)
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  # File i (from 0) goes into batch i * batches / total, in the files' order.
  math(EXPR batches "(${total} + ${most} - 1) / ${most}")
  set(batch "")
  set(index 0)
  set(position 0)
  foreach(src IN LISTS batchable)
    math(EXPR own "${position} * ${batches} / ${total}")
    if(NOT own EQUAL index)
      _hv_unity_file(result ${name} ${index} "${batch}")
      set(index ${own})
      set(batch "")
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND batch "#include \"${rel}\"\n")
    set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND result ${src})
    math(EXPR position "${position} + 1")
  endforeach()
  _hv_unity_file(result ${name} ${index} "${batch}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Writes batch <index> of target <name> (only when its text changes, so a
# configure run does not recompile it) and appends it to the list <out>.
function(_hv_unity_file out name index text)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity/${name}_${index}.cpp)
  if(name MATCHES "_tests$")
    set(what "test files")
  else()
    set(what "sources")
  endif()
  file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: one batch of ${name}'s ${what}.\n${text}")
  # GCC takes every file a batch includes for a header, and warns of a class
  # with a member or a base whose type lies in the file's anonymous namespace
  # (in a header, shared by several translation units, that would break the
  # one-definition rule). A batched file is compiled once, in its batch only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  set(${out} ${${out}} ${file} PARENT_SCOPE)
endfunction()
