# kdx_add_control(NAME <module> [DISPLAY <Name>] LIBID <guid> DISPATCH <guid> EVENTS <guid> CONTROL <guid>
#                 PAGE <guid> SOURCES <files> [OUTPUT_DIRECTORY <folder>] [DEPS <targets>])
# One instrumentation control module <module>.so from the template: the module entry, the exports and
# the registration, the control's own (empty) OLE property page, and the generated files of the control:
# its resources (<module>.rwr: strings 1, 2, 200, bitmap 1, dialog 200, the version block, the type
# library as resource 1) and its type library (<module>.tld), and kdx_control_ids.h with its names and
# ids for the control's own source. DISPLAY is the Name of the class names and type names (default: the
# module name); the program identifiers are "<MODULE>.<Name>Ctrl.1" and "<MODULE>.<Name>PropPage.1",
# the type library "<MODULE>Lib". GUIDs are written without braces.
set(KDX_CONTROL_TEMPLATE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# "285AA7B3-71B4-11D1-AC3A-00A0C961C47E" as the eleven numbers of a GUID initializer.
function(kdx_guid_numbers out guid)
  string(REPLACE "-" "" hex "${guid}")
  string(SUBSTRING "${hex}" 0 8 l)
  string(SUBSTRING "${hex}" 8 4 w1)
  string(SUBSTRING "${hex}" 12 4 w2)
  set(numbers "0x${l}, 0x${w1}, 0x${w2}")
  foreach(i RANGE 16 30 2)
    string(SUBSTRING "${hex}" ${i} 2 b)
    string(APPEND numbers ", 0x${b}")
  endforeach()
  set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

function(kdx_add_control)
  cmake_parse_arguments(A "" "NAME;DISPLAY;LIBID;DISPATCH;EVENTS;CONTROL;PAGE;OUTPUT_DIRECTORY" "SOURCES;DEPS" ${ARGN})
  if(NOT A_DISPLAY)
    set(A_DISPLAY "${A_NAME}")
  endif()
  string(TOUPPER "${A_NAME}" KDX_MODULE_UPPER)
  set(KDX_MODULE "${A_NAME}")
  set(KDX_NAME "${A_DISPLAY}")
  foreach(kind LIBID DISPATCH EVENTS CONTROL PAGE)
    set(KDX_${kind} "${A_${kind}}")
    kdx_guid_numbers(KDX_${kind}_NUMBERS "${A_${kind}}")
  endforeach()
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_generated")
  configure_file("${KDX_CONTROL_TEMPLATE_DIR}/resources/control.rwr.in" "${gen}/${A_NAME}.rwr" @ONLY)
  configure_file("${KDX_CONTROL_TEMPLATE_DIR}/resources/control.tld.in" "${gen}/${A_NAME}.tld" @ONLY)
  configure_file("${KDX_CONTROL_TEMPLATE_DIR}/resources/kdx_control_ids.h.in" "${gen}/kdx_control_ids.h" @ONLY)
  file(COPY "${KDX_CONTROL_TEMPLATE_DIR}/resources/control.bmp" DESTINATION "${gen}")

  add_library(${A_NAME} MODULE ${A_SOURCES} "${KDX_CONTROL_TEMPLATE_DIR}/src/control_module.cpp")
  set_target_properties(${A_NAME} PROPERTIES PREFIX "" SUFFIX ".so"
    # The framework beside the control, else the stage's.
    BUILD_RPATH "$ORIGIN;${RWD_STAGE}/lib" INSTALL_RPATH "$ORIGIN")
  if(A_OUTPUT_DIRECTORY)
    set_target_properties(${A_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${A_OUTPUT_DIRECTORY}")
  endif()
  target_include_directories(${A_NAME} PRIVATE "${gen}")
  target_link_libraries(${A_NAME} PRIVATE kdx_control_template KdxSharedResource rwd_afx_dll rwd_dmi_frame rwd_afx rwd_com
    rwd_ui rwd_registry rwd_base ${A_DEPS})
  target_include_directories(${A_NAME} PRIVATE "${CMAKE_SOURCE_DIR}/console/include")
  rwd_add_resources(${A_NAME} "${gen}/${A_NAME}.rwr" INCLUDES "${CMAKE_SOURCE_DIR}/platform/base/include")
endfunction()
