# Project-wide build helpers: one static library per module folder, one test
# binary per library, benchmarks and fuzz targets beside them.

find_package(Threads REQUIRED)

# ccache keys on what it reads from the environment: scripts/test.sh sets the
# base folder to the clone's root so that a clone in another folder still hits.
find_program(ULM_CCACHE ccache)
if(ULM_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ULM_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ULM_CCACHE})
endif()

# lld links the sanitizer-instrumented test and fuzz binaries in about a
# quarter of ld.bfd's processor time; both compilers take -fuse-ld=lld.
if(ULM_LLD)
  find_program(ULM_LLD_PROGRAM ld.lld)
  if(ULM_LLD_PROGRAM)
    # Without mmap a full disk is a plain "No space left on device", not a
    # bus error half-way through the write.
    add_link_options(-fuse-ld=lld -Wl,--no-mmap-output-file)
  else()
    message(STATUS "ld.lld not found: linking with the default linker")
  endif()
endif()

add_compile_options(-Wall -Wextra)

# Test and benchmark code may be compiled at another level than the
# libraries: CI's g++ stage builds the libraries at -O2, where the compiler's
# flow analysis finds cuts and overruns, and the benchmarks at -O0, which is
# enough to keep them compiling.
set(ULM_HARNESS_OPT "" CACHE STRING "Optimisation flag for test and benchmark code in place of the build type's (e.g. -O0)")

# Every function and datum in a section of its own, and the linker keeps only
# what some entry point reaches: a fuzz target or test binary links whole
# unity batches of the libraries it uses, and without this each of the
# sanitizer-instrumented binaries carried most of the engine (over 100 MB
# apiece, several GB per build).
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
if(ULM_WERROR)
  add_compile_options(-Werror)
endif()
# Little-endian x86-64 is the only target; the binary formats assume it.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  message(WARNING "untested processor ${CMAKE_SYSTEM_PROCESSOR}: binary formats assume little-endian")
endif()

if(ULM_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ULM_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++; scripts/fuzz.sh and scripts/test.sh set it)")
endif()

# The fuzz targets always run under the sanitizers, so ULM_FUZZ turns them on.
if(ULM_SANITIZE OR ULM_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# With ULM_FUZZ the libraries and fuzz targets carry libFuzzer's coverage
# instrumentation; only the fuzz targets link libFuzzer itself (and its main),
# so the test binaries built from the same libraries keep GoogleTest's main.
function(ulm_fuzz_instrument target)
  if(ULM_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Unity batches: each target compiles its sources ULM_UNITY_BATCH at a time in
# one translation unit, which parses shared headers once per batch instead of
# once per file. File-local names (anonymous namespaces, static functions,
# macros) must therefore be unique across the files of one library.
function(ulm_unity target)
  if(ULM_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ULM_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ warns of anonymous-namespace types inside named ones only outside
      # the main file, which in a batch every source but the first is.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# ulm_library(<target> SOURCES ... [DEPS ...])
# A static library of one module folder; headers are included from the repo root.
function(ulm_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose first sources have not landed yet still links.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp "")
    set(ARG_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  ulm_fuzz_instrument(${target})
  ulm_unity(${target})
endfunction()

# ulm_test(<target> SOURCES ... [DEPS ...] [SHARDS n])
# One GoogleTest binary. It is registered as SHARDS CTest tests (default
# ULM_TEST_SHARDS), each running every n-th test through GoogleTest's own
# sharding, so that ctest -j spreads one long binary over several cores.
# Tests run headless.
function(ulm_test target)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  # Every test binary's temporary folder follows TMPDIR (tests/test_tmpdir.cpp).
  if(NOT TARGET ulm_test_tmpdir)
    add_library(ulm_test_tmpdir OBJECT ${PROJECT_SOURCE_DIR}/tests/test_tmpdir.cpp)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:ulm_test_tmpdir>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  # The test bodies themselves at -O1 in the optimised builds: the libraries
  # under test keep their level, and optimising the expanded assertion
  # macros at -O3 was most of the compile time of the slowest batches
  # (qvt_kernel_tests' unity batch: 49 cpu-s at -O3, 21 at -O1).
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1> ${ULM_HARNESS_OPT})
  ulm_unity(${target})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS ${ULM_TEST_SHARDS})
  endif()
  # Death tests re-run the binary instead of forking it: a fork taken while
  # other threads hold locks (llvmpipe's workers after a GL test, the
  # stream workers) can hang the child for good.
  set(env "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;ALSOFT_DRIVERS=null;ULM_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_DEATH_TEST_STYLE=threadsafe")
  if(ARG_SHARDS LESS_EQUAL 1)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${target}/${i} COMMAND ${target})
    set_tests_properties(${target}/${i} PROPERTIES
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}"
      TIMEOUT 600)
  endforeach()
endfunction()

# ulm_bench(<target> SOURCES ... [DEPS ...])
function(ulm_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark_main Threads::Threads)
  target_compile_options(${target} PRIVATE ${ULM_HARNESS_OPT})
  ulm_unity(${target})
endfunction()

# ulm_fuzz(<target> SOURCES ... [DEPS ...])
# A libFuzzer target; only configured with ULM_FUZZ=ON (clang), by
# scripts/fuzz.sh alone or by scripts/test.sh beside the tests.
# Every target is compiled on its own (its entry point renamed after it), and
# ulm_fuzz_link() puts them all in one binary, build/fuzz_all, with one link
# per target in build/fuzzers/ naming it: the binary runs the target it was
# started under. Linked apart, each sanitizer-instrumented target carried
# most of the engine, about 100 MB apiece: 68 of them filled several GB of
# disk and were most of the build's link time.
function(ulm_fuzz target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ULM_FUZZ)
    return()
  endif()
  if(NOT target MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "fuzz target name '${target}' must be a C identifier")
  endif()
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  target_compile_definitions(${target} PRIVATE LLVMFuzzerTestOneInput=ulm_fuzz_entry_${target})
  ulm_fuzz_instrument(${target})
  set_property(GLOBAL APPEND PROPERTY ULM_FUZZ_TARGETS ${target})
endfunction()

# ulm_fuzz_link(): after every ulm_fuzz, the one fuzz binary and its links.
function(ulm_fuzz_link)
  get_property(targets GLOBAL PROPERTY ULM_FUZZ_TARGETS)
  if(NOT ULM_FUZZ OR NOT targets)
    return()
  endif()
  list(SORT targets)
  set(table "// Written by cmake/ulm.cmake: one line per fuzz target.\n")
  foreach(target IN LISTS targets)
    string(APPEND table "ULM_FUZZ_TARGET(${target})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.inc CONTENT "${table}")
  add_executable(fuzz_all ${PROJECT_SOURCE_DIR}/fuzz/dispatch.cpp)
  target_include_directories(fuzz_all PRIVATE ${CMAKE_BINARY_DIR})
  target_link_libraries(fuzz_all PRIVATE ${targets})
  ulm_fuzz_instrument(fuzz_all)
  target_link_options(fuzz_all PRIVATE -fsanitize=fuzzer)
  # Not position-independent: as a PIE the binary carried some 2.5 million
  # relative relocations (most of them the coverage instrumentation's PC
  # table), which the loader applied at every start, most of a brief run's
  # start-up time; linked at a fixed address they are resolved by the linker.
  target_link_options(fuzz_all PRIVATE -no-pie)
  set(links)
  foreach(target IN LISTS targets)
    list(APPEND links COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/fuzzers/${target}
                      COMMAND ${CMAKE_COMMAND} -E create_symlink ../fuzz_all ${CMAKE_BINARY_DIR}/fuzzers/${target})
  endforeach()
  add_custom_command(TARGET fuzz_all POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzzers ${links}
    VERBATIM)
endfunction()
