// Fuzz entry point for the settings files: any bytes either parse or give a SiteError, and what
// parses is written back to text that parses to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../src/site_internal.h"

namespace {

using namespace rwd::site;
using namespace rwd::site::detail;

void site_conf(std::string_view text) {
    SiteConf conf;
    try {
        conf = parse_site_conf(text, "site.conf");
    } catch (const SiteError&) {
        return;
    }
    const SiteConf again = parse_site_conf(format_site_conf(conf), "site.conf");
    if (again.network != conf.network || again.dmi_port != conf.dmi_port || again.local != conf.local ||
        again.machines != conf.machines)
        std::abort();
}

void machine_conf(std::string_view text) {
    Machine m;
    try {
        m = parse_machine_conf(text, "machine.conf", "");
    } catch (const SiteError&) {
        return;
    }
    const Machine again = parse_machine_conf(format_machine_conf(m), "machine.conf", "");
    if (again.name != m.name || again.kind != m.kind || again.major != m.major || again.minor != m.minor ||
        again.build != m.build || again.service_pack != m.service_pack || again.platform_id != m.platform_id ||
        again.address != m.address)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    site_conf(text);
    machine_conf(text);
    return 0;
}
