// Component reads by the beginning of a name (first build), and the component finder behind the
// install, removal and presence functions.
#include <cstring>

#include "dmisl_internal.h"

using rwd::dmisl::client_memory;
using rwd::dmisl::wdmc;

namespace {

// Every component of the node, or null with the status.
DmiComponentList* list_components(DmiHandle handle) {
    DmiComponentList* list = nullptr;
    // The list pointer starts null, so on failure the free gets either what the call left there or
    // null. Callers take null as "no list" and have nothing to release.
    if (wdmc().ListComponents(handle, DMI_FIRST, 0, 0, 0, 0, &list) != DMIERR_NO_ERROR) {
        wdmc().FreeComponentList(list, client_memory());
        return nullptr;
    }
    return list;
}

// The text of a DMI string up to its zero or its size.
CString text_of(const DmiString* s, DmiUnsigned limit) {
    if (!s || !s->body) return CString();
    const DmiUnsigned n = s->size < limit ? s->size : limit;
    // The text ends at the first zero or after n characters, so a body without a closing zero is
    // never read past its size.
    return CString(s->body, static_cast<int>(strnlen(s->body, n)));
}

}  // namespace

#ifndef RWD_DMISL_SECOND_BUILD

CDmiCompGroupAttr::CDmiCompGroupAttr() = default;
CDmiCompGroupAttr::CDmiCompGroupAttr(const CDmiCompGroupAttr& other) = default;
CDmiCompGroupAttr& CDmiCompGroupAttr::operator=(const CDmiCompGroupAttr& other) = default;
CDmiCompGroupAttr::~CDmiCompGroupAttr() = default;

int CDmiCompGroupAttr::DmiGetAttribute(DmiString* componentName, DWORD groupId, DWORD attributeId,
                                       DmiDataUnion** value) {
    if (!m_handle || !componentName || !componentName->body || componentName->size == 0 || !value) return 0;
    DmiComponentList* list = list_components(m_handle);
    if (!list) return 0;
    // The compare of a bounded case-blind text compare: the first `size` characters, stopping at a
    // zero in either name.
    const DmiUnsigned n = componentName->size;
    // The size decides how strict the match is. With "Orvik" and size 5, "Orvik Corporation" is
    // cut to "Orvik" and matches. With size 6, counting the closing zero, it is cut to "Orvik "
    // and does not.
    const CString given = text_of(componentName, n);
    int found = 0;
    // A matching component whose attribute cannot be read does not end the search. The first
    // successful read does.
    for (DmiUnsigned i = 0; i < list->size && !found; ++i) {
        const DmiComponentInfo& entry = list->list[i];
        if (!entry.name || given.CompareNoCase(text_of(entry.name, n)) != 0) continue;
        DmiDataUnion* read = nullptr;
        if (wdmc().GetAttribute(m_handle, entry.id, groupId, attributeId, nullptr, &read) == DMIERR_NO_ERROR &&
            read) {
            *value = read;
            // The union is not freed here and passes to the caller. When 0 is returned, *value has
            // not been written.
            found = 1;
        } else {
            wdmc().FreeDataUnion(read, client_memory());
        }
    }
    wdmc().FreeComponentList(list, client_memory());
    return found;
}

#endif

CDmiComponentFinder::~CDmiComponentFinder() { m_ids.RemoveAll(); }

bool CDmiComponentFinder::Connect(CString address, CString transport) {
    // A non-empty address registers anew even when a handle is held.
    if (address.IsEmpty() && m_handle) return true;
    return RegisterWithSL(address, transport, "");
}

bool CDmiComponentFinder::FindComponents(CString name, CString address, CString transport) {
    if (!Connect(address, transport)) return false;
    // Cleared before listing, so ids from an earlier search never mix with this one.
    m_ids.RemoveAll();
    DmiComponentList* list = list_components(m_handle);
    if (!list) return false;
    for (DmiUnsigned i = 0; i < list->size; ++i) {
        const DmiComponentInfo& entry = list->list[i];
        // Unlike DmiGetAttribute this compares whole names, and it keeps the id of each duplicate.
        if (entry.name && name.CompareNoCase(text_of(entry.name, entry.name->size)) == 0) m_ids.Add(entry.id);
    }
    wdmc().FreeComponentList(list, client_memory());
    return m_ids.GetSize() > 0;
}

bool CDmiComponentFinder::InstallMif(CString mifPath, CString address) {
    if (mifPath.IsEmpty() || !Connect(address, "")) return false;
    DmiErrorStatus status = DMIERR_NO_ERROR;
    DmiFileDataList* files = wdmc().NewFileDataList(1, nullptr, &status);
    bool ok = files && status == DMIERR_NO_ERROR;
    if (ok) {
        files->list[0].fileType = DMI_MIF_FILE_NAME;
        // The octet string's size leaves out the closing zero: "C:\A.MIF" is passed as 8.
        files->list[0].fileData = wdmc().NewOctetString(static_cast<DmiUnsigned>(mifPath.GetLength()),
                                                        mifPath.GetString(), nullptr, &status);
        ok = files->list[0].fileData && status == DMIERR_NO_ERROR;
    }
    DmiStringList* errors = nullptr;
    if (ok) {
        DmiId id = 0;
        ok = wdmc().AddComponent(m_handle, files, &id, &errors) == DMIERR_NO_ERROR;
    }
    // Both lists are released on success and failure alike; errors is still null if AddComponent
    // was not reached.
    wdmc().FreeStringList(errors, client_memory());
    wdmc().FreeFileDataList(files, nullptr);
    return ok;
}

bool CDmiComponentFinder::RemoveComponents(CString name, CString address) {
    if (!FindComponents(name, address, "")) return true;
    bool ok = true;
    // A failed delete makes the result false but does not stop the remaining ones.
    for (INT_PTR i = 0; i < m_ids.GetSize(); ++i)
        if (wdmc().DeleteComponent(m_handle, m_ids[i]) != DMIERR_NO_ERROR) ok = false;
    return ok;
}
