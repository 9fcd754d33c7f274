// The site of the control's end-to-end runs, shared by the in-process cases and the live display run:
// beside the console (CONSOLE, which the site must hold already) NTSRV1 and NTSRV2 (Windows NT), UWSRV
// (UnixWare), NWSRV (NetWare, with an IPX address and SPX among its transports), ODDSRV (Windows NT
// whose provider describes itself so that no folder claims it) and DOWN (Windows NT, no provider).
// Each of the six providers is a dmispd started as a process with the test switches and stopped by its
// pid; whatever is still running when the set goes is stopped then.
#pragma once

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dmispd_helpers.h"
#include "site/testing/temp_site.h"

namespace ud::testing {

// NWSRV's IPX address (network.node).
inline constexpr const char* kNwIpx = "0000CAFE.00C0FFEE0042";

class UdSiteProviders {
public:
    explicit UdSiteProviders(rwd::site::testing::TempSite& site) : site_(site) {}
    ~UdSiteProviders() {
        while (!started_.empty()) stop(started_.back());
    }
    UdSiteProviders(const UdSiteProviders&) = delete;
    UdSiteProviders& operator=(const UdSiteProviders&) = delete;

    // The machines with a provider, the console first.
    static const std::vector<std::string>& with_provider() {
        static const std::vector<std::string> names{"CONSOLE", "NTSRV1", "NTSRV2", "UWSRV", "NWSRV", "ODDSRV"};
        return names;
    }

    // Adds the machines beside CONSOLE and starts the six providers (each start returns when its
    // sockets listen); what failed, "" when everything is up.
    std::string start() {
        using rwd::site::Kind;
        using rwd::site::MachineSpec;
        rwd::site::Site s = site_.site();
        s.add(MachineSpec("NTSRV1", Kind::WinNT));
        s.add(MachineSpec("NTSRV2", Kind::WinNT));
        s.add(MachineSpec("UWSRV", Kind::UnixWare));
        MachineSpec nw("NWSRV", Kind::NetWare);
        nw.ipx_address = kNwIpx;
        s.add(nw);
        s.add(MachineSpec("ODDSRV", Kind::WinNT));
        s.add(MachineSpec("DOWN", Kind::WinNT));
        site_.set("ODDSRV", "dmi_description", "Rackwarden test provider");
        site_.set("NWSRV", "dmi_transports", "ncacn_ip_tcp tcpip tcp/ip ncacn_spx");
        for (const std::string& name : with_provider()) {
            const dmispd_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "dmispd", {"--machine", name, "--test-switches"});
            if (r.status != 0) return "dmispd --machine " + name + ": " + r.err;
            started_.push_back(name);
        }
        return {};
    }

    pid_t pid(const std::string& name) const { return dmispd_test::pid_of(site_.machine(name)); }

    // Stops a provider this set started (SIGTERM, waiting until it has gone); others are left alone.
    void stop(const std::string& name) {
        const auto it = std::find(started_.begin(), started_.end(), name);
        if (it == started_.end()) return;
        if (std::filesystem::exists(site_.machine(name).run() / "dmispd.pid")) dmispd_test::signal_and_wait(pid(name), SIGTERM);
        started_.erase(it);
    }

private:
    rwd::site::testing::TempSite& site_;
    std::vector<std::string> started_;
};

}  // namespace ud::testing
