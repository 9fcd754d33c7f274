// The open-file dialog: the folder's listing through the path layer, entering a folder and going up,
// the filter, the default extension, the must-exist boxes and a buffer that is too small.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "site/testing/temp_site.h"
#include "ui/commdlg.h"
#include "ui_test_util.h"

namespace {

using rwd::site::testing::TempSite;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// LB_GETTEXT takes no buffer length, so buf must hold the longest entry the list can show;
// MAX_PATH covers any single file name plus the brackets put around folders.
std::vector<std::string> list_of(HWND dlg) {
    HWND list = GetDlgItem(dlg, lst1);
    std::vector<std::string> out;
    const LRESULT n = SendMessage(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char buf[MAX_PATH] = {};
        SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        out.push_back(buf);
    }
    return out;
}

std::string text_of(HWND dlg, int id) {
    char buf[MAX_PATH] = {};
    GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

// The ASSERT needs a void function, and a failure leaves only this helper: SetUp would run on
// without the file.
void make_file(const char* path) {
    HANDLE h = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    CloseHandle(h);
}

// Pairs of label and pattern, each ended by a NUL. The literal's own terminator follows the last
// written one and gives the double NUL that ends the list.
constexpr char kFilter[] = "Programs (*.exe)\0*.exe\0All Files (*.*)\0*.*\0";

class OpenFileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        site_.use_machine("CONSOLE");
        // CreateDirectory makes one level at a time, so Apps has to come before Tools, and both
        // before their files.
        ASSERT_TRUE(CreateDirectory("C:\\Apps", nullptr));
        ASSERT_TRUE(CreateDirectory("C:\\Apps\\Tools", nullptr));
        make_file("C:\\Apps\\a.exe");
        make_file("C:\\Apps\\b.txt");
        make_file("C:\\Apps\\Tools\\x.exe");
        ofn_.lStructSize = sizeof ofn_;
        // The structure holds plain pointers: file_ is both the proposed name going in and the
        // answer coming out, and must live as long as ofn_ is used.
        ofn_.lpstrFile = file_;
        ofn_.nMaxFile = sizeof file_;
        ofn_.lpstrFilter = kFilter;
        ofn_.lpstrInitialDir = "C:\\Apps";
        ofn_.lpstrDefExt = "exe";
    }
    // The list's index of an entry.
    static int index_of(HWND dlg, const std::string& text) {
        // The comparison is exact, so a folder is found only with its brackets and its case as
        // listed, "[Tools]" and not "tools".
        const std::vector<std::string> l = list_of(dlg);
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i] == text) return static_cast<int>(i);
        return -1;
    }
    // A double-click on the list's entry, where it is drawn.
    void double_click_entry(HWND dlg, const std::string& text) {
        HWND list = GetDlgItem(dlg, lst1);
        const int i = index_of(dlg, text);
        // Without this check a missing entry's -1 would go on as an item index. The return leaves
        // only the helper, so the dialog stays open for later steps.
        ASSERT_GE(i, 0) << text;
        RECT r{};
        ASSERT_NE(SendMessage(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)), LB_ERR);
        ui_.double_click(list, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    void type_name(HWND dlg, const std::string& name) {
        HWND edit = GetDlgItem(dlg, edt1);
        // The edit may already hold a proposed name; typing without emptying it first could mix
        // the two.
        SetWindowText(edit, "");
        ui_.type_into(edit, name);
    }

    // Members are destroyed in reverse order, so site_ is built before ui_ and outlives it.
    TempSite site_{{"CONSOLE"}};
    UiDriver ui_;
    OPENFILENAME ofn_{};
    char file_[MAX_PATH] = {};
};

TEST_F(OpenFileDialog, ListsTheFoldersAndTheFilesOfTheFilterAndAnswersCancel) {
    std::string folder, caption;
    std::vector<std::string> programs, all;
    // The steps are queued before GetOpenFileName because that call returns only once the dialog
    // has closed; what they see is kept in locals and checked afterwards.
    ui_.while_modal([&](HWND dlg) {
        caption = [&] {
            char b[64] = {};
            GetWindowText(dlg, b, sizeof b);
            return std::string(b);
        }();
        folder = text_of(dlg, stc1);
        programs = list_of(dlg);
        UiDriver::snapshot(dlg, "open_file_dialog");
        ui_.pick_item(GetDlgItem(dlg, cmb1), 1);
    });
    ui_.while_modal([&](HWND dlg) {
        all = list_of(dlg);
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    EXPECT_FALSE(GetOpenFileName(&ofn_));
    // Zero sets a cancel apart from a failure, as both return FALSE.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(caption, "Open");
    EXPECT_EQ(folder, "C:\\Apps");
    // The filter applies to files only: b.txt is hidden by *.exe while the folders stay.
    EXPECT_EQ(programs, (std::vector<std::string>{"[..]", "[Tools]", "a.exe"}));
    EXPECT_EQ(all, (std::vector<std::string>{"[..]", "[Tools]", "a.exe", "b.txt"}));
    // The combo box counts from 0 and nFilterIndex from 1, so item 1 comes back as 2, even after a
    // cancel.
    EXPECT_EQ(ofn_.nFilterIndex, 2u);
}

TEST_F(OpenFileDialog, ATypedFolderIsEnteredTheUpEntryGoesBackAndADoubleClickedFileAnswers) {
    std::string inside, back;
    std::vector<std::string> tools;
    // Each step runs when the dialog's loop has taken the input of the one before.
    ui_.while_modal([&](HWND dlg) {
        // Typed in lower case on purpose: the folder label checked below must show the name as it
        // was created, "Tools".
        type_name(dlg, "tools");
        ui_.press_enter();
    });
    ui_.while_modal([&](HWND dlg) {
        inside = text_of(dlg, stc1);
        tools = list_of(dlg);
        double_click_entry(dlg, "[..]");
    });
    ui_.while_modal([&](HWND dlg) {
        back = text_of(dlg, stc1);
        double_click_entry(dlg, "a.exe");
    });
    ASSERT_TRUE(GetOpenFileName(&ofn_)) << CommDlgExtendedError();
    EXPECT_EQ(inside, "C:\\Apps\\Tools");
    EXPECT_EQ(tools, (std::vector<std::string>{"[..]", "x.exe"}));
    EXPECT_EQ(back, "C:\\Apps");
    EXPECT_STREQ(file_, "C:\\Apps\\a.exe");
    // "C:\Apps\" takes offsets 0 to 7, so the name starts at 8; the dot is at 9 and the extension
    // at 10.
    EXPECT_EQ(ofn_.nFileOffset, 8u);
    EXPECT_EQ(ofn_.nFileExtension, 10u);
}

TEST_F(OpenFileDialog, TheProposedNameGetsTheFolderAndATypedNameTheDefaultExtension) {
    // The proposed name fills the edit; OK with a name without extension gets ".exe".
    std::strcpy(file_, "OobConsole.exe");
    std::string proposed;
    ui_.while_modal([&](HWND dlg) {
        proposed = text_of(dlg, edt1);
        type_name(dlg, "Tools\\x");
        ui_.click_control(GetDlgItem(dlg, IDOK));
    });
    ofn_.Flags = OFN_FILEMUSTEXIST;
    ASSERT_TRUE(GetOpenFileName(&ofn_)) << CommDlgExtendedError();
    EXPECT_EQ(proposed, "OobConsole.exe");
    EXPECT_STREQ(file_, "C:\\Apps\\Tools\\x.exe");
}

// A missing file or folder under the must-exist flags: a box names the path and the dialog stays.
TEST_F(OpenFileDialog, TheMustExistFlagsRefuseMissingNamesWithABoxAndKeepTheDialog) {
    struct Case {
        DWORD flags;
        std::string typed, box;
    };
    // The first row's box shows missing.exe, so the default extension is added before the check.
    // The last row shows that OFN_FILEMUSTEXIST alone also checks the folder, and reports it ahead
    // of the file.
    const std::vector<Case> cases = {
        {OFN_FILEMUSTEXIST, "missing", "C:\\Apps\\missing.exe\nFile not found.\nPlease verify the correct file name was given."},
        {OFN_PATHMUSTEXIST, "nowhere\\x.exe", "C:\\Apps\\nowhere\\x.exe\nPath does not exist.\nPlease verify the correct path was given."},
        {OFN_FILEMUSTEXIST, "nowhere\\x.exe", "C:\\Apps\\nowhere\\x.exe\nPath does not exist.\nPlease verify the correct path was given."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        bool still_open = false;
        ui_.expect_message_box(ExpectedBox{c.box, "Open", static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), IDOK, {}});
        ui_.while_modal([&](HWND dlg) {
            type_name(dlg, c.typed);
            ui_.press_enter();
        });
        // If the dialog had closed with the box, this step could not see it visible and still_open
        // would stay false. Escape then ends the call as a cancel.
        ui_.while_modal([&](HWND dlg) {
            still_open = IsWindowVisible(dlg) != FALSE;
            ui_.press_escape();
        });
        ofn_.Flags = c.flags;
        // The buffer also proposes a name, so each case starts with an empty one.
        file_[0] = '\0';
        EXPECT_FALSE(GetOpenFileName(&ofn_));
        EXPECT_EQ(CommDlgExtendedError(), 0u);
        EXPECT_TRUE(still_open);
    }
    // Without the flags the missing name is the answer.
    ui_.while_modal([&](HWND dlg) {
        type_name(dlg, "nowhere\\x.exe");
        ui_.press_enter();
    });
    // Clears the flags left by the last case; the name then comes back unchecked, though its
    // folder does not exist.
    ofn_.Flags = 0;
    ASSERT_TRUE(GetOpenFileName(&ofn_));
    EXPECT_STREQ(file_, "C:\\Apps\\nowhere\\x.exe");
}

TEST_F(OpenFileDialog, ABufferTooSmallForThePathFailsAndTellsTheSizeNeeded) {
    ofn_.nMaxFile = 8;
    ui_.while_modal([&](HWND dlg) {
        type_name(dlg, "a.exe");
        ui_.press_enter();
    });
    EXPECT_FALSE(GetOpenFileName(&ofn_));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    // The needed size is stored in the first two bytes, low byte first. The path has 13
    // characters, 14 with its NUL, so the bytes are 14 and 0. The unsigned casts keep a byte above
    // 127 from being sign-extended.
    const unsigned need = static_cast<unsigned char>(file_[0]) | (static_cast<unsigned char>(file_[1]) << 8);
    EXPECT_EQ(need, sizeof("C:\\Apps\\a.exe"));
}

TEST_F(OpenFileDialog, AWrongStructureOrNoBufferOpensNothing) {
    // Each copy spoils one field of a valid structure, so the error code can come only from that
    // field. No step is queued, since both calls must return before a dialog exists.
    OPENFILENAME wrong = ofn_;
    wrong.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileName(&wrong));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
    OPENFILENAME none = ofn_;
    none.lpstrFile = nullptr;
    EXPECT_FALSE(GetOpenFileName(&none));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
}

}  // namespace
