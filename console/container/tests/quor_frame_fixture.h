// The container's frame in process for the view and dialog tests: a CONSOLE machine with the core's
// test double (its answer table written by the test) and the class library's test controls
// registered, the application object with a resolved server, and the frame made from the document
// template's resources with the tree and the right pane. The tests fill the tree themselves. The
// double reads its table once per process: ctest runs each test in a process of its own.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "app.h"
#include "base/module.h"
#include "console_settings.h"
#include "quor_ids.h"
#include "registry/registry.h"
#include "server_access.h"
#include "site/testing/temp_site.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/testing/ui_driver.h"

namespace quor_testing {

inline constexpr char kServerPath[] = "dce|TCPIP|127.0.0.2";

class QuorFrame : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        ASSERT_TRUE(AfxOleInit());
        for (const char* module : {"AfxTestCtl", "FakeKdxCore"}) {
            HMODULE m = LoadLibrary(module);
            ASSERT_NE(m, nullptr) << module << ": " << rwd::base::module_load_detail();
            auto reg = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
            ASSERT_NE(reg, nullptr);
            ASSERT_EQ(reg(), S_OK) << module;
            FreeLibrary(m);
        }
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        UseFakeTable("");
        QuorResetConnectionLost();
        app_ = std::make_unique<CRwdQuorApp>();
        ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
        app_->m_fields.name = "SERVER1";
        app_->m_fields.address = "127.0.0.2";
        app_->m_strLocalServerPath = kServerPath;
        app_->m_strCurrentServerPath = kServerPath;
        app_->m_strDisplayName = "SERVER1";
    }
    void TearDown() override {
        if (frame_ && ::IsWindow(frame_hwnd_)) frame_->DestroyWindow();
        driver_.pump();
        app_->m_pMainWnd = nullptr;
        app_.reset();
        CoFreeUnusedLibraries();
        AfxOleTerm();
    }
    // Writes the core double's answer table and names it.
    void UseFakeTable(const std::string& text) {
        const std::filesystem::path file = site_.dir() / "fake_table.txt";
        std::ofstream(file) << text;
        SetString("SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore", "Table", file.string());
    }
    static void SetString(const char* keyPath, const char* name, const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    // The double's log lines of one method ("SetAttributes", ...).
    std::vector<std::string> Log(const std::string& method) {
        std::ifstream in(site_.machine("CONSOLE").run() / "FakeKdxCore.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (l.rfind(method + "\t", 0) == 0) out.push_back(l);
        return out;
    }
    // The calls of one method on one path (the update thread reads other paths meanwhile).
    std::vector<std::string> Log(const std::string& method, const std::string& path) {
        std::vector<std::string> out;
        for (const std::string& l : Log(method))
            if (l.compare(method.size() + 1, path.size() + 1, path + "\t") == 0) out.push_back(l);
        return out;
    }
    // One id of a path through a core object of its own ("<failed>" when it cannot be read).
    std::string Read(const CString& path, int id) {
        IKdxCore* core = nullptr;
        if (FAILED(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_ALL, IID_IKdxCore, reinterpret_cast<void**>(&core))) || !core)
            return "<no core>";
        CString text;
        const HRESULT hr = QuorGetAttribute(core, path, id, text);
        core->Release();
        return SUCCEEDED(hr) ? std::string(static_cast<LPCSTR>(text)) : "<failed>";
    }
    // The frame of the document template's resources at a known size; its start has run.
    void OpenFrame(int cx = 800, int cy = 560, bool place = true) {
        auto* doc = new CRWDQuorDoc;
        CCreateContext context;
        context.m_pNewViewClass = RUNTIME_CLASS(CQuorTreeView);
        context.m_pCurrentDoc = doc;
        frame_ = new CMainFrame;
        ASSERT_TRUE(frame_->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context));
        frame_hwnd_ = frame_->m_hWnd;
        app_->m_pMainWnd = frame_;
        frame_->SetActiveView(dynamic_cast<CView*>(frame_->m_wndSplitter.GetPane(0, 0)));
        if (place) frame_->MoveWindow(0, 0, cx, cy);
        frame_->ShowWindow(SW_SHOW);
        pump();
        // The update thread builds the tree from the registry's definition (none here) and reports
        // the end; the tests start from a frame whose start and build are over.
        // A frame that closed at once (its creation's Cancel) or runs no update thread builds nothing.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // With the build's end the frame walks its status sources once and, with the server's events,
        // reads the health rows: their ends (and the sorts they ask for) come back later still, and
        // until then the update thread is in the server's calls.
        const auto building = [&] {
            if (!::IsWindow(frame_hwnd_) || !frame_->m_pUpdateThread) return false;
            if (!frame_->m_bTreeDone) return true;
            CQuorTreeView* view = frame_->GetTreeView();
            return view && view->m_nBatchesEnded < (frame_->m_bEventsAvailable ? 2 : 1);
        };
        // Pumped before each wait: under the driver's clock a wait's time-out does not pass by
        // itself, so only new input ends it, and what is left may need no more than the queue.
        for (pump(); building() && std::chrono::steady_clock::now() < until; pump())
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        ASSERT_FALSE(building()) << "the frame never reported its tree built";
    }
    // The queue through the class library's pre-translation (accelerators, dialog keys), then the
    // idle passes, as the program's loop runs them.
    void pump() {
        for (int round = 0; round < 2; ++round) {
            MSG msg;
            for (int n = 0; n < 100000 && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
                if (msg.message == WM_QUIT) {
                    ::PostQuitMessage(static_cast<int>(msg.wParam));
                    break;
                }
                if (!AfxPreTranslateMessage(&msg)) {
                    ::TranslateMessage(&msg);
                    ::DispatchMessage(&msg);
                }
            }
            for (LONG i = 0; app_->OnIdle(i); ++i) {
            }
        }
    }
    HWND tree() const { return frame_->TreeWindow(); }
    // A node under parent (NULL: the root) with pair 0 (first, second), as the tree build adds one.
    CQuorNode* Add(HTREEITEM parent, const std::string& name, const std::string& first = "", const std::string& second = "",
                   LONG status = QUOR_STATUS_UNKNOWN, DWORD flags = 0) {
        CQuorNode* node =
            CreateAndInsertNode(tree(), parent, first.c_str(), second.c_str(), status, name.c_str(), 0, 1);
        if (node) node->m_dwFlags |= flags;
        return node;
    }
    void Select(CQuorNode* node) {
        ::SendMessage(tree(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->m_hTreeItem : nullptr));
        pump();
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}, {"SERVER1", rwd::site::Kind::UnixWare}};
    rwd::ui::testing::UiDriver driver_;
    std::unique_ptr<CRwdQuorApp> app_;
    CMainFrame* frame_ = nullptr;
    HWND frame_hwnd_ = nullptr;
};

}  // namespace quor_testing
