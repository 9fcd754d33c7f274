// The modules themselves, each in its own process through dmisl_try: loading by name, the exports
// the setup side binds, the differences of the two builds, a client library without an ordinal, and
// the host's resources left alone.
#include "dmisl_fixture.h"

// The modules are the same whichever build's objects the test binary links: their cases run once, in
// the first build's binary.
#ifndef RWD_DMISL_SECOND_BUILD

namespace {

using namespace dmisl_test;

class Modules : public DmislSite {
protected:
    // dmisl_try MODULE ARGS... with extra environment; its output without the line break.
    ToolRun try_module(const char* module, std::vector<std::string> args, const char* module_dirs = nullptr) {
        if (module_dirs) setenv("RWD_MODULE_DIRS", module_dirs, 1);
        std::vector<std::string> all{module};
        all.insert(all.end(), args.begin(), args.end());
        ToolRun r = run_try(all);
        unsetenv("RWD_MODULE_DIRS");
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r;
    }

    // dmisl_try on CONSOLE, the machine this process runs on.
    static ToolRun run_try(const std::vector<std::string>& args) {
        std::vector<std::string> all{"exec", "CONSOLE", "--", DMISL_TRY};
        all.insert(all.end(), args.begin(), args.end());
        return run_tool(fs::temp_directory_path(), "rwdsite", all);
    }
};

TEST_F(Modules, BothBuildsLoadAndAnswer) {
    start("CONSOLE");
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    for (const char* module : {"TU_Dmi.dll", "RWD_Dmi.dll"}) {
        EXPECT_EQ(try_module(module, {"present", "NTSRV", "0"}).out, "2") << module;
        EXPECT_EQ(try_module(module, {"instrumented", "NTSRV", "Orvik Corporation, Baseboard", ""}).out, "1");
        EXPECT_EQ(try_module(module, {"discover-dmi", "NTSRV", "0"}).out, "2\t/path dce|TCPIP|NTSRV");
        EXPECT_EQ(try_module(module, {"symbol", "RWDDmi_InstallMif"}).out, "1");
        EXPECT_EQ(try_module(module, {"symbol", "RWDDmi_RemoveDmiComponent"}).out, "1");
        EXPECT_EQ(try_module(module, {"symbol", "_ZN6CDmiSL14RegisterWithSLE7CStringS0_S0_"}).out, "1");
        // The library's internals are not exported.
        EXPECT_EQ(try_module(module, {"symbol", "_ZN3rwd5dmisl4wdmcEv"}).out, "0");
    }
    EXPECT_EQ(try_module("TU_Dmi", {"remove", "Orvik Corporation, Baseboard", "NTSRV"}).out, "1");
    EXPECT_EQ(components("NTSRV").size(), 1u);
    // Only the first build has the attribute reader.
    const char* reader = "_ZN17CDmiCompGroupAttr15DmiGetAttributeEP9DmiStringjjPP12DmiDataUnion";
    EXPECT_EQ(try_module("TU_Dmi", {"symbol", reader}).out, "1");
    EXPECT_EQ(try_module("RWD_Dmi", {"symbol", reader}).out, "0");
    EXPECT_EQ(try_module("RWD_Dmi", {"symbol", "_ZN17CDmiCompGroupAttrC1Ev"}).out, "0");
}

TEST_F(Modules, AClientLibraryWithoutAnOrdinalFailsTheLoad) {
    const std::string without_373 = std::string(RWD_TEST_MODULE_DIR) + "/dmisl_wdmc_without_373";
    const std::string without_219 = std::string(RWD_TEST_MODULE_DIR) + "/dmisl_wdmc_without_219";
    EXPECT_EQ(try_module("TU_Dmi", {"symbol", "x"}, without_373.c_str()).out, "load failed 1114");
    EXPECT_EQ(try_module("RWD_Dmi", {"symbol", "x"}, without_373.c_str()).out, "load failed 1114");
    // The second build never binds 219.
    EXPECT_EQ(try_module("TU_Dmi", {"symbol", "x"}, without_219.c_str()).out, "load failed 1114");
    EXPECT_EQ(try_module("RWD_Dmi", {"symbol", "x"}, without_219.c_str()).out, "0");
}

// What the two builds do differently, asked of the modules themselves.
TEST_F(Modules, TheBuildsDifferWhereTheyShould) {
    settings("LADDER", {{"dmi_rpc_types", "rap"}, {"dmi_transports", "tcpip"}});
    start("LADDER");
    struct Case {
        std::vector<std::string> args;
        const char *first, *second;
    };
    const Case rap[] = {
        {{"discover-rwd", "LADDER", "5"}, "0\t", "2\t/rpc:rap /net: /addr:LADDER:8000"},
        {{"cmdline", "LADDER", "NAME", ""}, "0\t/MI/RWD.EXE /Error:E_DMI_COMM /rpc: /net: /addr:LADDER /name:NAME",
         "2\t/MI/KDX.EXE tcpip LADDER:8000 1 NAME"},
        {{"ping", "LADDER", "", ""}, "0", "1"},
    };
    for (const Case& c : rap) {
        EXPECT_EQ(try_module("TU_Dmi", c.args).out, c.first) << c.args[0];
        EXPECT_EQ(try_module("RWD_Dmi", c.args).out, c.second) << c.args[0];
    }
    stop("LADDER");
    settings("LADDER", {{"dmi_description", "This is a DMI2.0 based on ONC RPC"}});
    start("LADDER");
    EXPECT_EQ(try_module("TU_Dmi", {"discover-dmi", "LADDER", "0"}).out, "1\t/path dce|TCPIP|LADDER");
    EXPECT_EQ(try_module("RWD_Dmi", {"discover-dmi", "LADDER", "0"}).out, "4\t/path dce|TCPIP|LADDER");
}

// The second build's strings come from its language module; a string the module lacks from its own
// table. The altered English module changes string 4 ("UnixWare") and has no string 3 ("Win32").
TEST_F(Modules, TheSecondBuildTakesItsStringsFromItsLanguageModule) {
    start("NTSRV");
    start("UWSRV");
    const std::string altered = std::string(RWD_TEST_MODULE_DIR) + "/dmisl_lang_altered";
    EXPECT_EQ(try_module("RWD_Dmi", {"discover-dmi", "UWSRV", "0"}, altered.c_str()).out, "1\t/path onc|TCPIP|UWSRV");
    EXPECT_EQ(try_module("RWD_Dmi", {"discover-dmi", "NTSRV", "0"}, altered.c_str()).out, "2\t/path dce|TCPIP|NTSRV");
    EXPECT_EQ(try_module("TU_Dmi", {"discover-dmi", "UWSRV", "0"}, altered.c_str()).out, "4\t/path onc|TCPIP|UWSRV");
    EXPECT_EQ(try_module("RWD_Dmi", {"discover-dmi", "UWSRV", "0"}).out, "4\t/path onc|TCPIP|UWSRV");
    // The language module is the library's resource source, never the host's.
    const std::string out = try_module("RWD_Dmi", {"host"}, altered.c_str()).out;
    const auto first = out.substr(0, out.find('|'));
    EXPECT_EQ(out, first + "|" + first + "|" + first);
}

// A German user: the German module answers when there is one (its string 4 is not the UnixWare
// description, and its missing string 3 comes from the library's own table); without one, each failed
// name is reported in a box through the message-box handler (on standard error in a process without
// a display) and the English module of the stage answers.
TEST_F(Modules, AGermanUserFallsBackToTheEnglishModule) {
    start("NTSRV");
    start("UWSRV");
    const std::string german = std::string(RWD_TEST_MODULE_DIR) + "/dmisl_lang";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const ToolRun deu_uw = try_module("RWD_Dmi", {"discover-dmi", "UWSRV", "0"}, german.c_str());
    const ToolRun deu_nt = try_module("RWD_Dmi", {"discover-dmi", "NTSRV", "0"}, german.c_str());
    const ToolRun enu = try_module("RWD_Dmi", {"discover-dmi", "UWSRV", "0"});
    unsetenv("LC_ALL");
    EXPECT_EQ(deu_uw.out, "1\t/path onc|TCPIP|UWSRV");
    EXPECT_EQ(deu_nt.out, "2\t/path dce|TCPIP|NTSRV");
    EXPECT_EQ(deu_uw.err.find("message box"), std::string::npos) << deu_uw.err;
    EXPECT_EQ(enu.out, "4\t/path onc|TCPIP|UWSRV");
    EXPECT_NE(enu.err.find("message box \"DEURWD_Dmi.LRC\""), std::string::npos) << enu.err;
    EXPECT_EQ(enu.err.find("EnuRWD_Dmi.LRC"), std::string::npos) << enu.err;  // found: no box
}

TEST_F(Modules, TheHostsResourcesStayItsOwn) {
    for (const char* module : {"TU_Dmi", "RWD_Dmi"}) {
        const std::string out = try_module(module, {"host"}).out;
        const auto first = out.substr(0, out.find('|'));
        EXPECT_NE(first.find(" C:\\HOST\\HOST.HLP"), std::string::npos) << out;
        EXPECT_EQ(out, first + "|" + first + "|" + first) << module;
    }
}

}  // namespace

#endif
