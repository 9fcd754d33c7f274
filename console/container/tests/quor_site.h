// The container in process on a one-machine site: CONSOLE with the core's test double
// (FakeKdxCore.so, answering from a table) registered by regsvr as a process, a tree definition
// imported, and the application object started with a command line whose server is already
// resolved (the double stands for the server). The queue is pumped as the application's loop does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/treeview.h"
#include "ui/message.h"
#include "ui/testing/ui_driver.h"

namespace quor_test {

namespace fs = std::filesystem;

// The server of the tests, as the double's table names it.
inline const std::string kServer = "dce|TCPIP|127.0.0.9";

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether `pred` comes to hold within a minute of real time (for state no message announces).
template <class Pred>
bool Eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
}

class QuorSite : public ::testing::Test {
protected:
    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver driver_;
    std::unique_ptr<CRwdQuorApp> app_;
    CMainFrame* frame_ = nullptr;

    void TearDown() override {
        if (frame_ && ::IsWindow(frame_->m_hWnd)) {
            frame_->SendMessage(WM_CLOSE);
            driver_.pump();
        }
        app_.reset();
    }

    // The double's table (a host path in the machine's registry) and its module registered on CONSOLE.
    void UseFakeCore(const std::string& table) {
        const fs::path file = site_.dir() / "fake_table.txt";
        std::ofstream(file) << table;
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const std::string path = file.string();
        RegSetValueEx(k, "Table", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>(path.size() + 1));
        RegCloseKey(k);
        const fs::path copy = site_.machine("CONSOLE").modules() / "FakeKdxCore.so";
        fs::create_directories(copy.parent_path());
        fs::copy_file(RWD_FAKE_KDXCORE, copy, fs::copy_options::overwrite_existing);
        const std::string cmd = std::string(RWD_STAGE_DIR) + "/bin/regsvr /s '" + copy.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void Import(const std::string& reg) {
        std::string error;
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, reg, &error), ERROR_SUCCESS) << error;
    }
    void ImportFile(const fs::path& file) { Import(Slurp(file)); }

    // Starts the container for kServer (its identity set before the start, as resolved).
    void Start() {
        app_ = std::make_unique<CRwdQuorApp>();
        ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>("/rpc:dce /net:TCPIP /addr:127.0.0.9"), SW_SHOW));
        app_->m_strLocalServerPath = kServer.c_str();
        app_->m_strCurrentServerPath = kServer.c_str();
        ASSERT_TRUE(app_->InitInstance());
        frame_ = dynamic_cast<CMainFrame*>(app_->m_pMainWnd);
        ASSERT_NE(frame_, nullptr);
    }

    // Pumps this thread's queue until `done` holds (bounded by a minute of real time).
    bool PumpUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        const DWORD me = GetCurrentThreadId();
        std::mutex m;
        std::condition_variable cv;
        bool over = false;
        // A watchdog wakes the wait below once the limit has passed.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> l(m);
            if (!cv.wait_until(l, until, [&] { return over; })) ::PostThreadMessage(me, WM_NULL, 0, 0);
        });
        bool ok = false;
        for (;;) {
            driver_.pump();
            if (done()) {
                ok = true;
                break;
            }
            if (std::chrono::steady_clock::now() > until) break;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        }
        {
            std::lock_guard<std::mutex> l(m);
            over = true;
        }
        cv.notify_all();
        watchdog.join();
        return ok;
    }

    // The tree built, its jobs ended and, without the server's events, the status walk the tree's
    // end starts answered (its end-of-batch update): the statuses no longer change by themselves.
    bool TreeSettled() {
        return PumpUntil([&] {
            return frame_->m_bTreeDone == 1 && QuorJobCount() == 0 &&
                   (frame_->m_bEventsAvailable || frame_->GetTreeView()->m_nBatchesEnded > 0);
        });
    }

    HWND Tree() const { return frame_->GetTreeView()->m_hWnd; }
    // The tree's items, one line each: indentation, text, image and the node's flags.
    std::string TreeText() const {
        std::string out;
        std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
            for (; item; item = reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
                char text[260] = {};
                TVITEM tv{};
                tv.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_PARAM;
                tv.hItem = item;
                tv.pszText = text;
                tv.cchTextMax = sizeof text;
                ::SendMessage(Tree(), TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
                out += std::string(static_cast<size_t>(depth) * 2, ' ') + text + " [" + std::to_string(tv.iImage) + "]\n";
                walk(reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))), depth + 1);
            }
        };
        walk(reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0);
        return out;
    }
    std::string StatusPane() const {
        return std::string(frame_->m_wndStatusBar.GetPaneText(0));
    }
    // The double's call log on CONSOLE.
    std::vector<std::string> CoreLog() const {
        std::vector<std::string> lines;
        std::istringstream in(Slurp(site_.machine("CONSOLE").run() / "FakeKdxCore.log"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

}  // namespace quor_test
