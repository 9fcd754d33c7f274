// The command-line walk splits m_lpCmdLine by the same rules as CreateProcess: the shared table of
// argument lines, each seen through ParseCommandLine.
#include <gtest/gtest.h>

#include <string>

#include "../../base/tests/command_line_cases.h"
#include "afx/afx.h"

namespace {

class CFieldsInfo : public CCommandLineInfo {
public:
    std::vector<std::string> fields;
    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL) override {
        fields.push_back(std::string(bFlag ? "/" : "") + pszParam);  // a switch comes without its '/'
    }
};

TEST(CommandLineWalk, SplitsAsCreateProcessDoes) {
    for (const rwd::test::ArgumentLineCase& c : rwd::test::argument_line_cases()) {
        CWinApp app("Fields");
        ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(c.line), SW_SHOW));
        CFieldsInfo info;
        app.ParseCommandLine(info);
        EXPECT_EQ(info.fields, c.args) << c.line;
    }
}

}  // namespace
