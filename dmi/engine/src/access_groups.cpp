// The access layer's group-level jobs: listing a component's groups and a group's attribute
// definitions (in batches), and adding and deleting groups and languages from MIF files.
#include <memory>
#include <vector>

#include "afx/exception.h"
#include "afx/file.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_node.h"
#include "engine/dmi_value.h"
#include "rows_internal.h"

using rwd_dmi_rows::Api;
using rwd_dmi_rows::Text8;

namespace {

// Frees a reply of the client library (with the client descriptor) at the end of a scope.
template <class T, void (*Free)(CDmiClientApi*, T*, BOOL)>
class Reply {
public:
    // Only the api pointer is kept, so the api has to outlive the holder. The reply itself arrives
    // later, through out().
    explicit Reply(CDmiClientApi* api) : m_api(api) {}
    ~Reply() { reset(); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // Frees whatever an earlier call left before handing out the address, so one holder can serve
    // a whole batch loop without losing a reply.
    T** out() {
        reset();
        return &m_p;
    }
    T* get() const { return m_p; }
    void reset() {
        // TRUE is passed for replies the library filled in; the structures built in this file with
        // the DmiApi_New calls are freed with FALSE.
        if (m_p) Free(m_api, m_p, TRUE);
        m_p = nullptr;
    }

private:
    CDmiClientApi* m_api;
    T* m_p = nullptr;
};

using GroupReply = Reply<DmiGroupList, DmiApi_FreeGroupList>;
using AttributeReply = Reply<DmiAttributeList, DmiApi_FreeAttributeList>;
using StringListReply = Reply<DmiStringList, DmiApi_FreeStringList>;

// The listing loops test for status 1 after this call, so they rely on 1 counting as success here.
void Check(DmiErrorStatus status) {
    if (!DmiAccess_IsSuccess(status)) DmiThrowException(status);
}

// A listing reply of status 1 ("more data") must bring entries, or the next batch would start from
// an id that was never received.
void CheckProgress(DmiErrorStatus status, DmiUnsigned entries) {
    if (status == 1 && entries == 0) DmiThrowException(DMI_ENGINE_SERVICE_UNAVAILABLE);
}

// The group's component (with a reference); a group outside a component has nothing to list from.
CDmiComponentNode* ComponentOf(CDmiGroupNode* pGroup) {
    // The holder drops the parent's reference if the next check throws. A group without a parent
    // takes the same path, since dynamic_cast of null gives null.
    Ref<CDmiNode> parent = Ref<CDmiNode>::Adopt(pGroup->GetParent());
    auto* pComponent = dynamic_cast<CDmiComponentNode*>(parent.get());
    if (!pComponent) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    // Hands the reference over to pComponent and so to the caller, who must release it; without
    // this the holder would drop it on return.
    parent.release();
    return pComponent;
}

// The MIF file's bytes as one file-data entry of file type 3 (made with the allocator wrappers).
// A file that cannot be opened or read is 0x20D, before any DMI call.
class MifData {
public:
    // The whole file is read before anything is allocated from the client library, so a failure up
    // to that point leaves nothing to free.
    MifData(CDmiClientApi* api, const CString& path) : m_api(api) {
        std::vector<BYTE> bytes;
        try {
            CFile file;
            CFileException error;
            if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &error))
                DmiThrowException(0x20Du);
            const ULONGLONG length = file.GetLength();
            // The length is cast to 32 bits below: a file of 0x100000000 bytes would otherwise
            // pass as length 0.
            if (length > 0xFFFFFFFFull) DmiThrowException(0x20Du);
            bytes.resize(static_cast<size_t>(length));
            // An empty file skips the read and gives an empty octet string; a read that returns
            // fewer bytes than the length counts as a failure.
            if (length > 0 && file.Read(bytes.data(), static_cast<UINT>(length)) != length)
                DmiThrowException(0x20Du);
        } catch (CFileException* e) {
            // MFC throws file exceptions as heap objects, so the handler has to delete this one
            // before raising the engine's own error.
            e->Delete();
            DmiThrowException(0x20Du);
        }
        m_p = DmiApi_NewFileDataList(api, 1);
        try {
            m_p->list[0].fileType = DMI_MIF_FILE_DATA;
            m_p->list[0].fileData =
                DmiApi_NewOctetString(api, static_cast<DmiUnsigned>(bytes.size()), bytes.data());
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the list is
            // freed here before the exception goes on.
            DmiApi_FreeFileDataList(m_api, m_p, FALSE);
            throw;
        }
    }
    ~MifData() { DmiApi_FreeFileDataList(m_api, m_p, FALSE); }
    MifData(const MifData&) = delete;
    MifData& operator=(const MifData&) = delete;
    const DmiFileDataList* get() const { return m_p; }

private:
    CDmiClientApi* m_api;
    DmiFileDataList* m_p = nullptr;
};

// Returns one reference that the caller must pass on or release, or null when the attribute has no
// enumeration. A list of size 0 gives an empty array, not null.
CDmiEnumItemArray* BuildEnumeration(const DmiEnumList* pList, const CString& language) {
    if (!pList) return nullptr;
    auto items = Ref<CDmiEnumItemArray>::Adopt(new CDmiEnumItemArray);
    for (DmiUnsigned i = 0; i < pList->size; ++i) {
        const DmiEnumInfo& info = pList->list[i];
        auto item = Ref<CDmiEnumItem>::Adopt(new CDmiEnumItem(info.value, DmiAccess_DmiStringToText(language, info.name)));
        // The array takes its own reference and the local holder then drops the creator's: the
        // count goes 1, 2, 1, leaving the array as sole owner.
        items->Add(item.get());
    }
    return items.release();
}

}  // namespace

// Asks first with DMI_FIRST from id 0, then with DMI_NEXT from the last id received, until the
// status is no longer 1. If a batch brings groups 1 and 2 with status 1, the next request starts
// from 2. The caller gets one reference to the array; if any batch fails, the exception discards
// the groups gathered so far.
CDmiNodeArray* DmiAccess_ListGroups(CDmiComponentNode* pComponent) {
    CDmiClientApi* api = Api();
    const DmiId componentId = pComponent->GetId();
    // Connecting first: the machine's language is set when it registers.
    const DmiHandle handle = DmiAccess_HandleOf(pComponent);
    const CString language = pComponent->GetTextLanguage(TRUE);
    auto groups = Ref<CDmiNodeArray>::Adopt(new CDmiGroupArray);
    GroupReply reply(api);
    DmiRequestMode mode = DMI_FIRST;
    DmiId from = 0;
    for (;;) {
        const DmiErrorStatus status =
            DmiApi_ListGroups(api, handle, mode, 0, FALSE, TRUE, componentId, from, reply.out());
        Check(status);
        const DmiGroupList* pList = reply.get();
        const DmiUnsigned n = pList ? pList->size : 0;
        for (DmiUnsigned i = 0; i < n; ++i) {
            const DmiGroupInfo& info = pList->list[i];
            CDWordArray keyIds;
            // A group without a key list keeps keyIds empty, and DmiAccess_ListAttributes then
            // marks none of its attributes as a key.
            if (info.keyList)
                for (DmiUnsigned k = 0; k < info.keyList->size; ++k) keyIds.Add(info.keyList->list[k]);
            auto group = Ref<CDmiGroupNode>::Adopt(new CDmiGroupNode(info.id, DmiAccess_DmiStringToText(language, info.name),
                                                        DmiAccess_DmiStringToText(language, info.description),
                                                        Text8(info.className), keyIds));
            groups->Add(group.get());
            from = info.id;
        }
        // pList and info point into the reply, so it may go only after the last entry has been
        // converted; n was copied out and stays usable below.
        reply.reset();
        if (status != 1) break;
        CheckProgress(status, n);
        mode = DMI_NEXT;
    }
    return groups.release();
}

// Same batch walk as DmiAccess_ListGroups, but over one group's attributes. The component is
// needed for its id and text language, so a group outside a component fails before any request.
CDmiValueArray* DmiAccess_ListAttributes(CDmiGroupNode* pGroup) {
    CDmiClientApi* api = Api();
    auto component = Ref<CDmiComponentNode>::Adopt(ComponentOf(pGroup));
    const DmiId componentId = component->GetId();
    const DmiId groupId = pGroup->GetId();
    const DmiHandle handle = DmiAccess_HandleOf(pGroup);
    const CString language = component->GetTextLanguage(TRUE);
    // A reference into the group node, not a copy, so the group has to stay alive and its key ids
    // unchanged during the walk.
    const CDWordArray& keyIds = pGroup->GetKeyIds();
    auto values = Ref<CDmiValueArray>::Adopt(new CDmiValueArray);
    AttributeReply reply(api);
    DmiRequestMode mode = DMI_FIRST;
    DmiId from = 0;
    for (;;) {
        const DmiErrorStatus status =
            DmiApi_ListAttributes(api, handle, mode, 0, FALSE, TRUE, componentId, groupId, from, reply.out());
        Check(status);
        const DmiAttributeList* pList = reply.get();
        const DmiUnsigned n = pList ? pList->size : 0;
        for (DmiUnsigned i = 0; i < n; ++i) {
            const DmiAttributeInfo& info = pList->list[i];
            BOOL bKey = FALSE;
            // With key ids 1 and 3, attribute 3 is marked as a key and attribute 2 is not.
            for (INT_PTR k = 0; k < keyIds.GetSize(); ++k)
                if (keyIds.GetAt(k) == info.id) bKey = TRUE;
            auto value = Ref<CDmiAttributeValue>::Adopt(DmiAccess_CreateValue(info.type, FALSE));
            // SetInfo takes over this reference, so it is not released here; null stands for no
            // enumeration.
            CDmiEnumItemArray* pEnum = BuildEnumeration(info.enumList, language);
            value->SetInfo(info.id, DmiAccess_DmiStringToText(language, info.name),
                           DmiAccess_DmiStringToText(language, info.description), info.storage, info.access,
                           info.maxSize, bKey, pEnum);
            values->Add(value.get());
            from = info.id;
        }
        reply.reset();
        if (status != 1) break;
        CheckProgress(status, n);
        mode = DMI_NEXT;
    }
    return values.release();
}

// The file is read before the machine's handle is requested, so an unreadable file is reported as
// 0x20D first. The result is the id the provider filled in; failure is raised from the status,
// while the error strings are received and freed.
DWORD DmiAccess_AddGroupFromMif(CDmiComponentNode* pComponent, const CString& path) {
    CDmiClientApi* api = Api();
    MifData data(api, path);
    const DmiHandle handle = DmiAccess_HandleOf(pComponent);
    DmiId groupId = 0;
    StringListReply errors(api);
    Check(DmiApi_AddGroup(api, handle, data.get(), pComponent->GetId(), &groupId, errors.out()));
    return groupId;
}

// Only the two ids go to the provider. Node objects and arrays already listed are not changed
// here.
void DmiAccess_DeleteGroup(CDmiComponentNode* pComponent, CDmiNode* pGroup) {
    CDmiClientApi* api = Api();
    const DmiHandle handle = DmiAccess_HandleOf(pComponent);
    Check(DmiApi_DeleteGroup(api, handle, pComponent->GetId(), pGroup->GetId()));
}

// Works like DmiAccess_AddGroupFromMif, but there is no id to return: coming back without an
// exception means success.
void DmiAccess_AddLanguageFromMif(CDmiComponentNode* pComponent, const CString& path) {
    CDmiClientApi* api = Api();
    MifData data(api, path);
    const DmiHandle handle = DmiAccess_HandleOf(pComponent);
    StringListReply errors(api);
    Check(DmiApi_AddLanguage(api, handle, data.get(), pComponent->GetId(), errors.out()));
}

void DmiAccess_DeleteLanguage(CDmiComponentNode* pComponent, const CString& language) {
    CDmiClientApi* api = Api();
    const DmiHandle handle = DmiAccess_HandleOf(pComponent);
    // Allocated after the handle is obtained, so a failure to connect cannot leave the string
    // behind.
    DmiString* pLanguage = DmiApi_NewString(api, language);
    const DmiErrorStatus status = DmiApi_DeleteLanguage(api, handle, pLanguage, pComponent->GetId());
    DmiApi_FreeString(api, pLanguage, FALSE);
    // Checked only after the string is freed, because Check may throw and the string has no holder
    // to clean it up.
    Check(status);
}
