// The client library's entry points, bound by ordinal (and the two it numbers nowhere by name) when
// the module starts.
#include "base/module.h"
#include "base/resource.h"
#include "dmisl_internal.h"

namespace rwd::dmisl {

namespace {

// All entries are null until bind_wdmc succeeds; CDmiSL tests some of them before calling.
WdmcImports g_wdmc{};

template <typename F>
bool bind_one(HMODULE module, LPCSTR name, F& out) {
    // The name may also be an ordinal packed into a pointer, so it must not be read as text here.
    // A missing entry leaves out unchanged.
    const FARPROC p = GetProcAddress(module, name);
    if (!p) return false;
    out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return true;
}

template <typename F>
bool bind_ordinal(HMODULE module, WORD ordinal, F& out) {
    return bind_one(module, MAKEINTRESOURCE(ordinal), out);
}

}  // namespace

WdmcImports& wdmc() { return g_wdmc; }

bool bind_wdmc(HMODULE module) {
    // Filled in a local table and copied only when complete, so a failed bind leaves g_wdmc as it
    // was. The chain stops at the first missing entry. The second build does not ask for
    // GetAttribute, which stays null there.
    WdmcImports t{};
    const bool ok = bind_ordinal(module, 200, t.Register) && bind_ordinal(module, 201, t.Unregister) &&
                    bind_ordinal(module, 202, t.GetVersion) && bind_ordinal(module, 205, t.ListComponents) &&
                    bind_ordinal(module, 211, t.AddComponent) && bind_ordinal(module, 214, t.DeleteComponent) &&
#ifndef RWD_DMISL_SECOND_BUILD
                    bind_ordinal(module, 219, t.GetAttribute) &&
#endif
                    bind_ordinal(module, 250, t.RegisterWithNode) && bind_ordinal(module, 251, t.SetDefaultNode) &&
                    bind_ordinal(module, 333, t.FreeString) && bind_ordinal(module, 334, t.NewOctetString) &&
                    bind_ordinal(module, 337, t.FreeDataUnion) && bind_ordinal(module, 367, t.FreeComponentList) &&
                    bind_ordinal(module, 368, t.NewFileDataList) && bind_ordinal(module, 369, t.FreeFileDataList) &&
                    bind_ordinal(module, 373, t.FreeStringList) &&
                    bind_one(module, "DmiFreeFileTypeList", t.FreeFileTypeList) &&
                    bind_one(module, "DmiGetClientMemDsc", t.GetClientMemDsc);
    if (ok) g_wdmc = t;
    return ok;
}

// Gives null while nothing is bound.
DmiMemDsc client_memory() { return g_wdmc.GetClientMemDsc ? g_wdmc.GetClientMemDsc(nullptr) : nullptr; }

const char* net_type_text(int netType) {
    if (netType == RWDDMI_NET_TCPIP) return "TCPIP";
    if (netType == RWDDMI_NET_SPX) return "SPX";
    // For an unknown type the presence probe answers 0, while the discovery functions pass the
    // empty text on and so try all transports.
    return "";
}

}  // namespace rwd::dmisl
