# How much debug information the optimised build (RelWithDebInfo, the dev
# preset that ./run and ./test build) carries. By default only what a stack
# trace, a sanitizer report or a profiler needs: functions and line tables
# (-g1). Full information (types and local variables, for stepping in a
# debugger) is asked for with -DHV_FULL_DEBUG_INFO=ON. The types of the large
# headers every file includes (Qt, GoogleTest, the standard library) made full
# information cost more than a third of the compiler's time in a test file
# (bench/cold_build measures the whole build). The Debug builds of the
# sanitizer presets keep full information.
option(HV_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
if(NOT HV_FULL_DEBUG_INFO)
  # The last -g option on the command line wins, and these follow the build type's flags.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
