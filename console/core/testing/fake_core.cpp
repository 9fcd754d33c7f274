// FakeKdxCore.so: a test double of the KdxCore class. It registers under KdxCore's CLSID and ProgIDs
// (so code under test creates it exactly as it creates the real class), serves IDispatch from the
// same type library and dispatch table, and answers from the table file named by
// HKLM\SOFTWARE\Orvik\Rackwarden\Console\FakeKdxCore, value "Table" (a host path; the form is in
// fake_table.h). Every call is appended to FakeKdxCore.log in the machine's run folder:
// "METHOD<TAB>PATH<TAB>IDS<TAB>0xHRESULT". A table that does not parse makes every call answer
// E_FAIL (the log's first line says why).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "com/atl.h"
#include "com/errorinfo.h"
#include "core_dispatch.h"
#include "fake_table.h"
#include "base/clock.h"
#include "registry/registry.h"
#include "site/site.h"
#include "ui/message.h"
#include "ui/window.h"

// One process-wide state, filled from the table by the first object constructed, stands behind all
// objects of the class. A method takes the state's lock, passes the entry check that counts calls
// and plays a scripted connection loss, looks its path and arguments up in the table, and returns
// through the logger. Successful writes change the table in memory, so later reads through any
// object see them. Two scripted waits, the enumeration delay and the held row call, run outside
// the lock so that other objects keep answering.
#define KDX_FAKE_KEY "SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore"

namespace {

// The process's table: read when the first object is made; writes update it.
struct FakeState {
    // Guards the members below. It is not recursive, so a helper called with it held must not take
    // it again.
    std::mutex lock;
    // Says that a load was tried, not that it worked; `usable` holds the result.
    bool loaded = false;
    bool usable = false;
    KdxFakeTable table;
    // Calls that passed the usable and not-yet-lost checks, summed over all objects and methods,
    // for comparison with the table's loseAfter.
    unsigned calls = 0;
    unsigned rowCalls = 0;  // GetRowAttributes calls, for !hold-row
    bool lost = false;
    HWND window = nullptr;  // active on the thread that made the first object
    // Keyed like the table's lists, by path and class, and not by object: two walks of the same
    // list share one position.
    std::map<std::string, size_t> walks;  // GetRowAttributes: the next row of each ROWS list
};
FakeState& state() {
    static FakeState s;
    return s;
}

std::string tablePath() {
    // The buffer is zeroed and one byte is held back from the query, so the text is terminated
    // even when the stored value is not. A missing key, a value of another type or one too long
    // for the buffer gives an empty path.
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, KDX_FAKE_KEY, 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
    char buf[1024] = {};
    DWORD size = sizeof buf - 1;
    DWORD type = 0;
    LONG rc = RegQueryValueEx(k, "Table", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "";
}

void logLine(const std::string& line) {
    // A log that cannot be written must not change the answer of the call being logged, so
    // exceptions end here. The file is opened for each line, which puts the line on disk before
    // the call returns.
    try {
        std::ofstream(rwd::site::current_machine().run() / "FakeKdxCore.log", std::ios::app) << line << "\n";
    } catch (...) {
    }
}

// The caller holds the lock. The flag is set before reading, so a failed load is not tried again
// and its reason is logged once.
void loadOnce() {
    FakeState& s = state();
    if (s.loaded) return;
    s.loaded = true;
    s.window = GetActiveWindow();
    std::ifstream in(tablePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    // A file that did not open has its fail bit set without end-of-file, so the parser is skipped
    // and `error` stays empty; the log line then says "cannot be read".
    s.usable = in.good() || in.eof() ? ParseKdxFakeTable(text.str(), s.table, &error) : false;
    if (!s.usable) logLine("table\t" + tablePath() + "\t" + (error.empty() ? "cannot be read" : error) + "\t0x80004005");
}

// A null BSTR becomes an empty text, so a null path is looked up and logged as the empty path.
std::string utf8(BSTR b) { return b ? std::string(CString(b)) : std::string(); }
std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}
// Ids 3 and 7 give "3,7"; no ids give an empty text, which keeps the log line's columns in place.
std::string idList(const std::vector<KdxAttributeId>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + std::to_string(ids[i]);
    return s;
}

class CFakeKdxCore : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CFakeKdxCore, &CLSID_KdxCore>,
                     public rwd::com::IDispatchImpl<IKdxCore, KdxCoreDispatch> {
public:
    CFakeKdxCore() {
        std::lock_guard<std::mutex> g(state().lock);
        loadOnce();
    }

    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CFakeKdxCore)
    COM_INTERFACE_ENTRY(IKdxCore)
    COM_INTERFACE_ENTRY2(IDispatch, IKdxCore)
    END_COM_MAP()

    HRESULT GetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT* pbstrValue) override {
        std::lock_guard<std::mutex> g(state().lock);
        std::vector<KdxAttributeId> ids;
        HRESULT hr = Entry(true);
        if (SUCCEEDED(hr) && !pbstrValue) hr = E_POINTER;
        if (SUCCEEDED(hr)) hr = KdxTakeIds(pKey, ids);
        if (SUCCEEDED(hr) && !Known(bstrPath)) hr = E_FAIL;
        std::vector<CString> texts;
        for (size_t i = 0; SUCCEEDED(hr) && i < ids.size(); ++i) {
            const KdxFakeEntry* e = Find(bstrPath, ids[i]);
            if (!e) hr = E_KDX_NOT_HANDLED;
            else if (e->failure) hr = e->failure;
            else texts.push_back(e->text.c_str());
        }
        if (SUCCEEDED(hr)) {
            // A path with an extra value answers one text more than was asked for: two ids then
            // give an array of three.
            auto extra = state().table.extraValues.find(utf8(bstrPath));
            if (extra != state().table.extraValues.end()) texts.push_back(extra->second.c_str());
            hr = KdxStoreTexts(texts, pbstrValue);
        }
        return Log("GetAttributes", bstrPath, ids, hr);
    }

    // Unlike the read, this goes on past a failing id. With three ids of which the second is
    // scripted to fail, the first and third are written and the second's failure is returned.
    HRESULT SetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT pbstrValue) override {
        std::lock_guard<std::mutex> g(state().lock);
        std::vector<KdxAttributeId> ids;
        std::vector<CString> texts;
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && (FAILED(KdxTakeIds(pKey, ids)) || FAILED(KdxTakeTexts(pbstrValue, texts)))) hr = E_INVALIDARG;
        if (SUCCEEDED(hr) && !Known(bstrPath)) hr = E_FAIL;
        if (SUCCEEDED(hr) && ids.size() != texts.size()) hr = E_FAIL;
        // The scripted failure is used up by the first write that gets past the checks above; that
        // write changes nothing, and the next one proceeds normally.
        if (SUCCEEDED(hr) && state().table.failNextWrite) {
            hr = state().table.failNextWrite;
            state().table.failNextWrite = 0;
        }
        HRESULT first = S_OK;
        for (size_t i = 0; SUCCEEDED(hr) && i < ids.size(); ++i) {
            auto at = state().table.values.find({utf8(bstrPath), ids[i]});
            if (at == state().table.values.end()) continue;  // not mapped: silent
            if (at->second.failure) {
                // Only the first failure is kept, and E_KDX_NOT_HANDLED is passed over like an
                // unmapped id: if no other failure occurs, the call returns S_OK.
                if (first == S_OK && at->second.failure != E_KDX_NOT_HANDLED) first = at->second.failure;
                continue;
            }
            at->second.text = static_cast<const char*>(texts[i]);
        }
        if (SUCCEEDED(hr)) hr = first;
        return Log("SetAttributes", bstrPath, ids, hr);
    }

    HRESULT IsGroupInstrumented(BSTR bstrPath, BSTR, VARIANT_BOOL* pbRetVal) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr)) {
            // The output is set although the call fails, and a null pointer is accepted.
            if (pbRetVal) *pbRetVal = VARIANT_FALSE;
            hr = E_NOTIMPL;
        }
        return Log("IsGroupInstrumented", bstrPath, {}, hr);
    }
    HRESULT EnumerateInstance(BSTR bstrPath, BSTR bstrClassName, VARIANT* vsaRowPath, VARIANT* vsaDispName) override {
        unsigned delay = 0;
        {
            std::lock_guard<std::mutex> g(state().lock);
            // The delay is copied out because the lock is released before sleeping. The entry
            // check runs after the sleep, so a delayed call is counted when it wakes.
            delay = state().usable ? state().table.enumerationDelayMs : 0;
        }
        if (delay) Sleep(delay);  // outside the lock: the other objects' calls go on
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && (!vsaRowPath || !vsaDispName)) hr = E_POINTER;
        const KdxFakeList* l = SUCCEEDED(hr) ? List("ROWS", bstrPath, utf8(bstrClassName)) : nullptr;
        if (SUCCEEDED(hr) && !l) hr = E_INVALIDARG;  // no component holds the class
        if (SUCCEEDED(hr) && l->failure) hr = l->failure;
        // A list without rows succeeds and leaves both outputs untouched, so the caller must have
        // initialized them.
        if (SUCCEEDED(hr) && !l->rows.empty()) hr = Store(*l, {0, 1}, {vsaRowPath, vsaDispName});
        return Log("EnumerateInstance", bstrPath, {}, hr);
    }
    HRESULT BuildXHWBServerList(BSTR bstrPath, VARIANT* vsaCompId, VARIANT* vsaVisible, VARIANT* vsaServerName) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && (!vsaCompId || !vsaVisible || !vsaServerName)) hr = E_POINTER;
        const KdxFakeList* l = SUCCEEDED(hr) ? List("SERVERS", bstrPath) : nullptr;
        if (SUCCEEDED(hr) && !l) hr = E_FAIL;  // no ICMB component
        if (SUCCEEDED(hr) && l->failure) hr = l->failure;
        if (SUCCEEDED(hr)) hr = Store(*l, {0, 1, 2}, {vsaCompId, vsaVisible, vsaServerName});  // empty arrays too
        return Log("BuildXHWBServerList", bstrPath, {}, hr);
    }

    HRESULT IsFRUItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && !pbRetVal) hr = E_POINTER;
        if (SUCCEEDED(hr) && !Known(bstrPath)) hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            const KdxFakeEntry* ref = Find(bstrPath, KDX_ATTR_FRU_REFERENCE);
            const std::string r = ref && !ref->failure ? ref->text : "";
            // The reference is judged as text: "-1" and "4-1" are unusable because of their
            // ending, while "-10" is usable. An unusable reference is a successful answer of
            // false, not an error.
            const bool usable = ref && !ref->failure && !(r.size() >= 2 && r.compare(r.size() - 2, 2, "-1") == 0) &&
                                r != "-2147483648" && r != "2147483648";
            if (!usable) *pbRetVal = VARIANT_FALSE;
            else {
                const KdxFakeEntry* d = Find(bstrPath, KDX_ATTR_INVENTORY_DESCRIPTION);
                // Once the reference is usable, the description decides: a missing or failing one
                // fails the call and leaves the output unset, and the exact text "Unknown" means
                // false.
                if (!d) hr = E_KDX_NOT_HANDLED;
                else if (d->failure) hr = d->failure;
                else *pbRetVal = d->text == "Unknown" ? VARIANT_FALSE : VARIANT_TRUE;
            }
        }
        return Log("IsFRUItem", bstrPath, {}, hr);
    }

    HRESULT GetDMILanguage(BSTR bstrPath, BSTR* pbstrLang) override {
        std::lock_guard<std::mutex> g(state().lock);
        // Cleared before the entry check, so the caller gets null from a failing call too.
        if (pbstrLang) *pbstrLang = nullptr;
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && !pbstrLang) hr = E_POINTER;
        const std::string& l = state().table.language;
        // Takes the first two characters and the fourth, skipping the third: "en-US" gives "enU".
        // A text shorter than four characters gives S_OK with a null string.
        if (SUCCEEDED(hr) && l.size() >= 4) *pbstrLang = CString((l.substr(0, 2) + l[3]).c_str()).AllocSysString();
        return Log("GetDMILanguage", bstrPath, {}, hr);
    }

    // The four numbers are ignored; the path alone selects the list.
    HRESULT GetHVNPaths(BSTR bstrPath, LONG, LONG, LONG, LONG, VARIANT* pbstrHVNPath) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && !pbstrHVNPath) hr = E_POINTER;
        const KdxFakeList* l = SUCCEEDED(hr) ? List("HVN", bstrPath) : nullptr;
        if (SUCCEEDED(hr) && !l) hr = E_FAIL;  // not in the name table
        if (SUCCEEDED(hr) && l->failure) hr = l->failure;
        if (SUCCEEDED(hr)) hr = Store(*l, {0}, {pbstrHVNPath});
        return Log("GetHVNPaths", bstrPath, {}, hr);
    }

    HRESULT IsHVNItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && !pbRetVal) hr = E_POINTER;
        // An unknown path is a successful answer of false here, where IsFRUItem and the attribute
        // calls fail with E_FAIL.
        if (SUCCEEDED(hr)) *pbRetVal = Known(bstrPath) ? VARIANT_TRUE : VARIANT_FALSE;
        return Log("IsHVNItem", bstrPath, {}, hr);
    }

    HRESULT EnumerateComponent(BSTR bstrPath, LONG lCompStrId, VARIANT* vsaRowPath, BSTR* pbstrDispName) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && (!vsaRowPath || !pbstrDispName)) hr = E_POINTER;
        const KdxFakeList* l = SUCCEEDED(hr) ? List("COMPONENTS", bstrPath, std::to_string(lCompStrId)) : nullptr;
        if (SUCCEEDED(hr) && !l) hr = E_FAIL;  // no such string, or not a machine path
        if (SUCCEEDED(hr) && l->failure) hr = l->failure;
        BSTR name = nullptr;
        // The name is allocated before the rows are stored, so that running out of memory here
        // leaves both outputs untouched. It is handed over only if the store succeeds too;
        // otherwise it is freed below, where a null is harmless.
        if (SUCCEEDED(hr) && !(name = CString(l->name.c_str()).AllocSysString())) hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr) && !l->rows.empty()) hr = Store(*l, {0}, {vsaRowPath});
        if (SUCCEEDED(hr)) *pbstrDispName = name;
        else SysFreeString(name);
        return Log("EnumerateComponent", bstrPath, {}, hr);
    }
    HRESULT GetRowAttributes(BSTR bstrPath, BSTR bstrClassName, BSTR bstrPrevRowPath, VARIANT pKey, VARIANT* pbstrValue,
                             BSTR* pbstrCurrRowPath) override {
        // Must come before the lock is taken, because HoldRow takes it itself and may wait for up
        // to a minute.
        if (!HoldRow()) return Log("GetRowAttributes", bstrPath, {}, E_FAIL);
        std::lock_guard<std::mutex> g(state().lock);
        std::vector<KdxAttributeId> ids;
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && (!pbstrValue || !pbstrCurrRowPath)) hr = E_POINTER;
        if (SUCCEEDED(hr) && FAILED(KdxTakeIds(pKey, ids))) hr = E_INVALIDARG;
        const std::string key = KdxFakeListKey("ROWS", utf8(bstrPath), utf8(bstrClassName));
        const KdxFakeList* l = SUCCEEDED(hr) ? List("ROWS", bstrPath, utf8(bstrClassName)) : nullptr;
        if (SUCCEEDED(hr) && !l) return Log("GetRowAttributes", bstrPath, ids, S_OK);  // no such group: nothing
        if (SUCCEEDED(hr) && l->failure) hr = l->failure;
        // An empty previous path starts the walk from the first row; each call then gives the next.
        size_t& next = state().walks[key];
        // Only the emptiness of the previous path matters; its text is not compared with the rows.
        // For rows A and B, an empty path gives A, a non-empty one then gives B, and the next call
        // fails with the position at 2.
        if (SUCCEEDED(hr) && SysStringLen(bstrPrevRowPath) == 0) next = 0;
        if (SUCCEEDED(hr) && next >= l->rows.size()) hr = E_FAIL;  // the end of the rows
        const std::string row = SUCCEEDED(hr) ? l->rows[next][0] : std::string();
        // This fails before `found` is set, so the position stays and no path is returned: the
        // walk cannot get past a row whose path the table does not know.
        if (SUCCEEDED(hr) && !state().table.paths.count(row)) hr = E_FAIL;  // no adapter
        std::vector<CString> texts;
        // Separates a row that was located from failures before it; only a located row reports its
        // path and moves the position when its values fail.
        const bool found = SUCCEEDED(hr);
        for (size_t i = 0; SUCCEEDED(hr) && i < ids.size(); ++i) {
            auto at = state().table.values.find({row, ids[i]});
            if (at == state().table.values.end()) hr = E_KDX_NOT_HANDLED;
            else if (at->second.failure) hr = at->second.failure;
            else texts.push_back(at->second.text.c_str());
        }
        if (found && FAILED(hr)) {
            // As the class: a row found whose values could not be read says its path (the values
            // untouched) and the walk goes on after it.
            if (BSTR current = CString(row.c_str()).AllocSysString()) *pbstrCurrRowPath = current;
            ++next;
            return Log("GetRowAttributes", bstrPath, ids, hr);
        }
        // Outputs only on success: a failing call leaves them as they were.
        VARIANT stored;
        VariantInit(&stored);
        // Both results are built in locals first. Ownership passes to the caller by plain
        // assignment, so the array is cleared here if the path cannot be allocated.
        if (SUCCEEDED(hr)) hr = KdxStoreTexts(texts, &stored);
        BSTR current = nullptr;
        if (SUCCEEDED(hr) && !(current = CString(row.c_str()).AllocSysString())) {
            VariantClear(&stored);
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            *pbstrValue = stored;
            *pbstrCurrRowPath = current;
            ++next;
        }
        return Log("GetRowAttributes", bstrPath, ids, hr);
    }
    HRESULT EnumerateGroups(BSTR bstrPath, VARIANT* vsaClassName, VARIANT* vsaDispName, VARIANT* vsaGroupPath) override {
        std::lock_guard<std::mutex> g(state().lock);
        HRESULT hr = Entry(false);
        if (SUCCEEDED(hr) && (!vsaClassName || !vsaDispName || !vsaGroupPath)) hr = E_POINTER;
        const KdxFakeList* l = SUCCEEDED(hr) ? List("GROUPS", bstrPath) : nullptr;
        if (SUCCEEDED(hr) && !l) hr = E_FAIL;
        if (SUCCEEDED(hr) && l->failure) hr = l->failure;
        if (SUCCEEDED(hr) && !l->rows.empty()) hr = Store(*l, {0, 1, 2}, {vsaClassName, vsaDispName, vsaGroupPath});
        return Log("EnumerateGroups", bstrPath, {}, hr);
    }

private:
    // !hold-row: the call of that number waits, outside the table's lock, until its file exists;
    // false when a minute passed first.
    static bool HoldRow() {
        std::string file;
        {
            std::lock_guard<std::mutex> g(state().lock);
            // Calls are counted only when a hold is scripted. With holdRow 3, the first two calls
            // pass, the third waits, and later ones pass even while the third is waiting.
            if (!state().table.holdRow || ++state().rowCalls != state().table.holdRow) return true;
            file = state().table.holdFile;
        }
        const std::filesystem::path host(file);
        const int in = ::inotify_init1(IN_CLOEXEC);
        // The directory is watched because the file need not exist yet. The watch is set before
        // the first existence check, so a file created between that check and the poll still wakes
        // the loop.
        if (in >= 0) ::inotify_add_watch(in, host.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool there = std::filesystem::exists(host);
        while (!there && in >= 0) {
            // Worked out anew each round, so events for other files in the directory do not extend
            // the minute.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
                char buf[4096];
                // The events' content does not matter, but they must be read, or the next poll
                // would return at once.
                if (::read(in, buf, sizeof buf) < 0 && errno != EINTR) break;
            }
            there = std::filesystem::exists(host);
        }
        if (in >= 0) ::close(in);
        return there;
    }

    // The entry check: the table must be usable; a loss (scripted or seen before) answers E_FAIL from
    // GetAttributes after the call that finds it, 0x800000FF from every other call.
    HRESULT Entry(bool getAttributes) {
        FakeState& s = state();
        if (!s.usable) return E_FAIL;
        if (s.lost) return getAttributes ? E_FAIL : E_KDX_CONNECTION_LOST;
        ++s.calls;
        if (s.table.loseAfter && s.calls >= s.table.loseAfter) {
            s.lost = true;
            // Posted rather than sent, so the call does not wait for the window's thread while it
            // holds the lock.
            if (s.window) PostMessage(s.window, WM_KDX_CONNECTION_LOST, static_cast<WPARAM>(0x800000FFu), 0);
            return E_KDX_CONNECTION_LOST;
        }
        return S_OK;
    }
    // The result points into the shared table and may be used only while the lock is held; null
    // means the table has no such list.
    static const KdxFakeList* List(const char* kind, BSTR path, const std::string& arg = std::string()) {
        auto at = state().table.lists.find(KdxFakeListKey(kind, utf8(path), arg));
        return at == state().table.lists.end() ? nullptr : &at->second;
    }
    // Columns of a list's elements as parallel text arrays (all of them stored or none).
    static HRESULT Store(const KdxFakeList& l, const std::vector<size_t>& columns, const std::vector<VARIANT*>& outs) {
        // Sized up front, because `arrays` keeps pointers to its elements and growth would move
        // them.
        std::vector<std::vector<CString>> texts(columns.size());
        std::vector<const std::vector<CString>*> arrays;
        for (size_t i = 0; i < columns.size(); ++i) {
            for (const std::vector<std::string>& r : l.rows) texts[i].push_back(r[columns[i]].c_str());
            arrays.push_back(&texts[i]);
        }
        return KdxStoreTextArrays(arrays, outs);
    }
    // Known paths are kept apart from the values, so a path can be known and still have no value
    // for an id.
    static bool Known(BSTR path) { return state().table.paths.count(utf8(path)) != 0; }
    static const KdxFakeEntry* Find(BSTR path, int id) {
        auto at = state().table.values.find({utf8(path), id});
        return at == state().table.values.end() ? nullptr : &at->second;
    }
    // Returns `hr` unchanged so that methods can end with it. Clearing the thread's error object
    // keeps a caller from reading the description of an earlier failure as this call's.
    static HRESULT Log(const char* method, BSTR path, const std::vector<KdxAttributeId>& ids, HRESULT hr) {
        logLine(std::string(method) + "\t" + utf8(path) + "\t" + idList(ids) + "\t" + hex(hr));
        SetErrorInfo(0, nullptr);
        return hr;
    }
};

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_KdxCore, CFakeKdxCore)
END_OBJECT_MAP()

}  // namespace

// Stands outside the unnamed namespace because exported functions need external linkage; the
// module and the object map are still visible here, in the same translation unit.
RWD_ATL_SERVER_EXPORTS_TYPELIB(_Module, ObjectMap, &LIBID_KDXCORELib)
