// A scripted client library for the engine's tests: every entry point the engine binds, answering
// what the test scripted (a status, or a thrown exception), counting its calls and recording the
// memory descriptor the free functions get. Built twice: the partial variant lacks DmiFreeFileDataList.
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "dmi/wdmc.h"

namespace {
// What the tests scripted and what the library recorded, keyed by entry point name. A name that
// was never scripted answers status 0 and does not throw, so a test sets only the calls it wants
// to fail.
struct Script {
    std::map<std::string, DmiErrorStatus> status;
    std::map<std::string, bool> throws;
    std::map<std::string, int> calls;
    std::map<std::string, DmiMemDsc> descriptor;
    // Starts with no callbacks, so the first DmiSetIndicationCallbacks hands back an empty table
    // as the previous one.
    DmiIndicationCallbackTable table{};
};
// Guards the script and the other globals here. It is not recursive and Run takes it, so an entry
// point must not hold it while calling Run.
std::mutex g_mutex;
Script g_script;

// A scripted one-entry group list that DmiListGroups answers when set (static storage: the free
// functions of this library free nothing).
char g_groupNameBody[128];
// The list, the info, the name and its bytes are linked once and stay linked. FakeWdmcSetGroupName
// rewrites the bytes and the size in place, so a list handed out earlier shows the new name too.
DmiString g_groupName{0, g_groupNameBody};
DmiGroupInfo g_groupInfo{1, &g_groupName, nullptr, nullptr, nullptr, nullptr};
DmiGroupList g_groupList{1, &g_groupInfo};
// Set by the first FakeWdmcSetGroupName and not cleared again; until then DmiListGroups leaves the
// reply untouched.
bool g_groupScripted = false;
// Answers of the allocators that go through Allocated are this one block, so two objects live at
// the same time share their bytes. DmiNewString is the exception and makes real strings.
char g_object[64];  // what every allocator answers
// Only its address matters: it gives tests a distinct descriptor to compare with what the free
// functions received.
char g_clientDsc;   // the client descriptor
std::string g_lastNodeAddress;
// Deques, because emplace_back leaves references to existing elements valid. Each DmiString points
// into its text and callers hold the address of the DmiString, so a vector's reallocation would
// leave both dangling.
std::deque<std::string> g_texts;  // what DmiNewString made
std::deque<DmiString> g_strings;  // the address of the last DmiSetDefaultNode

// The common path of the entry points: count the call, then throw if scripted, else answer the
// scripted status. The call is counted first, so one that throws or fails still shows in
// FakeWdmcCalls. A scripted throw wins over a scripted status.
DmiErrorStatus Run(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_script.calls[name];
    if (g_script.throws[name]) throw std::runtime_error(name);
    auto it = g_script.status.find(name);
    return it == g_script.status.end() ? 0 : it->second;
}

// Turns the scripted status into an allocator's answer: the shared block for status 0, null for
// any other. If Run throws, the caller's status is not written.
template <class T>
T* Allocated(const char* name, DmiMemDsc, DmiErrorStatus* status) {
    *status = Run(name);
    return *status ? nullptr : reinterpret_cast<T*>(g_object);
}

// Frees nothing and records the descriptor. Run comes before the lock because it takes the same
// mutex; if it throws, the earlier descriptor stays recorded.
void Freed(const char* name, DmiMemDsc dsc) {
    Run(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.descriptor[name] = dsc;
}
}  // namespace

extern "C" {

// ---- Scripting -----------------------------------------------------------------------------------------------

__attribute__((visibility("default"))) void FakeWdmcSetStatus(const char* name, DmiErrorStatus status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Holds for every later call of that name until it is set again; setting 0 returns it to
    // success.
    g_script.status[name] = status;
}
__attribute__((visibility("default"))) void FakeWdmcSetThrow(const char* name, int on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.throws[name] = on != 0;
}
__attribute__((visibility("default"))) int FakeWdmcCalls(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A name that was never called reads as 0.
    return g_script.calls[name];
}
// Gives null both when the function was not called and when it was called with a null descriptor;
// FakeWdmcCalls tells the two apart.
__attribute__((visibility("default"))) DmiMemDsc FakeWdmcLastDescriptor(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_script.descriptor[name];
}
// The address text of the last DmiSetDefaultNode (its terminating zero left out), cut to size.
__attribute__((visibility("default"))) void FakeWdmcLastNodeAddress(char* out, int size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Works on a copy, so that trimming leaves the recorded bytes as they came.
    std::string a = g_lastNodeAddress;
    while (!a.empty() && a.back() == '\0') a.pop_back();
    // Writes at most size - 1 characters and the terminator, so size must not be negative: the
    // cast would turn it into a huge limit.
    std::snprintf(out, static_cast<size_t>(size), "%s", a.c_str());
}
// The same pointer that DmiGetClientMemDsc answers, obtained without counting a call.
__attribute__((visibility("default"))) DmiMemDsc FakeWdmcClientDescriptor() {
    return reinterpret_cast<DmiMemDsc>(&g_clientDsc);
}
// DmiListGroups answers one group (id 1) whose name has these bytes (size bytes; at most 120).
__attribute__((visibility("default"))) void FakeWdmcSetGroupName(const char* bytes, unsigned size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (size > 120) size = 120;
    // Rewrites the whole buffer, so a shorter name leaves no tail of a longer one. With the cap of
    // 120 in a 128-byte buffer, at least 8 zero bytes follow the name.
    for (unsigned i = 0; i < sizeof g_groupNameBody; ++i) g_groupNameBody[i] = i < size ? bytes[i] : 0;
    // The size is kept as given, so the test decides whether a terminator counts: "Bays" may be
    // passed as 4 bytes or as 5.
    g_groupName.size = size;
    g_groupScripted = true;
}
__attribute__((visibility("default"))) void FakeWdmcCurrentTable(DmiIndicationCallbackTable* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    *out = g_script.table;
}

// ---- The entry points ----------------------------------------------------------------------------------------

DmiAttributeIds* DmiNewAttributeIds(DmiUnsigned, DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiAttributeIds>("DmiNewAttributeIds", d, s); }
DmiAttributeValues* DmiNewAttributeValues(DmiUnsigned, DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiAttributeValues>("DmiNewAttributeValues", d, s); }
DmiOctetString* DmiNewOctetString(DmiUnsigned, const void*, DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiOctetString>("DmiNewOctetString", d, s); }
DmiTimestamp* DmiNewTimestamp(DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiTimestamp>("DmiNewTimestamp", d, s); }
DmiMultiRowData* DmiNewMultiRowData(DmiUnsigned, DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiMultiRowData>("DmiNewMultiRowData", d, s); }
DmiRowData* DmiNewRowData(DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiRowData>("DmiNewRowData", d, s); }
DmiString* DmiNewString(const char* text, DmiMemDsc, DmiErrorStatus* s) {
    // Real strings (kept until the process ends: the free functions free nothing), so that what the
    // engine hands over can be read back.
    *s = Run("DmiNewString");
    if (*s) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null text becomes an empty string. The size below leaves out the terminator, though data()
    // has one after the text.
    std::string& kept = g_texts.emplace_back(text ? text : "");
    return &g_strings.emplace_back(DmiString{static_cast<DmiUnsigned>(kept.size()), kept.data()});
}
DmiMultiRowRequest* DmiNewMultiRowRequest(DmiUnsigned, DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiMultiRowRequest>("DmiNewMultiRowRequest", d, s); }
DmiFileDataList* DmiNewFileDataList(DmiUnsigned, DmiMemDsc d, DmiErrorStatus* s) { return Allocated<DmiFileDataList>("DmiNewFileDataList", d, s); }

// The free functions ignore the object, so freeing it twice shows only as a higher call count.
void DmiFreeComponentList(DmiComponentList*, DmiMemDsc d) { Freed("DmiFreeComponentList", d); }
void DmiFreeGroupList(DmiGroupList*, DmiMemDsc d) { Freed("DmiFreeGroupList", d); }
void DmiFreeAttributeList(DmiAttributeList*, DmiMemDsc d) { Freed("DmiFreeAttributeList", d); }
void DmiFreeRowData(DmiRowData*, DmiMemDsc d) { Freed("DmiFreeRowData", d); }
void DmiFreeMultiRowData(DmiMultiRowData*, DmiMemDsc d) { Freed("DmiFreeMultiRowData", d); }
void DmiFreeAttributeValues(DmiAttributeValues*, DmiMemDsc d) { Freed("DmiFreeAttributeValues", d); }
void DmiFreeDataUnion(DmiDataUnion*, DmiMemDsc d) { Freed("DmiFreeDataUnion", d); }
void DmiFreeMultiRowRequest(DmiMultiRowRequest*, DmiMemDsc d) { Freed("DmiFreeMultiRowRequest", d); }
void DmiFreeString(DmiString*, DmiMemDsc d) { Freed("DmiFreeString", d); }
void DmiFreeStringList(DmiStringList*, DmiMemDsc d) { Freed("DmiFreeStringList", d); }
void DmiFreeFileTypeList(DmiFileTypeList*, DmiMemDsc d) { Freed("DmiFreeFileTypeList", d); }
#ifndef FAKE_WDMC_PARTIAL
// Left out when FAKE_WDMC_PARTIAL is defined, so looking up this one name fails there while its
// allocator is still exported.
void DmiFreeFileDataList(DmiFileDataList*, DmiMemDsc d) { Freed("DmiFreeFileDataList", d); }
#endif

DmiMemDsc DmiGetClientMemDsc(DmiErrorStatus* s) {
    *s = Run("DmiGetClientMemDsc");
    // The descriptor is returned even with a failing status, so a caller has to go by the status.
    return FakeWdmcClientDescriptor();
}

// Like the other plain entry points, this one leaves its output parameters untouched even on
// success, so the caller reads back whatever it had put there.
DmiErrorStatus DmiListComponents(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId, DmiComponentList**) { return Run("DmiListComponents"); }
DmiErrorStatus DmiListComponentsByClass(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId, const DmiString*, const DmiAttributeValues*, DmiComponentList**) { return Run("DmiListComponentsByClass"); }
DmiErrorStatus DmiListGroups(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId, DmiId, DmiGroupList** reply) {
    DmiErrorStatus s = Run("DmiListGroups");
    std::lock_guard<std::mutex> lock(g_mutex);
    if (s == 0 && reply && g_groupScripted) *reply = &g_groupList;
    return s;
}
DmiErrorStatus DmiListAttributes(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId, DmiId, DmiId, DmiAttributeList**) { return Run("DmiListAttributes"); }
DmiErrorStatus DmiListLanguages(DmiHandle, DmiUnsigned, DmiId, DmiStringList**) { return Run("DmiListLanguages"); }
DmiErrorStatus DmiGetAttribute(DmiHandle, DmiId, DmiId, DmiId, const DmiAttributeValues*, DmiDataUnion**) { return Run("DmiGetAttribute"); }
DmiErrorStatus DmiGetMultiple(DmiHandle, const DmiMultiRowRequest*, DmiMultiRowData**) { return Run("DmiGetMultiple"); }
DmiErrorStatus DmiSetDefaultNode(const DmiNodeAddress* node, DmiNodeAddress**) {
    {
        // The address is recorded before Run, so it is kept even if the call then fails or throws.
        // The inner block releases the mutex, which Run takes next.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastNodeAddress = node && node->address && node->address->body ? std::string(node->address->body, node->address->size) : std::string();
    }
    return Run("DmiSetDefaultNode");
}
DmiErrorStatus DmiSetMultiple(DmiHandle, DmiSetMode, const DmiMultiRowData*) { return Run("DmiSetMultiple"); }
DmiErrorStatus DmiRegister(DmiHandle* h) {
    DmiErrorStatus s = Run("DmiRegister");
    // Every successful registration gets this same handle, and a failing one leaves the caller's
    // value alone.
    if (s == 0 && h) *h = 7;
    return s;
}
DmiErrorStatus DmiUnregister(DmiHandle) { return Run("DmiUnregister"); }
DmiErrorStatus DmiGetVersion(DmiHandle, DmiString**, DmiString**, DmiFileTypeList**) { return Run("DmiGetVersion"); }
DmiErrorStatus DmiGetConfig(DmiHandle, DmiString**) { return Run("DmiGetConfig"); }
DmiErrorStatus DmiSetConfig(DmiHandle, const DmiString*) { return Run("DmiSetConfig"); }
DmiErrorStatus DmiAddComponent(DmiHandle, const DmiFileDataList*, DmiId*, DmiStringList**) { return Run("DmiAddComponent"); }
DmiErrorStatus DmiAddGroup(DmiHandle, const DmiFileDataList*, DmiId, DmiId*, DmiStringList**) { return Run("DmiAddGroup"); }
DmiErrorStatus DmiAddLanguage(DmiHandle, const DmiFileDataList*, DmiId, DmiStringList**) { return Run("DmiAddLanguage"); }
DmiErrorStatus DmiDeleteComponent(DmiHandle, DmiId) { return Run("DmiDeleteComponent"); }
DmiErrorStatus DmiDeleteGroup(DmiHandle, DmiId, DmiId) { return Run("DmiDeleteGroup"); }
DmiErrorStatus DmiDeleteLanguage(DmiHandle, const DmiString*, DmiId) { return Run("DmiDeleteLanguage"); }
DmiErrorStatus DmiAddRow(DmiHandle, const DmiRowData*) { return Run("DmiAddRow"); }
DmiErrorStatus DmiDeleteRow(DmiHandle, const DmiRowData*) { return Run("DmiDeleteRow"); }
DmiErrorStatus DmiGetSubscriptionAddress(const DmiString*, const DmiString*, DmiString**) { return Run("DmiGetSubscriptionAddress"); }
// Swaps the tables only on status 0; a scripted failure changes neither the stored table nor the
// caller's. A null new table installs an empty one.
DmiErrorStatus DmiSetIndicationCallbacks(const DmiIndicationCallbackTable* newTable, DmiIndicationCallbackTable* previous) {
    DmiErrorStatus s = Run("DmiSetIndicationCallbacks");
    if (s != 0) return s;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The old table must be copied out before the next line overwrites it.
    if (previous) *previous = g_script.table;
    g_script.table = newTable ? *newTable : DmiIndicationCallbackTable{};
    return 0;
}
// Starts no listener: nothing in this library calls the installed callbacks, so a test that wants
// an indication takes them from FakeWdmcCurrentTable and calls them itself.
DmiErrorStatus DmiIndicationListen(void) { return Run("DmiIndicationListen"); }
DmiErrorStatus DmiStopIndicationListening(void) { return Run("DmiStopIndicationListening"); }

}  // extern "C"
