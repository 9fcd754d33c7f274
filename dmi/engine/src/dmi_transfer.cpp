// The access layer's row and value transfers: one attribute read or written, the tolerant row reader,
// table rows added and deleted, row batches read and written with one call, and the rows of events.
#include <vector>

#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_ref.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

CDmiClientApi* Api() {
    CDmiClientApi* api = DmiClientApi();
    if (!api) DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    return api;
}

// Where a row's or a value's data lives at the provider.
struct Target {
    DmiId componentId = 0;
    DmiId groupId = 0;
    CDmiGroupNode* pGroup = nullptr;          // borrowed; null for an event row whose group was not found
    CDmiComponentNode* pComponent = nullptr;  // borrowed
};

Target TargetOfRow(CDmiRowNode* pRow) {
    Target t;
    CDmiNode* pParent = pRow->PeekParent();
    if (pParent && pParent->GetKind() == DMI_NODE_GROUP) {
        t.pGroup = static_cast<CDmiGroupNode*>(pParent);
        t.groupId = t.pGroup->GetId();
        CDmiNode* pComponent = t.pGroup->PeekParent();
        if (pComponent && pComponent->GetKind() == DMI_NODE_COMPONENT) {
            t.pComponent = static_cast<CDmiComponentNode*>(pComponent);
            t.componentId = t.pComponent->GetId();
        }
    } else {
        t.componentId = pRow->GetEventComponentId();
        t.groupId = pRow->GetEventGroupId();
    }
    return t;
}

// A value below a row, or right below a group (a group's own definitions read its scalar row, or a
// table's first row). Any other value has no place at a provider: 0x30007.
Target TargetOfValue(CDmiAttributeValue* pValue) {
    CDmiNode* pParent = pValue->PeekParent();
    Target t;
    if (pParent && pParent->GetKind() == DMI_NODE_ROW) {
        t = TargetOfRow(static_cast<CDmiRowNode*>(pParent));
    } else if (pParent && pParent->GetKind() == DMI_NODE_GROUP) {
        t.pGroup = static_cast<CDmiGroupNode*>(pParent);
        t.groupId = t.pGroup->GetId();
        CDmiNode* pComponent = t.pGroup->PeekParent();
        if (pComponent && pComponent->GetKind() == DMI_NODE_COMPONENT) {
            t.pComponent = static_cast<CDmiComponentNode*>(pComponent);
            t.componentId = t.pComponent->GetId();
        }
    }
    if (!t.pGroup || !t.pComponent) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    return t;
}

void RaiseUnlessSuccess(DmiErrorStatus status) {
    if (!DmiAccess_IsSuccess(status)) DmiThrowException(status);
}

// Owns a DMI record (not an engine object) until the scope ends, freed through the client library's
// free function of its type (bFromDmi: returned by a DMI call).
template <class T, void (*Free)(CDmiClientApi*, T*, BOOL)>
class ApiOwned {
public:
    ApiOwned(CDmiClientApi* api, T* p, BOOL bFromDmi) : api_(api), p_(p), fromDmi_(bFromDmi) {}
    ~ApiOwned() { reset(); }
    ApiOwned(const ApiOwned&) = delete;
    ApiOwned& operator=(const ApiOwned&) = delete;
    void reset() {
        if (p_) Free(api_, p_, fromDmi_);
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T** out() { return &p_; }

private:
    CDmiClientApi* api_;
    T* p_;
    BOOL fromDmi_;
};
using HeldValues = ApiOwned<DmiAttributeValues, DmiApi_FreeAttributeValues>;
using HeldMultiRowData = ApiOwned<DmiMultiRowData, DmiApi_FreeMultiRowData>;
using HeldMultiRowRequest = ApiOwned<DmiMultiRowRequest, DmiApi_FreeMultiRowRequest>;
using HeldRowData = ApiOwned<DmiRowData, DmiApi_FreeRowData>;
using HeldDataUnion = ApiOwned<DmiDataUnion, DmiApi_FreeDataUnion>;

// A row's key list as DMI key values (null without one).
DmiAttributeValues* KeyValuesOf(CDmiRowNode* pRow) {
    Ref<CDmiValueArray> keys = Ref<CDmiValueArray>::Adopt(pRow->GetKeyList());
    if (!keys) return nullptr;
    return DmiAccess_BuildAttributeValues(keys.get());
}

// The language a row's values are decoded with.
CString LanguageOf(const Target& t, CDmiMachineNode* pMachine) {
    if (t.pComponent) return t.pComponent->GetTextLanguage(TRUE);
    return pMachine ? pMachine->GetLanguage() : CString();
}

// The entry of `values` with the id that no earlier value took (the reply's order is not trusted).
const DmiAttributeData* FindEntry(const DmiAttributeValues* values, DmiId id, std::vector<bool>& used) {
    if (!values || !values->list) return nullptr;
    for (DmiUnsigned i = 0; i < values->size; ++i) {
        if (!used[i] && values->list[i].id == id) {
            used[i] = true;
            return &values->list[i];
        }
    }
    return nullptr;
}

// The status a readable value gets when a reply leaves it out: its access mode's status (the
// provider never returns write-only and unsupported attributes), else 0.
DWORD MissingStatusOf(CDmiAttributeValue* pValue) {
    switch (pValue->GetAccess()) {
    case MIF_WRITE_ONLY: return DMIERR_ILLEGAL_TO_GET;
    case MIF_UNSUPPORTED: return DMIERR_ATTRIBUTE_NOT_SUPPORTED;
    default: return 0;
    }
}

// Statuses that concern single attributes: the row reader records them on the values.
bool IsAttributeLevelStatus(DmiErrorStatus status) {
    switch (status) {
    case DMIERR_ATTRIBUTE_NOT_FOUND:
    case DMIERR_VALUE_EXCEEDS_MAXSIZE:
    case DMIERR_ENUM_ERROR:
    case DMIERR_OVERLAY_NOT_FOUND:
    case DMIERR_ILLEGAL_TO_GET:
    case DMIERR_ROW_NOT_FOUND:
    case DMIERR_DIRECT_INTERFACE_NOT_REGISTERED:
    case DMIERR_ATTRIBUTE_NOT_SUPPORTED:
    case DMIERR_UNKNOWN_VALUE:
    case DMIERR_MODULE_REMOVED:
    case DMIERR_CANCEL_ERROR:
    case DMIERR_INVALID_OVERLAY:
    case DMIERR_COMPONENT_TERMINATED:
    case DMIERR_GET_ERROR:
    case DMIERR_COMPONENT_UNREGISTERED:
    case DMIERR_CANNOT_LOAD_COMPONENT:
    case DMIERR_CI_PROC_ADDRESS_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

// Stores one entry into a value; data of the wrong storage becomes the value's error.
void StoreEntry(CDmiAttributeValue* pValue, const DmiAttributeData* pEntry, const CString& language) {
    try {
        DmiAccess_StoreDataUnion(pValue, &pEntry->data, language);
        pValue->SetLastError(0);
    } catch (CDmiException* e) {
        pValue->SetLastError(e->GetErrorCode());
        e->Delete();
    }
}

// The values of a row that a write sends: not the read-only and unsupported ones (the provider
// refuses the whole write for them), nor those that hold no data (a value whose read failed and that
// nobody set since: sending it would overwrite the provider's value with nothing).
DmiAttributeValues* WritableValuesOf(CDmiRowNode* pRow, CDmiClientApi* api) {
    CDmiValueArray* pValues = pRow->GetValues();
    if (!pValues) return nullptr;
    CSingleLock lock(&pValues->GetMutex(), TRUE);
    std::vector<CDmiAttributeValue*> send;
    for (INT_PTR i = 0; i < pValues->GetCount(); ++i) {
        CDmiAttributeValue* pValue = pValues->ValueAt(i);
        const DmiAccessMode access = pValue->GetAccess();
        if (access == MIF_READ_ONLY || access == MIF_UNSUPPORTED || pValue->GetLastError() != 0) continue;
        send.push_back(pValue);
    }
    if (send.empty()) return nullptr;
    HeldValues list(api, DmiApi_NewAttributeValues(api, static_cast<DmiUnsigned>(send.size())), FALSE);
    for (size_t i = 0; i < send.size(); ++i) {
        list.get()->list[i].id = send[i]->GetId();
        DmiAccess_FillDataUnion(send[i], &list.get()->list[i].data);
    }
    DmiAttributeValues* p = list.get();
    *list.out() = nullptr;
    return p;
}

}  // namespace

void DmiAccess_GetAttributeValue(CDmiAttributeValue* pValue, CDmiValueArray* pKeyList) {
    const Target t = TargetOfValue(pValue);
    const DmiHandle handle = DmiAccess_HandleOf(t.pGroup);
    const CString language = t.pComponent->GetTextLanguage(TRUE);
    CDmiClientApi* api = Api();
    HeldValues keys(api, DmiAccess_BuildAttributeValues(pKeyList), FALSE);
    HeldDataUnion reply(api, nullptr, TRUE);
    const DmiErrorStatus status =
        DmiApi_GetAttribute(api, handle, t.componentId, t.groupId, pValue->GetId(), keys.get(), reply.out());
    keys.reset();
    RaiseUnlessSuccess(status);
    // A success without data would leave the value looking valid while it holds nothing.
    if (!reply.get()) DmiThrowException(DMIERR_ATTRIBUTE_NOT_FOUND);
    DmiAccess_StoreDataUnion(pValue, reply.get(), language);
}

void DmiAccess_SetAttributeValue(CDmiAttributeValue* pValue, CDmiValueArray* pKeyList) {
    const Target t = TargetOfValue(pValue);
    const DmiHandle handle = DmiAccess_HandleOf(t.pGroup);
    CDmiClientApi* api = Api();
    HeldMultiRowData data(api, DmiApi_NewMultiRowData(api, 1), FALSE);
    DmiRowData& row = data.get()->list[0];
    row.compId = t.componentId;
    row.groupId = t.groupId;
    row.className = nullptr;
    row.keyList = DmiAccess_BuildAttributeValues(pKeyList);
    row.values = DmiApi_NewAttributeValues(api, 1);
    row.values->list[0].id = pValue->GetId();
    DmiAccess_FillDataUnion(pValue, &row.values->list[0].data);
    const DmiErrorStatus status = DmiApi_SetMultiple(api, handle, DMI_SET, data.get());
    data.reset();
    RaiseUnlessSuccess(status);
}

void DmiAccess_ReadRowValues(CDmiValueArray* pKeyList, CDmiValueArray* pValues, CDmiGroupNode* pGroup,
                             DmiRequestMode mode) {
    CSingleLock lock(&pValues->GetMutex(), TRUE);
    const DmiId groupId = pGroup->GetId();
    CDmiNode* pComponentNode = pGroup->PeekParent();
    if (!pComponentNode || pComponentNode->GetKind() != DMI_NODE_COMPONENT) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    auto* pComponent = static_cast<CDmiComponentNode*>(pComponentNode);
    const DmiId componentId = pComponent->GetId();
    const CString language = pComponent->GetTextLanguage(TRUE);
    const DmiHandle handle = DmiAccess_HandleOf(pGroup);
    pGroup->GetAttributeList();  // the definitions are listed before the first row is read
    CDmiClientApi* api = Api();

    Ref<CDmiObject>::Adopt(pValues->SetPosition(0));  // the cursor's element is not needed
    const INT_PTR count = pValues->GetCount();
    INT_PTR start = 0;
    bool firstPass = true;
    while (start < count) {
        // One row request for the values from `start` on.
        HeldMultiRowRequest request(api, DmiApi_NewMultiRowRequest(api, 1), FALSE);
        DmiRowRequest& r = request.get()->list[0];
        r.compId = componentId;
        r.groupId = groupId;
        r.requestMode = mode;
        r.keyList = DmiAccess_BuildAttributeValues(pKeyList);
        r.ids = DmiApi_NewAttributeIds(api, static_cast<DmiUnsigned>(count - start));
        for (INT_PTR i = start; i < count; ++i) r.ids->list[i - start] = pValues->ValueAt(i)->GetId();
        HeldMultiRowData reply(api, nullptr, TRUE);
        const DmiErrorStatus status = DmiApi_GetMultiple(api, handle, request.get(), reply.out());
        request.reset();

        const DmiRowData* pRow = (reply.get() && reply.get()->size > 0 && reply.get()->list) ? &reply.get()->list[0] : nullptr;
        if (!DmiAccess_IsSuccess(status)) {
            if (!IsAttributeLevelStatus(status)) DmiThrowException(status);
            // On the first pass of a keyed group these mean that the row itself is not there.
            if (firstPass && pGroup->HasKeys() && (status == DMIERR_ROW_NOT_FOUND || !pRow || !pRow->keyList))
                DmiThrowException(status);
        }

        // The returned entries are matched by id.
        const DmiAttributeValues* pReturned = pRow ? pRow->values : nullptr;
        std::vector<bool> used(pReturned ? pReturned->size : 0, false);
        INT_PTR stop = count;
        for (INT_PTR i = start; i < count; ++i) {
            CDmiAttributeValue* pValue = pValues->ValueAt(i);
            pValue->SetLastError(0);
            if (const DmiAttributeData* pEntry = FindEntry(pReturned, pValue->GetId(), used)) {
                StoreEntry(pValue, pEntry, language);
                continue;
            }
            pValue->SetLastError(MissingStatusOf(pValue));
            if (pValue->GetLastError() == 0 || !pRow) {
                stop = i;
                break;
            }
        }

        if (status == DMIERR_NO_ERROR_MORE_DATA) {
            // More data: ask again from the value where the walk stopped, which must have moved on.
            if (stop < count && stop == start) DmiThrowException(DMI_ENGINE_SERVICE_UNAVAILABLE);
            start = stop;
        } else {
            if (stop < count) {
                CDmiAttributeValue* pValue = pValues->ValueAt(stop);
                // A readable value that a successful reply leaves out holds nothing: "not found".
                if (pValue->GetLastError() == 0)
                    pValue->SetLastError(DmiAccess_IsSuccess(status) ? DMIERR_ATTRIBUTE_NOT_FOUND : status);
                start = stop + 1;
            } else {
                start = count;
            }
        }
        firstPass = false;
    }
}

void DmiAccess_AddTableRow(CDmiGroupNode* pGroup, CDmiRowNode* pRow) {
    pRow->SetParent(pGroup);
    const DmiHandle handle = DmiAccess_HandleOf(pGroup);
    CDmiClientApi* api = Api();
    HeldRowData data(api, DmiApi_NewRowData(api), FALSE);
    DmiAccess_FillRowData(pRow, data.get());
    const DmiErrorStatus status = DmiApi_AddRow(api, handle, data.get());
    data.reset();
    if (status != 0) DmiThrowException(status);
}

void DmiAccess_DeleteTableRow(CDmiGroupNode* pGroup, CDmiValueArray* pKeyList) {
    const DmiHandle handle = DmiAccess_HandleOf(pGroup);
    CDmiClientApi* api = Api();
    HeldRowData data(api, DmiApi_NewRowData(api), FALSE);
    CDmiNode* pComponent = pGroup->PeekParent();
    data.get()->compId = pComponent ? pComponent->GetId() : 0;
    data.get()->groupId = pGroup->GetId();
    data.get()->keyList = DmiAccess_BuildAttributeValues(pKeyList);
    const DmiErrorStatus status = DmiApi_DeleteRow(api, handle, data.get());
    if (status != 0) DmiThrowException(status);
}

void DmiAccess_LoadRow(CDmiRowNode* pRow) {
    Ref<CDmiRowRequest> request = Ref<CDmiRowRequest>::Adopt(new CDmiRowRequest());
    request->AddRow(pRow);
    request->Read();
}

void DmiAccess_StoreRow(CDmiRowNode* pRow) {
    Ref<CDmiRowRequest> request = Ref<CDmiRowRequest>::Adopt(new CDmiRowRequest());
    request->AddRow(pRow);
    request->Write();
}

void DmiAccess_ReadRowRequest(CDmiRowRequest* pRequest) {
    CDmiMachineNode* pMachine = pRequest->GetMachineNode();
    const INT_PTR count = pRequest->GetCount();
    if (!pMachine || count == 0) return;
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    CDmiClientApi* api = Api();

    CSingleLock lock(&pRequest->GetMutex(), TRUE);
    std::vector<CDmiRowNode*> rows;  // borrowed: the request holds them
    std::vector<Target> targets;
    HeldMultiRowRequest request(api, DmiApi_NewMultiRowRequest(api, static_cast<DmiUnsigned>(count)), FALSE);
    for (INT_PTR i = 0; i < count; ++i) {
        auto* pRow = static_cast<CDmiRowNode*>(pRequest->GetAt(i, FALSE));
        rows.push_back(pRow);
        targets.push_back(TargetOfRow(pRow));
        DmiRowRequest& r = request.get()->list[i];
        r.compId = targets.back().componentId;
        r.groupId = targets.back().groupId;
        r.requestMode = DMI_UNIQUE;
        r.keyList = KeyValuesOf(pRow);
        CDmiValueArray* pValues = pRow->GetValues();
        const INT_PTR n = pValues ? pValues->GetCount() : 0;
        r.ids = DmiApi_NewAttributeIds(api, static_cast<DmiUnsigned>(n));
        for (INT_PTR k = 0; k < n; ++k) r.ids->list[k] = pValues->ValueAt(k)->GetId();
    }
    HeldMultiRowData reply(api, nullptr, TRUE);
    const DmiErrorStatus status = DmiApi_GetMultiple(api, handle, request.get(), reply.out());
    request.reset();
    RaiseUnlessSuccess(status);

    // Reply rows are matched to the request's rows by position when component and group agree, else
    // by the first unused row of that component and group; values by id.
    const DmiMultiRowData* pReply = reply.get();
    const DmiUnsigned replied = (pReply && pReply->list) ? pReply->size : 0;
    std::vector<bool> rowUsed(replied, false);
    for (INT_PTR i = 0; i < count; ++i) {
        const Target& t = targets[static_cast<size_t>(i)];
        const DmiRowData* pData = nullptr;
        auto matches = [&](DmiUnsigned k) {
            return !rowUsed[k] && pReply->list[k].compId == t.componentId && pReply->list[k].groupId == t.groupId;
        };
        if (static_cast<DmiUnsigned>(i) < replied && matches(static_cast<DmiUnsigned>(i))) {
            rowUsed[static_cast<size_t>(i)] = true;
            pData = &pReply->list[i];
        } else {
            for (DmiUnsigned k = 0; k < replied && !pData; ++k)
                if (matches(k)) {
                    rowUsed[k] = true;
                    pData = &pReply->list[k];
                }
        }
        const CString language = LanguageOf(t, pMachine);
        CDmiValueArray* pValues = rows[static_cast<size_t>(i)]->GetValues();
        const INT_PTR n = pValues ? pValues->GetCount() : 0;
        const DmiAttributeValues* pReturned = pData ? pData->values : nullptr;
        std::vector<bool> used(pReturned ? pReturned->size : 0, false);
        for (INT_PTR k = 0; k < n; ++k) {
            CDmiAttributeValue* pValue = pValues->ValueAt(k);
            if (const DmiAttributeData* pEntry = FindEntry(pReturned, pValue->GetId(), used)) {
                StoreEntry(pValue, pEntry, language);
            } else {
                const DWORD missing = MissingStatusOf(pValue);
                pValue->SetLastError(missing ? missing : (pData ? DMIERR_ATTRIBUTE_NOT_FOUND : DMIERR_ROW_NOT_FOUND));
            }
        }
    }
}

void DmiAccess_WriteRowRequest(CDmiRowRequest* pRequest) {
    CDmiMachineNode* pMachine = pRequest->GetMachineNode();
    const INT_PTR count = pRequest->GetCount();
    if (!pMachine || count == 0) return;
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    CDmiClientApi* api = Api();
    HeldMultiRowData data(api, DmiApi_NewMultiRowData(api, static_cast<DmiUnsigned>(count)), FALSE);
    for (INT_PTR i = 0; i < count; ++i) {
        auto* pRow = static_cast<CDmiRowNode*>(pRequest->GetAt(i, FALSE));
        DmiRowData& row = data.get()->list[i];
        const Target t = TargetOfRow(pRow);
        row.compId = t.componentId;
        row.groupId = t.groupId;
        row.className = nullptr;
        row.keyList = KeyValuesOf(pRow);
        row.values = WritableValuesOf(pRow, api);
    }
    const DmiErrorStatus status = DmiApi_SetMultiple(api, handle, DMI_SET, data.get());
    data.reset();
    RaiseUnlessSuccess(status);
}

void DmiAccess_FillRowData(CDmiRowNode* pRow, DmiRowData* pRowData) {
    const Target t = TargetOfRow(pRow);
    pRowData->compId = t.componentId;
    pRowData->groupId = t.groupId;
    pRowData->className = nullptr;
    pRowData->keyList = KeyValuesOf(pRow);
    pRowData->values = DmiAccess_BuildAttributeValues(pRow->GetValues());
}

CDmiRowRequest* DmiAccess_BuildEventRows(const DmiMultiRowData* pData, CDmiMachineNode* pMachine,
                                         const CString& language, DmiId componentId) {
    Ref<CDmiRowRequest> rows = Ref<CDmiRowRequest>::Adopt(new CDmiRowRequest());
    if (!pData || !pData->list) return rows.release();
    for (DmiUnsigned i = 0; i < pData->size; ++i) {
        DmiRowData row = pData->list[i];
        if (row.compId == 0) row.compId = componentId;  // a row that names no component: the event's
        Ref<CDmiRowNode> built = Ref<CDmiRowNode>::Adopt(DmiAccess_BuildEventRow(&row, pMachine, language));
        // The rows of one event come from one machine; they are kept without the batch's check
        // (a row whose group was not found has no machine above it).
        rows->CDmiObArray::Add(built.get());
    }
    return rows.release();
}

CDmiRowNode* DmiAccess_BuildEventRow(const DmiRowData* pData, CDmiMachineNode* pMachine, const CString& language) {
    auto values = Ref<CDmiValueArray>::Adopt(DmiAccess_BuildEventValues(pData, language));
    return DmiAccess_MakeEventRow(pData->compId, pData->groupId, values.get(), pMachine, TRUE);
}

CDmiValueArray* DmiAccess_BuildEventValues(const DmiRowData* pData, const CString& language) {
    Ref<CDmiValueArray> values = Ref<CDmiValueArray>::Adopt(new CDmiValueArray());
    if (pData->values && pData->values->list) {
        for (DmiUnsigned i = 0; i < pData->values->size; ++i)
            values->Add(Ref<CDmiAttributeValue>::Adopt(DmiAccess_BuildEventValue(&pData->values->list[i], language)).get());
    }
    return values.release();
}

CDmiRowNode* DmiAccess_MakeEventRow(DmiId componentId, DmiId groupId, CDmiValueArray* pValues,
                                    CDmiMachineNode* pMachine, BOOL bList) {
    // The group found by id under the component found by id under the machine, listing them when
    // needed (and allowed); a lookup that fails counts as not found.
    Ref<CDmiNode> group;
    if (pMachine) {
        try {
            Ref<CDmiNode> component = Ref<CDmiNode>::Adopt(pMachine->FindChildById(componentId, bList));
            if (component) group = Ref<CDmiNode>::Adopt(component->FindChildById(groupId, bList));
        } catch (CDmiException* e) {
            e->Delete();
        }
    }
    Ref<CDmiRowNode> row = Ref<CDmiRowNode>::Adopt(new CDmiRowNode());
    if (group)
        row->SetParent(group.get());
    else
        row->SetEventIds(componentId, groupId);
    row->SetChildArray(Ref<CDmiValueArray>::Share(pValues).release());
    CDmiRowNode* pRow = row.release();
    // As a row made by its group: the row keeps one reference of its own, which it gives up when
    // its last holder lets it go.
    pRow->AddRef();
    return pRow;
}

CDmiAttributeValue* DmiAccess_BuildEventValue(const DmiAttributeData* pData, const CString& language) {
    Ref<CDmiAttributeValue> value = Ref<CDmiAttributeValue>::Adopt(DmiAccess_CreateValue(pData->data.type, TRUE));
    value->SetInfo(pData->id, CString(), CString(), MIF_COMMON, MIF_READ_WRITE, 0, FALSE, nullptr);
    DmiAccess_StoreDataUnion(value.get(), &pData->data, language);
    return value.release();
}
