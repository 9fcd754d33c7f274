# Helpers shared by every module's CMakeLists.

set(RWD_TEST_BIN "${CMAKE_BINARY_DIR}/tests/bin")
set(RWD_TEST_MODULES "${CMAKE_BINARY_DIR}/tests/modules")
file(MAKE_DIRECTORY "${RWD_TEST_BIN}" "${RWD_TEST_MODULES}")

# rwd_platform_library(NAME <target> DIR <module folder> [DEPS ...])
# A platform module: one shared library from src/*.cpp, public headers in include/.
function(rwd_platform_library)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${A_NAME} SHARED ${srcs})
  target_include_directories(${A_NAME} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
endfunction()

# rwd_unit_tests(NAME <target> DEPS ...): one gtest binary from tests/*.cpp, every case its own ctest
# test so that ctest runs them in parallel and process-wide state (the clock, the handle table) never
# leaks between cases.
function(rwd_unit_tests)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${A_NAME} ${srcs})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RWD_TEST_BIN}")
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${A_NAME} PRIVATE
    RWD_STAGE_DIR="${RWD_STAGE}" RWD_TEST_MODULE_DIR="${RWD_TEST_MODULES}"
    RWD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# rwd_test_module(NAME <file base name> SOURCES ... [DEPS ...] [SUBDIR dir]): a shared object that tests
# load by name, kept out of the stage (in tests/modules[/SUBDIR]).
function(rwd_test_module)
  cmake_parse_arguments(A "" "NAME;SUBDIR" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} MODULE ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${RWD_TEST_MODULES}/${A_SUBDIR}")
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
endfunction()

# rwd_fuzz_target(NAME <target> SOURCE <file defining LLVMFuzzerTestOneInput> CORPUS <dir> DEPS ...)
# Built with the ordinary compiler and a small driver that feeds every seed of the corpus to the entry
# point; registered as a test. A clang build can link the same source with libFuzzer for long runs.
function(rwd_fuzz_target)
  cmake_parse_arguments(A "" "NAME;SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(${A_NAME} "${A_SOURCE}" "${CMAKE_SOURCE_DIR}/cmake/fuzz_driver.cpp")
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RWD_TEST_BIN}")
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  add_test(NAME ${A_NAME} COMMAND ${A_NAME} "${A_CORPUS}")
endfunction()
