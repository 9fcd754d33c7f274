// A temporary site for tests: made in a fresh folder under the system's temporary directory with the
// machines a test names, installed as the process's current site ($RWD_SITE) with the first machine
// as the current one ($RWD_MACHINE), and removed again (with its network claim) when the fixture goes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "site/site.h"

namespace rwd::site::testing {

class TempSite {
public:
    explicit TempSite(std::initializer_list<MachineSpec> machines);
    ~TempSite();
    TempSite(const TempSite&) = delete;
    TempSite& operator=(const TempSite&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    Site site() const { return Site::open(dir_); }
    Machine machine(std::string_view name) const;  // throws SiteError when unknown
    // Makes NAME the current machine of this process ($RWD_MACHINE).
    void use_machine(std::string_view name);

private:
    std::filesystem::path dir_;
    std::string saved_site_, saved_machine_;
    bool had_site_ = false, had_machine_ = false;
};

}  // namespace rwd::site::testing
