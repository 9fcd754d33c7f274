#include "tour_app.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "base/clock.h"
#include "quor_ids.h"
#include "views.h"
#include "ui/controls/header.h"
#include "ui/controls/listview.h"
#include "ui/controls/tab.h"
#include "ui/controls/treeview.h"
#include "ui/dialog.h"
#include "ui/message.h"
#include "ui/prsht.h"
#include "ui/snapshot.h"
#include "ui/ui.h"

namespace quor_tour {

namespace {

// The file written aside and renamed into place: a reader sees all of it or none.
bool write_whole(const std::string& path, const std::string& text) {
    const std::string aside = path + ".new";
    {
        std::ofstream out(aside);
        if (!(out << text)) return false;
    }
    return std::rename(aside.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string item_text(HWND tree, HTREEITEM item) {
    char buf[256] = {};
    TVITEM tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buf;
    tv.cchTextMax = sizeof buf;
    ::SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    return buf;
}

HTREEITEM next_item(HWND tree, HTREEITEM item, UINT how) {
    return reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM find_item(HWND tree, HTREEITEM from, const std::function<bool(HTREEITEM)>& pick) {
    for (HTREEITEM h = from; h; h = next_item(tree, h, TVGN_NEXT)) {
        if (pick(h)) return h;
        if (HTREEITEM found = find_item(tree, next_item(tree, h, TVGN_CHILD), pick)) return found;
    }
    return nullptr;
}

int take_tour_arguments(int argc, char** argv, std::string& dumpDir, std::string& tourDir) {
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (i > 0 && (a[0] == '/' || a[0] == '-') && a.compare(1, 5, "dump:") == 0) dumpDir = a.substr(6);
        else if (i > 0 && (a[0] == '/' || a[0] == '-') && a.compare(1, 5, "tour:") == 0) tourDir = a.substr(6);
        else argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    return kept;
}

CMainFrame* CQuorTourApp::Frame() const { return dynamic_cast<CMainFrame*>(m_pMainWnd); }

bool CQuorTourApp::Gone() {
    CMainFrame* frame = Frame();
    if (frame && ::IsWindow(frame->m_hWnd)) return false;
    if (!m_saidGone) std::cerr << "quor_tour: the container closed during the walk\n";
    m_saidGone = true;
    return true;
}

BOOL CQuorTourApp::InitInstance() {
    // A modal dialog's idle moment: the tour's next step inside it, else what it waits for.
    rwd::ui::set_modal_idle_handler([this](HWND dialog) {
        if (!m_modal.empty()) {
            auto step = std::move(m_modal.front());
            m_modal.erase(m_modal.begin());
            step(dialog);
            return true;
        }
        // Nothing to do: the loop waits for input (asking the hook again from here would be this
        // handler calling itself without end).
        ReportInput("dialog");
        return false;
    });
    return CRwdQuorApp::InitInstance();
}

BOOL CQuorTourApp::PreTranslateMessage(MSG* pMsg) {
    switch (pMsg->message) {
        case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: case WM_MBUTTONDBLCLK: ++m_buttonsDown; break;
        case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: ++m_buttonsUp; break;
        case WM_MOUSEMOVE: m_pointer = pMsg->pt; break;
        case WM_KEYDOWN: case WM_SYSKEYDOWN:
            if (pMsg->wParam == VK_F12 && !m_dumpDir.empty()) {
                Dump();
                return TRUE;
            }
            ++m_keys;
            break;
        default: break;
    }
    return CRwdQuorApp::PreTranslateMessage(pMsg);
}

BOOL CQuorTourApp::OnIdle(LONG lCount) {
    const BOOL more = CRwdQuorApp::OnIdle(lCount);
    if (lCount == 0) ReportInput("main");  // after the command-UI updates of pass 0
    return more;
}

void CQuorTourApp::ReportInput(const char* loop) {
    CMainFrame* frame = Frame();
    if (m_dumpDir.empty() || !frame || !frame->m_hWnd) return;
    std::string out = std::string("loop ") + loop + "\n";
    out += "buttons " + std::to_string(m_buttonsDown) + " " + std::to_string(m_buttonsUp) + "\n";
    out += "pointer " + std::to_string(m_pointer.x) + " " + std::to_string(m_pointer.y) + "\n";
    out += "keys " + std::to_string(m_keys) + "\n";
    out += std::string("tree ") + (frame->m_bTreeDone ? "done" : "building") + "\n";
    // The status walk the built tree starts (and each one after it): what it reads shows by its end.
    const CQuorTreeView* view = frame->GetTreeView();
    out += std::string("walk ") + (view && view->RefreshWalkOpen() ? "open" : "closed") + "\n";
    write_whole(m_dumpDir + "/input.txt", out);
}

void CQuorTourApp::Dump() {
    CMainFrame* frame = Frame();
    if (!frame || !frame->m_hWnd) return;
    const std::string base = m_dumpDir + "/step-" + std::to_string(++m_dumps);
    if (!rwd::ui::snapshot(frame->m_hWnd, base + ".png")) std::cerr << "quor_tour: could not write " << base << ".png\n";
    write_whole(base + ".txt", rwd::ui::dump_windows());
}

int CQuorTourApp::Run() {
    if (m_tourDir.empty()) return CRwdQuorApp::Run();
    m_walkFailed = !Tour();
    if (CMainFrame* frame = Frame(); frame && ::IsWindow(frame->m_hWnd)) frame->PostMessage(WM_CLOSE);
    return CRwdQuorApp::Run();
}

int CQuorTourApp::ExitInstance() {
    if (m_walkFailed) m_msgCur.wParam = 1;
    return CRwdQuorApp::ExitInstance();  // (ends the process)
}

void CQuorTourApp::Pump() {
    for (int round = 0; round < 2; ++round) {
        MSG msg;
        for (int n = 0; n < 100000 && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            if (!AfxPreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
        }
        for (LONG i = 0; OnIdle(i); ++i) {
        }
    }
}

bool CQuorTourApp::PumpUntil(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Pump();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        Pump();
    }
    return true;
}

void CQuorTourApp::Shot(const std::string& name) {
    CMainFrame* frame = Frame();
    if (!frame || !::IsWindow(frame->m_hWnd)) return;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", ++m_shots);
    const std::string base = m_tourDir + "/" + number + "-" + name;
    RECT area{};
    ::GetWindowRect(frame->m_hWnd, &area);
    if (rwd::ui::snapshot_screen(area, base + ".png")) std::cout << base << ".png" << std::endl;
    else std::cout << "could not write " << base << ".png" << std::endl;
    write_whole(base + ".txt", rwd::ui::dump_windows());
}

bool CQuorTourApp::RunDialog(UINT command, const std::string& name, const std::function<void(HWND)>& inDialog) {
    bool shown = false;
    m_modal.push_back([&, inDialog](HWND dialog) {
        shown = true;
        Shot(name);
        inDialog(dialog);
    });
    if (Gone()) return false;
    Frame()->SendMessage(WM_COMMAND, command);
    Pump();
    if (!shown) {
        m_modal.clear();
        std::cerr << "quor_tour: no dialog for " << name << "\n";
    }
    return shown;
}

namespace {
void click(HWND dialog, int id) {
    if (HWND button = ::GetDlgItem(dialog, id)) ::SendMessage(button, BM_CLICK, 0, 0);
}
}  // namespace

bool CQuorTourApp::Tour() {
    std::error_code ec;
    CMainFrame* frame = Frame();
    if (!frame) {
        std::cerr << "quor_tour: the container made no window\n";
        return false;
    }
    if (!PumpUntil([&] { return Gone() || Frame()->m_bTreeDone; }, 120) || Gone()) {
        std::cerr << "quor_tour: the tree was not built\n";
        return false;
    }
    const HWND tree = frame->TreeWindow();
    // Each step first makes sure the frame is still there (it closes when the server is lost).
    const auto select = [&](HTREEITEM item) {
        if (Gone()) return false;
        ::SendMessage(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
        ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        Pump();
        return !Gone();
    };
    bool ok = true;
    const HTREEITEM root = next_item(tree, nullptr, TVGN_ROOT);
    if (!root) {
        std::cerr << "quor_tour: the tree is empty\n";
        return false;
    }
    if (!select(root)) return false;
    Shot("root");

    // A folder: the root's first child with children of its own.
    HTREEITEM folder = nullptr;
    for (HTREEITEM h = next_item(tree, root, TVGN_CHILD); h && !folder; h = next_item(tree, h, TVGN_NEXT))
        if (next_item(tree, h, TVGN_CHILD)) folder = h;
    if (folder) {
        ::SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
        if (!select(folder)) return false;
        Shot("folder");
    } else {
        std::cerr << "quor_tour: no folder under the root\n";
        ok = false;
    }

    // A temperature probe: the first child of the first item whose text starts with "Temperature".
    HTREEITEM probes = find_item(tree, root, [&](HTREEITEM h) {
        return item_text(tree, h).rfind("Temperature", 0) == 0 && next_item(tree, h, TVGN_CHILD);
    });
    HTREEITEM probe = probes ? next_item(tree, probes, TVGN_CHILD) : nullptr;
    if (probe) {
        ::SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(probes));
        if (!select(probe)) return false;
        // The control fills its first page as it comes up: the picture waits for the reading's unit.
        if (!PumpUntil([&] { return Gone() || rwd::ui::dump_windows().find(" Celsius\"") != std::string::npos; }, 30) || Gone())
        {
            std::cerr << "quor_tour: the probe's page shows no reading in Celsius\n";
            ok = false;
        }
        Shot("temperature-probe");
        // Options: Fahrenheit, OK; then the Refresh shows the probe in the new unit.
        ok = RunDialog(ID_VIEW_OPTIONS, "options", [&](HWND dialog) {
                 click(dialog, IDC_OPT_FAHRENHEIT);
                 Pump();
                 click(dialog, IDOK);
             }) && ok;
        if (Gone()) return false;
        frame->SendMessage(WM_COMMAND, ID_VIEW_REFRESH_QUOR);
        if (!PumpUntil([&] { return Gone() || rwd::ui::dump_windows().find(" Fahrenheit\"") != std::string::npos; }, 30) || Gone())
        {
            std::cerr << "quor_tour: the probe's page shows no reading in Fahrenheit after the Refresh\n";
            ok = false;
        }
        Shot("temperature-probe-fahrenheit");
    } else {
        std::cerr << "quor_tour: no temperature probe in the tree\n";
        ok = false;
    }

    // The LCD bar with the front panel's text.
    if (Gone()) return false;
    if (!frame->m_wndLcdBar.IsWindowVisible()) frame->SendMessage(WM_COMMAND, ID_VIEW_LCD);
    Pump();
    if (Gone()) return false;
    Shot("lcd-bar");

    // The dialogs, each looked at and cancelled.
    const auto cancel = [&](HWND dialog) { click(dialog, IDCANCEL); };
    ok = RunDialog(ID_PAGING_CONFIG, "paging", cancel) && ok;
    // Without chassis-bus rows the command answers with a box instead of the dialog: not a failure.
    if (!RunDialog(ID_VIEW_MANAGED, "icmb", cancel)) std::cout << "the chassis bus: no managed servers here" << std::endl;
    ok = RunDialog(ID_WATCHDOG_TIMEOUT, "watchdog-timeout", cancel) && ok;

    // Every node of the tree, as a person opening each in turn.
    ok = WalkNodes(root, "") && ok;
    return ok && !Gone();
}

namespace {

// A picture's name for a node path: letters and digits kept, every other run of characters one dash.
std::string file_name_of(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// The items of the list controls below a window (the hosted control's pages hold theirs).
int list_items_below(HWND window) {
    int items = -1;
    std::function<void(HWND)> visit = [&](HWND w) {
        char cls[64] = {};
        ::GetClassName(w, cls, sizeof cls);
        if (std::strcmp(cls, "SysListView32") == 0)
            items = std::max(items, static_cast<int>(::SendMessage(w, LVM_GETITEMCOUNT, 0, 0)));
        for (HWND child = ::GetWindow(w, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) visit(child);
    };
    visit(window);
    return items;
}

// The first window of a class below a window (depth first), or NULL.
HWND first_window_of_class(HWND window, const char* name) {
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        char cls[64] = {};
        ::GetClassName(child, cls, sizeof cls);
        if (std::strcmp(cls, name) == 0) return child;
        if (HWND found = first_window_of_class(child, name)) return found;
    }
    return nullptr;
}

// Whether the first list control below a window has `rows` rows at least, the last one's last
// column filled (the event log's page posts a record's cells one by one).
bool list_filled_below(HWND window, int rows) {
    const HWND list = first_window_of_class(window, "SysListView32");
    if (!list || ::SendMessage(list, LVM_GETITEMCOUNT, 0, 0) < rows) return false;
    const HWND header = reinterpret_cast<HWND>(::SendMessage(list, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(::SendMessage(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
    char text[256] = {};
    LVITEM item{};
    item.iSubItem = std::max(0, columns - 1);
    item.pszText = text;
    item.cchTextMax = sizeof text;
    ::SendMessage(list, LVM_GETITEMTEXT, rows - 1, reinterpret_cast<LPARAM>(&item));
    return text[0] != 0;
}

// The rows of a group class on the server, walked as the event log's page walks them (id 1 of each).
int count_rows(IKdxCore* core, const CString& serverPath, const char* cls) {
    if (!core) return 0;
    BSTR path = serverPath.AllocSysString(), klass = CString(cls).AllocSysString(), previous = CString().AllocSysString();
    SAFEARRAY* ids = SafeArrayCreateVector(VT_I2, 0, 1);
    LONG index = 0;
    SHORT id = 1;
    SafeArrayPutElement(ids, &index, &id);
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_ARRAY | VT_I2;
    key.parray = ids;
    int rows = 0;
    while (rows < 100000) {
        VARIANT values;
        VariantInit(&values);
        BSTR current = nullptr;
        const HRESULT hr = core->GetRowAttributes(path, klass, previous, key, &values, &current);
        VariantClear(&values);
        if (FAILED(hr) || hr == S_FALSE || SysStringLen(current) == 0) {
            SysFreeString(current);
            break;
        }
        ++rows;
        SysFreeString(previous);
        previous = current;
    }
    VariantClear(&key);
    SysFreeString(path);
    SysFreeString(klass);
    SysFreeString(previous);
    return rows;
}

constexpr char kEventLogClass[] = "Orvik|System Event Log|001";

}  // namespace

bool CQuorTourApp::WalkNodes(HTREEITEM first, const std::string& path) {
    CMainFrame* frame = Frame();
    if (!frame || !::IsWindow(frame->m_hWnd)) return false;
    const HWND tree = frame->TreeWindow();
    bool ok = true;
    for (HTREEITEM h = first; h; h = next_item(tree, h, TVGN_NEXT)) {
        const std::string text = item_text(tree, h);
        const std::string where = path.empty() ? text : path + " > " + text;
        if (text.empty()) {
            std::cerr << "quor_tour: a node without a name under " << (path.empty() ? "the root" : path) << "\n";
            ok = false;
        }
        ::SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(h));
        ::SendMessage(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(h));
        ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(h));
        Pump();
        // A control's page fills at its first timer, set as it becomes active for the shortest time
        // a timer takes: wait until no timer of this thread set by now is still due.
        const uint64_t selected = rwd::base::clock_now();
        PumpUntil([&] {
            return !::IsWindow(frame->m_hWnd) || rwd::ui::next_timer_deadline() > selected + USER_TIMER_MINIMUM;
        }, 20);
        if (!::IsWindow(frame->m_hWnd)) return false;
        // What the selection shows: a control (its first page fills as it comes up; a page with a list
        // waits for its first row, as the event log's worker posts them), or the node's list.
        std::string shows = "nothing";
        if (CQuorControlView* view = frame->GetControlView()) {
            shows = view->m_pKdxControl ? "control" : "nothing";
            // The event log's page lists every record of the server's log (each row's last cell the
            // generator): wait for as many rows as the core's walk of the log gives.
            int rows = 1;
            TVITEM tv{};
            tv.mask = TVIF_PARAM;
            tv.hItem = h;
            if (::SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv)) && tv.lParam) {
                const QuorText cls = reinterpret_cast<const CQuorItem*>(tv.lParam)->GetFirst(0);
                if (cls && *cls == kEventLogClass && QuorApp())
                    rows = std::max(1, count_rows(frame->Core(), QuorApp()->m_strCurrentServerPath, kEventLogClass));
            }
            if (view->m_pKdxControl && list_items_below(view->m_hWnd) != -1 && !list_filled_below(view->m_hWnd, rows))
                PumpUntil([&] { return !::IsWindow(frame->m_hWnd) || list_filled_below(view->m_hWnd, rows); }, 20);
        } else if (CQuorListView* list = frame->GetListView()) {
            shows = "list " + std::to_string(list->GetListCtrl().GetItemCount());
        }
        if (!::IsWindow(frame->m_hWnd)) return false;
        Shot("node-" + file_name_of(where.empty() ? "unnamed" : where));
        std::cout << "node " << where << ": " << shows << std::endl;
        // The control's other pages, each chosen in its sheet as a person clicks its tab.
        if (CQuorControlView* view = frame->GetControlView(); view && view->m_pKdxControl) {
            const HWND tabs = first_window_of_class(view->m_hWnd, "SysTabControl32");
            const int pages = tabs ? static_cast<int>(::SendMessage(tabs, TCM_GETITEMCOUNT, 0, 0)) : 0;
            for (int page = 1; page < pages && ::IsWindow(frame->m_hWnd); ++page) {
                char caption[128] = {};
                TCITEM item{};
                item.mask = TCIF_TEXT;
                item.pszText = caption;
                item.cchTextMax = sizeof caption;
                ::SendMessage(tabs, TCM_GETITEM, page, reinterpret_cast<LPARAM>(&item));
                ::SendMessage(::GetParent(tabs), PSM_SETCURSEL, page, 0);
                Pump();
                const uint64_t chosen = rwd::base::clock_now();
                PumpUntil([&] {
                    return !::IsWindow(frame->m_hWnd) || rwd::ui::next_timer_deadline() > chosen + USER_TIMER_MINIMUM;
                }, 20);
                if (!::IsWindow(frame->m_hWnd)) return false;
                Shot("node-" + file_name_of(where) + "-page-" + file_name_of(caption));
                std::cout << "page " << where << " / " << caption << std::endl;
            }
        }
        if (shows == "nothing") {
            std::cerr << "quor_tour: the node " << where << " shows nothing\n";
            ok = false;
        }
        ok = WalkNodes(next_item(tree, h, TVGN_CHILD), where) && ok;
    }
    return ok;
}

}  // namespace quor_tour
