// What the dialog and control tests share: the fixture module (UIFIX.LRC, loaded as a data file),
// a dialog procedure that records the notifications its dialog gets, and a hook for the test to
// answer messages in its place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/module.h"
#include "ui_test_util.h"

namespace dialog_test {

struct Recorder {
    std::vector<std::string> lines;  // "WM_COMMAND id code" and "WM_INITDIALOG"
    std::function<std::optional<INT_PTR>(HWND, UINT, WPARAM, LPARAM)> hook;
};

inline Recorder& rec() {
    static Recorder* r = new Recorder;
    return *r;
}

inline std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(rec().lines);
    return out;
}

inline INT_PTR CALLBACK recording_dlgproc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COMMAND) {
        rec().lines.push_back("WM_COMMAND " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)) +
                              (lp ? "" : " null"));
    }
    if (m == WM_INITDIALOG) rec().lines.push_back("WM_INITDIALOG");
    if (rec().hook) {
        if (std::optional<INT_PTR> r = rec().hook(h, m, wp, lp)) return *r;
    }
    return m == WM_INITDIALOG ? TRUE : FALSE;
}

// The fixture dialog's tab stops in template order (hidden, disabled, group boxes, statics and the
// radio buttons after the first of each group are not stops).
inline const std::vector<int> kStops = {1010, 1011, 1012, 1013, 1021, 1031, 1, 2};

// The focus's control id before each of n Tabs, and (back) after each of n Shift+Tabs, put in the
// order of the stops they visit: both walks of a wrapping tab order give that order.
inline std::vector<int> walk_tabs(rwd::ui::testing::UiDriver& driver, size_t n, bool back) {
    std::vector<int> ids;
    for (size_t i = 0; i < n; ++i) {
        if (!back) ids.push_back(GetDlgCtrlID(GetFocus()));
        driver.tab(1, back);
        driver.pump();
        if (back) ids.insert(ids.begin(), GetDlgCtrlID(GetFocus()));
    }
    return ids;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        lrc_ = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(lrc_, nullptr) << rwd::base::module_load_detail();
        rec().lines.clear();
        rec().hook = nullptr;
    }
    void TearDown() override {
        rec().hook = nullptr;
        if (lrc_) FreeLibrary(lrc_);
    }
    HWND open(int id, HWND parent = nullptr) {
        return CreateDialogParam(lrc_, MAKEINTRESOURCE(id), parent, recording_dlgproc, 0);
    }
    static std::string id_of_focus() {
        HWND f = GetFocus();
        return f ? std::to_string(GetDlgCtrlID(f)) : "none";
    }
    static std::string out_dir() {
        const char* dir = std::getenv("RWD_TEST_OUTPUT_DIR");
        std::string d = dir && *dir ? dir : ::testing::TempDir() + "/rwd_ui_snapshots";
        std::filesystem::create_directories(d);
        return d;
    }
    HMODULE lrc_ = nullptr;
};

}  // namespace dialog_test
