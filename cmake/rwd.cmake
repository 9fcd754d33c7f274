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

# ---- What a build costs ------------------------------------------------------------------------
# A clean build on a small machine is what CI pays for every submission, so these choices are made
# once here for every target (rwd_apply_build_choices at the end of the top-level CMakeLists).

# Debug information: line tables by default (-g1), which is what backtraces, sanitizer reports and
# profiles read; `-DRWD_DEBUG_INFO=full` gives a debugger everything (-g), `none` drops it.
set(RWD_DEBUG_INFO "lines" CACHE STRING "Debug information of the RelWithDebInfo build: lines, full or none")
set_property(CACHE RWD_DEBUG_INFO PROPERTY STRINGS lines full none)
if(RWD_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
elseif(RWD_DEBUG_INFO STREQUAL "none")
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g0>)
elseif(NOT RWD_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "RWD_DEBUG_INFO is lines, full or none, not '${RWD_DEBUG_INFO}'")
endif()

# The linker: `-DRWD_LINKER=mold` (or lld, gold) links with that one; the run script picks mold when
# it is installed. Empty: the compiler's default.
set(RWD_LINKER "" CACHE STRING "The linker the compiler driver uses (-fuse-ld=...), empty for its default")
if(RWD_LINKER)
  add_link_options(-fuse-ld=${RWD_LINKER})
endif()

# Warnings are errors with RWD_WERROR (CI's build): the project's own code, never Debian's headers
# (those are included as system headers, which the compiler does not warn about).
option(RWD_WERROR "Treat the compiler's warnings as errors" OFF)
# The class library's window classes replace the window's Create with their own (a button's, a frame's,
# a dialog's), as the class library is documented; a call through a CWnd still reaches the window's.
# clang's -Wall warns of each such replacement, so that warning is off for clang.
add_compile_options($<$<CXX_COMPILER_ID:Clang>:-Wno-overloaded-virtual>)
if(RWD_WERROR)
  add_compile_options(-Werror)
endif()

# Precompiled headers: nearly every file includes a dozen standard headers, and every test file the
# test framework as well; parsing those again in each of about a thousand files was a third of the
# build. Three small targets precompile them once (libraries are position-independent code, programs
# position-independent executables, and a header precompiled for one is refused by the other) and
# every other target reuses theirs (rwd_apply_build_choices). A header is only ever included first,
# so a file still compiles on its own exactly as written.
option(RWD_PCH "Precompile the standard headers and the test framework once for all targets" ON)
# Unity builds of the test programs: their files are compiled in batches of eight, so the test
# framework's templates are instantiated and their debug information written once per batch, not once
# per file. Every file still compiles on its own too (a batch only puts them one after the other).
option(RWD_UNITY_TESTS "Compile each test program's files in batches (unity build)" ON)
# Unity builds of the product's libraries and programs the same way, in batches of
# RWD_UNITY_PRODUCT_BATCH files: the headers of the class library, the window system and COM, and
# their inline code, are compiled once per batch instead of once per file.
option(RWD_UNITY_PRODUCT "Compile each product library's and program's files in batches (unity build)" ON)
set(RWD_UNITY_PRODUCT_BATCH 8 CACHE STRING "Files per unity file of a product library or program")
set(RWD_PCH_STD <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
if(RWD_PCH)
  file(WRITE "${CMAKE_BINARY_DIR}/rwd_pch_main.cpp" "int main() { return 0; }\n")
  add_library(rwd_pch_lib STATIC "${CMAKE_BINARY_DIR}/rwd_pch_main.cpp")
  target_precompile_headers(rwd_pch_lib PRIVATE ${RWD_PCH_STD})
  add_executable(rwd_pch_exe "${CMAKE_BINARY_DIR}/rwd_pch_main.cpp")
  target_precompile_headers(rwd_pch_exe PRIVATE ${RWD_PCH_STD})
  add_executable(rwd_pch_test "${CMAKE_BINARY_DIR}/rwd_pch_main.cpp")
  target_precompile_headers(rwd_pch_test PRIVATE ${RWD_PCH_STD} <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(rwd_pch_test PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  # The test framework's own definitions (GTEST_HAS_PTHREAD ...) are part of what it precompiles.
  target_link_libraries(rwd_pch_test PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  # g++ 12 optimises the standard library's string code from a precompiled header a little
  # differently and then reports overruns and over-reads of a string's own buffer that cannot happen (a temporary
  # string appended to; the same file without the precompiled header is silent). Those warnings are
  # off for g++ when the headers are precompiled; the sanitizer build and the fuzz entry points catch
  # real overruns when they run.
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-array-bounds>
                      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-stringop-overflow>
                      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-stringop-overread>)
  # A header precompiled with other settings is not silently parsed again: the compiler says so.
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Winvalid-pch>)
endif()

# rwd_targets_below(<var> <dir>): every target defined in dir and its sub-folders.
function(rwd_targets_below var dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    rwd_targets_below(more "${sub}")
    list(APPEND targets ${more})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# Test files that define a helper of the same name as another file of their program (in an unnamed
# namespace), or otherwise cannot share a unity file with the files beside them: each is compiled on its
# own. A new test file that meets such a name in its program's unity file fails to build with a
# "redefinition" error naming both: rename the helper, or add the file here.
set(RWD_UNITY_ALONE
  agents/uw-instrumentation/tests/bios_slots_group_test.cpp
  agents/uw-instrumentation/tests/chassis_groups_test.cpp
  agents/uw-instrumentation/tests/fan_group_test.cpp
  agents/uw-instrumentation/tests/power_group_test.cpp
  agents/uw-instrumentation/tests/processor_memory_group_test.cpp
  agents/uw-instrumentation/tests/sel_control_group_test.cpp
  agents/uw-instrumentation/tests/status_display_group_test.cpp
  agents/uw-snmp/tests/dmimibd_stream_test.cpp
  agents/uw-snmp/tests/dmimibd_test.cpp
  console/container/tests/health_read_test.cpp
  console/container/tests/jobs_test.cpp
  console/controls/tests/bus_config_test.cpp
  console/controls/tests/probe_settings_test.cpp
  console/core/tests/core_fake_test.cpp
  integrations/worldview/tests/tngserv_e2e_test.cpp
  integrations/worldview/tests/tngserv_service_test.cpp
  integrations/worldview/tests/wv_objects_test.cpp
  platform/afx/tests/controlbar_test.cpp
  platform/afx/tests/dialog_ddx_test.cpp
  platform/base/tests/module_loader_test.cpp
  platform/base/tests/resource_test.cpp
  platform/base/tests/rwdrc_test.cpp
  platform/base/tests/sync_named_test.cpp
  platform/com/tests/automation_test.cpp
  platform/dmi/tests/delivery_test.cpp
  platform/dmi/tests/provider_persistence_test.cpp
  platform/dmi/tests/provider_routing_test.cpp
  platform/dmi/tests/provider_semantics_test.cpp
  platform/dmi/wdmc/tests/wdmc_listener_test.cpp
  platform/dmi/wdmc/tests/wdmc_test.cpp
  platform/ui/tests/commctrl_basic_test.cpp
  platform/ui/tests/commctrl_treeview_test.cpp
  platform/ui/tests/windows_test.cpp
  setup/api/tests/remote_test.cpp
  setup/target/tests/remote_run_test.cpp
  setup/wizard/tests/wizard_local_deploy_test.cpp
  setup/wizard/tests/wizard_pages_test.cpp)
# Test programs whose files share too many such names (one helper written in each file) to be built
# as a unity build.
set(RWD_UNITY_OFF dmi_engine_tests dmi_automation_tests)

# Product files compiled on their own. Most define a helper, constant or type in an unnamed namespace
# (or static) with the same name as another file of their library, often with another signature or
# meaning: in one unity file that is a "redefinition" error, or worse an overload that silently wins
# calls meant for the other file's helper. So every file that shares such a name (in any namespace)
# with an earlier file of its target is here, whichever batch it falls in. raster.cpp's colour helper
# `sys(int)` would hide the window system's `sys()` from the files after it; kdx_fwtest_nosheet.cpp
# redefines the control's identifier macros for its second control, which would change them for the
# files after it. A new clash shows as a "redefinition" or "ambiguous" error naming both files: rename
# the helper, or add the file here.
set(RWD_UNITY_PRODUCT_ALONE
  agents/uw-instrumentation/src/fan_group.cpp
  console/core/src/adapters.cpp
  dmi/automation/src/col_groups.cpp
  dmi/automation/src/col_rows.cpp
  dmi/engine/src/dmi_access_machine.cpp
  dmi/engine/src/dmi_conversions.cpp
  integrations/worldview/src/tngserv.cpp
  platform/afx/src/archive.cpp
  platform/afx/src/ddx.cpp
  platform/afx/src/olecont.cpp
  platform/afx/src/olectl.cpp
  platform/base/src/files_search.cpp
  platform/base/src/message_table.cpp
  platform/base/src/path_layer.cpp
  platform/base/src/resource_views.cpp
  platform/com/src/registrar.cpp
  platform/dmi/src/mif_parser.cpp
  platform/dmi/src/provider_install.cpp
  platform/hwb/src/lan_backend.cpp
  platform/hwb/src/lan_packet.cpp
  platform/services/src/power.cpp
  platform/site/src/files.cpp
  platform/smux/src/pdu.cpp
  platform/ui/src/bitmaps.cpp
  platform/ui/src/controls/button.cpp
  platform/ui/src/controls/combobox.cpp
  platform/ui/src/controls/edit.cpp
  platform/ui/src/controls/edit_multiline.cpp
  platform/ui/src/controls/imagelist.cpp
  platform/ui/src/controls/listbox.cpp
  platform/ui/src/controls/notify.cpp
  platform/ui/src/controls/propsheet.cpp
  platform/ui/src/controls/static.cpp
  platform/ui/src/controls/treeview.cpp
  platform/ui/src/dialog/dialog_nav.cpp
  platform/ui/src/menu/menu.cpp
  platform/ui/src/message_box.cpp
  platform/ui/src/paint.cpp
  platform/ui/src/raster.cpp
  platform/ui/src/scrollbars.cpp
  platform/ui/src/text.cpp
  setup/api/module/exports_machine.cpp
  setup/api/module/exports_more.cpp
  setup/api/src/reg_changes.cpp
  console/framework/fwtest/kdx_fwtest_nosheet.cpp)
# Product targets built one file at a time: the target-side setup's library, where five files define
# RWD_SRWD before their includes (they call the second build of the setup library) and three do not.
set(RWD_UNITY_PRODUCT_OFF rwd_target_nt)

# rwd_unity(<target> <batch size> <files...>): makes the target a unity build; its generated files
# (resources) and the files listed in RWD_UNITY_ALONE / RWD_UNITY_PRODUCT_ALONE are compiled alone.
function(rwd_unity t batch)
  list(LENGTH ARGN n)
  if(n LESS 2)
    return()
  endif()
  set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # The files of a unity file are included by it, so the compiler takes their types for a header's
  # types that use an unnamed namespace; within one target that is harmless.
  target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(abs IN LISTS ARGN)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    if(rel IN_LIST RWD_UNITY_ALONE OR rel IN_LIST RWD_UNITY_PRODUCT_ALONE OR abs MATCHES "^${CMAKE_BINARY_DIR}/")
      set_source_files_properties("${abs}" TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# rwd_apply_build_choices(): gives every C++ target its precompiled headers (a program that links the
# test framework takes the tests' set, another program the programs' set, a library the libraries') and
# makes every test program, product library and product program a unity build. A target may opt out of
# the precompiled headers with the property RWD_NO_PCH.
function(rwd_apply_build_choices)
  rwd_targets_below(targets "${CMAKE_SOURCE_DIR}")
  foreach(t IN LISTS targets)
    if(t MATCHES "^rwd_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(cxx)
    # A product target is one with no file in a tests, bench or fuzz folder (test programs, the modules
    # tests load, benchmarks and fuzz entry points are not).
    set(product TRUE)
    foreach(s IN LISTS srcs)
      if(s MATCHES "\\.(cpp|cc|cxx)$")
        get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${dir}")
        list(APPEND cxx "${abs}")
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
        if(rel MATCHES "(^|/)(tests|bench|fuzz)/" OR rel STREQUAL "cmake/fuzz_driver.cpp")
          set(product FALSE)
        endif()
      endif()
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    get_target_property(opts ${t} COMPILE_OPTIONS)
    get_target_property(libs ${t} LINK_LIBRARIES)
    set(test FALSE)
    if(type STREQUAL "EXECUTABLE" AND libs MATCHES "GTest::")
      set(test TRUE)
      set(product FALSE)
      # Test code is built for debugging rather than for speed, as rwd_unit_tests does.
      if(NOT opts MATCHES "-Og")
        target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
      endif()
    endif()
    if(libs MATCHES "benchmark::")
      set(product FALSE)
    endif()
    # A target that hides its symbols by default is compiled with another visibility than the
    # precompiled headers (clang refuses them then): it parses its headers itself.
    get_target_property(skip ${t} RWD_NO_PCH)
    get_target_property(hidden ${t} CXX_VISIBILITY_PRESET)
    if(hidden)
      set(skip TRUE)
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    if(test AND RWD_UNITY_TESTS AND NOT t IN_LIST RWD_UNITY_OFF AND NOT skip AND NOT own)
      rwd_unity(${t} 8 ${cxx})
    elseif(product AND RWD_UNITY_PRODUCT AND NOT t IN_LIST RWD_UNITY_PRODUCT_OFF)
      rwd_unity(${t} ${RWD_UNITY_PRODUCT_BATCH} ${cxx})
    endif()
    if(skip OR own OR NOT RWD_PCH)
      continue()
    endif()
    # A precompiled header must be used at the optimisation it was made with (the compiler may fail
    # otherwise): the tests' set is made with -Og like the tests, the others with the tree's flags, and
    # a target with an optimisation of its own parses its headers itself.
    if(test)
      set(from rwd_pch_test)
    elseif(opts MATCHES "-O[0-9gs]")
      continue()
    elseif(type STREQUAL "EXECUTABLE")
      set(from rwd_pch_exe)
    else()
      get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
      if(NOT pic AND type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
        continue()
      endif()
      set(from rwd_pch_lib)
    endif()
    set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${from})
  endforeach()
endfunction()
