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
  # Test code is built for debugging rather than for speed (-Og after the tree's -O2): the tests' own
  # files compile in about 40 % less time; the code under test keeps the tree's flags.
  target_compile_options(${A_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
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
# point; registered as a test. With RWD_LIBFUZZER (a clang build, `./run fuzz`) the same source links
# with libFuzzer instead, joins the target rwd_fuzzers and is listed with its corpus in
# fuzz_targets.txt of the build folder.
option(RWD_LIBFUZZER "Link the fuzz entry points with libFuzzer (clang) in place of the seed driver" OFF)
file(WRITE "${CMAKE_BINARY_DIR}/fuzz_targets.txt" "")
if(RWD_LIBFUZZER)
  add_custom_target(rwd_fuzzers)
endif()
function(rwd_fuzz_target)
  cmake_parse_arguments(A "" "NAME;SOURCE;CORPUS" "DEPS" ${ARGN})
  if(RWD_LIBFUZZER)
    add_executable(${A_NAME} "${A_SOURCE}")
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(rwd_fuzzers ${A_NAME})
    file(APPEND "${CMAKE_BINARY_DIR}/fuzz_targets.txt" "${A_NAME} ${A_CORPUS}\n")
  else()
    add_executable(${A_NAME} "${A_SOURCE}" "${CMAKE_SOURCE_DIR}/cmake/fuzz_driver.cpp")
    add_test(NAME ${A_NAME} COMMAND ${A_NAME} "${A_CORPUS}")
  endif()
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RWD_TEST_BIN}")
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
endfunction()

# rwd_add_resources(<target> <file.rwr> [SYMBOL <name>] [INCLUDES <folder>...])
# Compiles the target's resource file with rwdrc and links the compiled set into the target, in its ELF
# section ".rwd_res" (where FindResource, LoadString and GetFileVersionInfo find it). Files the resource
# file names lie next to it; `include "x.h"` headers are looked for there, then in INCLUDES. SYMBOL also
# names the set for the target's own code (extern "C" const unsigned char <name>[], <name>_size).
# One resource file per target.
function(rwd_add_resources target file)
  cmake_parse_arguments(A "" "SYMBOL" "INCLUDES" ${ARGN})
  get_target_property(done ${target} RWD_RESOURCE_FILE)
  if(done)
    message(FATAL_ERROR "rwd_add_resources: ${target} already has its resources from ${done}")
  endif()
  get_filename_component(src "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  set(args)
  foreach(dir IN LISTS A_INCLUDES)
    list(APPEND args -I "${dir}")
  endforeach()
  if(A_SYMBOL)
    list(APPEND args --symbol "${A_SYMBOL}")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND rwdrc ${args} --cpp "${out}" --depfile "${out}.d" "${src}"
    DEPENDS rwdrc "${src}" DEPFILE "${out}.d"
    COMMENT "Compiling the resources of ${target}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  set_target_properties(${target} PROPERTIES RWD_RESOURCE_FILE "${src}")
endfunction()

# rwd_add_language_library(NAME <file base name> SOURCE <file.rwr> [OUTPUT_DIRECTORY <folder>]
#                          [INCLUDES <folder>...])
# A language library: the compiled resources as a data file <NAME>.LRC, by default in the stage's module
# folder, where LoadLibrary finds it. The target is <NAME>_lrc.
function(rwd_add_language_library)
  cmake_parse_arguments(A "" "NAME;SOURCE;OUTPUT_DIRECTORY" "INCLUDES" ${ARGN})
  if(NOT A_OUTPUT_DIRECTORY)
    set(A_OUTPUT_DIRECTORY "${RWD_STAGE}/lib")
  endif()
  get_filename_component(src "${A_SOURCE}" ABSOLUTE)
  set(out "${A_OUTPUT_DIRECTORY}/${A_NAME}.LRC")
  set(args)
  foreach(dir IN LISTS A_INCLUDES)
    list(APPEND args -I "${dir}")
  endforeach()
  file(MAKE_DIRECTORY "${A_OUTPUT_DIRECTORY}")
  add_custom_command(OUTPUT "${out}"
    COMMAND rwdrc ${args} --lrc "${out}" --depfile "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.LRC.d" "${src}"
    DEPENDS rwdrc "${src}" DEPFILE "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.LRC.d"
    COMMENT "Compiling the language library ${A_NAME}.LRC" VERBATIM)
  add_custom_target(${A_NAME}_lrc ALL DEPENDS "${out}")
endfunction()
