// The temporary site fixture.
#include "site/testing/temp_site.h"

#include <cstdlib>
#include <string>

namespace rwd::site::testing {

namespace {

std::filesystem::path make_temp_dir() {
    // An empty TMPDIR counts as unset, so the pattern never starts at the file system root by
    // accident.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rwd-site-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so after success pattern holds the path of
    // the folder that now exists.
    if (!::mkdtemp(pattern.data())) throw SiteError("cannot make a temporary site folder from " + pattern);
    return pattern;
}

// The flag keeps an unset variable apart from one set to an empty string; value is empty in both
// cases.
void save_env(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    value = v ? v : "";
}

void restore_env(const char* name, const std::string& value, bool had) {
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TempSite::TempSite(std::initializer_list<MachineSpec> machines) {
    dir_ = make_temp_dir();
    try {
        Site site = Site::create(dir_);
        // From here on the path is the one the site reports, so the environment and the later
        // Site::open use the same spelling.
        dir_ = site.dir();
        for (const auto& spec : machines) site.add(spec);
        save_env("RWD_SITE", saved_site_, had_site_);
        save_env("RWD_MACHINE", saved_machine_, had_machine_);
        ::setenv("RWD_SITE", dir_.c_str(), 1);
        // front() needs a non-empty list, and for a site without machines an inherited RWD_MACHINE
        // must not remain in force.
        if (site.machines().empty())
            ::unsetenv("RWD_MACHINE");
        else
            ::setenv("RWD_MACHINE", site.machines().front().name.c_str(), 1);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the cleanup is done here. If
        // the site cannot be opened or destroyed, only the folder is removed.
        try {
            Site::open(dir_).destroy();
        } catch (const SiteError&) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
        throw;
    }
}

TempSite::~TempSite() {
    restore_env("RWD_SITE", saved_site_, had_site_);
    restore_env("RWD_MACHINE", saved_machine_, had_machine_);
    try {
        Site::open(dir_).destroy();
    } catch (const SiteError&) {
        // A test that destroyed the site itself leaves nothing to do but stray files.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

Machine TempSite::machine(std::string_view name) const {
    // The pointer from find() is copied out as a value before the local Site goes.
    const Site s = site();
    if (const Machine* m = s.find(name)) return *m;
    throw SiteError("no machine '" + std::string(name) + "' in site " + dir_.string());
}

// Going through machine() makes an unknown name throw before the variable is changed.
void TempSite::use_machine(std::string_view name) { ::setenv("RWD_MACHINE", machine(name).name.c_str(), 1); }

void TempSite::set(std::string_view name, std::string_view key, std::string_view value) {
    Site s = site();
    s.set(name, key, value);
}

void TempSite::add_account(std::string_view name, std::string_view user, std::string_view password, bool admin) {
    rwd::site::add_account(machine(name), user, password, admin);
}

}  // namespace rwd::site::testing
