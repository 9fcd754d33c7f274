// Every staged tool as a Linux user meets it: --help (and -h) print the usage on standard output and
// exit 0, naming each command with a line of what it does; an unknown argument is named in one line
// on standard error with exit 2, and nothing else happens (no site is read: there is none).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dmispd_helpers.h"
#include "site/proof.h"
#include "site/testing/temp_site.h"
#include "tools/hresult_text.h"

namespace {

using dmispd_test::run_tool;
using dmispd_test::ToolRun;

struct Program {
    const char* name;
    std::vector<std::string> commands;  // each named at the start of a line of the usage ("  get ...")
};

const Program kPrograms[] = {
    {"ctlhost", {"/path:TEXT", "/emc:N", "/name:SERVER", "/design", "/size:WxH", "/png:FILE", "/quit"}},
    {"dmictl", {"version", "components", "groups", "attributes", "get", "set", "delete", "rows", "install", "remove",
                "languages", "event", "subscriptions", "fault", "help"}},
    {"dmisl_try", {"present", "instrumented", "cmdline", "install", "remove", "discover-rwd", "discover-dmi", "ping",
                   "symbol", "host"}},
    {"dmispd", {"--machine", "--foreground", "--test-switches"}},
    {"HelpDeploy", {"-debug"}},
    {"kdxq", {"get", "set", "lang", "fru", "hvn", "instrumented", "instances", "groups", "component", "rows", "servers",
              "hvn-paths", "help"}},
    {"probeioctl", {"ping", "stats", "reading", "discrete", "get reading", "get threshold", "get discrete",
                    "get watchdog", "get actions", "get display", "get record", "record", "control", "sel", "event"}},
    {"RefcountFix", {"-debug"}},
    {"regsvr", {"/u", "/s"}},
    {"rwdreg", {"query", "add", "delete", "export", "import", "access", "help"}},
    {"rwdsc", {"query", "config", "dependents", "create", "start", "stop", "pause", "continue", "delete"}},
    {"rwdscm", {"--machine", "--foreground"}},
    {"bbinstd", {"--foreground"}},
    {"dmimibd", {"-v", "--foreground"}},
    {"dmialertd", {"--foreground"}},
    {"wvrepo", {"classes", "define-class", "remove-class", "list", "show", "create", "update", "delete", "links", "tree", "seed",
                "check", "watch", "fault"}},
    {"wvrepod", {"--machine", "--foreground", "--test-switches"}},
    {"rwdsite", {"init", "add", "remove", "list", "show", "exec", "reboot", "help"}},
    {"rwdsnap", {"dialog", "pid", "dump"}},
    {"wdmc_subscriber", {"timed", "rows"}},
};

size_t lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

class ToolCommandLines : public ::testing::Test {
protected:
    void SetUp() override {
        // No site: a tool that reads its arguments first answers before it would look for one.
        setenv("RWD_SITE", (dir_.dir() / "no-site-here").c_str(), 1);
        setenv("RWD_UI_DISPLAY", "none", 1);
    }
    rwd::site::testing::TempSite dir_{{{"CONSOLE", rwd::site::Kind::WinNT, {}, {}, {}}}};
};

TEST_F(ToolCommandLines, HelpAndAWrongArgument) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        for (const char* help : {"--help", "-h"}) {
            const ToolRun r = run_tool(dir_.dir(), p.name, {help});
            EXPECT_EQ(r.status, 0) << help << ": " << r.err;
            EXPECT_EQ(r.err, "") << help;
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + p.name, 0), 0u) << r.out;
            for (const std::string& command : p.commands) {
                const bool listed = r.out.find("\n  " + command) != std::string::npos ||
                                    r.out.find(" " + command + " ") != std::string::npos ||
                                    r.out.find("[" + command) != std::string::npos;
                EXPECT_TRUE(listed) << command << " is not in\n" << r.out;
            }
        }
        const ToolRun wrong = run_tool(dir_.dir(), p.name, {"--no-such-option"});
        EXPECT_EQ(wrong.status, 2) << wrong.err;
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(lines(wrong.err), 1u) << wrong.err;
        EXPECT_EQ(wrong.err.rfind(std::string(p.name) + ": ", 0), 0u) << wrong.err;
        EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << wrong.err;
        // ... and sends the reader to the usage.
        const std::string name(p.name);
        EXPECT_TRUE(wrong.err.find("(see '" + name + " --help')") != std::string::npos ||
                    wrong.err.find("(see '" + name + " help')") != std::string::npos ||
                    wrong.err.find("(" + name + " --help lists the arguments)") != std::string::npos)
            << wrong.err;
    }
}

// A wrong command is a bad command line, also when no provider (or service manager) runs to ask.
TEST(ToolCommandLinesOnASite, AWrongCommandIsToldWithoutAProvider) {
    rwd::site::testing::TempSite site{{{"CONSOLE", rwd::site::Kind::WinNT, {}, {}, {}}}};
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {"dmictl", {"frob"}, "dmictl: unknown command 'frob' (see 'dmictl --help')\n"},
        {"dmictl", {"-m", "CONSOLE", "componnets"}, "dmictl: unknown command 'componnets' (see 'dmictl --help')\n"},
        {"kdxq", {"gte", "dce|ncalrpc|Local", "1"}, "kdxq: unknown command 'gte' (see 'kdxq --help')\n"},
        {"rwdsc", {"qurey", "Svc"}, "rwdsc: unknown command 'qurey' (see 'rwdsc --help')\n"},
        {"rwdreg", {"qurey", "HKLM"}, "rwdreg: unknown command 'qurey' (see 'rwdreg --help')\n"},
        {"dmispd", {"--machine"}, "dmispd: --machine needs a machine name (see 'dmispd --help')\n"},
        {"probeioctl", {"-x"}, "probeioctl: unknown option '-x' (see 'probeioctl --help')\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const ToolRun r = run_tool(site.dir(), c.program, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
    // The provider is not running: a right command says so, as a failure.
    const ToolRun down = run_tool(site.dir(), "dmictl", {"components"});
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("cannot reach the DMI provider of CONSOLE"), std::string::npos) << down.err;
}

// A daemon does not serve with a site secret that others can read: it says so on standard error, in
// one line naming the file and the mend, leaves the file as it found it, and starts once it is 0600.
TEST(ToolCommandLinesOnASite, ADaemonRefusesASecretOthersCanRead) {
    rwd::site::testing::TempSite site{{{"CONSOLE", rwd::site::Kind::WinNT, {}, {}, {}}}};
    const std::string secret = rwd::site::proof::secret_file(site.dir()).string();
    (void)rwd::site::proof::site_secret(site.dir());
    const char* const daemons[] = {"dmispd", "rwdscm", "wvrepod"};
    for (const char* d : daemons) {
        SCOPED_TRACE(d);
        ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
        const ToolRun r = run_tool(site.dir(), d, {"--machine", "CONSOLE"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("the site secret " + secret + " is readable by others (mode 0644)"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "the daemon left the file as it was";
    }
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    for (const char* d : daemons) {
        SCOPED_TRACE(d);
        const ToolRun r = run_tool(site.dir(), d, {"--machine", "CONSOLE"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Each stopped by the pid its pid file names.
    const rwd::site::Machine m = site.machine("CONSOLE");
    for (const char* pid_file : {"dmispd.pid", "rwdscm.pid", "wvrepod.pid"}) {
        std::ifstream in(m.run() / pid_file);
        pid_t pid = 0;
        in >> pid;
        EXPECT_GT(pid, 0) << pid_file;
        if (pid > 0) dmispd_test::signal_and_wait(pid, SIGTERM);
    }
}

// The product's own codes are printed with their names and texts.
TEST(ToolHresultText, NamesTheProductsCodes) {
    struct Case {
        uint32_t code;
        bool automation;
        const char* text;
    };
    const Case cases[] = {
        {0x80004007u, true, "0x80004007 E_KDX_NOT_HANDLED: the item's adapter does not handle this attribute id"},
        {0x800000FFu, true,
         "0x800000FF E_KDX_CONNECTION_LOST: the connection to the managed server is lost (or the item's group has no "
         "adapter)"},
        {0x80004008u, true, "0x80004008 the attribute read for its enumeration name is no enumeration"},
        {0x80040203u, true, "0x80040203 DMI_ENGINE_WRONG_PATH: Wrong DMI Path"},
        {0x80040205u, true, "0x80040205 DMI_ENGINE_CLIENT_NOT_INSTALLED: DMI 2.0 client DLL is not installed"},
        {0x8004030Au, true, "0x8004030A DMIERR_ROW_NOT_FOUND: Row not found"},
        {0x80040208u, true, "0x80040208 DMIERR_ROW_ERROR: Row error"},
        {0x80040200u, false, "0x80040200 SELFREG_E_TYPELIB: the type library could not be registered"},
    };
    for (const Case& c : cases) EXPECT_EQ(rwd::tools::hresult_text(static_cast<HRESULT>(c.code), c.automation), c.text);
    // Every platform code a tool names has the platform's description (kdxq, ctlhost /quit No.Such.1).
    for (const uint32_t code : {0x80040154u, 0x80040111u, 0x800401F0u, 0x800401F3u, 0x800401F8u, 0x8001010Eu, 0x80020003u,
                                0x80020005u, 0x80020009u}) {
        const std::string text = rwd::tools::hresult_text(static_cast<HRESULT>(code), false);
        EXPECT_EQ(text.find("no description"), std::string::npos) << text;
    }
    EXPECT_EQ(rwd::tools::hresult_text(static_cast<HRESULT>(0x800401F3u)),
              "0x800401F3 CO_E_CLASSSTRING: The class name is not a registered program identifier or a class identifier.");
    const std::string notRegistered = rwd::tools::hresult_text(static_cast<HRESULT>(0x80040154u));
    EXPECT_EQ(notRegistered.rfind("0x80040154 REGDB_E_CLASSNOTREG: ", 0), 0u) << notRegistered;
    EXPECT_EQ(rwd::tools::class_registration_hint(static_cast<HRESULT>(0x80040154u), "KdxCore.so"),
              "; register its module: regsvr KdxCore.so");
    EXPECT_EQ(rwd::tools::class_registration_hint(static_cast<HRESULT>(0x80004005u), "KdxCore.so"), "");
}

}  // namespace
