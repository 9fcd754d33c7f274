// The automation object model's row read as the core services walk it, against dmispd of a temporary
// site over the local socket: a DMIRow made through its class factory (CoCreateInstance of the
// registered PyxDmiEngine.so), IDualRow::Read with the row's path and the mask 2, its Attributes, each
// Value through IDualAttribute::get_Value with the cached-value marker preset, everything released.
// Measured in the same run as the same row read through the engine directly (the path resolved from
// the engine's root, the row node's values walked, each value's text taken). Aim: the object-model
// road within 2 times the engine road. Prints both medians and the ratio after the runs.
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
    std::string rowPath;  // local|<comp>|3|1="500"
    BSTR rowPathText = nullptr;
    HMODULE module = nullptr;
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
        rowPath = "local|" + std::to_string(comp) + "|3|1=\"500\"";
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
        ok = true;
    }
    ~Env() {
        SysFreeString(rowPathText);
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

// One row through the object model; the number of values read, -1 when a step failed.
int ObjectModelRow(Env& e) {
    IDualRow* row = nullptr;
    if (CoCreateInstance(DmiClass_DMIRow.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualRow,
                         reinterpret_cast<void**>(&row)) != S_OK)
        return -1;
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

void BM_ObjectModelRowRead(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    for (auto _ : state) {
        int n = -1;
        try {
            n = ObjectModelRow(e);
        } catch (CDmiException* x) {
            x->Delete();
        }
        if (n != kAttributes) return state.SkipWithError("the object model did not read the row's values");
    }
}

void BM_EngineRowRead(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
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

BENCHMARK(BM_ObjectModelRowRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineRowRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ns = reporter.ns;
    std::fflush(stdout);
    if (ns.count("BM_ObjectModelRowRead") && ns.count("BM_EngineRowRead") && ns["BM_EngineRowRead"] > 0)
        std::printf("\nrow read: object model %.1f us, engine %.1f us, ratio %.2f (aim: at most 2)\n",
                    ns["BM_ObjectModelRowRead"] / 1e3, ns["BM_EngineRowRead"] / 1e3,
                    ns["BM_ObjectModelRowRead"] / ns["BM_EngineRowRead"]);
    benchmark::Shutdown();
    delete &env();
    return 0;
}
