// The automation object model's row read as the core services walk it, against dmispd of a temporary
// site over the local socket: a DMIRow made through its class factory (of the registered
// PyxDmiEngine.so, taken once with CoGetClassObject), IDualRow::Read with the row's path and the mask 2, its Attributes, each
// Value through IDualAttribute::get_Value with the cached-value marker preset, everything released.
// Measured in the same run as the same row read through the engine directly (the path resolved from
// the engine's root, the row node's values walked, each value's text taken; the table's group node
// held for the run, as the engine's own benchmark keeps its tree warm). Aim: the object-model
// road within 2 times the engine road. Prints both medians and the ratio after the runs. The object
// model's road is measured with a row of the machine held for the run (the tree stays built, as under
// a client holding a connected node); both roads are measured again with nothing held between reads,
// where every read builds the machine's part of the tree anew; and the object model's road once more
// with the row made by CoCreateInstance each time (the runtime's activation: class lookup in the
// registry, the server's path resolved).
#include <benchmark/benchmark.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "automation/class_ids.h"
#include "base/module.h"
#include "automation/dual_attribute.h"
#include "automation/dual_col_attributes.h"
#include "automation/dual_row.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/enum.h"
#include "engine/dmi_component.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_value.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

constexpr int kAttributes = 4;  // the bench table's row: key, string, gauge, counter

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Entry = HRESULT (*)();

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    CDmiRootNode* root = nullptr;
    CDmiNode* group = nullptr;  // the table's group node, held while the engine's tree is kept warm
    std::string groupPath;      // local|<comp>|3
    std::string rowPath;  // local|<comp>|3|1="500"
    BSTR rowPathText = nullptr;
    HMODULE module = nullptr;
    IDualRow* warm = nullptr;  // a row of the machine held for the run, as a connected node holds it
    IClassFactory* rowFactory = nullptr;  // DMIRow's class factory, kept as a client making many rows does
    bool apartment = false;
    bool ok = false;

    Env() {
        std::string error;
        if (rwd::registry::import_regedit4(nullptr, slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
                                           &error) != ERROR_SUCCESS)
            return;
        HKEY k = nullptr;  // the key every machine has for type libraries
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return;
        RegCloseKey(k);
        if (!start_dmispd("CONSOLE")) return;
        const std::string mifPath = site.dir().string() + "/bench.mif";
        std::ofstream(mifPath) << bench_mif();
        DWORD comp = 0;
        try {
            root = DmiGetRootNode();
            CDmiNode* machine = root->ResolvePath("local");
            comp = static_cast<CDmiMachineNode*>(machine)->AddComponent(mifPath.c_str());
            machine->Release();
        } catch (CDmiException* e) {
            std::fprintf(stderr, "engine setup failed: 0x%x\n", static_cast<unsigned>(e->GetErrorCode()));
            e->Delete();
            return;
        }
        groupPath = "local|" + std::to_string(comp) + "|3";
        rowPath = groupPath + "|1=\"500\"";
        rowPathText = rwd::com::bstr_from_utf8(rowPath);
        // The module registered into the site, as its installation does.
        module = LoadLibrary("PyxDmiEngine.dll");
        if (!module) return;
        auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        if (!reg || reg() != S_OK) {
            std::fprintf(stderr, "PyxDmiEngine.dll did not register\n");
            return;
        }
        if (CoInitialize(nullptr) != S_OK) return;
        apartment = true;
        if (CoGetClassObject(DmiClass_DMIRow.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&rowFactory)) != S_OK)
            return;
        ok = true;
    }
    // Keeps (or lets go) a row of the machine through the object model, so that the module's engine
    // tree stays built between reads, as it does under a client that holds a connected node.
    bool WarmEngine(bool on) {
        if (!on) {
            if (group) group->Release();
            group = nullptr;
            return true;
        }
        if (!group) group = root->ResolvePath(CString(groupPath.c_str()));
        return group != nullptr;
    }
    bool Warm(bool on) {
        if (!on) {
            if (warm) warm->Release();
            warm = nullptr;
            return true;
        }
        if (warm) return true;
        if (CoCreateInstance(DmiClass_DMIRow.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualRow,
                             reinterpret_cast<void**>(&warm)) != S_OK)
            return false;
        VARIANT path, mask;
        path.vt = VT_BSTR;
        path.bstrVal = rowPathText;
        mask.vt = VT_I4;
        mask.lVal = 2;
        VARIANT_BOOL read = VARIANT_FALSE;
        return warm->Read(path, mask, &read) == S_OK && read == VARIANT_TRUE;
    }
    ~Env() {
        SysFreeString(rowPathText);
        Warm(false);
        WarmEngine(false);
        if (rowFactory) rowFactory->Release();
        if (apartment) {
            CoFreeUnusedLibraries();
            CoUninitialize();
        }
        if (module) FreeLibrary(module);
        if (root) root->Release();
        DmiEngineManager().ReleaseRoot();
        stop_dmispd(site.machine("CONSOLE"));
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

// One row through the object model, the row made by the kept class factory or by CoCreateInstance
// (the runtime's activation each time); the number of values read, -1 when a step failed.
int ObjectModelRow(Env& e, bool activate) {
    IDualRow* row = nullptr;
    const HRESULT made = activate ? CoCreateInstance(DmiClass_DMIRow.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualRow,
                                                     reinterpret_cast<void**>(&row))
                                  : e.rowFactory->CreateInstance(nullptr, IID_IDualRow, reinterpret_cast<void**>(&row));
    if (made != S_OK || !row) return -1;
    int values = -1;
    VARIANT path, mask;
    path.vt = VT_BSTR;
    path.bstrVal = e.rowPathText;  // lent: the callee does not own it
    mask.vt = VT_I4;
    mask.lVal = 2;
    VARIANT_BOOL read = VARIANT_FALSE;
    IDualColAttributes* attrs = nullptr;
    if (row->Read(path, mask, &read) == S_OK && read == VARIANT_TRUE && row->get_Attributes(&attrs) == S_OK && attrs) {
        IUnknown* unknown = nullptr;
        IEnumVARIANT* items = nullptr;
        if (attrs->get__NewEnum(&unknown) == S_OK && unknown &&
            unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)) == S_OK) {
            values = 0;
            VARIANT item;
            while (items->Next(1, &item, nullptr) == S_OK) {
                IDualAttribute* a = nullptr;
                if (item.vt == VT_DISPATCH &&
                    item.pdispVal->QueryInterface(IID_IDualAttribute, reinterpret_cast<void**>(&a)) == S_OK) {
                    VARIANT value;
                    value.vt = VT_I4;
                    value.lVal = static_cast<LONG>(DMI_CACHED_VALUE_MARKER);
                    if (a->get_Value(&value) == S_OK && value.vt != VT_EMPTY) ++values;
                    benchmark::DoNotOptimize(value.bstrVal);
                    VariantClear(&value);
                    a->Release();
                }
                VariantClear(&item);
            }
            items->Release();
        }
        if (unknown) unknown->Release();
        attrs->Release();
    }
    row->Release();
    return values;
}

// The same row through the engine; the number of value texts taken.
int EngineRow(Env& e) {
    CDmiNode* node = e.root->ResolvePath(CString(e.rowPath.c_str()));
    if (!node) return -1;
    int values = -1;
    if (node->GetKind() == DMI_NODE_ROW) {
        CDmiValueArray* array = static_cast<CDmiRowNode*>(node)->GetValues();
        values = 0;
        CString text;
        for (INT_PTR i = 0; array && i < array->GetCount(); ++i) {
            array->ValueAt(i)->GetText(&text, TextDefault);
            benchmark::DoNotOptimize(text.GetLength());
            ++values;
        }
    }
    node->Release();
    return values;
}

// warm: the module's tree kept by a held row; else nothing is held between reads (every read then
// builds the machine's part of the tree anew).
void ObjectModelRowReads(benchmark::State& state, bool warm, bool activate) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    if (!e.Warm(warm)) return state.SkipWithError("no row to hold");
    for (auto _ : state) {
        int n = -1;
        try {
            n = ObjectModelRow(e, activate);
        } catch (CDmiException* x) {
            x->Delete();
        }
        if (n != kAttributes) return state.SkipWithError("the object model did not read the row's values");
    }
}

void BM_ObjectModelRowRead(benchmark::State& state) { ObjectModelRowReads(state, true, false); }
void BM_ObjectModelRowReadCoCreate(benchmark::State& state) { ObjectModelRowReads(state, true, true); }
void BM_ObjectModelRowReadNothingHeld(benchmark::State& state) { ObjectModelRowReads(state, false, false); }

// warm: the group node held for the run (the tree stays built); else nothing below the root is held.
void EngineRowReads(benchmark::State& state, bool warm) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    bool held = false;
    try {
        held = e.WarmEngine(warm);
    } catch (CDmiException* x) {
        x->Delete();
    }
    if (!held) return state.SkipWithError("no group to hold");
    for (auto _ : state) {
        int n = -1;
        try {
            n = EngineRow(e);
        } catch (CDmiException* x) {
            x->Delete();
        }
        if (n != kAttributes) return state.SkipWithError("the engine did not read the row's values");
    }
}

void BM_EngineRowRead(benchmark::State& state) { EngineRowReads(state, true); }
void BM_EngineRowReadNothingHeld(benchmark::State& state) { EngineRowReads(state, false); }

BENCHMARK(BM_ObjectModelRowRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectModelRowReadCoCreate)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectModelRowReadNothingHeld)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineRowRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineRowReadNothingHeld)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    if (ns.count("BM_ObjectModelRowRead") && ns.count("BM_EngineRowRead") && ns["BM_EngineRowRead"] > 0)
        std::printf("\nrow read: object model %.1f us, engine %.1f us, ratio %.2f (aim: at most 2)\n",
                    ns["BM_ObjectModelRowRead"] / 1e3, ns["BM_EngineRowRead"] / 1e3,
                    ns["BM_ObjectModelRowRead"] / ns["BM_EngineRowRead"]);
    if (ns.count("BM_ObjectModelRowReadCoCreate") && ns.count("BM_EngineRowRead") && ns["BM_EngineRowRead"] > 0)
        std::printf("row read with the row made by CoCreateInstance each time: object model %.1f us, ratio %.2f\n",
                    ns["BM_ObjectModelRowReadCoCreate"] / 1e3, ns["BM_ObjectModelRowReadCoCreate"] / ns["BM_EngineRowRead"]);
    if (ns.count("BM_ObjectModelRowReadNothingHeld") && ns.count("BM_EngineRowReadNothingHeld") &&
        ns["BM_EngineRowReadNothingHeld"] > 0)
        std::printf("row read with nothing held between reads: object model %.1f us, engine %.1f us, ratio %.2f\n",
                    ns["BM_ObjectModelRowReadNothingHeld"] / 1e3, ns["BM_EngineRowReadNothingHeld"] / 1e3,
                    ns["BM_ObjectModelRowReadNothingHeld"] / ns["BM_EngineRowReadNothingHeld"]);
    benchmark::Shutdown();
    delete &env();
    return 0;
}
