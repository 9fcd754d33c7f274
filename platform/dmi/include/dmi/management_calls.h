// The DMI 2.0 management calls, written once: X(Name, (parameters), (arguments)) is the call
// DmiName with its parameter list and the same names as an argument list, in the order of the
// protocol's operation numbers (0x0101 on) and of the provider's call kinds. Made from it: the
// Management interface (dmi/management.h), the call kinds and their names (dmi/provider.h), the
// protocol's management operations (dmi/protocol.h), and the C entry points of WDMC.so (the calls
// with a handle) and of the component-instrumentation library (dmi/ci.h). DMI_MANAGEMENT_CALLS ends
// with the list of handle calls, which is defined after it (macros expand where they are used).
#pragma once

#include "dmi/types.h"

// clang-format off
#define DMI_MANAGEMENT_CALLS(X)                                                                           \
    X(Register,                                                                                           \
      (DmiHandle* handle),                                                                                \
      (handle))                                                                                           \
    X(Unregister,                                                                                         \
      (DmiHandle handle),                                                                                 \
      (handle))                                                                                           \
    DMI_MANAGEMENT_HANDLE_CALLS(X)

// The calls after DmiRegister and DmiUnregister: each names a registered handle first.
#define DMI_MANAGEMENT_HANDLE_CALLS(X)                                                                    \
    X(GetVersion,                                                                                         \
      (DmiHandle handle, DmiString** specLevel, DmiString** description, DmiFileTypeList** fileTypes),    \
      (handle, specLevel, description, fileTypes))                                                        \
    X(GetConfig,                                                                                          \
      (DmiHandle handle, DmiString** language),                                                           \
      (handle, language))                                                                                 \
    X(SetConfig,                                                                                          \
      (DmiHandle handle, const DmiString* language),                                                      \
      (handle, language))                                                                                 \
    X(ListComponents,                                                                                     \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, DmiComponentList** reply),                                 \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, reply))                          \
    X(ListComponentsByClass,                                                                              \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, const DmiString* className,                                \
      const DmiAttributeValues* keyList, DmiComponentList** reply),                                       \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, className, keyList, reply))      \
    X(ListLanguages,                                                                                      \
      (DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiStringList** reply),                      \
      (handle, maxCount, compId, reply))                                                                  \
    X(ListClassNames,                                                                                     \
      (DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiClassNameList** reply),                   \
      (handle, maxCount, compId, reply))                                                                  \
    X(ListGroups,                                                                                         \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiGroupList** reply),                      \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, groupId, reply))                 \
    X(ListAttributes,                                                                                     \
      (DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,          \
      DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiId attribId, DmiAttributeList** reply),  \
      (handle, requestMode, maxCount, getPragma, getDescription, compId, groupId, attribId, reply))       \
    X(GetAttribute,                                                                                       \
      (DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, const DmiAttributeValues* keyList,  \
      DmiDataUnion** value),                                                                              \
      (handle, compId, groupId, attribId, keyList, value))                                                \
    X(GetMultiple,                                                                                        \
      (DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** reply),                     \
      (handle, request, reply))                                                                           \
    X(SetAttribute,                                                                                       \
      (DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, DmiSetMode setMode,                 \
      const DmiAttributeValues* keyList, const DmiDataUnion* value),                                      \
      (handle, compId, groupId, attribId, setMode, keyList, value))                                       \
    X(SetMultiple,                                                                                        \
      (DmiHandle handle, DmiSetMode setMode, const DmiMultiRowData* rowData),                             \
      (handle, setMode, rowData))                                                                         \
    X(AddRow,                                                                                             \
      (DmiHandle handle, const DmiRowData* rowData),                                                      \
      (handle, rowData))                                                                                  \
    X(DeleteRow,                                                                                          \
      (DmiHandle handle, const DmiRowData* rowData),                                                      \
      (handle, rowData))                                                                                  \
    X(AddComponent,                                                                                       \
      (DmiHandle handle, const DmiFileDataList* fileData, DmiId* compId, DmiStringList** errors),         \
      (handle, fileData, compId, errors))                                                                 \
    X(AddGroup,                                                                                           \
      (DmiHandle handle, const DmiFileDataList* fileData, DmiId compId, DmiId* groupId,                   \
      DmiStringList** errors),                                                                            \
      (handle, fileData, compId, groupId, errors))                                                        \
    X(AddLanguage,                                                                                        \
      (DmiHandle handle, const DmiFileDataList* fileData, DmiId compId, DmiStringList** errors),          \
      (handle, fileData, compId, errors))                                                                 \
    X(DeleteComponent,                                                                                    \
      (DmiHandle handle, DmiId compId),                                                                   \
      (handle, compId))                                                                                   \
    X(DeleteGroup,                                                                                        \
      (DmiHandle handle, DmiId compId, DmiId groupId),                                                    \
      (handle, compId, groupId))                                                                          \
    X(DeleteLanguage,                                                                                     \
      (DmiHandle handle, const DmiString* language, DmiId compId),                                        \
      (handle, language, compId))
// clang-format on
