// The access layer's machine side: the success test, the management handle of a node, the readers of
// the engine's registry key, the default node, registration, version and language, the
// subscription address, component listing (batches and naming), languages and the character-set
// probe, and component installation and removal.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "afx/sync.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_ref.h"
#include "afx/exception.h"
#include "afx/file.h"
#include "base/clock.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_value.h"
#include "machine_internal.h"
#include "registry/kept_reads.h"
#include "registry/registry.h"

using namespace rwd_dmi_machine;

// ---- Shared helpers ------------------------------------------------------------------------------------

namespace rwd_dmi_machine {

CDmiClientApi* Api() {
    CDmiClientApi* api = DmiClientApi();
    if (!api) DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    return api;
}

void Check(DmiErrorStatus status) {
    if (!DmiAccess_IsSuccess(status)) DmiThrowException(status);
}

CString Text8(const DmiString* pString) {
    if (!pString || !pString->body || pString->size == 0) return CString();
    DWORD n = 0;
    while (n < pString->size && pString->body[n] != '\0') ++n;
    return CString(pString->body, static_cast<int>(n));
}

void DeleteComponentById(CDmiMachineNode* pMachine, DmiId componentId) {
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    Check(DmiApi_DeleteComponent(Api(), handle, componentId));
}

}  // namespace rwd_dmi_machine

namespace {

// Owns what a DMI call returned (freed with the client descriptor).
template <class T, void (*Free)(CDmiClientApi*, T*, BOOL)>
class Returned {
public:
    Returned() = default;
    ~Returned() { reset(); }
    Returned(const Returned&) = delete;
    Returned& operator=(const Returned&) = delete;
    T** out() {
        reset();
        return &m_p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    void reset() {
        if (m_p) Free(Api(), m_p, TRUE);
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};


// ---- Registry --------------------------------------------------------------------------------------------

// A key of the engine's registry base, closed at the end of its scope.
class EngineKey {
public:
    // Opens base\subKey for reading; false when it cannot be opened.
    bool Open(const CString& subKey) {
        CString path = DmiEngineManager().GetRegistryBase();
        if (!subKey.IsEmpty()) path += "\\" + subKey;
        return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &m_hKey) == ERROR_SUCCESS;
    }
    ~EngineKey() {
        if (m_hKey) RegCloseKey(m_hKey);
    }
    HKEY get() const { return m_hKey; }

    // The key's longest subkey name, value name and value data (RegQueryInfoKey); false on failure.
    bool QueryInfo() {
        return RegQueryInfoKey(m_hKey, nullptr, nullptr, nullptr, nullptr, &m_maxSubKey, nullptr, nullptr,
                               &m_maxValueName, &m_maxValueData, nullptr, nullptr) == ERROR_SUCCESS;
    }
    DWORD MaxSubKey() const { return m_maxSubKey; }
    DWORD MaxValueName() const { return m_maxValueName; }
    DWORD MaxValueData() const { return m_maxValueData; }

private:
    HKEY m_hKey = nullptr;
    DWORD m_maxSubKey = 0, m_maxValueName = 0, m_maxValueData = 0;
};

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The data of string bytes as text: up to the first zero, whether or not the value was stored with
// its terminator.
CString BytesToText(const std::vector<char>& data, DWORD size) {
    DWORD n = 0;
    while (n < size && n < data.size() && data[n] != '\0') ++n;
    return CString(data.data(), static_cast<int>(n));
}

// A string value of an open key (REG_SZ or REG_EXPAND_SZ); false when it is missing or not text.
bool ReadText(HKEY hKey, LPCSTR name, CString* pOut) {
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(hKey, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || !IsTextType(type))
        return false;
    std::vector<char> data(size + 1, '\0');
    DWORD got = size;
    if (RegQueryValueEx(hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &got) != ERROR_SUCCESS ||
        !IsTextType(type))
        return false;
    *pOut = BytesToText(data, got);
    return true;
}

// The subkey names of an open key, in enumeration order, stopping at the first error.
std::vector<CString> SubKeyNames(EngineKey& key) {
    std::vector<CString> names;
    std::vector<char> buffer(key.MaxSubKey() + 1, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(buffer.size());
        if (RegEnumKeyEx(key.get(), i, buffer.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(buffer.data(), static_cast<int>(cch));
    }
    return names;
}

CString Lower(CString text) {
    text.MakeLower();
    return text;
}

// What the registry readers below read, each listing under its registry base and its own key, kept
// while nothing is written to the registry (registry/kept_reads.h). A reader that raises keeps
// nothing.
using Texts = std::vector<CString>;

Texts KeptRead(std::initializer_list<const char*> parts, const std::function<Texts()>& read) {
    static auto* kept = new rwd::registry::KeptReads<Texts>;  // lives until exit
    std::string key;
    if (const char* base = DmiEngineManager().GetRegistryBase()) key = base;
    for (const char* part : parts) {
        key += '\0';
        key += part;
    }
    Texts texts;
    kept->get(std::move(key), &texts, [&](Texts* out) {
        *out = read();
        return true;
    });
    return texts;
}

// ---- Files -------------------------------------------------------------------------------------------------

// The whole file; CDmiException 0x20D when it cannot be opened or read.
std::vector<BYTE> ReadWholeFile(const CString& path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) DmiThrowException(DMIERR_FILE_ERROR);
    std::vector<BYTE> bytes;
    try {
        const ULONGLONG length = file.GetLength();
        // One octet string carries the file: at most what a DMI octet string can hold.
        if (length > 0xFFFFFFFFull) DmiThrowException(DMIERR_FILE_ERROR);
        bytes.resize(static_cast<size_t>(length));
        UINT done = 0;
        while (done < bytes.size()) {
            const UINT n = file.Read(bytes.data() + done, static_cast<UINT>(bytes.size() - done));
            if (n == 0) break;
            done += n;
        }
        bytes.resize(done);
        file.Close();
    } catch (CDmiException*) {
        throw;
    } catch (CException* e) {
        e->Delete();
        DmiThrowException(DMIERR_FILE_ERROR);
    }
    return bytes;
}

// ---- Listing -------------------------------------------------------------------------------------------

// The text language of a listed component and its language list.
CString ComponentLanguage(CDmiMachineNode* pMachine, DmiHandle handle, DmiId componentId, CStringArray* pLanguages) {
    const CString machineLanguage = pMachine->GetLanguage();
    std::unique_ptr<CStringArray> listed(DmiAccess_ListLanguages(handle, componentId));
    pLanguages->RemoveAll();
    if (listed->GetSize() > 0) {
        CString textLanguage = listed->GetAt(0);
        for (INT_PTR i = 0; i < listed->GetSize(); ++i) {
            pLanguages->Add(listed->GetAt(i));
            if (listed->GetAt(i) == machineLanguage) textLanguage = machineLanguage;
        }
        return textLanguage;
    }
    const CString detected = DmiAccess_DetectCharset(pMachine, componentId, machineLanguage);
    pLanguages->Add(detected);
    return detected;
}

}  // namespace

// ---- Common rules ------------------------------------------------------------------------------------

BOOL DmiAccess_IsSuccess(DmiErrorStatus status) {
    return status == DMIERR_NO_ERROR || status == 1u || status == 2u || status == 0x109u;
}

DmiHandle DmiAccess_HandleOf(CDmiNode* pNode) {
    if (!pNode) DmiThrowException(DMI_ENGINE_WRONG_PATH);
    CDmiMachineNode* pMachine = pNode->GetMachine();
    // A node above the machine level has no provider.
    if (!pMachine) DmiThrowException(DMI_ENGINE_WRONG_PATH);
    auto machine = Ref<CDmiMachineNode>::Adopt(pMachine);
    return machine->Connect();
}

// ---- Registry readers ----------------------------------------------------------------------------------

CDmiLocalMachineNode* DmiAccess_ReadLocalMachine() {
    const Texts read = KeptRead({"Local Machine"}, [] {
        EngineKey key;
        if (!key.Open("Local Machine") || !key.QueryInfo()) DmiThrowException(DMI_ENGINE_REGISTRY_ERROR);
        CString rpc, transport, address;
        if (!ReadText(key.get(), "Rpc Type", &rpc) || !ReadText(key.get(), "Rpc Transport", &transport) ||
            !ReadText(key.get(), "Address", &address))
            DmiThrowException(DMI_ENGINE_REGISTRY_ERROR);
        return Texts{Lower(rpc), Lower(transport), Lower(address)};
    });
    return new CDmiLocalMachineNode(read[0], read[1], read[2]);
}

CDmiNodeArray* DmiAccess_ListRpcTypes() {
    // The segments of the RPC types.
    const Texts segments = KeptRead({"Remoting"}, [] {
        EngineKey key;
        if (!key.Open("Remoting") || !key.QueryInfo()) DmiThrowException(DMI_ENGINE_REGISTRY_ERROR);
        Texts read;
        for (const CString& name : SubKeyNames(key)) read.push_back(Lower(name));
        return read;
    });
    auto array = Ref<CDmiNodeArray>::Adopt(new CDmiRpcArray);
    for (const CString& segment : segments) {
        auto node = Ref<CDmiNode>::Adopt(new CDmiRpcNode(0, segment, segment, CString()));
        array->Add(node.get());
    }
    return array.release();
}

CDmiNodeArray* DmiAccess_ListTransports(CDmiRpcNode* pRpc) {
    if (!pRpc) DmiThrowException(DMI_ENGINE_REGISTRY_ERROR);
    const CString rpcKey = "Remoting\\" + pRpc->GetName();
    // Segment and DMI transport name of each transport, in turn.
    const Texts pairs = KeptRead({"Transports", rpcKey}, [&] {
        EngineKey key;
        if (!key.Open(rpcKey) || !key.QueryInfo()) DmiThrowException(DMI_ENGINE_REGISTRY_ERROR);
        Texts read;
        for (const CString& name : SubKeyNames(key)) {
            EngineKey transportKey;
            if (!transportKey.Open(rpcKey + "\\" + name)) break;
            CString alias;
            // A transport without a readable DMI transport name cannot be reached: skipped.
            if (!ReadText(transportKey.get(), "Transport", &alias)) continue;
            read.push_back(Lower(name));
            read.push_back(alias);
        }
        return read;
    });
    auto array = Ref<CDmiNodeArray>::Adopt(new CDmiTransportArray);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        auto node = Ref<CDmiNode>::Adopt(new CDmiTransportNode(0, pairs[i], pairs[i + 1], pairs[i], CString()));
        array->Add(node.get());
    }
    return array.release();
}

CDmiNodeArray* DmiAccess_ListMachines(CDmiTransportNode* pTransport) {
    auto array = Ref<CDmiNodeArray>::Adopt(new CDmiMachineArray);
    try {
        CDmiNode* pRpc = pTransport ? pTransport->PeekParent() : nullptr;
        if (!pRpc) return array.release();
        const CString machinesKey = "Remoting\\" + pRpc->GetSegment() + "\\" + pTransport->GetName() + "\\Machines";
        // Address and name of each machine, in turn.
        const Texts pairs = KeptRead({"Machines", machinesKey}, [&] {
            Texts read;
            EngineKey key;
            if (!key.Open(machinesKey) || !key.QueryInfo()) return read;
            std::vector<char> name(key.MaxValueName() + 1, '\0');
            std::vector<char> data(key.MaxValueData() + 1, '\0');
            for (DWORD i = 0;; ++i) {
                DWORD cchName = static_cast<DWORD>(name.size()), cbData = static_cast<DWORD>(data.size() - 1), type = 0;
                if (RegEnumValue(key.get(), i, name.data(), &cchName, nullptr, &type,
                                 reinterpret_cast<LPBYTE>(data.data()), &cbData) != ERROR_SUCCESS)
                    break;
                // A value that is not text, or an empty address (which would name the local provider
                // under a remote transport, and give an empty path segment), names no machine.
                if (!IsTextType(type)) continue;
                const CString address = Lower(BytesToText(data, cbData));
                if (address.IsEmpty()) continue;
                read.push_back(address);
                read.emplace_back(name.data(), static_cast<int>(cchName));
            }
            return read;
        });
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            auto node = Ref<CDmiNode>::Adopt(new CDmiMachineNode(pairs[i], pairs[i + 1]));
            array->Add(node.get());
        }
    } catch (CDmiException* e) {
        e->Delete();
    }
    return array.release();
}

// ---- Machine and service-provider calls ----------------------------------------------------------------

void DmiAccess_SetDefaultNode(const CString& rpc, const CString& transport, const CString& address) {
    CDmiClientApi* api = Api();
    OwnString a(address), r(rpc), t(transport);
    DmiNodeAddress node{a.get(), r.get(), t.get()};
    const DmiErrorStatus status = DmiApi_SetDefaultNode(api, &node, nullptr);
    if (status != DMIERR_NO_ERROR) DmiThrowException(status);
}

void DmiAccess_Register(CDmiMachineNode* pMachine) {
    CDmiClientApi* api = Api();
    const int tries = pMachine->IsLocal() ? 5 : 1;
    DmiErrorStatus status = DMIERR_NO_ERROR;
    DmiHandle handle = 0;
    // The retries and their sleeps hold no engine lock (the caller holds the machine's registration
    // guard).
    for (int i = 0; i < tries; ++i) {
        handle = 0;
        status = DmiApi_Register(api, &handle);
        if (status == DMIERR_NO_ERROR) break;
        handle = 0;
        Sleep(500);
    }
    Check(status);
    pMachine->SetHandle(handle);
}

void DmiAccess_Unregister(DmiHandle handle, BOOL bCallbacksInstalled) {
    const DmiErrorStatus status = DmiApi_Unregister(Api(), handle);
    if (bCallbacksInstalled) {
        try {
            DmiAccess_ReleaseIndicationCallbacks();
        } catch (CDmiException* e) {
            e->Delete();
        }
    }
    Check(status);
}

void DmiAccess_ReadVersion(CDmiMachineNode* pMachine) {
    if (!pMachine->IsAlive()) return;
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    Returned<DmiString, DmiApi_FreeString> level, description;
    Returned<DmiFileTypeList, DmiApi_FreeFileTypeList> types;
    Check(DmiApi_GetVersion(Api(), handle, level.out(), description.out(), types.out()));
    pMachine->SetVersionTexts(Text8(level.get()), Text8(description.get()));
}

void DmiAccess_SetLanguage(CDmiMachineNode* pMachine, const CString& language) {
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    OwnString text(language);
    Check(DmiApi_SetConfig(Api(), handle, text.get()));
}

namespace {
std::atomic<LONG> g_failedLookupsForTests{0};
}  // namespace

void DmiAccess_FailSubscriptionAddressLookupsForTests(LONG nCount) { g_failedLookupsForTests = nCount; }

BOOL DmiAccess_LookUpSubscriptionAddress(CDmiMachineNode* pMachine, CString* pAddress) {
    pAddress->Empty();
    LONG failing = g_failedLookupsForTests.load();
    while (failing > 0 && !g_failedLookupsForTests.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing > 0) return FALSE;
    try {
        CDmiClientApi* api = Api();
        OwnString rpc(pMachine->GetRpc()), transport(pMachine->GetTransport());
        Returned<DmiString, DmiApi_FreeString> address;
        if (DmiApi_GetSubscriptionAddress(api, rpc.get(), transport.get(), address.out()) == DMIERR_NO_ERROR) {
            *pAddress = Text8(address.get());
            return TRUE;
        }
    } catch (CException* e) {
        e->Delete();
    }
    return FALSE;
}

CString DmiAccess_GetSubscriptionAddress(CDmiMachineNode* pMachine) {
    CString address;
    if (DmiAccess_LookUpSubscriptionAddress(pMachine, &address)) return address;
    return pMachine->GetAddress();
}

// ---- Listing -------------------------------------------------------------------------------------------

CDmiNodeArray* DmiAccess_ListComponents(CDmiMachineNode* pMachine, const CString& classString,
                                        CDmiValueArray* pKeyList) {
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    CDmiClientApi* api = Api();
    const bool byClass = !classString.IsEmpty() || pKeyList != nullptr;
    std::unique_ptr<OwnString> className;
    if (!classString.IsEmpty()) className = std::make_unique<OwnString>(classString);
    struct Keys {
        DmiAttributeValues* p = nullptr;
        ~Keys() {
            if (p) DmiApi_FreeAttributeValues(Api(), p, FALSE);
        }
    } keys;
    if (pKeyList) keys.p = DmiAccess_BuildAttributeValues(pKeyList);

    auto array = Ref<CDmiNodeArray>::Adopt(new CDmiComponentArray);
    DmiRequestMode mode = DMI_FIRST;
    DmiId from = 0;
    for (;;) {
        Returned<DmiComponentList, DmiApi_FreeComponentList> reply;
        const DmiErrorStatus status =
            byClass ? DmiApi_ListComponentsByClass(api, handle, mode, 0, FALSE, TRUE, from,
                                                   className ? className->get() : nullptr, keys.p, reply.out())
                    : DmiApi_ListComponents(api, handle, mode, 0, FALSE, TRUE, from, reply.out());
        Check(status);
        const DmiUnsigned count = reply.get() && reply->list ? reply->size : 0;
        for (DmiUnsigned i = 0; i < count; ++i) {
            const DmiComponentInfo& info = reply->list[i];
            CStringArray languages;
            const CString textLanguage = ComponentLanguage(pMachine, handle, info.id, &languages);
            const CString name = DmiAccess_DmiStringToText(textLanguage, info.name);
            const CString description = DmiAccess_DmiStringToText(textLanguage, info.description);
            auto node = Ref<CDmiComponentNode>::Adopt(new CDmiComponentNode(info.id, name, description));
            node->SetLanguages(&languages);
            array->Add(node.get());
        }
        if (status != 1u) break;
        // "More data" must move on: a batch without entries, or one that ends where the previous
        // one did, would ask for the same batch forever.
        if (count == 0 || (mode == DMI_NEXT && reply->list[count - 1].id == from))
            DmiThrowException(DMI_ENGINE_SERVICE_UNAVAILABLE);
        from = reply->list[count - 1].id;
        mode = DMI_NEXT;
    }
    return array.release();
}

CStringArray* DmiAccess_ListLanguages(DmiHandle handle, DmiId componentId) {
    Returned<DmiStringList, DmiApi_FreeStringList> reply;
    const DmiErrorStatus status = DmiApi_ListLanguages(Api(), handle, 0, componentId, reply.out());
    auto languages = std::make_unique<CStringArray>();
    if (status == DMIERR_ILLEGAL_COMMAND) return languages.release();
    Check(status);
    if (reply.get() && reply->list)
        for (DmiUnsigned i = 0; i < reply->size; ++i) languages->Add(Text8(reply->list[i]));
    return languages.release();
}

CStringArray* DmiAccess_ListComponentLanguages(CDmiComponentNode* pComponent) {
    return DmiAccess_ListLanguages(DmiAccess_HandleOf(pComponent), pComponent->GetId());
}

CString DmiAccess_DetectCharset(CDmiMachineNode* pMachine, DmiId componentId, const CString& language) {
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    Returned<DmiGroupList, DmiApi_FreeGroupList> reply;
    const DmiErrorStatus status =
        DmiApi_ListGroups(Api(), handle, DMI_UNIQUE, 1, FALSE, FALSE, componentId, 1, reply.out());
    if (!DmiAccess_IsSuccess(status) || !reply.get() || !reply->list || reply->size == 0) return language;
    const DmiString* name = reply->list[0].name;
    CString corrected = language;
    CString narrow = Lower(Text8(name));
    if (narrow.Find("component") >= 0) {
        // 8-bit names: a "unicode" language is corrected to iso8859-1.
        const int at = language.Find("unicode");
        if (at >= 0 && language.Find("iso8859-1") < 0) corrected = language.Left(at) + "iso8859-1";
        return corrected;
    }
    // UTF-16 names: the low byte of each (little-endian) character, for half the byte length.
    CString low;
    if (name && name->body) {
        const DWORD chars = name->size / 2;
        for (DWORD i = 0; i < chars; ++i) {
            const char c = name->body[2 * i];
            low += CString(&c, 1);
        }
    }
    low.MakeLower();
    if (low.Find("component") >= 0) {
        const int at = language.Find("iso8859-1");
        if (at >= 0 && language.Find("unicode") < 0) corrected = language.Left(at) + "unicode";
    }
    return corrected;
}

// ---- Component changes ---------------------------------------------------------------------------------

DWORD DmiAccess_AddComponentFromMif(CDmiMachineNode* pMachine, const CString& path) {
    // The file is read before any DMI call: a file error is 0x20D.
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    const DmiHandle handle = DmiAccess_HandleOf(pMachine);
    CDmiClientApi* api = Api();
    struct Files {
        DmiFileDataList* p = nullptr;
        ~Files() {
            if (p) DmiApi_FreeFileDataList(Api(), p, FALSE);
        }
    } files;
    files.p = DmiApi_NewFileDataList(api, 1);
    if (!files.p || files.p->size < 1 || !files.p->list) throw new CMemoryException();
    files.p->list[0].fileType = DMI_MIF_FILE_DATA;
    files.p->list[0].fileData = DmiApi_NewOctetString(api, static_cast<DmiUnsigned>(bytes.size()), bytes.data());
    DmiId id = 0;
    Returned<DmiStringList, DmiApi_FreeStringList> errors;
    // Over RAP no error list is asked for.
    const bool rap = pMachine->GetRpc() == "rap";
    Check(DmiApi_AddComponent(api, handle, files.p, &id, rap ? nullptr : errors.out()));
    return id;
}

void DmiAccess_DeleteComponent(CDmiMachineNode* pMachine, CDmiNode* pComponent) {
    if (!pComponent) DmiThrowException(DMI_ENGINE_WRONG_PATH);
    DeleteComponentById(pMachine, pComponent->GetId());
}
