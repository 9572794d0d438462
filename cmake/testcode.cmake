# How the optimised build (RelWithDebInfo, the dev preset that ./run and ./test
# build) compiles the test programs' own code: their test files and the
# headers of tests/support they include, the test helper programs and the
# fuzz corpus replays. The studio's libraries, which do the work a test
# drives, and the tests/support library (its spectrum and picture probes)
# stay optimised as the studio ships.
#
# The test files are most of the build's compile time, and in them the
# optimiser is the largest part (the controller's test batches spend over half
# their time optimising and generating code). -Og keeps the optimisations that
# cost little to compile, so the tests' own loops (pixel probes over whole
# frames, waits polling a condition) still run at a fair speed; on a batch of
# eight test files it took 36.5 s of compiler CPU against 53.1 s at -O2
# (bench/BUILD-TIME.md). -DHV_OPTIMISE_TEST_CODE=ON compiles them at -O2.
option(HV_OPTIMISE_TEST_CODE "Optimise the tests' own code like the studio's (-O2) in RelWithDebInfo builds" OFF)

# hv_test_code(<target>): compiles <target>, a test program or a program only
# tests run, as the comment above says.
function(hv_test_code target)
  if(NOT HV_OPTIMISE_TEST_CODE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
  endif()
endfunction()
