// The launch: the command line of a template for a server (one table, split as the platform splits
// it for the program), and the start of the recording launch target planted in the console machine's
// system folder: its arguments and its directory, and a missing program's box.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "launch.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"

namespace fs = std::filesystem;

namespace {

ud::UdTool tool_with(const std::string& command) {
    ud::UdTool t;
    t.key = "Rackwarden";
    t.name = "Rackwarden";
    t.launchCommand = command;
    return t;
}

ud::ServerRecord server(const std::string& name, const std::string& address, int addressType = ud::kAddressIP) {
    ud::ServerRecord r;
    r.name = name;
    r.address = address;
    r.addressType = addressType;
    r.type = ud::kTypeWinNT;
    r.toolArgs["Rackwarden"] = "/rpc:dce /net:TCPIP /addr:" + address;
    return r;
}

std::vector<std::string> argv_after_program(const std::string& line) {
    std::vector<std::string> v = rwd::base::split_command_line(line);
    if (!v.empty()) v.erase(v.begin());
    return v;
}

TEST(UdLaunchLine, TemplatesAndServersGiveTheArguments) {
    const std::string a = "127.1.2.11";
    const std::string ipx = "0x0000ABCD00C0FFEE0001";
    ud::ServerRecord noEntry = server("NTSRV1", a);
    noEntry.toolArgs.clear();
    ud::ServerRecord selfArgs = server("NTSRV1", a);
    selfArgs.toolArgs["Rackwarden"] = "/x:$Address";
    // A quote left open in the server's arguments closes there: the template's next argument stays its own.
    ud::ServerRecord openQuote = server("NTSRV1", a);
    openQuote.toolArgs["Rackwarden"] = "/a:\"1 2\" /b:\"";
    struct Case {
        std::string command;
        ud::ServerRecord server;
        std::vector<std::string> argv;
    } cases[] = {
        {"rwdquor.exe $ServerArgs /name:$ServerName", server("NTSRV1", a),
         {"/rpc:dce", "/net:TCPIP", "/addr:" + a, "/name:NTSRV1"}},
        {"x $Address $AddressType", server("", ipx, ud::kAddressIPX), {ipx, "spx"}},
        {"x $AddressType $Address", server("NTSRV1", a), {"tcpip", a}},
        {"x $Address $Address", server("NTSRV1", a), {a, "$Address"}},
        {"x $AddressType $AddressType $Address", server("NTSRV1", a), {"tcpip", "$AddressType", a}},
        {"x $ServerArgs", noEntry, {"$ServerArgs"}},
        {"x /name:$ServerName", server("Rack 7", a), {"/name:Rack 7"}},
        {"x /name:$ServerName", server("x /addr:evil", a), {"/name:x /addr:evil"}},
        {"x $ServerArgs $Address", selfArgs, {"/x:$Address", a}},
        {"x $ServerArgs /name:$ServerName", openQuote, {"/a:1 2", "/b:", "/name:NTSRV1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " for " + c.server.DisplayText());
        EXPECT_EQ(argv_after_program(ud::BuildCommandLine(tool_with(c.command), c.server)), c.argv);
    }
    // A 600-character template is never cut.
    const std::string longer = "x " + std::string(598, 'y');
    EXPECT_EQ(ud::BuildCommandLine(tool_with(longer), server("NTSRV1", a)), longer);
}

class UdLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        record_dir_ = fs::path(::testing::TempDir()) / ("ud_launch_" + std::to_string(getpid()));
        fs::remove_all(record_dir_);
        fs::create_directories(record_dir_);
        setenv("UD_LAUNCH_RECORD_DIR", record_dir_.c_str(), 1);
        // The recorder as "x" in the console machine's system folder, where CreateProcess finds a bare
        // name.
        auto system = rwd::base::host_path_for("C:\\WINNT\\system32");
        ASSERT_TRUE(system);
        fs::create_directories(*system);
        fs::copy_file(UD_LAUNCH_RECORDER, *system / "x", fs::copy_options::overwrite_existing);
        CreateDirectory("C:\\RWD", nullptr);
        CreateDirectory("C:\\RWD\\Work", nullptr);
        auto work = rwd::base::host_path_for("C:\\RWD\\Work");
        ASSERT_TRUE(work);
        fs::create_directories(*work);
        work_ = *work;
    }
    void TearDown() override { EXPECT_EQ(ui_.pending_message_boxes(), 0u); }
    // The one record the recorder writes, waited for with a real-time deadline.
    std::string wait_record() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : fs::directory_iterator(record_dir_)) {
                if (e.path().extension() == ".txt") {
                    std::ifstream in(e.path());
                    std::stringstream s;
                    s << in.rdbuf();
                    return s.str();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver ui_;
    fs::path record_dir_, work_;
};

TEST_F(UdLaunch, TheRecorderGetsItsArgumentsAndTheLaunchDirectory) {
    ud::UdTool t = tool_with("x $ServerArgs /name:$ServerName");
    t.launchDirectory = "C:\\RWD\\Work";
    ASSERT_TRUE(ud::LaunchTool(t, server("Rack 7", "127.1.2.11")));
    const std::string record = wait_record();
    EXPECT_NE(record.find("arg /rpc:dce\narg /net:TCPIP\narg /addr:127.1.2.11\narg /name:Rack 7\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("cwd " + fs::weakly_canonical(work_).string() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("machine CONSOLE\n"), std::string::npos) << record;
}

TEST_F(UdLaunch, AMissingProgramGivesTheBoxWithTheProgramAndNothingRecorded) {
    // The text: 32827, the program as the line names it, the system's text for the error.
    rwd::ui::testing::ExpectedBox box;
    box.text = "Failed to launch the tool\nnosuch.exe\n" + std::string("The file could not be found.");
    ui_.expect_message_box(box);
    ASSERT_FALSE(ud::LaunchTool(tool_with("nosuch.exe $Address"), server("NTSRV1", "127.1.2.11")));
    EXPECT_TRUE(fs::is_empty(record_dir_));
}

}  // namespace
