# Helpers shared by every component's CMakeLists.txt.

set(RUVADO_WARNINGS -Wall -Wextra)

# ruvado_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library of the current folder. Without SOURCES it takes every
# .cpp/.c below the folder except tests/ and bench/. Headers are included
# from the repository root: #include "platform/foundation/Value.h".
function(ruvado_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
    list(FILTER A_SOURCES EXCLUDE REGEX "/(tests|bench|fuzz)/")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_compile_options(${name} PRIVATE ${RUVADO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# ruvado_tests(<name> LABEL <label> [SOURCES ...] [DEPS ...] [ENVIRONMENT ...])
# A GoogleTest executable <name> from tests/*.cpp of the current folder,
# registered with CTest test by test under the given label.
function(ruvado_tests name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  endif()
  if(NOT A_SOURCES)
    return()  # no tests written yet
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${RUVADO_WARNINGS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "TZ=UTC;${A_ENVIRONMENT}")
endfunction()

# ruvado_benchmark(<name> SOURCES ... DEPS ...): a Google Benchmark program,
# declared in bench/CMakeLists.txt with its sources under bench/; built,
# never run by CTest. Its sources give main (BENCHMARK_MAIN() or their own).
function(ruvado_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_compile_options(${name} PRIVATE ${RUVADO_WARNINGS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()
