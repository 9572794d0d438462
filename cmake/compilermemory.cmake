# GCC collects its own garbage whenever its heap has doubled since the last
# collection, starting from a size it picks from the machine's memory (at most
# 128 MB). A batch of our files grows to 0.5–2 GB, so it collected several
# times on the way for nothing: it frees little until the end. Starting at
# 512 MB saves about 5 % of the compiler's CPU on a batch for about a fifth
# more of its peak memory (bench/BUILD-TIME.md). The code it makes is the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=524288)
endif()
