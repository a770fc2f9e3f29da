# Builds the libFuzzer targets of fuzz/ as a project of its own (they need
# clang, the rest of the tree builds with the default compiler), and lets
# CTest replay each target's seed corpus once, so that a corpus input that
# crashes is caught by the normal test run. Long fuzzing runs are
# scripts/fuzz.sh's business.
#
# KVX_BUILD_FUZZ defaults to ON when clang++-14 can link a fuzzer.

find_program(KVX_FUZZ_CXX NAMES clang++-14)

# libFuzzer's runtime comes in a separate package: try a link, once per
# build folder.
if(KVX_FUZZ_CXX AND NOT DEFINED KVX_FUZZ_LINKS)
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${KVX_FUZZ_CXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
    WORKING_DIRECTORY ${probe_dir}
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(KVX_FUZZ_LINKS ON CACHE INTERNAL "clang++-14 links libFuzzer targets")
  else()
    set(KVX_FUZZ_LINKS OFF CACHE INTERNAL "clang++-14 links libFuzzer targets")
  endif()
endif()
set(KVX_FUZZ_DEFAULT OFF)
if(KVX_FUZZ_CXX AND KVX_FUZZ_LINKS)
  set(KVX_FUZZ_DEFAULT ON)
endif()
option(KVX_BUILD_FUZZ "Build the fuzz targets (needs clang++-14 and libFuzzer)" ${KVX_FUZZ_DEFAULT})

if(KVX_BUILD_FUZZ)
  if(NOT KVX_FUZZ_CXX)
    message(FATAL_ERROR "KVX_BUILD_FUZZ needs clang++-14")
  endif()
  include(ExternalProject)
  set(KVX_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
  ExternalProject_Add(fuzz_targets
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
    BINARY_DIR ${KVX_FUZZ_BINARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${KVX_FUZZ_CXX} -DKVX_WERROR=${KVX_WERROR}
    # The inner build decides what is out of date.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)

  if(KVX_BUILD_TESTS)
    include(${CMAKE_SOURCE_DIR}/cmake/FuzzTargets.cmake)
    foreach(target IN LISTS KVX_FUZZ_TARGETS)
      set(fuzzer ${target}_fuzzer)
      # -runs=0: execute the corpus, mutate nothing.
      add_test(NAME fuzz_corpus.${target}
               COMMAND ${KVX_FUZZ_BINARY_DIR}/${fuzzer} -runs=0 ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
    endforeach()
  endif()
endif()
