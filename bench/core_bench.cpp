// The core services' link against dmispd of a temporary site, over CONSOLE's local socket and over
// TCP to SERVER: one request reading N attributes (N = 4, 20) of one row through the link (connection
// check, N ReadAttributeText, ReleaseRows), beside the same row read through the automation objects
// directly (one DMIRow read, Attributes, N marker reads) and through the engine itself (the row path
// resolved from the engine's root, N value texts; its group held, and nothing held); the link with a live IsConnected before every
// cache hit (one provider round trip per attribute); and the cost of connecting: one attribute per
// request on a link connected once, a new link (node, connect, read, disconnect) per request, and the
// connection check alone. Aim: the link within 1.3 times the objects directly. Then the core object
// (KdxCore.so, registered with regsvr, created by CLSID) over the local socket: GetAttributes of 20 ids
// of one voltage-probe row of the core's sensor fixture against 20 GetAttributes of one id each, and
// against the automation objects driven directly for the same result (IsConnected, a DMIGroup read for
// the class string, a DMIRow read by path, the 20 values with the cached-value marker, the same
// conversions); aim at most 1.3. Prints the medians and ratios, and the provider calls of the core's two
// requests by call name (CONSOLE's dmispd runs with its test switches; dmictl fault counts). Then
// EnumerateGroups of a component of 200 groups against the same three arrays built from the automation
// objects directly (aim at most 1.3), and the event-log decoder against a plain baseline (aim within 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapters.h"
#include "automation/class_ids.h"
#include "kdxcore/kdxcore.h"
#include "base/text.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"
#include "engine/dmi_value.h"
#include "com/activation.h"
#include "com/safearray.h"
#include "dmi_link.h"
#include "sel_decoder.h"
#include <random>
#include "dmi_path.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

constexpr int kWide = 20;  // attributes of the bench row

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string wide_mif() {
    std::string m = "Start Component\n    Name = \"Core Bench\"\n";
    m += "    Start Group\n        Name = \"ComponentID\"\n        Class = \"DMTF|ComponentID|001\"\n        ID = 1\n";
    m += bench_attribute(1, "String(64)", "\"Rackwarden Project\"") + "    End Group\n";
    m += "    Start Group\n        Name = \"Wide\"\n        Class = \"RWD|Core Bench|001\"\n        Key = 1\n";
    for (int a = 1; a <= kWide; ++a) m += bench_attribute(a, "Integer", "0");
    m += "    End Group\n    Start Table\n        Name = \"Wide Table\"\n        Class = \"RWD|Core Bench|001\"\n"
         "        ID = 2\n";
    for (int r = 1; r <= 10; ++r) {
        m += "        {" + std::to_string(r);
        for (int a = 2; a <= kWide; ++a) m += ", " + std::to_string(r * 100 + a);
        m += "}\n";
    }
    return m + "    End Table\nEnd Component\n";
}

// Runs a staged tool and waits; its standard output.
std::string run_tool(const std::string& tool, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + tool;
    std::string out = "/tmp/core_bench_" + std::to_string(getpid()) + ".out";
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    std::string text = slurp(out);
    std::remove(out.c_str());
    return text;
}

// One way to the bench row: CONSOLE's own provider over its local socket, or SERVER's over TCP.
struct Road {
    std::string rowText;        // the console's path: dce|ncalrpc|Local|<comp>|2|1="5", dce|tcp/ip|<address>|...
    BSTR enginePath = nullptr;  // the engine's: local|<comp>|2|1="5", dce|tcp/ip|<address>|<comp>|2|1="5"
    std::string engineGroup;    // the row's group, held through the engine while it is measured
    CDmiNode* group = nullptr;
    CKdxDmiLink* link = nullptr;
    bool ok = false;
};
enum RoadId { kLocal, kTcp };

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}, {"SERVER", rwd::site::Kind::UnixWare}};
    Road roads[2];
    IClassFactory* rowFactory = nullptr;
    CDmiRootNode* root = nullptr;
    bool apartment = false;
    IKdxCore* core = nullptr;
    IDualMgmtNode* node = nullptr;  // the objects driven directly, connected once
    std::string coreRow;            // dce|ncalrpc|Local|<sensors>|2|1="1": a voltage probe
    std::string groupsPath;         // dce|ncalrpc|Local|<comp>: the component of 200 groups
    LONG groupsComp = 0;
    BSTR sensorGroup = nullptr, sensorRow = nullptr;  // the engine's local|<sensors>|2[|1="1"]

    Env() {
        std::string error;
        const std::string address = site.machine("SERVER").address;
        const std::string machines = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0"
                                     "\\Remoting\\DCE\\Tcp/ip\\Machines]\n\"SERVER\"=\"" + address + "\"\n";
        if (rwd::registry::import_regedit4(nullptr, slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
                                           &error) != ERROR_SUCCESS ||
            rwd::registry::import_regedit4(nullptr, machines, &error) != ERROR_SUCCESS)
            return;
        HKEY k = nullptr;
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return;
        RegCloseKey(k);
        if (!start_dmispd("CONSOLE", {"--test-switches"}) || !start_dmispd("SERVER")) return;
        const std::string mif = site.dir().string() + "/core_bench.mif";
        std::ofstream(mif) << wide_mif();
        run_tool("regsvr", {"/s", "PyxDmiEngine.dll"});
        if (CoInitialize(nullptr) != S_OK) return;
        apartment = true;
        if (CoGetClassObject(DmiClass_DMIRow.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&rowFactory)) != S_OK)
            return;
        root = DmiGetRootNode();
        for (RoadId id : {kLocal, kTcp}) {
            std::string installed = run_tool("dmictl", {"-m", id == kLocal ? "CONSOLE" : "SERVER", "install", mif});
            unsigned comp = 0;
            if (std::sscanf(installed.c_str(), "%*s %*s %u", &comp) != 1 || comp == 0) continue;
            Road& r = roads[id];
            const std::string tail = "|" + std::to_string(comp) + "|2|1=\"5\"";
            const std::string machine = id == kLocal ? "dce|ncalrpc|Local" : "dce|tcp/ip|" + address;
            const std::string engineMachine = id == kLocal ? "local" : machine;
            r.rowText = machine + tail;
            r.enginePath = SysAllocString(rwd::utf8_to_utf16(engineMachine + tail).c_str());
            r.engineGroup = engineMachine + "|" + std::to_string(comp) + "|2";
            r.link = new CKdxDmiLink;
            r.link->CreateNode();
            r.ok = r.link->CheckConnection(r.rowText.c_str()) == S_OK;
        }
        // The core object over the core's sensor fixture on CONSOLE.
        const std::string sensors = site.dir().string() + "/core_sensors_std.mif";
        std::ofstream(sensors) << slurp(std::string(RWD_SOURCE_DIR) + "/data/mif/core/core_sensors_std.mif");
        const std::string installed = run_tool("dmictl", {"install", sensors});
        unsigned sensorComp = 0;
        if (std::sscanf(installed.c_str(), "%*s %*s %u", &sensorComp) != 1 || sensorComp == 0) return;
        const std::string groups = site.dir().string() + "/core_groups200.mif";
        std::ofstream(groups) << slurp(std::string(RWD_SOURCE_DIR) + "/data/mif/core/core_groups200.mif");
        unsigned groupsId = 0;
        if (std::sscanf(run_tool("dmictl", {"install", groups}).c_str(), "%*s %*s %u", &groupsId) == 1 && groupsId) {
            groupsComp = static_cast<LONG>(groupsId);
            groupsPath = "dce|ncalrpc|Local|" + std::to_string(groupsId);
        }
        run_tool("regsvr", {"/s", std::string(RWD_STAGE_DIR) + "/lib/KdxCore.so"});
        coreRow = "dce|ncalrpc|Local|" + std::to_string(sensorComp) + "|2|1=\"1\"";
        sensorGroup = SysAllocString(rwd::utf8_to_utf16("local|" + std::to_string(sensorComp) + "|2").c_str());
        sensorRow = SysAllocString(rwd::utf8_to_utf16("local|" + std::to_string(sensorComp) + "|2|1=\"1\"").c_str());
        if (CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core)) != S_OK)
            return;
        if (CoCreateInstance(DmiClass_DMIMgmtNode.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualMgmtNode,
                             reinterpret_cast<void**>(&node)) != S_OK)
            return;
        BSTR local = SysAllocString(u"local");
        VARIANT_BOOL connected = VARIANT_FALSE;
        if (node->Connect(&local, &connected) != S_OK || !connected) {
            node->Release();
            node = nullptr;
        }
        SysFreeString(local);
    }
    // The core object and the objects to compare it with are there.
    bool core_ok() const { return core && node && rowFactory; }
    ~Env() {
        if (core) core->Release();
        if (node) node->Release();
        SysFreeString(sensorGroup);
        SysFreeString(sensorRow);
        for (Road& r : roads) {
            delete r.link;
            SysFreeString(r.enginePath);
            if (r.group) r.group->Release();
        }
        if (rowFactory) rowFactory->Release();
        if (apartment) {
            CoFreeUnusedLibraries();
            CoUninitialize();
        }
        stop_dmispd(site.machine("SERVER"));
        stop_dmispd(site.machine("CONSOLE"));
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

// The road to measure, or null (the state then carries the error).
Road* road(benchmark::State& state, RoadId id) {
    Road& r = env().roads[id];
    if (!r.ok) {
        state.SkipWithError("no site to measure");
        return nullptr;
    }
    return &r;
}

// One request of n attributes through a link; false when a read failed.
bool LinkRequest(const Road& r, CKdxDmiLink& link, int n) {
    CKdxDmiPath path(r.rowText.c_str(), &link);
    if (link.CheckConnection(r.rowText.c_str()) != S_OK) return false;
    bool ok = true;
    for (int a = 1; a <= n; ++a) {
        CString text;
        ok = ok && link.ReadAttributeText(path, a, text) == S_OK;
        benchmark::DoNotOptimize(text.GetLength());
    }
    link.ReleaseRows();
    return ok;
}

void BM_LinkRequest(benchmark::State& state, int n, bool liveCheckEachHit, RoadId id) {
    Road* r = road(state, id);
    if (!r) return;
    CKdxDmiLink::SetLiveCheckOnEveryHit(liveCheckEachHit);
    for (auto _ : state) {
        if (!LinkRequest(*r, *r->link, n)) return state.SkipWithError("a read failed");
    }
    CKdxDmiLink::SetLiveCheckOnEveryHit(false);
}

void BM_ObjectModelRequest(benchmark::State& state, int n, RoadId id) {
    Road* r = road(state, id);
    if (!r) return;
    Env& e = env();
    for (auto _ : state) {
        IDualRowPtr row;
        if (e.rowFactory->CreateInstance(nullptr, IID_IDualRow, reinterpret_cast<void**>(&row)) != S_OK)
            return state.SkipWithError("no row");
        VARIANT path, mask;
        path.vt = VT_BSTR;
        path.bstrVal = r->enginePath;
        mask.vt = VT_I4;
        mask.lVal = 2;
        VARIANT_BOOL read = VARIANT_FALSE;
        IDualColAttributesPtr attrs;
        if (row->Read(path, mask, &read) != S_OK || !read || row->get_Attributes(&attrs) != S_OK)
            return state.SkipWithError("the row was not read");
        for (int a = 1; a <= n; ++a) {
            IDualAttributePtr attr;
            if (attrs->get_Item(_variant_t(static_cast<LONG>(a)), &attr) != S_OK) return state.SkipWithError("no attribute");
            VARIANT value;
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(DMI_CACHED_VALUE_MARKER);
            attr->get_Value(&value);
            benchmark::DoNotOptimize(value.lVal);
            VariantClear(&value);
        }
    }
}

// The same row through the engine itself: the row path resolved from the engine's root (the row
// read from the provider), the texts of its first n values taken. held: the group held for the run,
// as the engine's own benchmarks keep their tree warm (then only the row is read); else nothing is
// held between requests, as through the automation objects (the group's definitions read each time).
void BM_EngineRequest(benchmark::State& state, int n, RoadId id, bool held) {
    Road* r = road(state, id);
    if (!r) return;
    Env& e = env();
    const CString rowPath(static_cast<const char*>(_bstr_t(r->enginePath)));
    try {
        if (held && !r->group) r->group = e.root->ResolvePath(CString(r->engineGroup.c_str()));
        if (!held && r->group) r->group->Release();
        if (!held) r->group = nullptr;
        if (held && !r->group) return state.SkipWithError("no group");
        for (auto _ : state) {
            CDmiNode* node = e.root->ResolvePath(rowPath);
            if (!node || node->GetKind() != DMI_NODE_ROW) return state.SkipWithError("no row");
            CDmiValueArray* values = static_cast<CDmiRowNode*>(node)->GetValues();
            CString text;
            for (INT_PTR i = 0; values && i < n && i < values->GetCount(); ++i) {
                values->ValueAt(i)->GetText(&text, TextDefault);
                benchmark::DoNotOptimize(text.GetLength());
            }
            node->Release();
        }
    } catch (CDmiException* x) {
        x->Delete();
        state.SkipWithError("the engine failed");
    }
}

void BM_NewLinkPerRequest(benchmark::State& state, RoadId id) {
    Road* r = road(state, id);
    if (!r) return;
    for (auto _ : state) {
        CKdxDmiLink link;
        link.CreateNode();
        if (!LinkRequest(*r, link, 1)) return state.SkipWithError("a read failed");
    }
}

void BM_ConnectionCheck(benchmark::State& state, RoadId id) {
    Road* r = road(state, id);
    if (!r) return;
    for (auto _ : state) {
        if (r->link->CheckConnection(r->rowText.c_str()) != S_OK) return state.SkipWithError("lost");
    }
}

// The 20 ids of the voltage-probe row (all of the row's own: no chained row) and, for the objects
// driven directly, the attribute each reads and how.
const short kProbeIds[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 141};

VARIANT IdArray(const short* ids, int n) {
    VARIANT v;
    v.vt = VT_ARRAY | VT_I2;
    v.parray = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(n));
    for (LONG i = 0; i < n; ++i) SafeArrayPutElement(v.parray, &i, const_cast<short*>(&ids[i]));
    return v;
}

// One GetAttributes of the 20 ids, or 20 of one id each.
void BM_CoreGetAttributes(benchmark::State& state, bool oneCall) {
    Env& e = env();
    if (!e.core_ok()) return state.SkipWithError("no site to measure");
    BSTR path = SysAllocString(rwd::utf8_to_utf16(e.coreRow).c_str());
    VARIANT all = IdArray(kProbeIds, 20);
    std::vector<VARIANT> single;
    for (int i = 0; i < 20; ++i) single.push_back(IdArray(&kProbeIds[i], 1));
    for (auto _ : state) {
        for (int i = 0; i < (oneCall ? 1 : 20); ++i) {
            VARIANT out;
            VariantInit(&out);
            if (e.core->GetAttributes(path, oneCall ? all : single[static_cast<size_t>(i)], &out) != S_OK)
                return state.SkipWithError("GetAttributes failed");
            VariantClear(&out);
        }
    }
    VariantClear(&all);
    for (VARIANT& v : single) VariantClear(&v);
    SysFreeString(path);
}

// The same 20 texts from the automation objects driven directly.
void BM_ObjectsForTheSameResult(benchmark::State& state) {
    Env& e = env();
    if (!e.core_ok()) return state.SkipWithError("no site to measure");
    struct Read {
        LONG attr;
        char how;  // 't' text, 'n' enumeration name, 's' status digit, 'm' millivolts, 'p' percent, 'u' units
    };
    const Read reads[20] = {{1, 't'}, {2, 'n'}, {3, 't'}, {4, 'n'}, {4, 's'}, {5, 'm'},  {6, 'm'},
                            {7, 'm'}, {8, 'm'}, {9, 'm'}, {10, 'm'}, {11, 'm'}, {12, 'm'}, {13, 'm'},
                            {14, 'm'}, {17, 'm'}, {18, 'm'}, {19, 'p'}, {20, 't'}, {3, 't'}};
    for (auto _ : state) {
        VARIANT_BOOL alive = VARIANT_FALSE;
        if (e.node->get_IsConnected(&alive) != S_OK || !alive) return state.SkipWithError("not connected");
        IDualGroupPtr group;
        if (CoCreateInstance(DmiClass_DMIGroup.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualGroup,
                             reinterpret_cast<void**>(&group)) != S_OK)
            return state.SkipWithError("no group");
        VARIANT gpath, mask;
        gpath.vt = VT_BSTR;
        gpath.bstrVal = e.sensorGroup;
        mask.vt = VT_I4;
        mask.lVal = 2;
        VARIANT_BOOL read = VARIANT_FALSE;
        BSTR cls = nullptr;
        if (group->Read(gpath, mask, &read) != S_OK || !read || group->get_ClassString(&cls) != S_OK)
            return state.SkipWithError("the group was not read");
        SysFreeString(cls);
        IDualRowPtr row;
        if (e.rowFactory->CreateInstance(nullptr, IID_IDualRow, reinterpret_cast<void**>(&row)) != S_OK)
            return state.SkipWithError("no row");
        VARIANT rpath;
        rpath.vt = VT_BSTR;
        rpath.bstrVal = e.sensorRow;
        IDualColAttributesPtr attrs;
        if (row->Read(rpath, mask, &read) != S_OK || !read || row->get_Attributes(&attrs) != S_OK)
            return state.SkipWithError("the row was not read");
        for (const Read& r : reads) {
            IDualAttributePtr attr;
            if (attrs->get_Item(_variant_t(r.attr), &attr) != S_OK) return state.SkipWithError("no attribute");
            VARIANT value;
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(DMI_CACHED_VALUE_MARKER);
            attr->get_Value(&value);
            VARIANT text;
            VariantInit(&text);
            VariantChangeType(&text, &value, 0, VT_BSTR);
            CString t(text.bstrVal);
            CString shown;
            if (r.how == 'n') {
                IDualColEnumerationsPtr enums;
                IDualEnumerationPtr item;
                BSTR name = nullptr;
                if (attr->get_Enumerations(&enums) == S_OK && enums->get_Item(value, &item) == S_OK && item &&
                    item->get_EnumString(&name) == S_OK)
                    shown = CString(name);
                SysFreeString(name);
            } else if (r.how == 's') {
                shown = t;
                ConvertDmtfStatus(shown);
            } else if (r.how == 'm') {
                shown = rwd::c_format("%.3f", static_cast<double>(rwd::c_strtol(t, nullptr, 10)) * 0.001).c_str();
            } else if (r.how == 'p') {
                shown = CKdxMappedAdapter::FormatPercent(t);
            } else {
                shown = t;
            }
            benchmark::DoNotOptimize(shown.GetLength());
            VariantClear(&text);
            VariantClear(&value);
        }
    }
}

// EnumerateGroups of the component of 200 groups: class strings, names and paths. One call; false
// when it failed. (A function of its own, so that callgrind can count it: --toggle-collect.)
bool EnumerateGroups200Once(Env& e, BSTR path) {
    VARIANT c, n, p;
    VariantInit(&c);
    VariantInit(&n);
    VariantInit(&p);
    const bool ok = e.core->EnumerateGroups(path, &c, &n, &p) == S_OK;
    VariantClear(&c);
    VariantClear(&n);
    VariantClear(&p);
    return ok;
}

// The same three arrays from the automation objects driven directly, through the same engine
// connection (the engine's local machine): the component by id, its groups, one _NewEnum and
// Next(Count), each group's class string, name and id. One walk; false when it failed.
bool Groups200DirectOnce(Env& e, bool checked = false) {
    VARIANT_BOOL alive = VARIANT_FALSE;
    if (checked && (e.node->get_IsConnected(&alive) != S_OK || !alive)) return false;
    IDualColComponentsPtr components;
    IDualComponentPtr component;
    IDualColGroupsPtr groups;
    LONG count = 0;
    if (e.node->get_Components(&components) != S_OK || !components ||
        components->get_Item(_variant_t(e.groupsComp), &component) != S_OK || !component ||
        component->get_Groups(&groups) != S_OK || !groups || groups->get_Count(&count) != S_OK)
        return false;
    IUnknown* u = nullptr;
    if (groups->get__NewEnum(&u) != S_OK || !u) return false;
    IEnumVARIANTPtr en;
    u->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en));
    u->Release();
    std::vector<VARIANT> items(static_cast<size_t>(count));
    for (VARIANT& v : items) VariantInit(&v);
    ULONG got = 0;
    bool ok = en && en->Next(static_cast<ULONG>(count), items.data(), &got) != E_FAIL;
    const std::string prefix = e.groupsPath + "|";
    SAFEARRAY* arrays[3];
    for (SAFEARRAY*& a : arrays) a = SafeArrayCreateVector(VT_BSTR, 0, got);
    for (ULONG i = 0; ok && i < got; ++i) {
        IDualGroupPtr g;
        if (items[i].punkVal) items[i].punkVal->QueryInterface(IID_IDualGroup, reinterpret_cast<void**>(&g));
        BSTR cls = nullptr, name = nullptr;
        LONG id = 0;
        ok = g && g->get_ClassString(&cls) == S_OK && g->get_Name(&name) == S_OK && g->get_id(&id) == S_OK;
        BSTR gpath = SysAllocString(rwd::utf8_to_utf16(prefix + std::to_string(id)).c_str());
        LONG at = static_cast<LONG>(i);
        SafeArrayPutElement(arrays[0], &at, cls);
        SafeArrayPutElement(arrays[1], &at, name);
        SafeArrayPutElement(arrays[2], &at, gpath);
        SysFreeString(cls);
        SysFreeString(name);
        SysFreeString(gpath);
    }
    for (VARIANT& v : items) VariantClear(&v);
    for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);
    return ok;
}

// Both sides start warm: one untimed run first fills the node's components and the component's groups
// (each side has its own node, so each fills its own collections once).
void BM_EnumerateGroups200(benchmark::State& state) {
    Env& e = env();
    if (!e.core_ok() || e.groupsPath.empty()) return state.SkipWithError("no site to measure");
    BSTR path = SysAllocString(rwd::utf8_to_utf16(e.groupsPath).c_str());
    if (!EnumerateGroups200Once(e, path)) {
        SysFreeString(path);
        return state.SkipWithError("EnumerateGroups failed");
    }
    for (auto _ : state) {
        if (!EnumerateGroups200Once(e, path)) {
            state.SkipWithError("EnumerateGroups failed");
            break;
        }
    }
    SysFreeString(path);
}

// checked: the walk after a connection check (one IsConnected, one provider round trip), as every
// request of the core begins.
void BM_Groups200Direct(benchmark::State& state, bool checked) {
    Env& e = env();
    if (!e.core_ok() || e.groupsPath.empty()) return state.SkipWithError("no site to measure");
    if (!Groups200DirectOnce(e, checked)) return state.SkipWithError("the groups were not listed");
    for (auto _ : state) {
        if (!Groups200DirectOnce(e, checked)) {
            state.SkipWithError("the groups were not listed");
            break;
        }
    }
}
// The two sides in turn within each iteration (which goes first alternates), each timed by the
// steady clock and by the thread's CPU clock, so that both meet the same load of the machine; the
// ratios core/direct of each repetition are kept for main to print their medians.
struct PairedRatios {
    std::vector<double> wall, cpu;
};
PairedRatios& pairedRatios() {
    static PairedRatios r;
    return r;
}

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_Groups200Paired(benchmark::State& state) {
    Env& e = env();
    if (!e.core_ok() || e.groupsPath.empty()) return state.SkipWithError("no site to measure");
    BSTR path = SysAllocString(rwd::utf8_to_utf16(e.groupsPath).c_str());
    bool ok = EnumerateGroups200Once(e, path) && Groups200DirectOnce(e);
    double wall[2] = {0, 0}, cpu[2] = {0, 0};  // [0] the core, [1] the objects directly
    bool coreFirst = true;
    for (auto _ : state) {
        if (!ok) break;
        for (int side : {coreFirst ? 0 : 1, coreFirst ? 1 : 0}) {
            const auto w0 = std::chrono::steady_clock::now();
            const double c0 = threadCpuNs();
            ok = ok && (side == 0 ? EnumerateGroups200Once(e, path) : Groups200DirectOnce(e));
            cpu[side] += threadCpuNs() - c0;
            wall[side] += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count();
        }
        coreFirst = !coreFirst;
    }
    SysFreeString(path);
    if (!ok) return state.SkipWithError("a side failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["core_us"] = wall[0] / n / 1e3;
    state.counters["direct_us"] = wall[1] / n / 1e3;
    state.counters["core_cpu_us"] = cpu[0] / n / 1e3;
    state.counters["direct_cpu_us"] = cpu[1] / n / 1e3;
    if (wall[1] > 0 && cpu[1] > 0) {
        pairedRatios().wall.push_back(wall[0] / wall[1]);
        pairedRatios().cpu.push_back(cpu[0] / cpu[1]);
    }
}
BENCHMARK(BM_Groups200Paired)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EnumerateGroups200)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Groups200Direct, walk, false)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Groups200Direct, checked, true)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The management calls CONSOLE's provider served since the last look, by call name; the counts then
// start again from 0. The reading's own dmictl run counts too (its registration, the previous run's
// unregistration): calls_of takes that off.
std::map<std::string, long> served() {
    std::map<std::string, long> out;
    std::istringstream lines(run_tool("dmictl", {"fault", "counts", "reset"}));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = std::atol(line.c_str() + tab + 1);
    }
    return out;
}
// The provider calls that one run of `work` makes as "NAME N" pairs, kinds without calls left out; ""
// when the counts cannot be read.
std::string calls_during(const std::function<void()>& work) {
    served();
    std::map<std::string, long> own = served();  // what a reading alone adds
    if (own.empty()) return "";
    served();
    work();
    std::string text;
    for (const auto& [name, n] : served())
        if (n - own[name] != 0) text += " " + name + " " + std::to_string(n - own[name]);
    return text;
}
// The provider calls of one run of the core's request (one GetAttributes of the 20 ids, or the 20
// of one id each).
std::string calls_of(bool oneCall) {
    Env& e = env();
    if (!e.core_ok()) return "";
    BSTR path = SysAllocString(rwd::utf8_to_utf16(e.coreRow).c_str());
    std::string text = calls_during([&] {
        for (int i = 0; i < (oneCall ? 1 : 20); ++i) {
            VARIANT ids = oneCall ? IdArray(kProbeIds, 20) : IdArray(&kProbeIds[i], 1);
            VARIANT out;
            VariantInit(&out);
            e.core->GetAttributes(path, ids, &out);
            VariantClear(&out);
            VariantClear(&ids);
        }
    });
    SysFreeString(path);
    return text;
}

#define CORE_BENCH(...) BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)
// The requests of one road; sfx names the road in the benchmarks' names ("" local, _tcp).
#define CORE_BENCH_ROAD(sfx, id)                                                   \
    CORE_BENCH(BM_LinkRequest, n4##sfx, 4, false, id);                             \
    CORE_BENCH(BM_LinkRequest, n20##sfx, 20, false, id);                           \
    CORE_BENCH(BM_LinkRequest, n1##sfx, 1, false, id);                             \
    CORE_BENCH(BM_ObjectModelRequest, n4##sfx, 4, id);                             \
    CORE_BENCH(BM_ObjectModelRequest, n20##sfx, 20, id);                           \
    CORE_BENCH(BM_EngineRequest, n4##sfx, 4, id, true);                            \
    CORE_BENCH(BM_EngineRequest, n20##sfx, 20, id, true);                          \
    CORE_BENCH(BM_EngineRequest, n4_nothing_held##sfx, 4, id, false);              \
    CORE_BENCH(BM_EngineRequest, n20_nothing_held##sfx, 20, id, false);            \
    CORE_BENCH(BM_NewLinkPerRequest, n1##sfx, id);                                 \
    CORE_BENCH(BM_ConnectionCheck, check##sfx, id)
CORE_BENCH_ROAD(, kLocal);
CORE_BENCH_ROAD(_tcp, kTcp);
CORE_BENCH(BM_LinkRequest, n4_live_check_each_hit, 4, true, kLocal);
CORE_BENCH(BM_LinkRequest, n20_live_check_each_hit, 20, true, kLocal);
CORE_BENCH(BM_CoreGetAttributes, ids20_one_call, true);
CORE_BENCH(BM_CoreGetAttributes, ids20_twenty_calls, false);
BENCHMARK(BM_ObjectsForTheSameResult)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- the event-log decoder ------------------------------------------------------------------------------

// The pack's texts from the rows the packs are written from.
const KdxSelTexts& selTexts() {
    static const KdxSelTexts texts([](unsigned id, std::string& text) {
        static const std::map<unsigned, std::string> rows = [] {
            std::map<unsigned, std::string> r;
            std::ifstream in(std::string(RWD_SOURCE_DIR) + "/console/core/resources/sel_tables.tsv");
            std::string line;
            while (std::getline(in, line)) {
                std::vector<std::string> f;
                std::stringstream l(line);
                std::string cell;
                while (std::getline(l, cell, '\t')) f.push_back(cell);
                if (f.size() == 5) r[static_cast<unsigned>(std::stoul(f[3]))] = f[4];
            }
            return r;
        }();
        auto at = rows.find(id);
        if (at == rows.end()) return false;
        text = at->second;
        return true;
    });
    return texts;
}

// 100,000 record images from a fixed seed, over every event type and sensor type the tables know.
const std::vector<KdxSelRecord>& selRecords() {
    static const std::vector<KdxSelRecord> records = [] {
        std::mt19937 random(28);
        const uint8_t eventTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x6F, 0xE6, 0xE7, 0x75, 0xE9, 0x81, 0x20};
        std::vector<KdxSelRecord> r(100000);
        for (KdxSelRecord& rec : r) {
            for (uint8_t& b : rec.bytes) b = static_cast<uint8_t>(random());
            rec.bytes[9] = (random() & 1) ? 3 : 1;
            rec.bytes[10] = static_cast<uint8_t>(random() % 45);
            rec.bytes[12] = eventTypes[random() % std::size(eventTypes)];
            rec.bytes[13] = static_cast<uint8_t>(random() & 0xEF);
        }
        return r;
    }();
    return records;
}

// The three parts of every record, each formatted into one reused buffer.
void BM_DecodeSelRecords(benchmark::State& state) {
    const KdxSelTexts& texts = selTexts();
    const auto& records = selRecords();
    std::string text;
    for (auto _ : state) {
        size_t total = 0;
        for (const KdxSelRecord& r : records)
            for (int part : {2, 3, 4}) {
                DecodeSelTextInto(r, part, texts, text);
                total += text.size();
            }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DecodeSelRecords)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same, each part a new string (as DecodeSelText returns it).
void BM_DecodeSelRecordsNewStrings(benchmark::State& state) {
    const KdxSelTexts& texts = selTexts();
    const auto& records = selRecords();
    for (auto _ : state) {
        size_t total = 0;
        for (const KdxSelRecord& r : records)
            for (int part : {2, 3, 4}) total += DecodeSelText(r, part, texts).size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DecodeSelRecordsNewStrings)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The plain baseline: the same bytes copied into a 16-byte image, a switch on the event type and the
// sensor type appending a fixed text per part.
void BM_DecodeSelBaseline(benchmark::State& state) {
    const auto& records = selRecords();
    for (auto _ : state) {
        size_t total = 0;
        for (const KdxSelRecord& r : records) {
            uint8_t image[16];
            std::memcpy(image, r.bytes, sizeof image);
            std::string sensor, event, generator;
            switch (image[10]) {
            case 1: sensor += "Temperature "; break;
            case 2: sensor += "Voltage "; break;
            case 4: sensor += "Fan "; break;
            default: sensor += "Reserved "; break;
            }
            switch (image[12]) {
            case 1: event += "Lower Critical - going low "; break;
            case 0x6F: event += "IERR "; break;
            default: event += "Unknown Event Trigger"; break;
            }
            generator += (image[7] & 1) ? "BIOS" : "BMC - LUN #0 ";
            total += sensor.size() + event.size() + generator.size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DecodeSelBaseline)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// HexToBytes from the attribute text, then the three parts.
void BM_DecodeSelFromText(benchmark::State& state) {
    const KdxSelTexts& texts = selTexts();
    static const std::vector<std::string> hex = [] {
        std::vector<std::string> h;
        for (const KdxSelRecord& r : selRecords()) {
            char t[19];
            for (int i = 0; i < 9; ++i) std::snprintf(t + 2 * i, 3, "%02x", r.bytes[7 + i]);
            h.emplace_back(t, 18);
        }
        return h;
    }();
    std::string text;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& t : hex) {
            KdxSelRecord r{};
            HexToBytes(r.bytes + 7, 9, t.c_str());
            for (int part : {2, 3, 4}) {
                DecodeSelTextInto(r, part, texts, text);
                total += text.size();
            }
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DecodeSelFromText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns, cpu;
    if (!RunForMedians(argc, argv, ns, true, &cpu)) return 1;
    std::fflush(stdout);
    auto show = [&](const char* what, const std::string& a, const std::string& b) {  // medians and their ratio
        if (ns.count(a) && ns.count(b) && ns[b] > 0)
            std::printf("%s: %.1f us vs %.1f us, ratio %.2f\n", what, ns[a] / 1e3, ns[b] / 1e3, ns[a] / ns[b]);
    };
    for (const char* road : {"", "_tcp"}) {
        const std::string t = road;
        std::printf("%s\n", t.empty() ? "over the local socket:" : "over TCP:");
        show("4 attributes, link vs objects directly (aim: at most 1.3)", "BM_LinkRequest/n4" + t, "BM_ObjectModelRequest/n4" + t);
        show("20 attributes, link vs objects directly (aim: at most 1.3)", "BM_LinkRequest/n20" + t, "BM_ObjectModelRequest/n20" + t);
        show("4 attributes, link vs the engine directly", "BM_LinkRequest/n4" + t, "BM_EngineRequest/n4" + t);
        show("20 attributes, link vs the engine directly", "BM_LinkRequest/n20" + t, "BM_EngineRequest/n20" + t);
        show("4 attributes, link vs the engine directly with nothing held", "BM_LinkRequest/n4" + t,
             "BM_EngineRequest/n4_nothing_held" + t);
        show("20 attributes, link vs the engine directly with nothing held", "BM_LinkRequest/n20" + t,
             "BM_EngineRequest/n20_nothing_held" + t);
        show("one attribute, a new link per request vs a link connected once", "BM_NewLinkPerRequest/n1" + t,
             "BM_LinkRequest/n1" + t);
        const std::string check = "BM_ConnectionCheck/check" + t;
        if (ns.count(check)) std::printf("the connection check alone: %.1f us\n", ns[check] / 1e3);
    }
    show("4 attributes, a live check before every hit vs the request's check", "BM_LinkRequest/n4_live_check_each_hit", "BM_LinkRequest/n4");
    show("20 attributes, a live check before every hit vs the request's check", "BM_LinkRequest/n20_live_check_each_hit", "BM_LinkRequest/n20");
    show("KdxCore: 20 ids in one GetAttributes vs 20 GetAttributes of one id", "BM_CoreGetAttributes/ids20_twenty_calls",
         "BM_CoreGetAttributes/ids20_one_call");
    for (bool oneCall : {true, false})
        std::printf("KdxCore: provider calls of %s:%s\n", oneCall ? "one GetAttributes of 20 ids" : "20 GetAttributes of one id",
                    calls_of(oneCall).c_str());
    show("KdxCore: GetAttributes of 20 ids vs the objects directly for the same texts (aim: at most 1.3)",
         "BM_CoreGetAttributes/ids20_one_call", "BM_ObjectsForTheSameResult");
    show("KdxCore: GetAttributes of 20 ids vs a bare DMIRow read of 20 values", "BM_CoreGetAttributes/ids20_one_call",
         "BM_ObjectModelRequest/n20");
    show("KdxCore: EnumerateGroups of 200 groups vs the objects directly (aim: at most 1.3)", "BM_EnumerateGroups200",
         "BM_Groups200Direct/walk");
    show("KdxCore: EnumerateGroups of 200 groups vs the objects directly after a connection check",
         "BM_EnumerateGroups200", "BM_Groups200Direct/checked");
    if (cpu.count("BM_EnumerateGroups200") && cpu.count("BM_Groups200Direct/walk") && cpu["BM_Groups200Direct/walk"] > 0) {
        const double a = cpu["BM_EnumerateGroups200"], b = cpu["BM_Groups200Direct/walk"];
        std::printf("KdxCore: the same in CPU time: %.1f us vs %.1f us, ratio %.2f\n", a / 1e3, b / 1e3, a / b);
        if (cpu.count("BM_Groups200Direct/checked") && cpu["BM_Groups200Direct/checked"] > 0)
            std::printf("KdxCore: in CPU time against the objects directly after a connection check: %.1f us, ratio %.2f\n",
                        cpu["BM_Groups200Direct/checked"] / 1e3, a / cpu["BM_Groups200Direct/checked"]);
        Env& e = env();
        BSTR path = SysAllocString(rwd::utf8_to_utf16(e.groupsPath).c_str());
        std::printf("KdxCore: provider calls of one EnumerateGroups of 200 groups:%s\n",
                    calls_during([&] { EnumerateGroups200Once(e, path); }).c_str());
        std::printf("KdxCore: provider calls of the same from the objects directly:%s\n",
                    calls_during([&] { Groups200DirectOnce(e); }).c_str());
        SysFreeString(path);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (!pairedRatios().wall.empty())
        std::printf("KdxCore: EnumerateGroups of 200 groups vs the objects directly, in turn in each iteration "
                    "(aim: at most 1.3): median ratio %.2f wall, %.2f CPU\n",
                    median(pairedRatios().wall), median(pairedRatios().cpu));
    show("Event log: 100,000 records decoded vs the plain baseline (aim: within 3)", "BM_DecodeSelRecords",
         "BM_DecodeSelBaseline");
    show("Event log: a new string per part vs one reused buffer", "BM_DecodeSelRecordsNewStrings", "BM_DecodeSelRecords");
    show("Event log: HexToBytes and decoding from the text vs decoding the records", "BM_DecodeSelFromText",
         "BM_DecodeSelRecords");
    benchmark::Shutdown();
    delete &env();
    return 0;
}
