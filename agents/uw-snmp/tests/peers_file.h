// The subagents' SMUX identity in the tests, and the peers file that names it on a machine.
#pragma once

#include <filesystem>
#include <fstream>

constexpr const char* kIdentity = "1.3.6.1.4.1.99999.1";

// Writes `root`/etc/netmgt/snmpd.peers naming the identity with password "s3cret", readable by its
// owner only (the subagents refuse it otherwise), and makes `root`/tmp for snmpd's pid file.
inline void write_peers_file(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "etc" / "netmgt");
    const fs::path peers = root / "etc" / "netmgt" / "snmpd.peers";
    std::ofstream(peers) << "dmimibd " << kIdentity << " s3cret\n";
    fs::permissions(peers, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root / "tmp");
}
