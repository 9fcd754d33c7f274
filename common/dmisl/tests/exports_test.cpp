// The console's command lines in the container's switch syntax (split back by the platform's own
// rules) and the two tool-discovery functions.
#include <cstring>

#include "dmisl_fixture.h"

namespace {

using namespace dmisl_test;

// The arguments of a line as the class library's ParseCommandLine walks them.
class Collect : public CCommandLineInfo {
public:
    // The flag says whether the argument was a switch, and its slash is put back so that "/name:x"
    // and a bare "name:x" stay different in the result. The third parameter is ignored.
    void ParseParam(const char* param, BOOL flag, BOOL) override { args.push_back((flag ? "/" : "") + std::string(param)); }
    std::vector<std::string> args;
};

// Runs a line through a throwaway application object and returns the program as element 0, then
// the arguments in order with their quoting undone.
std::vector<std::string> split(const CString& line) {
    CWinApp app("split");
    // The command line is a writable char pointer, so the application gets a copy it may change
    // instead of the caller's CString.
    std::string copy = line.GetString();
    app.m_lpCmdLine = copy.data();
    Collect c;
    app.ParseCommandLine(c);
    // The copy is destroyed before the application object, so the pointer is cleared while the
    // text still exists.
    app.m_lpCmdLine = nullptr;
    return c.args;
}

class CommandLines : public DmislSite {
protected:
    std::string line(const char* node, const char* name, const char* transport, DWORD* type) {
        // A non-empty start value shows that the function replaces the string: text left in place
        // or appended to would break the exact comparisons.
        CString out = "previous";
        *type = RWDDmi_GetCommandLine(node, name, transport, &out);
        return out.GetString();
    }
};

TEST_F(CommandLines, TheFormsOfTheLine) {
    // DOWN is left out on purpose: its row needs a node that does not answer, which gives type 0
    // and the /Error switch.
    for (const char* m : {"CONSOLE", "NTSRV", "NWSRV"}) start(m);
    struct Case {
        const char *rwdpath, *node, *name, *transport;
        DWORD type;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, "NTSRV", "NTSRV", "", 2, "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:NTSRV"},
        {"C:\\RWD", "NTSRV", "NTSRV", "", 2, "C:\\RWD/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:NTSRV"},
        {nullptr, "NWSRV", "nw", "", 3, "/MI/RWD.EXE /rpc:onc /net:SPX /addr:~NWSRV /name:nw"},
        {nullptr, "DOWN", "down", "", 0, "/MI/RWD.EXE /Error:E_DMI_COMM /rpc: /net: /addr:DOWN /name:down"},
        {nullptr, "", "here", "", 2, "/MI/RWD.EXE /rpc: /net: /addr: /name:here"},
        {nullptr, "NTSRV", "", "", 2, "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:"},
        {nullptr, "NTSRV", "Rack 7", "", 2, "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:\"Rack 7\""},
        {nullptr, "NTSRV", "x /addr:evil", "", 2,
         "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:\"x /addr:evil\""},
        {nullptr, "NTSRV", "a\"b", "", 2, "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:\"a\\\"b\""},
        {nullptr, "NTSRV", "c:\\dir x\\", "", 2,
         "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:\"c:\\dir x\\\\\""},
        {nullptr, "NTSRV", "tab\tx", "", 2, "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:\"tab\tx\""},
        {nullptr, "a b", "n", "", 0, "/MI/RWD.EXE /Error:E_DMI_COMM /rpc: /net: /addr:\"a b\" /name:n"},
        {"C:\\Program Files\\RWD", "NTSRV", "NTSRV", "", 2,
         "\"C:\\Program Files\\RWD/MI/RWD.EXE\" /rpc:dce /net:TCPIP /addr:NTSRV /name:NTSRV"},
    };
    for (const Case& c : cases) {
        // A null value removes the variable, so a row without RWDPATH does not inherit the folder
        // of the row before.
        SetEnvironmentVariable("RWDPATH", c.rwdpath);
        // No row expects 99, so a type that was not written shows up.
        DWORD type = 99;
        const std::string l = line(c.node, c.name, c.transport, &type);
        EXPECT_EQ(l, c.line) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        // Split back: the program, then the switches with exactly the texts given.
        const std::vector<std::string> args = split(l.c_str());
        // Program, rpc, net, addr and name make five arguments, six with /Error. The assertion
        // stops the test before the indexing below could run past the end.
        ASSERT_GE(args.size(), 5u) << l;
        // A name such as "x /addr:evil" must come back as one argument and must not add a switch
        // of its own.
        EXPECT_EQ(args.back(), "/name:" + std::string(c.name)) << l;
        EXPECT_EQ(args[0], std::string(c.rwdpath ? c.rwdpath : "") + "/MI/RWD.EXE") << l;
        const std::string address = std::string(c.node) == "NWSRV" ? "~NWSRV" : c.node;
        // The address is counted from the end because the optional /Error switch shifts positions
        // counted from the front.
        EXPECT_EQ(args[args.size() - 2], "/addr:" + address) << l;
    }
    SetEnvironmentVariable("RWDPATH", nullptr);
    calls().clear();
    // Without an output string the result is 0 and no management call is made, although NTSRV is
    // running.
    EXPECT_EQ(RWDDmi_GetCommandLine("NTSRV", "n", "", nullptr), 0u);
    EXPECT_TRUE(calls().empty());
    // A long RWDPATH is read whole.
    const std::string longpath = "C:\\" + std::string(400, 'd');
    SetEnvironmentVariable("RWDPATH", longpath.c_str());
    DWORD type = 0;
    // The path is 403 characters long and has no space, so it appears unquoted.
    EXPECT_EQ(line("NTSRV", "n", "", &type), longpath + "/MI/RWD.EXE /rpc:dce /net:TCPIP /addr:NTSRV /name:n");
    SetEnvironmentVariable("RWDPATH", nullptr);
}

TEST_F(CommandLines, ARapNodeGetsTheOtherProgram) {
    // The settings come before the start because a dmispd reads them when it is started.
    settings("LADDER", {{"dmi_rpc_types", "rap"}, {"dmi_transports", "tcpip"}});
    start("LADDER");
    DWORD type = 99;
    // Both builds compile this test: the second reaches the rap node and names the other program,
    // while the first reports the node as unreachable.
    if (kSecond) {
        EXPECT_EQ(line("LADDER", "NAME", "", &type), "/MI/KDX.EXE tcpip LADDER:8000 1 NAME");
        EXPECT_EQ(type, 2u);
        const std::string rack = line("LADDER", "Rack 7", "", &type);
        EXPECT_EQ(rack, "/MI/KDX.EXE tcpip LADDER:8000 1 \"Rack 7\"");
        EXPECT_EQ(split(rack.c_str()).back(), "Rack 7");
    } else {
        EXPECT_EQ(line("LADDER", "NAME", "", &type), "/MI/RWD.EXE /Error:E_DMI_COMM /rpc: /net: /addr:LADDER /name:NAME");
        EXPECT_EQ(type, 0u);
    }
}

class Discovery : public DmislSite {};

TEST_F(Discovery, TheLinesOfBothForms) {
    for (const char* m : {"NTSRV", "NWSRV"}) start(m);
    struct Case {
        const char* node;
        int net;
        DWORD type;
        const char *rwd, *dmi;
    };
    // Net 0 asks for TCPIP and 1 for SPX, while 5 leaves the net part of the answer empty. The
    // "before" rows show that a failed discovery leaves the buffer as it was.
    const Case cases[] = {
        {"NTSRV", 0, 2, "/rpc:dce /net:TCPIP /addr:NTSRV", "/path dce|TCPIP|NTSRV"},
        {"NTSRV", 5, 2, "/rpc:dce /net: /addr:NTSRV", "/path dce||NTSRV"},
        {"NWSRV", 1, 3, "/rpc:onc /net:SPX /addr:~NWSRV", "/path onc|SPX|~NWSRV"},
        {"NWSRV", 5, 3, "/rpc:onc /net: /addr:~NWSRV", "/path onc||~NWSRV"},
        {"NWSRV", 0, 0, "before", "before"},
        {"DOWN", 0, 0, "before", "before"},
    };
    for (const Case& c : cases) {
        char rwd[RWDDMI_DISCOVERY_BUFFER], dmi[RWDDMI_DISCOVERY_BUFFER];
        std::strcpy(rwd, "before");
        std::strcpy(dmi, "before");
        calls().clear();
        EXPECT_EQ(RWDDmi_DiscoverRWD(c.node, c.net, rwd), c.type) << c.node << " " << c.net;
        EXPECT_STREQ(rwd, c.rwd);
        EXPECT_EQ(RWDDmi_DiscoverDmi(c.node, c.net, dmi), c.type) << c.node << " " << c.net;
        EXPECT_STREQ(dmi, c.dmi);
    }
    // Net type 5 on a node answering only SPX: every rung before it was tried.
    calls().clear();
    char result[RWDDMI_DISCOVERY_BUFFER] = "";
    RWDDmi_DiscoverRWD("NWSRV", 5, result);
    EXPECT_EQ(tries().size(), 3u);
    // Overlong addresses, a null buffer.
    char kept[RWDDMI_DISCOVERY_BUFFER] = "kept";
    calls().clear();
    // At 256 characters the address is refused before any call. At 255 it is accepted and tried
    // twice, then fails because no such node answers.
    EXPECT_EQ(RWDDmi_DiscoverRWD(std::string(256, 'a').c_str(), 0, kept), 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(RWDDmi_DiscoverRWD(std::string(255, 'a').c_str(), 0, kept), 0u);
    EXPECT_EQ(tries().size(), 2u);
    EXPECT_STREQ(kept, "kept");
    calls().clear();
    // NTSRV would give 2 here, so the 0 comes from the null buffer alone.
    EXPECT_EQ(RWDDmi_DiscoverDmi("NTSRV", 0, nullptr), 0u);
    EXPECT_TRUE(calls().empty());
}

}  // namespace
