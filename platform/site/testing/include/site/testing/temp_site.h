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
    // Changes a machine setting (Site::set) and adds an account (add_account).
    void set(std::string_view name, std::string_view key, std::string_view value);
    void add_account(std::string_view name, std::string_view user, std::string_view password, bool admin);

private:
    std::filesystem::path dir_;
    std::string saved_site_, saved_machine_;
    bool had_site_ = false, had_machine_ = false;
};

}  // namespace rwd::site::testing
