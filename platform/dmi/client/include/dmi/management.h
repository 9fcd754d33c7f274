// The DMI 2.0 management calls as one interface, so that the client library can be written once over
// whatever carries them: a connection to a provider daemon (dmi/client.h) or, in tests, a provider
// session in the same process. The arguments, statuses and memory rules are those of
// rwd::dmi::provider::Session (dmi/provider.h): replies are allocated with the utility library under
// the descriptor the implementation was made with, and belong to the caller.
#pragma once

#include "dmi/types.h"

namespace rwd::dmi {

class Management {
public:
    virtual ~Management() = default;

    virtual DmiErrorStatus DmiRegister(DmiHandle* handle) = 0;
    virtual DmiErrorStatus DmiUnregister(DmiHandle handle) = 0;
    virtual DmiErrorStatus DmiGetVersion(DmiHandle handle, DmiString** specLevel, DmiString** description,
                                         DmiFileTypeList** fileTypes) = 0;
    virtual DmiErrorStatus DmiGetConfig(DmiHandle handle, DmiString** language) = 0;
    virtual DmiErrorStatus DmiSetConfig(DmiHandle handle, const DmiString* language) = 0;
    virtual DmiErrorStatus DmiListComponents(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                             DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                             DmiComponentList** reply) = 0;
    virtual DmiErrorStatus DmiListComponentsByClass(DmiHandle handle, DmiRequestMode requestMode,
                                                    DmiUnsigned maxCount, DmiBoolean getPragma,
                                                    DmiBoolean getDescription, DmiId compId,
                                                    const DmiString* className, const DmiAttributeValues* keyList,
                                                    DmiComponentList** reply) = 0;
    virtual DmiErrorStatus DmiListLanguages(DmiHandle handle, DmiUnsigned maxCount, DmiId compId,
                                            DmiStringList** reply) = 0;
    virtual DmiErrorStatus DmiListClassNames(DmiHandle handle, DmiUnsigned maxCount, DmiId compId,
                                             DmiClassNameList** reply) = 0;
    virtual DmiErrorStatus DmiListGroups(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                         DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                         DmiId groupId, DmiGroupList** reply) = 0;
    virtual DmiErrorStatus DmiListAttributes(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                             DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                             DmiId groupId, DmiId attribId, DmiAttributeList** reply) = 0;
    virtual DmiErrorStatus DmiGetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                                           const DmiAttributeValues* keyList, DmiDataUnion** value) = 0;
    virtual DmiErrorStatus DmiGetMultiple(DmiHandle handle, const DmiMultiRowRequest* request,
                                          DmiMultiRowData** reply) = 0;
    virtual DmiErrorStatus DmiSetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                                           DmiSetMode setMode, const DmiAttributeValues* keyList,
                                           const DmiDataUnion* value) = 0;
    virtual DmiErrorStatus DmiSetMultiple(DmiHandle handle, DmiSetMode setMode, const DmiMultiRowData* rowData) = 0;
    virtual DmiErrorStatus DmiAddRow(DmiHandle handle, const DmiRowData* rowData) = 0;
    virtual DmiErrorStatus DmiDeleteRow(DmiHandle handle, const DmiRowData* rowData) = 0;
    virtual DmiErrorStatus DmiAddComponent(DmiHandle handle, const DmiFileDataList* fileData, DmiId* compId,
                                           DmiStringList** errors) = 0;
    virtual DmiErrorStatus DmiAddGroup(DmiHandle handle, const DmiFileDataList* fileData, DmiId compId,
                                       DmiId* groupId, DmiStringList** errors) = 0;
    virtual DmiErrorStatus DmiAddLanguage(DmiHandle handle, const DmiFileDataList* fileData, DmiId compId,
                                          DmiStringList** errors) = 0;
    virtual DmiErrorStatus DmiDeleteComponent(DmiHandle handle, DmiId compId) = 0;
    virtual DmiErrorStatus DmiDeleteGroup(DmiHandle handle, DmiId compId, DmiId groupId) = 0;
    virtual DmiErrorStatus DmiDeleteLanguage(DmiHandle handle, const DmiString* language, DmiId compId) = 0;
};

}  // namespace rwd::dmi
