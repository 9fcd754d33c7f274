// The host console's alert library at the frame's creation (contexts 1 and 2): initialised, it is
// told of the end at the close; missing, without its entry point or answering 0, the library goes
// and 32838 asks: OK goes on with context 0, Cancel closes the frame at once. Context 0 loads nothing.
#include <filesystem>
#include <fstream>
#include <string>

#include "quor_frame_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kQalText =
    "Unable to initialize the Corvane Host Keeper Alert Management System (QAL2).\nYou will not be able to configure QAL "
    "alerts.\n\n";

// What lies in the modules directory when the frame opens. None copies nothing, NoEntry puts a
// library without the entry point under the usual name, and Refusing is the good library with its
// registry value Initialize set to 0.
enum class Library { None, Good, Refusing, NoEntry };

struct Case {
    int context;
    Library library;
    int answer;  // to 32838, or 0 when no box comes
    // EmcContext once the frame was created, read before the close.
    int contextAfter;
    bool frameStays;
    const char* log;  // QALUI.log after the close
};

class QuorAlertLibrary : public quor_testing::QuorFrame, public ::testing::WithParamInterface<Case> {
protected:
    // EmcContext is a global that outlives the test, so it goes back to 0 for whichever test runs
    // next.
    void TearDown() override {
        EmcContext = 0;
        QuorFrame::TearDown();
    }
    // Joins the log's lines with a semicolon after each, so the two lines "initialize 1" and
    // "destroy" read as "initialize 1;destroy;". A missing log gives an empty string, which is
    // what the cases without a started library expect.
    std::string AlertLog() {
        std::ifstream in(site_.machine("CONSOLE").run() / "QALUI.log");
        std::string all, line;
        while (std::getline(in, line)) all += line + ";";
        return all;
    }
};

TEST_P(QuorAlertLibrary, CreationAndCloseFollowTheLibrary) {
    const Case c = GetParam();
    const fs::path modules = site_.machine("CONSOLE").modules();
    fs::create_directories(modules);
    if (c.library != Library::None) {
        const char* source = c.library == Library::NoEntry ? "QALUI_noinit.so" : "QALUI.so";
        fs::copy_file(fs::path(QALUI_TEST_DIR) / source, modules / "QALUI.so", fs::copy_options::overwrite_existing);
    }
    if (c.library == Library::Refusing) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\QALUI", 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD zero = 0;
        RegSetValueEx(key, "Initialize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
        RegCloseKey(key);
    }
    EmcContext = c.context;
    // The box comes up while the frame is being created, so its answer has to be queued before
    // OpenFrame.
    if (c.answer) driver_.expect_message_box({kQalText, std::nullopt, MB_OKCANCEL | MB_ICONWARNING, c.answer});
    OpenFrame();
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_EQ(EmcContext, c.contextAfter);
    EXPECT_EQ(::IsWindow(frame_hwnd_) != FALSE, c.frameStays);
    // After Cancel the window is already gone, so WM_CLOSE goes only to a frame that stayed. The
    // log is read after this step because "destroy" is written at the close.
    if (::IsWindow(frame_hwnd_)) {
        frame_->SendMessage(WM_CLOSE);
        pump();
    }
    EXPECT_EQ(AlertLog(), c.log);
}

// In the fourth case the library answers 0 and the box gets Cancel: the context stays 2, the frame
// is gone, and the log holds "initialize 0;" with no "destroy". With OK, as in the third, the
// context falls to 0 and the frame stays.
INSTANTIATE_TEST_SUITE_P(Table, QuorAlertLibrary,
                         ::testing::Values(Case{1, Library::Good, 0, 1, true, "initialize 1;destroy;"},
                                           Case{2, Library::Good, 0, 2, true, "initialize 1;destroy;"},
                                           Case{1, Library::Refusing, IDOK, 0, true, "initialize 0;"},
                                           Case{2, Library::Refusing, IDCANCEL, 2, false, "initialize 0;"},
                                           Case{1, Library::NoEntry, IDOK, 0, true, ""},
                                           Case{2, Library::NoEntry, IDCANCEL, 2, false, ""},
                                           Case{1, Library::None, IDOK, 0, true, ""},
                                           Case{0, Library::Good, 0, 0, true, ""}),
                         [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
