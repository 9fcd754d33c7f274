/*
 * Turns an HRESULT into one line of text for the tools: the code in hex, then a name where one is
 * known, then a description. A fixed table is searched first; after that the caller's automation
 * flag decides how codes from 0x80040200 up are read, since self-registration and the automation
 * control use the same numbers for different errors. Whatever stays unmatched gets the platform's
 * own message. A separate function supplies a suffix with the registration command for the one
 * code that means an unregistered class.
 */
#include "tools/hresult_text.h"

#include <cstdio>

#include "base/message.h"
#include "dmi/status.h"
#include "kdxcore/kdxcore_defs.h"

namespace rwd::tools {

namespace {

struct Named {
    uint32_t code;
    const char* name;  // null: a code without a name
    const char* text;  // null: the platform's text
};

// The core services' codes (their meanings as IKdxCore answers them) and the platform's codes the
// tools report most, by name.
constexpr Named kNamed[] = {
    {static_cast<uint32_t>(E_KDX_NOT_HANDLED), "E_KDX_NOT_HANDLED",
     "the item's adapter does not handle this attribute id"},
    {static_cast<uint32_t>(E_KDX_CONNECTION_LOST), "E_KDX_CONNECTION_LOST",
     "the connection to the managed server is lost (or the item's group has no adapter)"},
    {0x80004008u, nullptr, "the attribute read for its enumeration name is no enumeration"},
    {0x80004001u, "E_NOTIMPL", nullptr},
    {0x80004002u, "E_NOINTERFACE", nullptr},
    {0x80004003u, "E_POINTER", nullptr},
    {0x80004005u, "E_FAIL", nullptr},
    {0x8000FFFFu, "E_UNEXPECTED", nullptr},
    {0x80070057u, "E_INVALIDARG", nullptr},
    {0x8007000Eu, "E_OUTOFMEMORY", nullptr},
    {0x80040154u, "REGDB_E_CLASSNOTREG", nullptr},
    {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE", nullptr},
    {0x800401F0u, "CO_E_NOTINITIALIZED", nullptr},
    {0x800401F3u, "CO_E_CLASSSTRING", nullptr},
    {0x800401F8u, "CO_E_DLLNOTFOUND", nullptr},
    {0x8001010Eu, "RPC_E_WRONG_THREAD", nullptr},
    {0x80020003u, "DISP_E_MEMBERNOTFOUND", nullptr},
    {0x80020005u, "DISP_E_TYPEMISMATCH", nullptr},
    {0x80020009u, "DISP_E_EXCEPTION", nullptr},
};

// The engine's own codes (0x30000 + n), with the engine's texts for them.
constexpr const char* kEngineNames[] = {
    "DMI_ENGINE_SERVICE_UNAVAILABLE", "DMI_ENGINE_MEMORY_ERROR",     "DMI_ENGINE_REGISTRY_ERROR",
    "DMI_ENGINE_WRONG_PATH",          "DMI_ENGINE_BAD_PROVIDER_DLL", "DMI_ENGINE_CLIENT_NOT_INSTALLED",
    "DMI_ENGINE_FOREIGN_ROW",         "DMI_ENGINE_NOT_SUPPORTED",
};
// Runs parallel to kEngineNames: one index reads both arrays, and the bounds check measures only
// the names, so add or reorder entries in both together.
constexpr const char* kEngineTexts[] = {
    "Service Layer is not available.",     "Memory error",
    "Error in Meridian Registry Info",     "Wrong DMI Path",
    "Bad DMI2.0 provider DLL",             "DMI 2.0 client DLL is not installed",
    "a row of another machine in a batch", "an operation the collection does not support",
};

std::string system_text(HRESULT hr) {
    char* buf = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence
    // the address of buf behind the cast. IGNORE_INSERTS leaves placeholders such as %1 as they
    // are, because no arguments are passed for them.
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    // The text is copied before LocalFree releases the buffer; a failed lookup gives an empty
    // string, which ends as the fallback sentence below.
    std::string text = n && buf ? std::string(buf, n) : std::string();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "no description of this code" : text;
}

// Needs a non-null text; hresult_text checks that before the call.
std::string trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

std::string hresult_text(HRESULT hr, bool automation) {
    const uint32_t code = static_cast<uint32_t>(hr);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X ", code);
    std::string out = hex;
    // The table comes before the automation split, so a code listed here reads the same in both
    // modes.
    for (const Named& n : kNamed) {
        if (n.code != code) continue;
        if (n.name) out += std::string(n.name) + ": ";
        return out + (n.text ? std::string(n.text) : system_text(hr));
    }
    if (!automation) {
        // A server's registration entry answers with the self-registration codes of this range.
        if (code == 0x80040200u) return out + "SELFREG_E_TYPELIB: the type library could not be registered";
        if (code == 0x80040201u) return out + "SELFREG_E_CLASS: the classes could not be registered";
    } else if ((code & 0xFFFF0000u) == 0x80040000u && (code & 0xFFFFu) >= 0x200u) {
        // The automation control's 0x80040200 + (code & 0xFFFF).
        const uint32_t low = (code & 0xFFFFu) - 0x200u;
        // For example, 0x80040203 gives low 3, DMI_ENGINE_WRONG_PATH; without automation the same
        // range holds the self-registration codes.
        if (low < sizeof kEngineNames / sizeof *kEngineNames)
            return out + kEngineNames[low] + ": " + kEngineTexts[low];
        // Only 16 bits of the status survive in the code, so the higher part has to be tried:
        // 0x80041300 gives low 0x1100, looked up as 0x1100 and then as 0x11100.
        for (DmiErrorStatus status : {low, low + 0x10000u}) {
            const char* name = DmiStatusName(status);
            const char* text = DmiStatusText(status);
            // Values below 0x100 are refused as they stand, so low 0x50 can match only as 0x10050.
            if (name && text && status >= 0x100u) return out + name + ": " + trimmed(text);
        }
    }
    return out + system_text(hr);
}

std::string class_registration_hint(HRESULT hr, const std::string& module) {
    // Any other code yields an empty string, so the result can be appended to a message without a
    // test.
    if (static_cast<uint32_t>(hr) != 0x80040154u) return {};
    if (module.empty()) return "; register the module that serves it: regsvr MODULE";
    return "; register its module: regsvr " + module;
}

}  // namespace rwd::tools
