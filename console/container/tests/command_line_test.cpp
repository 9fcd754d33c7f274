// The container's command line, in process (the parser and its boxes) and as real RwdQuor processes
// (the boxes on standard error and the end of the process).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "command_line.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// One command line with the state expected after it: the boxes, the two members of the parser
// object, the server fields and the global EmcContext.
struct LineCase {
    std::vector<std::string> args;
    std::vector<std::string> invalid;  // the 32824 boxes, in order
    bool bad;
    // Expected m_nMessageId: 32833 for the error E_DMI_COMM, 0 for the other lines, including an
    // unknown error.
    UINT message;
    std::string rpc, net, address, name;
    int emc;
    // Defaults to 1, so just the row with /access:read has to name it, as 0.
    BYTE access = 1;
};

// Walks the arguments as the class library's ParseCommandLine does: a leading '/' or '-' is a flag
// and goes without it.
void parse(CRwdQuorCommandLineInfo& info, const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The empty check comes first so that a[0] is not looked at in an empty argument.
        // "/rpc:rap" is passed on as "rpc:rap" with the flag set, which is why its box quotes it
        // without the slash.
        const bool flag = !a.empty() && (a[0] == '/' || a[0] == '-');
        info.ParseParam(flag ? a.c_str() + 1 : a.c_str(), flag, i + 1 == args.size());
    }
}

TEST(QuorCommandLine, TheTableOfLines) {
    // The order of arguments counts. "/emc:hp" and then "A" refuses the "A", while "A" before
    // "/emc:hp" is kept as the name. A refusal does not stop the walk either: in "A", "B",
    // "/addr:x" the "B" is refused and the address still becomes x.
    const LineCase cases[] = {
        {{}, {}, false, 0, "", "", "", "", 0},
        {{"/rpc:dce"}, {}, false, 0, "dce", "", "", "", 0},
        {{"/foo:bar"}, {"foo:bar"}, true, 0, "", "", "", "", 0},
        {{"/NET:spx", "/addr:SRV2"}, {}, false, 0, "", "SPX", "SRV2", "", 0},
        {{"-Rpc:ONC", "/net:tcpip", "/addr:10.1.2.3"}, {}, false, 0, "onc", "TCPIP", "10.1.2.3", "", 0},
        {{"/addr:"}, {"addr:"}, true, 0, "", "", "", "", 0},
        {{"/name:", "/addr:x"}, {}, false, 0, "", "", "x", "", 0},
        {{"IP.HOST:10.1.2.3:extra"}, {}, false, 0, "", "", "10.1.2.3", "", 2},
        {{"IP.HOST:"}, {"IP.HOST:"}, true, 0, "", "", "", "", 0},
        {{"ip.host:10.1.2.3"}, {}, false, 0, "", "", "", "ip.host:10.1.2.3", 0},
        {{"/emc:hp", "A"}, {"A"}, true, 0, "", "", "", "", 3},
        {{"A", "/emc:hp", "/addr:x"}, {}, false, 0, "", "", "x", "A", 3},
        {{"A", "B", "/addr:x"}, {"B"}, true, 0, "", "", "x", "A", 0},
        {{"/error:E_DMI_COMM", "/addr:x"}, {"error:E_DMI_COMM"}, true, 32833, "", "", "x", "", 0},
        {{"/error:other"}, {"error:other"}, true, 0, "", "", "", "", 0},
        {{"/Error:E_DMI_COMM", "/rpc:", "/net:", "/addr:X", "/name:N"}, {"Error:E_DMI_COMM", "rpc:", "net:"}, true, 32833, "",
         "", "X", "N", 0},
        {{"/rpc:onc", "/net:SPX", "/addr:~NWSRV", "/name:nw"}, {}, false, 0, "onc", "SPX", "~NWSRV", "nw", 0},
        {{"/rpc:rap", "/addr:x"}, {"rpc:rap"}, true, 0, "", "", "x", "", 0},
        {{"/emc:cvhk2", "IP.HOST:h"}, {}, false, 0, "", "", "h", "", 1},
        {{"/emc:tivoli", "IP.HOST:h"}, {"IP.HOST:h"}, true, 0, "", "", "", "", 5},
        {{"/access:read", "/xhwb:anything"}, {}, false, 0, "", "", "", "", 0, 0},
        {{"/access:write"}, {"access:write"}, true, 0, "", "", "", "", 0},
        {{"/emc:unknown"}, {"emc:unknown"}, true, 0, "", "", "", "", 0},
    };
    for (const LineCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // A new driver, fields and parser for each line keep one row's boxes and values out of the
        // next.
        UiDriver driver;
        for (const std::string& p : c.invalid)
            driver.expect_message_box(ExpectedBox{"\"" + p + "\" is an invalid command line parameter.", {}, MB_ICONERROR});
        // The parser sets this global, so without the reset the 3 left by a "/emc:hp" row would
        // show up in the rows after it.
        EmcContext = 0;
        CQuorServerFields fields;
        CRwdQuorCommandLineInfo info(fields);
        parse(info, c.args);
        // Nothing pending means that each box listed for the row did come up.
        EXPECT_EQ(driver.pending_message_boxes(), 0u);
        EXPECT_EQ(static_cast<bool>(info.m_bInvalid), c.bad);
        EXPECT_EQ(info.m_nMessageId, c.message);
        EXPECT_EQ(std::string(fields.rpc), c.rpc);
        EXPECT_EQ(std::string(fields.net), c.net);
        EXPECT_EQ(std::string(fields.address), c.address);
        EXPECT_EQ(std::string(fields.name), c.name);
        EXPECT_EQ(EmcContext, c.emc);
        EXPECT_EQ(fields.accessMode, c.access);
    }
    EmcContext = 0;
}

// Real processes: the boxes a headless run logs on standard error are the oracle.
struct ProcessCase {
    std::string args;
    std::vector<std::string> boxes;  // texts, in order
};

std::string run_quor(const std::string& args, int* status) {
    // popen hands back standard output alone, so standard error, where the boxes are logged, is
    // merged into it.
    const std::string cmd = "RWD_UI_DISPLAY=none " + std::string(RWD_STAGE_DIR) + "/bin/RwdQuor " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the process and returns its wait status. If popen failed, or the process
    // was ended by a signal, the caller gets -1, which cannot be mistaken for an exit code.
    const int st = p ? pclose(p) : -1;
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

TEST(QuorCommandLine, ProcessesShowTheBoxesAndEnd) {
    rwd::site::testing::TempSite site({{"CONSOLE", rwd::site::Kind::WinNT}});
    const ProcessCase cases[] = {
        {"", {"Missing or incorrect command line parameters. Command line:\n\r\t\"\""}},
        {"/rpc:dce", {"Missing or incorrect command line parameters. Command line:\n\r\t\"/rpc:dce\""}},
        {"/foo:bar",
         {"\"foo:bar\" is an invalid command line parameter.",
          "Missing or incorrect command line parameters. Command line:\n\r\t\"/foo:bar\""}},
        {"/error:E_DMI_COMM /addr:x",
         {"\"error:E_DMI_COMM\" is an invalid command line parameter.", "Failed to connect with server : x."}},
        {"/Error:E_DMI_COMM /rpc: /net: /addr:X /name:N",
         {"\"Error:E_DMI_COMM\" is an invalid command line parameter.", "\"rpc:\" is an invalid command line parameter.",
          "\"net:\" is an invalid command line parameter.", "Failed to connect with server : N."}},
    };
    for (const ProcessCase& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string err = run_quor(c.args, &status);
        // The search for each box starts where the previous one ended, so the boxes must appear in
        // the listed order and not merely somewhere in the output.
        size_t at = 0;
        for (const std::string& box : c.boxes) {
            const std::string line = "message box \"RwdQuor\": \"" + box + "\"";
            const size_t found = err.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\nin\n" << err;
            if (found != std::string::npos) at = found + line.size();
        }
        // The loop above would miss a surplus box, so the total is counted as well. For "/foo:bar"
        // it must be exactly 2.
        size_t boxes = 0;
        for (size_t p = err.find("message box"); p != std::string::npos; p = err.find("message box", p + 1)) ++boxes;
        EXPECT_EQ(boxes, c.boxes.size()) << err;
        EXPECT_EQ(status, 0);
    }
    // A host console's container ends by termination, with the code of a failed start.
    int status = -1;
    // The output is ignored here, as just the exit code is of interest. status starts at -1 so
    // that a 0 has to come from the process itself.
    run_quor("/emc:cvhk2 /rpc:rap", &status);
    EXPECT_EQ(status, 0);
}

}  // namespace
