// The DMI service-layer access (see setup/dmi_seam.h).
#include "setup/dmi_seam.h"

#include "base/module.h"
#include "dmisl/dmisl.h"

namespace rwd::setup {
namespace {

// The exports' own types: they take their texts as string objects by value (the callee destroys them).
using InstallMifFn = decltype(&RWDDmi_InstallMif);
using RemoveComponentFn = decltype(&RWDDmi_RemoveDmiComponent);

template <class F>
int call_dmi(const char* function, const std::string& argument) {
    HMODULE dmi = LoadLibrary("TU_Dmi");
    if (!dmi) return -1;
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dmi, function)));
    const int result = f ? (f(CString(argument.c_str()), CString("")) ? 1 : 0) : -2;
    FreeLibrary(dmi);
    return result;
}

}  // namespace

bool read_version_component(const std::string&, const std::string&, InstalledVersion&) {
    // CDmiCompGroupAttr (common/dmisl) is not part of this build: the service layer is not reachable.
    return false;
}

int dmi_install_mif(const std::string& mif_path) { return call_dmi<InstallMifFn>("RWDDmi_InstallMif", mif_path); }

int dmi_remove_component(const std::string& component) {
    return call_dmi<RemoveComponentFn>("RWDDmi_RemoveDmiComponent", component);
}

}  // namespace rwd::setup
