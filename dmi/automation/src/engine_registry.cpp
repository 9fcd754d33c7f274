// DmiEngineRegistry: writing and removing the engine's registry defaults.
#include "automation/engine_registry.h"

#include <cstring>
#include <string>

#include "registry/registry.h"

namespace {

// Lays down and takes away the engine's defaults under HKEY_LOCAL_MACHINE. Write makes the local
// machine key with its three values, then one key per RPC type and, below it, one per transport,
// driven by kRpcTypes. Remove works from its own name lists, children before parents, so a
// transport added to the table has to be added there too. Write reports a failure on the first key
// only; later ones are passed over.
constexpr char kVersionKey[] = DMI_ENGINE_REGISTRY_KEY "\\1.0";
constexpr char kKeyClass[] = "Application Global Data";

struct Transport {
    const char* name;
    const char* value;
};
struct RpcType {
    const char* name;
    // All four slots have to be filled: Write appends each name to a string, and a null pointer
    // there is undefined behaviour.
    Transport transports[4];
};

// In the order they are written.
constexpr RpcType kRpcTypes[] = {
    {"DCE", {{"Local", "ncalrpc"}, {"Spx", "ncacn_spx"}, {"Tcp/ip", "ncacn_ip_tcp"}, {"Tcpip", "ncacn_ip_tcp"}}},
    {"ONC", {{"Local", "ncalrpc"}, {"Spx", "ncacn_spx"}, {"Tcp/ip", "ncacn_ip_tcp"}, {"Tcpip", "ncacn_ip_tcp"}}},
    {"RAP", {{"Local", "ncalrpc"}, {"Ipx", "ipx"}, {"Tcpip", "tcpip"}, {"Tcp/ip", "tcp/ip"}}},
};

LONG CreateKey(const std::string& path, HKEY* phKey) {
    DWORD disposition = 0;
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, const_cast<LPSTR>(kKeyClass), REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, phKey, &disposition);
}

void SetText(HKEY hKey, const char* name, const char* text, bool withTerminator) {
    // The size counts the terminator only when asked: "ncalrpc" goes in as 8 bytes with it and as
    // 7 without.
    DWORD size = static_cast<DWORD>(std::strlen(text) + (withTerminator ? 1 : 0));
    RegSetValueEx(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

// Creates the key and closes it again; failures are passed over.
void CreateOnly(const std::string& path) {
    HKEY k = nullptr;
    if (CreateKey(path, &k) == ERROR_SUCCESS) RegCloseKey(k);
}

}  // namespace

HRESULT DmiEngineRegistry::Write() {
    const std::string version = kVersionKey;
    HKEY local = nullptr;
    if (CreateKey(version + "\\Local Machine", &local) != ERROR_SUCCESS) return DMI_ENGINE_REGISTRY_E_FIRST_KEY;
    SetText(local, "Address", "", true);
    SetText(local, "Rpc Type", "dce", true);
    SetText(local, "Rpc Transport", "ncalrpc", true);
    RegCloseKey(local);

    const std::string remoting = version + "\\Remoting";
    CreateOnly(remoting);
    for (const RpcType& rpc : kRpcTypes) {
        const std::string rpcKey = remoting + "\\" + rpc.name;
        CreateOnly(rpcKey);
        for (const Transport& t : rpc.transports) {
            HKEY k = nullptr;
            // A slash does not separate registry keys, so "Tcp/ip" makes a single key beside
            // "Tcpip", not a nested pair.
            if (CreateKey(rpcKey + "\\" + t.name, &k) != ERROR_SUCCESS) continue;
            SetText(k, "Transport", t.value, false);
            RegCloseKey(k);
        }
    }
    return S_OK;
}

void DmiEngineRegistry::Remove() {
    HKEY engine = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, DMI_ENGINE_REGISTRY_KEY, 0, KEY_ALL_ACCESS, &engine) != ERROR_SUCCESS) return;
    // RegDeleteKey refuses a key that still has subkeys, so the leaves go first: DCE\Local and its
    // siblings, then DCE, then Remoting, then 1.0.
    RegDeleteKey(engine, "1.0\\Local Machine");
    HKEY remoting = nullptr;
    if (RegOpenKeyEx(engine, "1.0\\Remoting", 0, KEY_ALL_ACCESS, &remoting) == ERROR_SUCCESS) {
        static const char* const kDceOnc[] = {"Local", "Spx", "Tcp/ip", "Tcpip"};
        static const char* const kRap[] = {"Ipx", "Local", "Tcp/ip", "Tcpip"};
        for (const char* rpc : {"DCE", "ONC", "RAP"}) {
            const char* const* names = std::strcmp(rpc, "RAP") == 0 ? kRap : kDceOnc;
            for (int i = 0; i < 4; ++i) RegDeleteKey(remoting, (std::string(rpc) + "\\" + names[i]).c_str());
        }
        for (const char* rpc : {"DCE", "ONC", "RAP"}) RegDeleteKey(remoting, rpc);
        RegCloseKey(remoting);
    }
    RegDeleteKey(engine, "1.0\\Remoting");
    RegDeleteKey(engine, "1.0");
    RegCloseKey(engine);
    HKEY toolkit = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Pyx Toolkit", 0, KEY_ALL_ACCESS, &toolkit) == ERROR_SUCCESS) {
        RegDeleteKey(toolkit, "PyxDmiEngine");
        RegCloseKey(toolkit);
    }
}
