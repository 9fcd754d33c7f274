// The DMI 2.0 management calls, written once: X(Name, (parameters), (arguments), (wire)) is the
// call DmiName with its parameter list, the same names as an argument list, and how each parameter
// travels in the protocol's frames, in the order of the protocol's operation numbers (0x0101 on)
// and of the provider's call kinds. Made from it: the Management interface (dmi/management.h), the
// call kinds and their names (dmi/provider.h), the protocol's management operations, their request
// fields and reply outputs and the server's dispatch (dmi/protocol.h, src/protocol.cpp), the client
// core's methods (client/src/connection.cpp), the provider's Session (dmi/provider.h), and the C
// entry points of WDMC.so (the calls with a handle) and of the component-instrumentation library
// (dmi/ci.h). DMI_MANAGEMENT_CALLS ends with the list of handle calls, which is defined after it
// (macros expand where they are used).
//
// The wire column names every parameter once, in signature order, by one of these items; a user
// defines the five item macros before it expands the column with DMI_WIRE_ITEMS:
//   DMI_IN(Field, member, param)       an argument: request field protocol::Field::Field, held in
//                                      protocol::Request::member
//   DMI_OUT(Slot, member, param)       a record output: reply output Slot, protocol::Reply::member;
//                                      the caller must give it (else DMIERR_NO_RESPONSE_BUFFER), and
//                                      gets what the reply holds, also with a failure's status
//   DMI_OUT_ID(Slot, member, param)    a number output the caller must give; 0 on failure
//   DMI_OPT_OUT(Slot, member, param)   a record output the caller may leave null
//   DMI_OPT_ID(Slot, member, param)    a number output the caller may leave null; 0 on failure
#pragma once

#include "dmi/types.h"

// Strips the parentheses around a wire column. The column is parenthesized so that X receives it
// as one argument; a user writes this name directly before it, and the column's own parentheses
// become the call's. For Unregister, DMI_WIRE_ITEMS (DMI_IN(Handle, handle, handle)) leaves
// DMI_IN(Handle, handle, handle), which the preprocessor then expands with the user's definition.
// Items follow one another with no comma between them, so each item macro must bring whatever
// separator its expansion needs. An item macro left undefined stays in the output as plain tokens,
// so define all five, even those that expand to nothing.
#define DMI_WIRE_ITEMS(...) __VA_ARGS__

// clang-format off
#define DMI_MANAGEMENT_CALLS(X)                                                                           \
    X(Register,                                                                                           \
      (DmiHandle* handle),                                                                                \
      (handle),                                                                                           \
      (DMI_OUT_ID(Handle, handle, handle)))                                                               \
    X(Unregister,                                                                                         \
      (DmiHandle handle),                                                                                 \
      (handle),                                                                                           \
      (DMI_IN(Handle, handle, handle)))                                                                   \
    DMI_MANAGEMENT_HANDLE_CALLS(X)

// The calls after DmiRegister and DmiUnregister: each names a registered handle first.
#define DMI_MANAGEMENT_HANDLE_CALLS(X)                                                                    \
    X(GetVersion,                                                                                         \
      (DmiHandle handle, DmiString** specLevel, DmiString** description, DmiFileTypeList** fileTypes),    \
      (handle, specLevel, description, fileTypes),                                                        \
      (DMI_IN(Handle, handle, handle) DMI_OUT(String, string, specLevel)                                  \
       DMI_OUT(String2, string2, description) DMI_OUT(FileTypes, fileTypes, fileTypes)))                  \
    X(GetConfig,                                                                                          \
      (DmiHandle handle, DmiString** language),                                                           \
      (handle, language),                                                                                 \
      (DMI_IN(Handle, handle, handle) DMI_OUT(String, string, language)))                                 \
    X(SetConfig,                                                                                          \
      (DmiHandle handle, const DmiString* language),                                                      \
      (handle, language),                                                                                 \
      (DMI_IN(Handle, handle, handle) DMI_IN(String, string, language)))                                  \
    X(ListComponents,                                                                                     \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, DmiComponentList** reply),                                 \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, reply),                          \
      (DMI_IN(Handle, handle, handle) DMI_IN(Mode, mode, requestMode)                                     \
       DMI_IN(MaxCount, maxCount, maxCount) DMI_IN(Pragma, getPragma, getPragma)                          \
       DMI_IN(Description, getDescription, getDescription) DMI_IN(Comp, comp, compId)                     \
       DMI_OUT(Components, components, reply)))                                                           \
    X(ListComponentsByClass,                                                                              \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, const DmiString* className,                                \
      const DmiAttributeValues* keyList, DmiComponentList** reply),                                       \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, className, keyList, reply),      \
      (DMI_IN(Handle, handle, handle) DMI_IN(Mode, mode, requestMode)                                     \
       DMI_IN(MaxCount, maxCount, maxCount) DMI_IN(Pragma, getPragma, getPragma)                          \
       DMI_IN(Description, getDescription, getDescription) DMI_IN(Comp, comp, compId)                     \
       DMI_IN(String, string, className) DMI_IN(Keys, keys, keyList)                                      \
       DMI_OUT(Components, components, reply)))                                                           \
    X(ListLanguages,                                                                                      \
      (DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiStringList** reply),                      \
      (handle, maxCount, compId, reply),                                                                  \
      (DMI_IN(Handle, handle, handle) DMI_IN(MaxCount, maxCount, maxCount) DMI_IN(Comp, comp, compId)     \
       DMI_OUT(Strings, strings, reply)))                                                                 \
    X(ListClassNames,                                                                                     \
      (DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiClassNameList** reply),                   \
      (handle, maxCount, compId, reply),                                                                  \
      (DMI_IN(Handle, handle, handle) DMI_IN(MaxCount, maxCount, maxCount) DMI_IN(Comp, comp, compId)     \
       DMI_OUT(ClassNames, classNames, reply)))                                                           \
    X(ListGroups,                                                                                         \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiGroupList** reply),                      \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, groupId, reply),                 \
      (DMI_IN(Handle, handle, handle) DMI_IN(Mode, mode, requestMode)                                     \
       DMI_IN(MaxCount, maxCount, maxCount) DMI_IN(Pragma, getPragma, getPragma)                          \
       DMI_IN(Description, getDescription, getDescription) DMI_IN(Comp, comp, compId)                     \
       DMI_IN(Group, group, groupId) DMI_OUT(Groups, groups, reply)))                                     \
    X(ListAttributes,                                                                                     \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiId attribId, DmiAttributeList** reply),  \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, groupId, attribId, reply),       \
      (DMI_IN(Handle, handle, handle) DMI_IN(Mode, mode, requestMode)                                     \
       DMI_IN(MaxCount, maxCount, maxCount) DMI_IN(Pragma, getPragma, getPragma)                          \
       DMI_IN(Description, getDescription, getDescription) DMI_IN(Comp, comp, compId)                     \
       DMI_IN(Group, group, groupId) DMI_IN(Attr, attr, attribId)                                         \
       DMI_OUT(Attributes, attributes, reply)))                                                           \
    X(GetAttribute,                                                                                       \
      (DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, const DmiAttributeValues* keyList,  \
      DmiDataUnion** value),                                                                              \
      (handle, compId, groupId, attribId, keyList, value),                                                \
      (DMI_IN(Handle, handle, handle) DMI_IN(Comp, comp, compId) DMI_IN(Group, group, groupId)            \
       DMI_IN(Attr, attr, attribId) DMI_IN(Keys, keys, keyList) DMI_OUT(Value, value, value)))            \
    X(GetMultiple,                                                                                        \
      (DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** reply),                     \
      (handle, request, reply),                                                                           \
      (DMI_IN(Handle, handle, handle) DMI_IN(RowRequest, rowRequest, request)                             \
       DMI_OUT(Rows, rows, reply)))                                                                       \
    X(SetAttribute,                                                                                       \
      (DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, DmiSetMode setMode,                 \
      const DmiAttributeValues* keyList, const DmiDataUnion* value),                                      \
      (handle, compId, groupId, attribId, setMode, keyList, value),                                       \
      (DMI_IN(Handle, handle, handle) DMI_IN(Comp, comp, compId) DMI_IN(Group, group, groupId)            \
       DMI_IN(Attr, attr, attribId) DMI_IN(SetMode, setMode, setMode) DMI_IN(Keys, keys, keyList)         \
       DMI_IN(Value, value, value)))                                                                      \
    X(SetMultiple,                                                                                        \
      (DmiHandle handle, DmiSetMode setMode, const DmiMultiRowData* rowData),                             \
      (handle, setMode, rowData),                                                                         \
      (DMI_IN(Handle, handle, handle) DMI_IN(SetMode, setMode, setMode) DMI_IN(Rows, rows, rowData)))     \
    X(AddRow,                                                                                             \
      (DmiHandle handle, const DmiRowData* rowData),                                                      \
      (handle, rowData),                                                                                  \
      (DMI_IN(Handle, handle, handle) DMI_IN(Row, row, rowData)))                                         \
    X(DeleteRow,                                                                                          \
      (DmiHandle handle, const DmiRowData* rowData),                                                      \
      (handle, rowData),                                                                                  \
      (DMI_IN(Handle, handle, handle) DMI_IN(Row, row, rowData)))                                         \
    X(AddComponent,                                                                                       \
      (DmiHandle handle, const DmiFileDataList* fileData, DmiId* compId, DmiStringList** errors),         \
      (handle, fileData, compId, errors),                                                                 \
      (DMI_IN(Handle, handle, handle) DMI_IN(Files, files, fileData) DMI_OPT_ID(Id, id, compId)           \
       DMI_OPT_OUT(Strings, strings, errors)))                                                            \
    X(AddGroup,                                                                                           \
      (DmiHandle handle, const DmiFileDataList* fileData, DmiId compId, DmiId* groupId,                   \
      DmiStringList** errors),                                                                            \
      (handle, fileData, compId, groupId, errors),                                                        \
      (DMI_IN(Handle, handle, handle) DMI_IN(Files, files, fileData) DMI_IN(Comp, comp, compId)           \
       DMI_OPT_ID(Id, id, groupId) DMI_OPT_OUT(Strings, strings, errors)))                                \
    X(AddLanguage,                                                                                        \
      (DmiHandle handle, const DmiFileDataList* fileData, DmiId compId, DmiStringList** errors),          \
      (handle, fileData, compId, errors),                                                                 \
      (DMI_IN(Handle, handle, handle) DMI_IN(Files, files, fileData) DMI_IN(Comp, comp, compId)           \
       DMI_OPT_OUT(Strings, strings, errors)))                                                            \
    X(DeleteComponent,                                                                                    \
      (DmiHandle handle, DmiId compId),                                                                   \
      (handle, compId),                                                                                   \
      (DMI_IN(Handle, handle, handle) DMI_IN(Comp, comp, compId)))                                        \
    X(DeleteGroup,                                                                                        \
      (DmiHandle handle, DmiId compId, DmiId groupId),                                                    \
      (handle, compId, groupId),                                                                          \
      (DMI_IN(Handle, handle, handle) DMI_IN(Comp, comp, compId) DMI_IN(Group, group, groupId)))          \
    X(DeleteLanguage,                                                                                     \
      (DmiHandle handle, const DmiString* language, DmiId compId),                                        \
      (handle, language, compId),                                                                         \
      (DMI_IN(Handle, handle, handle) DMI_IN(String, string, language) DMI_IN(Comp, comp, compId)))
// clang-format on
