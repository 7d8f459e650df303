# Helpers shared by every component's CMakeLists.txt.

set(RUVADO_WARNINGS -Wall -Wextra)

# What the default build makes besides the application and its plugins.
# scripts/test wants all of it; scripts/run builds only the application.
option(RUVADO_BUILD_TESTS "Build the test programs and register them with CTest" ON)
option(RUVADO_BUILD_SANITIZED "Build the AddressSanitizer/UBSan twins of the tests" ON)
option(RUVADO_BUILD_BENCHMARKS "Build the benchmark programs" ON)
# The libraries compile their sources in batches (CMake's unity build): the
# heavy headers are read once per batch instead of once per file. A source
# that cannot share a batch says so with SKIP_UNITY_BUILD_INCLUSION.
option(RUVADO_UNITY_BUILD "Compile each library's sources in batches" ON)
# Linking the many test programs (each twice, plain and sanitized) is a large
# part of a build; lld does it two to five times faster than the default
# linker. Used where the compiler can find it (scripts/setup installs it).
option(RUVADO_LINKER_LLD "Link with lld where it is installed" ON)
if(RUVADO_LINKER_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" RUVADO_HAVE_LLD)
  if(RUVADO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# ruvado_library(<name> [BATCHES_BY_FILE_NAME] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library of the current folder. Without SOURCES it takes every
# .cpp/.c below the folder except tests/ and bench/. Headers are included
# from the repository root: #include "platform/foundation/Value.h".
# BATCHES_BY_FILE_NAME orders those sources by file name rather than path,
# so that the unity batches do not change when files move into subfolders.
function(ruvado_library name)
  cmake_parse_arguments(A "BATCHES_BY_FILE_NAME" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    # Matched below the folder only: the checkout itself may sit in a folder
    # called tests/ or fuzz/.
    file(GLOB_RECURSE A_SOURCES RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
    list(FILTER A_SOURCES EXCLUDE REGEX "(^|/)(tests|bench|fuzz)/")
    if(A_BATCHES_BY_FILE_NAME)
      set(keyed)
      foreach(source IN LISTS A_SOURCES)
        get_filename_component(file_name "${source}" NAME)
        list(APPEND keyed "${file_name}|${source}")
      endforeach()
      list(SORT keyed)
      list(TRANSFORM keyed REPLACE "^[^|]*\\|" "")
      set(A_SOURCES ${keyed})
    endif()
    list(TRANSFORM A_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_compile_options(${name} PRIVATE ${RUVADO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${RUVADO_UNITY_BUILD})
  # What a sanitized twin of the library is built from (see ruvado_tests).
  set_target_properties(${name} PROPERTIES
    RUVADO_SOURCES "${A_SOURCES}" RUVADO_DEPS "${A_DEPS}" RUVADO_PRIVATE_DEPS "${A_PRIVATE_DEPS}")
endfunction()

# AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first fault.
# Without the dynamic-type check: system libraries built without it (the
# JavaScript engine) call our instrumented copies of standard templates
# such as shared_ptr's counter, which then take their objects for foreign.
set(RUVADO_SANITIZE_FLAGS
  -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
# -O0 and line tables only: the sanitized twins double the compile work of
# what they cover, and these keep that affordable with reports that still
# name files and lines. GCC's may-be-uninitialized analysis misfires on
# instrumented standard headers (<regex>); the plain build keeps the warning.
set(RUVADO_SANITIZE_COMPILE_FLAGS ${RUVADO_SANITIZE_FLAGS} -O0 -g1
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
set(RUVADO_SANITIZE_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# _ruvado_sanitized(<out-var> <targets>...): the names of the sanitized twins
# of our libraries among <targets>, other targets as they are. The twins
# themselves are made by ruvado_sanitized_twins() once every folder is read.
function(_ruvado_sanitized out)
  set(result)
  foreach(target IN LISTS ARGN)
    set(twin "${target}")
    if(TARGET "${target}")
      get_target_property(sources "${target}" RUVADO_SOURCES)
      if(sources)
        set(twin "${target}_sanitized")
        set_property(GLOBAL APPEND PROPERTY RUVADO_TWINS "${target}")
      endif()
    endif()
    list(APPEND result "${twin}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# _ruvado_twin(<library>): the twin of one library and, first, of the
# libraries it links. Only the libraries that a sanitized test program
# names are compiled again with the sanitizers; the twin of any other is
# its plain objects packed anew, linked against the twins of its own
# dependencies, so that a test program holds one copy of each library.
function(_ruvado_twin target)
  set(twin "${target}_sanitized")
  if(TARGET "${twin}")
    return()
  endif()
  get_target_property(sources "${target}" RUVADO_SOURCES)
  get_target_property(deps "${target}" RUVADO_DEPS)
  get_target_property(private_deps "${target}" RUVADO_PRIVATE_DEPS)
  foreach(dep IN LISTS deps private_deps)
    if(TARGET "${dep}")
      get_target_property(dep_sources "${dep}" RUVADO_SOURCES)
      if(dep_sources)
        _ruvado_twin("${dep}")
      endif()
    endif()
  endforeach()
  _ruvado_sanitized(deps ${deps})
  _ruvado_sanitized(private_deps ${private_deps})
  get_property(watched GLOBAL PROPERTY RUVADO_WATCHED)
  if("${target}" IN_LIST watched)
    add_library("${twin}" STATIC ${sources})
    # Generated sources come from the original's rules.
    add_dependencies("${twin}" "${target}")
    target_compile_definitions("${twin}" PRIVATE "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    target_compile_options("${twin}" PRIVATE ${RUVADO_WARNINGS} ${RUVADO_SANITIZE_COMPILE_FLAGS})
    set_target_properties("${twin}" PROPERTIES UNITY_BUILD ${RUVADO_UNITY_BUILD})
    # Source properties belong to a folder: the library's sources that keep
    # out of a batch there keep out of the twin's too.
    get_target_property(folder "${target}" SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_source_file_property(skip "${source}" DIRECTORY "${folder}" SKIP_UNITY_BUILD_INCLUSION)
      if(skip)
        set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  else()
    add_library("${twin}" STATIC $<TARGET_OBJECTS:${target}>)
  endif()
  target_include_directories("${twin}" PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_compile_definitions("${twin}" PUBLIC "$<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>")
  target_link_options("${twin}" PUBLIC ${RUVADO_SANITIZE_FLAGS})
  target_link_libraries("${twin}" PUBLIC ${deps} PRIVATE ${private_deps})
endfunction()

# ruvado_sanitized_twins(): makes the twins the sanitized test programs
# link; called once, after the last folder.
function(ruvado_sanitized_twins)
  get_property(twins GLOBAL PROPERTY RUVADO_TWINS)
  list(REMOVE_DUPLICATES twins)
  foreach(target IN LISTS twins)
    _ruvado_twin("${target}")
  endforeach()
endfunction()

# How test code is compiled: without optimisation (it runs little and
# compiles much faster so), and with -pthread for every program alike (the
# toolkit libraries' flags bring it to most), which the shared precompiled
# header needs: it is valid only where _REENTRANT is defined as it was.
set(RUVADO_TEST_COMPILE_FLAGS ${RUVADO_WARNINGS} -O0 -pthread)

# _ruvado_test_pch(): the precompiled header every test program's objects
# reuse, made once. Its compile options are theirs (the header is valid only
# for compilations with the same ones); the definitions and include paths
# that differ between test programs do not reach what it holds.
function(_ruvado_test_pch)
  if(TARGET ruvado_test_pch)
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/ruvado_test_pch.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles the test programs' shared precompiled header.\n")
  set(exclude)
  if(NOT RUVADO_BUILD_TESTS)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_library(ruvado_test_pch OBJECT ${exclude} "${source}")
  target_compile_options(ruvado_test_pch PRIVATE ${RUVADO_TEST_COMPILE_FLAGS})
  target_link_libraries(ruvado_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(ruvado_test_pch PRIVATE
    <gtest/gtest.h> <filesystem> <functional> <map> <memory> <optional> <string> <vector>)
endfunction()

# ruvado_tests(<name> LABEL <label> [SANITIZED] [SOURCES ...] [DEPS ...]
#              [ENVIRONMENT ...] [TIMEOUT <seconds>])
# A GoogleTest executable <name> from tests/*.cpp of the current folder,
# registered with CTest test by test under the given label. SANITIZED adds
# a twin <name>_sanitized linked against the sanitized twins of our
# libraries (compiled with the sanitizers: those that SANITIZED programs
# name in DEPS; the others' plain objects); it runs as the tests
# "sanitized.<name>.<i>of<n>" under the label <label>-sanitized, each a
# shard of its tests.
#
# The test sources are compiled once, into <name>_objects, and linked into
# both executables: what the sanitizers watch is the libraries, and compiling
# every test file twice was a third of the build. Test code is compiled
# without optimisation (it runs little and compiles much faster so);
# definitions the caller adds to <name> after this call reach its sources.
function(ruvado_tests name)
  cmake_parse_arguments(A "SANITIZED" "LABEL;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  endif()
  if(NOT A_SOURCES)
    return()  # no tests written yet
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Without RUVADO_BUILD_TESTS the targets still exist (callers add
  # definitions to them) but are left out of the default build and CTest.
  set(exclude)
  if(NOT RUVADO_BUILD_TESTS)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(objects "${name}_objects")
  add_library(${objects} OBJECT ${exclude} ${A_SOURCES})
  target_compile_options(${objects} PRIVATE ${RUVADO_TEST_COMPILE_FLAGS})
  target_include_directories(${objects} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_compile_definitions(${objects} PRIVATE "$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>")
  # The plain libraries give the objects their include paths and definitions.
  target_link_libraries(${objects} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  # Test files are compiled in batches as the libraries' sources are; a test
  # file whose file-local names clash with another's in its folder says so
  # with SKIP_UNITY_BUILD_INCLUSION in that folder's CMakeLists.txt.
  set_target_properties(${objects} PROPERTIES UNITY_BUILD ${RUVADO_UNITY_BUILD})
  # What nearly every test file reads, parsed once for all test programs.
  _ruvado_test_pch()
  target_precompile_headers(${objects} REUSE_FROM ruvado_test_pch)
  add_executable(${name} ${exclude} $<TARGET_OBJECTS:${objects}>)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  if(NOT RUVADO_BUILD_TESTS)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "TZ=UTC;${A_ENVIRONMENT}")
  if(A_SANITIZED AND RUVADO_BUILD_SANITIZED)
    # What the sanitizers watch: the libraries the program names.
    set_property(GLOBAL APPEND PROPERTY RUVADO_WATCHED ${A_DEPS})
    _ruvado_sanitized(deps ${A_DEPS})
    set(twin "${name}_sanitized")
    add_executable(${twin} $<TARGET_OBJECTS:${objects}>)
    target_link_options(${twin} PRIVATE ${RUVADO_SANITIZE_FLAGS})
    target_link_libraries(${twin} PRIVATE ${deps} GTest::gtest_main GTest::gmock)
    # The sanitized program runs in a few shards, each a whole process
    # running its share of the tests in turn: started once per test, its
    # start-up and exit (the leak check) cost ten times the tests themselves.
    # A failing shard's output names the failing test.
    set(shards 4)
    math(EXPR last "${shards} - 1")
    math(EXPR sanitized_timeout "${A_TIMEOUT} * 6")
    foreach(shard RANGE ${last})
      set(test "sanitized.${name}.${shard}of${shards}")
      add_test(NAME "${test}" COMMAND ${twin})
      set_tests_properties("${test}" PROPERTIES
        LABELS "${A_LABEL}-sanitized" TIMEOUT ${sanitized_timeout}
        ENVIRONMENT "TZ=UTC;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard};${RUVADO_SANITIZE_ENVIRONMENT};${A_ENVIRONMENT}")
    endforeach()
  endif()
endfunction()

# ruvado_benchmark(<name> SOURCES ... DEPS ...): a Google Benchmark program,
# declared in bench/CMakeLists.txt with its sources under bench/; built,
# never run by CTest. Its sources give main (BENCHMARK_MAIN() or their own).
function(ruvado_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(exclude)
  if(NOT RUVADO_BUILD_BENCHMARKS)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_compile_options(${name} PRIVATE ${RUVADO_WARNINGS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()
