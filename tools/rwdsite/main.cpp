// rwdsite: makes sites, adds and removes machines, shows them, and runs commands on a machine.
//
//   rwdsite [--site DIR] init [DIR]
//   rwdsite [--site DIR] add NAME --kind KIND [--address A] [--build N] [--service-pack TEXT]
//                            [--ipx NNNNNNNN.HHHHHHHHHHHH]
//   rwdsite [--site DIR] remove NAME
//   rwdsite [--site DIR] list
//   rwdsite [--site DIR] show NAME
//   rwdsite [--site DIR] exec NAME -- COMMAND [ARGUMENT...]
//   rwdsite [--site DIR] reboot NAME
//   rwdsite [--site DIR] set NAME KEY VALUE
//   rwdsite [--site DIR] account NAME add USER [--admin] --password-stdin
//
// Output goes to stdout, errors to stderr as "rwdsite: <message>". Exit status: 0 done, 1 failed,
// 2 bad command line; exec passes the command's own status through (127 when it cannot be started).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/path_layer.h"
#include "registry/admin.h"
#include "services/restart.h"
#include "site/proof.h"
#include "site/site.h"

namespace {

using rwd::site::Kind;
using rwd::site::Machine;
using rwd::site::MachineSpec;
using rwd::site::Site;
using rwd::site::SiteError;

// The two failure statuses main can end with: a thrown UsageError becomes 2, other caught errors
// become 1. The 127 of cmd_exec stays apart, because there the status otherwise belongs to the
// command that was run.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// This text repeats by hand what the code checks elsewhere: the kinds also stand in the messages
// of cmd_add, and the options in the loops of cmd_add and cmd_account. Change them together.
const char kUsageText[] =
    "usage: rwdsite [--site DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  init [DIR]                     make a new, empty site (and its secret, site.secret)\n"
    "  add NAME --kind KIND [--address A] [--build N] [--service-pack TEXT] [--ipx ADDRESS]\n"
    "                                 add a machine; KIND is winnt, win9x, netware or unixware;\n"
    "                                 ADDRESS its IPX address, NNNNNNNN.HHHHHHHHHHHH (network.node)\n"
    "  remove NAME                    remove a machine and its folder\n"
    "  list                           list the site's machines\n"
    "  show NAME                      show a machine's settings and folders\n"
    "  exec NAME -- COMMAND [ARG...]  run COMMAND on machine NAME\n"
    "  reboot NAME                    restart machine NAME: services, pending renames, RunOnce\n"
    "  set NAME KEY VALUE             change a machine setting (an empty VALUE removes it); KEY is one of\n"
    "                                 workgroup comment nds_tree nds_context logon reachable name_lookup\n"
    "                                 drive_capacity ipx_address dmi_rpc_types dmi_transports\n"
    "                                 dmi_description dmi_limits probeio_scenario wv_limits\n"
    "  account NAME add USER [--admin] --password-stdin\n"
    "                                 add (or replace) an account of machine NAME; the password is read\n"
    "                                 from the first line of standard input, never from the command line\n"
    "  help                           show this text\n"
    "\n"
    "The site is DIR for init, else the --site folder, else $RWD_SITE, else the default folder\n"
    "($XDG_DATA_HOME/rackwarden/site or ~/.local/share/rackwarden/site).\n"
    "Exit status: 0 done, 1 failed, 2 bad command line; exec gives the command's own status.\n";

// Thrown by the parsing code and caught in main, which turns it into status 2. It does not derive
// from std::exception, so without its own handler in main it would go uncaught and end the
// program.
struct UsageError {
    std::string message;
};

// Returns the status instead of exiting, so that a command can end with "return fail(...)" and its
// local objects are still destroyed in the normal way.
int fail(const std::string& message) {
    std::fprintf(stderr, "rwdsite: %s\n", message.c_str());
    return kFailed;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "rwdsite: %s (see 'rwdsite help')\n", message.c_str());
    return kUsage;
}

// Joins the three numbers with dots: major 4, minor 0, build 1381 gives "4.0.1381". The service
// pack is not part of it; callers print that separately.
std::string version_text(const Machine& m) {
    return std::to_string(m.major) + "." + std::to_string(m.minor) + "." + std::to_string(m.build);
}

// "--name VALUE" or "--name=VALUE" at args[i]; advances i past what it used.
std::optional<std::string> option_value(const std::vector<std::string>& args, size_t& i, const std::string& name) {
    // The caller must pass i inside args, since args[i] is read without a check. When the argument
    // is not this option, i stays as it was, so the caller can try the next name at the same
    // place.
    const std::string& a = args[i];
    if (a == name) {
        if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
        // The index moves first, so the value is then at i - 1: with i = 0 and {"--kind",
        // "winnt"}, i becomes 2 and args[1] is returned. The value is taken as it stands, even if
        // it begins with dashes.
        i += 2;
        return args[i - 1];
    }
    // The "=" belongs to the prefix tested, so "--kinds" is not taken for "--kind". For
    // "--kind=winnt" the value starts at 6 + 1 = 7. "--kind=" gives an empty string, which still
    // counts as a given option, unlike nullopt.
    if (a.rfind(name + "=", 0) == 0) {
        i += 1;
        return a.substr(name.size() + 1);
    }
    return std::nullopt;
}

uint32_t parse_number(const std::string& text, const std::string& what) {
    // Checked before strtoull because that function would accept leading blanks, a sign or
    // trailing text; "-1" would come back as a huge positive number instead of an error.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{what + " must be a decimal number: '" + text + "'"};
    // Ten digits are at most 9999999999, which fits 64 bits, so strtoull cannot overflow here.
    // Longer text is not converted but replaced by the largest value, which the range check below
    // then refuses.
    const unsigned long long v = text.size() > 10 ? ~0ull : std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) throw UsageError{what + " is larger than 4294967295: '" + text + "'"};
    return static_cast<uint32_t>(v);
}

// For commands with a fixed number of plain arguments. The count is tested before the dashes:
// "show a --x" is reported as too many arguments, "show --x" as an unknown option. An argument
// beginning with "--" is refused in the last place too, so a VALUE for set cannot start that way.
void expect_arguments(const std::vector<std::string>& args, size_t count, const char* command, const char* form) {
    if (args.size() != count)
        throw UsageError{std::string(args.size() < count ? "too few" : "too many") + " arguments for " + command +
                         " (" + form + ")"};
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) throw UsageError{"unknown option for " + std::string(command) + ": " + a};
}

// Turns a missing machine into a SiteError, so callers need no null check. The reference is to the
// object site.find gave, not to a copy; take what you need from it before changing the site, as
// cmd_remove does.
const Machine& find_machine(const Site& site, const std::string& name) {
    const Machine* m = site.find(name);
    if (!m) throw SiteError("no machine '" + name + "' in site " + site.dir().string());
    return *m;
}

// Takes the raw --site option instead of an opened Site, because the site does not exist yet. The
// three argument checks come before the file system is touched.
int cmd_init(const std::optional<std::string>& site_option, const std::vector<std::string>& args) {
    if (args.size() > 1) throw UsageError{"too many arguments for init (init [DIR])"};
    if (!args.empty() && args[0].rfind("--", 0) == 0) throw UsageError{"unknown option for init: " + args[0]};
    if (!args.empty() && site_option) throw UsageError{"give the folder either with --site or after init, not both"};
    const std::filesystem::path dir = !args.empty() ? std::filesystem::path(args[0])
                                      : site_option ? std::filesystem::path(*site_option)
                                                    : Site::current_dir();
    // A folder named on the command line is made as mkdir makes it: its parent must exist, so that a
    // typing error does not make a site somewhere unexpected. (The default folder gets its parents.)
    if (!args.empty() || site_option) {
        std::error_code ec;
        // A bare name has an empty parent path, so the path is made absolute first: "new" given in
        // /srv becomes /srv/new, whose parent /srv is the folder tested. The normal form resolves
        // "." and ".." by text alone.
        const std::filesystem::path parent = std::filesystem::absolute(dir, ec).lexically_normal().parent_path();
        if (!std::filesystem::is_directory(parent, ec))
            throw SiteError("cannot make the site folder " + dir.string() + ": the folder " +
                                     parent.string() + " does not exist");
    }
    // The folder must exist before the secret is asked for, as site_secret gets its path. That
    // call is made for its effect; its result is not used.
    const Site site = Site::create(dir);
    // The secret that the site's daemons ask of every TCP peer (site/proof.h).
    rwd::site::proof::site_secret(site.dir());
    std::printf("created site %s (network %s.0/24, DMI port %u)\n", site.dir().c_str(), site.network().c_str(),
                static_cast<unsigned>(site.dmi_port()));
    return 0;
}

// Parses the whole command line into optionals first and only then changes the site, so a usage
// error leaves nothing half made. The steps after site.add fill in the new machine's registry and
// its regsvr32.exe.
int cmd_add(Site& site, const std::vector<std::string>& args) {
    MachineSpec spec;
    std::optional<std::string> name, kind, address, build, service_pack, ipx;
    // The loop has no increment of its own: option_value moves i by one or two, and a plain
    // argument moves it by one. A new branch must advance i too, or the loop never ends.
    for (size_t i = 0; i < args.size();) {
        bool matched = false;
        // Pairs each option with the variable it fills, so a further option with a value needs one
        // more pair here. The name may stand before, between or after the options.
        for (auto [option, slot] : {std::pair{"--kind", &kind}, std::pair{"--address", &address},
                                    std::pair{"--build", &build}, std::pair{"--service-pack", &service_pack},
                                    std::pair{"--ipx", &ipx}}) {
            if (auto v = option_value(args, i, option)) {
                if (*slot) throw UsageError{std::string(option) + " given twice"};
                *slot = *v;
                matched = true;
                // Leaving the inner loop is required, not just quicker: i has already moved and
                // may equal args.size(), so trying the next option name would read past the end.
                break;
            }
        }
        if (matched) continue;
        if (args[i].rfind("--", 0) == 0) throw UsageError{"unknown option for add: " + args[i]};
        if (name) throw UsageError{"too many arguments for add: '" + args[i] + "'"};
        name = args[i++];
    }
    if (!name) throw UsageError{"add needs a machine name"};
    if (!kind) throw UsageError{"add needs --kind (winnt, win9x, netware or unixware)"};
    const auto k = rwd::site::parse_kind(*kind);
    if (!k) throw UsageError{"unknown kind '" + *kind + "' (winnt, win9x, netware or unixware)"};
    spec.name = *name;
    spec.kind = *k;
    // Unset optionals are passed on as they are, so site.add can tell an option that was not given
    // from one given with an empty value.
    spec.address = address;
    if (build) spec.build = parse_number(*build, "--build");
    spec.service_pack = service_pack;
    spec.ipx_address = ipx;

    // From here on the machine is in the site. A failure in the later steps does not take it out
    // again, which is why their messages begin with "machine ... added, but".
    const Machine& m = site.add(spec);
    // The new machine's registry, with the keys its kind has.
    if (LONG rc = rwd::registry::open_machine_registry(m); rc != ERROR_SUCCESS)
        throw SiteError("machine " + m.name + " added, but its registry cannot be made: " + rwd::registry::error_text(rc));
    // Windows machines register modules with regsvr32.exe of their system folder: the stage's regsvr.
    if (rwd::site::is_windows(m.kind)) {
        const std::filesystem::path regsvr = rwd::base::stage_dir() / "bin" / "regsvr";
        const std::string folder = m.kind == Kind::WinNT ? "system32" : "SYSTEM";
        // Drops the three characters of drive and separator in front of the folder name; the "C"
        // folder under fs() takes their place. A WinNT machine thus gets C/WINNT/system32, the
        // other Windows kind C/WINDOWS/SYSTEM.
        const std::string win = rwd::base::windows_folder(m).substr(3);  // "WINNT" / "WINDOWS"
        const std::filesystem::path sys = m.fs() / "C" / win / folder;
        std::error_code ec;
        std::filesystem::create_directories(sys, ec);
        // A small program of the machine's own that runs the stage's regsvr: the machine's paths never
        // lead out of the machine (a link to the stage would be refused when the program is started).
        if (!std::filesystem::exists(sys / "regsvr32.exe", ec) && !ec) {
            // Quotes the path for sh in single quotes, where only the quote itself is special. It
            // is written as '\'' (close, escaped quote, reopen), so /opt/it's/regsvr becomes
            // '/opt/it'\''s/regsvr'.
            std::string quoted = "'";
            for (char ch : regsvr.string()) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
            quoted += "'";
            // "$@" hands the arguments on with their blanks intact, and exec makes regsvr's exit
            // status the script's own. The unnamed stream closes at the end of the statement, so
            // the script is written out before its mode is changed.
            std::ofstream(sys / "regsvr32.exe") << "#!/bin/sh\nexec " << quoted << " \"$@\"\n";
            // The bits add up to 0755: the owner may do everything, others may read and run. Both
            // rights are needed, because the shell has to read a script in order to run it.
            std::filesystem::permissions(sys / "regsvr32.exe", std::filesystem::perms::owner_all |
                                                                    std::filesystem::perms::group_read |
                                                                    std::filesystem::perms::group_exec |
                                                                    std::filesystem::perms::others_read |
                                                                    std::filesystem::perms::others_exec, ec);
        }
        if (ec) throw SiteError("machine " + m.name + " added, but regsvr32.exe cannot be written: " + ec.message());
    }
    std::printf("added machine %s: %s %s%s%s, address %s\n", m.name.c_str(), std::string(kind_name(m.kind)).c_str(),
                version_text(m).c_str(), m.service_pack.empty() ? "" : " ", m.service_pack.c_str(), m.address.c_str());
    return 0;
}

int cmd_remove(Site& site, const std::vector<std::string>& args) {
    expect_arguments(args, 1, "remove", "remove NAME");
    // A copy, not a reference: the machine is gone after site.remove, but its name is still
    // printed below.
    const std::string name = find_machine(site, args[0]).name;
    // Also copied beforehand, since removing the local machine can make another one local. The
    // second message appears only if the local name changed and is not empty, so removing the last
    // machine prints just the first line.
    const std::string local_before = site.local_machine();
    site.remove(name);
    std::printf("removed machine %s\n", name.c_str());
    if (site.local_machine() != local_before && !site.local_machine().empty())
        std::printf("local machine is now %s\n", site.local_machine().c_str());
    return 0;
}

int cmd_list(const Site& site, const std::vector<std::string>& args) {
    expect_arguments(args, 0, "list", "list");
    std::vector<std::vector<std::string>> rows{{"NAME", "KIND", "ADDRESS", "VERSION", "LOCAL", "SERVICE PACK"}};
    for (const auto& m : site.machines())
        rows.push_back({m.name, std::string(kind_name(m.kind)), m.address, version_text(m),
                        m.name == site.local_machine() ? "yes" : "no", m.service_pack});
    // Starts at zero and is raised to the longest cell of the column. The heading is an ordinary
    // first row, so it counts too, and a site without machines prints the heading alone.
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the column width plus two blanks: under LOCAL, width 5, "no" is followed by
            // 5 - 2 + 2 = 5 blanks. The last column gets none, but an empty service pack leaves
            // the padding before it, which the next loop strips.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// Finds a setting by its key and returns a pointer into m, valid only as long as m is, or nullptr
// for a key not in the table. A key added here is shown only if cmd_show's own list names it as
// well.
const std::string* setting_of(const Machine& m, std::string_view key) {
    const std::pair<const char*, const std::string*> all[] = {
        {"workgroup", &m.workgroup}, {"comment", &m.comment}, {"nds_tree", &m.nds_tree},
        {"nds_context", &m.nds_context}, {"logon", &m.logon}, {"reachable", &m.reachable},
        {"name_lookup", &m.name_lookup}, {"drive_capacity", &m.drive_capacity}};
    for (const auto& [k, v] : all)
        if (key == k) return v;
    return nullptr;
}

int cmd_show(const Site& site, const std::vector<std::string>& args) {
    expect_arguments(args, 1, "show", "show NAME");
    const Machine& m = find_machine(site, args[0]);
    const std::pair<const char*, std::string> facts[] = {
        {"name", m.name},
        {"kind", std::string(kind_name(m.kind))},
        {"major", std::to_string(m.major)},
        {"minor", std::to_string(m.minor)},
        {"build", std::to_string(m.build)},
        {"service_pack", m.service_pack},
        {"platform_id", std::to_string(m.platform_id)},
        {"address", m.address},
        {"ipx_address", m.ipx_address},
        {"local", m.name == site.local_machine() ? "yes" : "no"},
        {"site", site.dir().string()},
        {"root", m.root.string()},
        {"fs", m.fs().string()},
        {"modules", m.modules().string()},
        {"run", m.run().string()},
        {"log", m.log().string()},
    };
    // Prints one "key: value" line per fact in table order. An empty value leaves "key:" with no
    // trailing blank, so the line is still there for a reader that looks for the key.
    for (const auto& [key, value] : facts) {
        std::printf("%s:%s%s\n", key, value.empty() ? "" : " ", value.c_str());
        // The network settings `set` changed follow the IPX address; those left at their default
        // are not shown.
        if (std::string_view(key) == "ipx_address")
            for (const char* k : {"workgroup", "comment", "nds_tree", "nds_context", "logon", "reachable",
                                  "name_lookup", "drive_capacity"})
                if (const std::string* v = setting_of(m, k); v && !v->empty()) std::printf("%s: %s\n", k, v->c_str());
    }
    const std::string pending = rwd::services::pending_shutdown_request(m);
    std::printf("shutdown_pending:%s%s\n", pending.empty() ? "" : " ", pending.c_str());
    return 0;
}

int cmd_exec(const Site& site, const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"exec needs a machine name (exec NAME -- COMMAND...)"};
    // The size test must come first, as args[1] does not exist when only the name was given.
    // Whatever follows the "--" belongs to the command and is not searched for options.
    if (args.size() < 2 || args[1] != "--") throw UsageError{"exec needs '--' before the command (exec NAME -- COMMAND...)"};
    if (args.size() < 3) throw UsageError{"exec needs a command after '--'"};
    const Machine& m = find_machine(site, args[0]);
    // Overwrites values inherited from the caller, so the command sees the site and machine chosen
    // here even when RWD_SITE named another one. The environment survives execvp.
    if (::setenv("RWD_SITE", site.dir().c_str(), 1) != 0 || ::setenv("RWD_MACHINE", m.name.c_str(), 1) != 0)
        return fail(std::string("cannot set the environment: ") + std::strerror(errno));
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which stay unchanged until the call. The
    // const_cast only meets the parameter type of execvp, which does not write to the strings; the
    // null added after the loop marks the end of the list.
    for (size_t i = 2; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    // execvp replaces the process without flushing stdio, so text still buffered would be lost. On
    // success it does not return; the lines after it run only when the command could not be
    // started.
    std::fflush(stdout);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "rwdsite: cannot run '%s': %s\n", argv[0], std::strerror(errno));
    return 127;
}

int cmd_reboot(const Site& site, const std::vector<std::string>& args) {
    expect_arguments(args, 1, "reboot", "reboot NAME");
    const Machine& m = find_machine(site, args[0]);
    // Without this a folder given with --site would be known only to this process's Site object,
    // while code that reads RWD_SITE would see the caller's value or none.
    if (::setenv("RWD_SITE", site.dir().c_str(), 1) != 0) return fail("cannot set the environment");
    const rwd::services::RestartResult r = rwd::services::restart_machine(m);
    // The notes are printed before the result is looked at, so a failed restart still shows them.
    for (const std::string& line : r.notes) std::printf("%s: %s\n", m.name.c_str(), line.c_str());
    return r.ok ? 0 : kFailed;
}

int cmd_set(Site& site, const std::vector<std::string>& args) {
    expect_arguments(args, 3, "set", "set NAME KEY VALUE");
    // Called only for its exception: an unknown machine gives the same message as in the other
    // commands, before the key and value are looked at.
    find_machine(site, args[0]);
    site.set(args[0], args[1], args[2]);
    return 0;
}

int cmd_account(Site& site, const std::vector<std::string>& args) {
    // args holds NAME, "add" and USER in fixed places; the options follow from index 3 in either
    // order, and repeating one changes nothing.
    if (args.size() < 3 || args[1] != "add")
        throw UsageError{"account needs NAME add USER [--admin] --password-stdin"};
    bool admin = false, from_stdin = false;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--admin")
            admin = true;
        else if (args[i] == "--password-stdin")
            from_stdin = true;
        else
            throw UsageError{"unknown option for account: " + args[i]};
    }
    if (!from_stdin) throw UsageError{"account add needs --password-stdin (a password is never given on the command line)"};
    // Looked up before standard input is read, so a wrong machine name fails at once instead of
    // waiting for a password.
    const Machine& m = find_machine(site, args[0]);
    std::string password;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') password += static_cast<char>(c);
    // Removes the carriage return of a line ended the Windows way: "abc\r\n" gives "abc". Only one
    // is removed, and input that ends without a newline is accepted as it is.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    try {
        // The buffer is overwritten on both ways out. The handler does that and nothing more, then
        // rethrows the same exception so that main reports it.
        rwd::site::add_account(m, args[2], password, admin);
    } catch (...) {
        std::fill(password.begin(), password.end(), '\0');
        throw;
    }
    std::fill(password.begin(), password.end(), '\0');
    return 0;
}

int run(const std::vector<std::string>& all) {
    size_t i = 0;
    std::optional<std::string> site_option;
    // Options for the tool itself must stand before the command; the loop stops at the first
    // argument without a leading dash, and what follows goes to the command. So "list --site d"
    // does not set the site.
    while (i < all.size() && all[i].rfind("-", 0) == 0) {
        if (all[i] == "--help" || all[i] == "-h") {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        if (auto v = option_value(all, i, "--site")) {
            if (site_option) throw UsageError{"--site given twice"};
            if (v->empty()) throw UsageError{"--site needs a folder"};
            site_option = *v;
            continue;
        }
        throw UsageError{"unknown option: " + all[i]};
    }
    if (i >= all.size()) throw UsageError{"no command given"};
    const std::string command = all[i];
    const std::vector<std::string> args(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());

    // help and init are handled before Site::open, because neither needs a site that already
    // exists.
    if (command == "help") {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (command == "init") return cmd_init(site_option, args);
    // Checked before the site is opened, so a mistyped command is a usage error with status 2 even
    // where there is no site.
    if (command != "add" && command != "remove" && command != "list" && command != "show" && command != "exec" &&
        command != "reboot" && command != "set" && command != "account")
        throw UsageError{"unknown command '" + command + "'"};

    Site site = Site::open(site_option ? std::filesystem::path(*site_option) : Site::current_dir());
    if (command == "add") return cmd_add(site, args);
    if (command == "remove") return cmd_remove(site, args);
    if (command == "list") return cmd_list(site, args);
    if (command == "show") return cmd_show(site, args);
    if (command == "reboot") return cmd_reboot(site, args);
    if (command == "set") return cmd_set(site, args);
    if (command == "account") return cmd_account(site, args);
    // Reached only by exec, since the check above let no other name through. A command added to
    // that check needs its own line here as well, or it would run as exec.
    return cmd_exec(site, args);
}

}  // namespace

// The one place where exceptions become messages and exit statuses. The last handler also covers
// library errors such as a failed allocation or a file system exception, which end with status 1.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        return usage_error(e.message);
    } catch (const SiteError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
