// The end-to-end fixture itself: the registry fixture imported with its default layout, the remote
// machine listed, both providers running with the MIF fixtures installed, and the switches reaching
// each provider.
#include "engine_site.h"

#include "registry/registry.h"

namespace {

using engine_test::EngineSite;

std::string ReadText(const std::string& subkey, const char* value, DWORD* type = nullptr) {
    HKEY key = nullptr;
    const std::string path = std::string(DMI_ENGINE_REGISTRY_BASE) + "\\" + subkey;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[256] = {};
    DWORD size = sizeof data - 1, t = 0;
    const LONG rc = RegQueryValueEx(key, value, nullptr, &t, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    if (type) *type = size;  // the stored byte count
    return rc == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

TEST_F(EngineSite, RegistryProvidersMifsAndSwitchesAreInPlace) {
    DWORD size = 0;
    EXPECT_EQ(ReadText("Local Machine", "Rpc Type", &size), "dce");
    EXPECT_EQ(size, 4u);  // with its terminator
    EXPECT_EQ(ReadText("Local Machine", "Rpc Transport"), "ncalrpc");
    EXPECT_EQ(ReadText("Local Machine", "Address"), "");
    EXPECT_EQ(ReadText("Remoting\\DCE\\Tcp/ip", "Transport", &size), "ncacn_ip_tcp");
    EXPECT_EQ(size, 12u);  // without one
    EXPECT_EQ(ReadText("Remoting\\RAP\\Ipx", "Transport"), "ipx");
    EXPECT_EQ(ReadText("Remoting\\ONC\\Spx", "Transport"), "ncacn_spx");
    EXPECT_EQ(ReadText("Remoting\\DCE\\Tcp/ip\\Machines", kRemoteName), RemoteAddress());

    EXPECT_EQ(local_.chassis, 2u);
    EXPECT_EQ(local_.rack, 3u);
    EXPECT_EQ(remote_.chassis, 2u);
    EXPECT_EQ(remote_.rack, 3u);
    const auto rows = Dmictl(kRemoteName, {"rows", std::to_string(remote_.rack), "3"});
    EXPECT_EQ(rows.status, 0) << rows.err;
    EXPECT_NE(rows.out.find("1=Slot|7\\\\back"), std::string::npos) << rows.out;

    // A switch on each provider: the next listing fails there only.
    InjectStatus(kRemoteName, Call::ListComponents, 0x20B, 1);
    EXPECT_EQ(Dmictl(kRemoteName, {"components"}).status, 1);
    EXPECT_EQ(Dmictl(kRemoteName, {"components"}).status, 0);
    EXPECT_EQ(Dmictl(kLocalName, {"components"}).status, 0);
    ReplyCap(kLocalName, 1);
    const auto components = Dmictl(kLocalName, {"components"});
    EXPECT_EQ(components.status, 0) << components.err;
    EXPECT_NE(components.out.find("Rackwarden Engine Test Rack"), std::string::npos);
    ResetSwitches(kLocalName);
}

}  // namespace
