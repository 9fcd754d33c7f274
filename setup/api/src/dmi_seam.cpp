// The DMI service-layer access (see setup/dmi_seam.h).
#include "setup/dmi_seam.h"

#include <cstring>

#include "base/module.h"
#include "dmi/util.h"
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

// The version component's name, as the agent installation registers it.
constexpr char kVersionComponent[] = "Orvik Corporation - RWD Version Information";

// Frees what DmiGetAttribute delivered, under the client library's own descriptor.
class DeliveredValues {
public:
    DeliveredValues() : wdmc_(LoadLibrary("WDMC")) {
        if (!wdmc_) return;
        free_ = reinterpret_cast<decltype(free_)>(reinterpret_cast<void*>(GetProcAddress(wdmc_, "DmiFreeDataUnion")));
        dsc_ = reinterpret_cast<decltype(dsc_)>(reinterpret_cast<void*>(GetProcAddress(wdmc_, "DmiGetClientMemDsc")));
    }
    ~DeliveredValues() {
        if (wdmc_) FreeLibrary(wdmc_);
    }
    DeliveredValues(const DeliveredValues&) = delete;
    DeliveredValues& operator=(const DeliveredValues&) = delete;
    bool usable() const { return free_ && dsc_; }
    void free(DmiDataUnion* value) {
        if (value && usable()) free_(value, dsc_(nullptr));
    }

private:
    HMODULE wdmc_;
    void (*free_)(DmiDataUnion*, DmiMemDsc) = nullptr;
    DmiMemDsc (*dsc_)(DmiErrorStatus*) = nullptr;
};

// The text of a display string up to its first zero.
std::string display_text(const DmiDataUnion& value) {
    const DmiString* s = value.value.string;
    if (!s || !s->body) return {};
    return std::string(s->body, strnlen(s->body, s->size));
}

}  // namespace

bool read_version_component(const std::string& address, const std::string& transport, InstalledVersion& out) {
    // TU_Dmi is linked, but its start-up (binding the client library) runs when it is loaded by name.
    HMODULE dmi = LoadLibrary("TU_Dmi");
    if (!dmi) return false;
    bool read = false;
    {
        DeliveredValues values;
        CDmiCompGroupAttr reader;  // released when it goes
        if (values.usable() && reader.RegisterWithSL(CString(address.c_str()), CString(transport.c_str()), CString(""))) {
            // The name as a DMI string over a zero-filled buffer of 1,024 bytes, matched on its text length.
            char buffer[1024] = {};
            std::memcpy(buffer, kVersionComponent, sizeof kVersionComponent - 1);
            DmiString name{static_cast<DmiUnsigned>(sizeof kVersionComponent - 1), buffer};
            InstalledVersion got;  // the caller's is written only when all three were read
            std::string* into[] = {&got.major, &got.minor, &got.release};
            read = true;
            for (DWORD attribute = 1; attribute <= 3 && read; ++attribute) {
                DmiDataUnion* value = nullptr;
                read = reader.DmiGetAttribute(&name, 2, attribute, &value) == 1 && value &&
                       value->type == MIF_DISPLAYSTRING;
                if (read) *into[attribute - 1] = display_text(*value);
                values.free(value);
            }
            if (read) out = got;
        }
    }
    FreeLibrary(dmi);
    return read;
}

int dmi_install_mif(const std::string& mif_path) { return call_dmi<InstallMifFn>("RWDDmi_InstallMif", mif_path); }

int dmi_remove_component(const std::string& component) {
    return call_dmi<RemoveComponentFn>("RWDDmi_RemoveDmiComponent", component);
}

}  // namespace rwd::setup
