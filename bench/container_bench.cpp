// The container's user-interface costs, each against the nearest bare form, both sides of a pair
// taken in turn within every iteration (medians of the wall and the thread's CPU time per sample):
// - a control node selected until its control has painted, alternating between two such nodes (each
//   selection destroys the other's pane: pane replacement, CreateControl, Init, first paint), against
//   the same control opened by ctlhost's Host (frame, CreateControl, Init, first paint) with the
//   previous host destroyed, in the same process on the same core double (aim at most 1.3), for
//   "AfxTestCtl.First.1" and for KdxProbe (painted: its sheet's first fill has run);
// - the list view's style switched through the four styles with 1,000 items (the View command and
//   the repaint), against a fresh list control filled with the same 1,000 items in that style (aim at
//   most 0.5: a switch must not rebuild the items) and against a bare list control of the window
//   system holding the same items switching its style (aim at most 1.2);
// - the tree build's user-interface share: 1,000 nodes (100 folders of 9) arriving as WM_TREE_NODE_MARK
//   with the progress posts they make, against the same 1,000 items inserted straight into the same
//   tree control (aim at most 2);
// - one idle pass of the frame (its bars' command-UI updates: toolbar, status bar, LCD bar) against
//   that of sdi_demo's frame with as many commands (aim at most 1.5).
// The container runs its own application object on a CONSOLE machine whose core is the test double
// FakeKdxCore.so, as its in-process tests do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// sdi_demo's frame first: its ids, of which the container's headers name three differently.
#include "sdi_app.h"
namespace sdi_ids {
constexpr UINT kExtraCommands[] = {ID_RACK_BEEP, ID_RACK_CONNECT, ID_VIEW_REFRESH, ID_RACK_POWER};
}
#undef IDC_LCD_SET
#undef IDC_LCD_TEXT
#undef IDW_LCD_BAR

#include "afx/afx.h"
#include "app.h"
#include "ctlhost.h"
#include "kdx_bench.h"
#include "quor_ids.h"
#include "quor_node.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/listview.h"
#include "ui/controls/toolbar.h"
#include "ui/controls/treeview.h"
#include "views.h"

namespace {

namespace fs = std::filesystem;
using kdx_bench::Times;
using kdx_bench::timed;

constexpr char kServer[] = "dce|TCPIP|127.0.0.9";
constexpr char kTestCtl[] = "AfxTestCtl.First.1";
constexpr char kProbe[] = "KDXPROBE.KdxProbeCtrl.1";
constexpr int kListItems = 1000;
constexpr int kTreeFolders = 100, kTreeLeaves = 9;  // 1,000 nodes

std::map<std::string, Times> g_times;

// The core double's table: the probe item "p" (the ids its pages read) and the server's empty group
// list (the tree build finds no classes).
std::string FakeTable() {
    std::string t = "GROUPS\t" + std::string(kServer) + "\n";
    const std::pair<int, const char*> probe[] = {
        {25, "Celsius"}, {4, "Normal"}, {5, "3"},     {6, "25.50"},  {54, "0"},   {56, "0"},    {55, "0"},
        {10, "125.00"},  {11, "-40.00"}, {13, "80.00"}, {12, "10.00"}, {15, "85.00"}, {14, "5.00"}, {20, "1.00"},
        {18, "0.50"},    {19, "1.00"},  {8, "70.00"},  {7, "25.00"},  {9, "10.00"}};
    for (const auto& [id, text] : probe) t += "p\t" + std::to_string(id) + "\t" + text + "\n";
    return t;
}

// Runs the queue (through the class library's pre-translation) until nothing is left, paints included;
// a WM_QUIT is dropped (a host's frame posts one when it goes).
void Drain() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        if (!AfxPreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
}

// The control is painted: for a control of the framework, once its sheet's first fill has run and the
// queue is empty; for another, once the queue is empty.
bool Painted(bool framework) {
    if (framework) return kdx_bench::PumpUntilFilled();
    Drain();
    return true;
}

int Regsvr(const std::string& module) {
    return std::system((std::string(RWD_STAGE_DIR) + "/bin/regsvr /s '" + module + "'").c_str());
}

// A plain top-level window of a given client size, to hold the bare controls.
HWND Holder(const char* title, int cx, int cy) {
    static const bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.hInstance = GetModuleHandle(nullptr);
        wc.lpszClassName = "RwdBenchHolder";
        return RegisterClass(&wc) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowEx(0, "RwdBenchHolder", title, WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr, nullptr,
                          GetModuleHandle(nullptr), nullptr);
}

// The toolbar's buttons, the status bar's panes and the dialog bar's controls with a command id: what
// one idle pass of a frame updates (visible bars only).
int CommandCount(HWND toolbar, HWND status, HWND dialogBar) {
    int n = 0;
    if (toolbar && IsWindowVisible(toolbar)) {
        const int buttons = static_cast<int>(SendMessage(toolbar, TB_BUTTONCOUNT, 0, 0));
        for (int i = 0; i < buttons; ++i) {
            TBBUTTON b{};
            if (SendMessage(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b)) && !(b.fsStyle & TBSTYLE_SEP))
                ++n;
        }
    }
    if (status && IsWindowVisible(status)) n += static_cast<int>(SendMessage(status, SB_GETPARTS, 0, 0));
    if (dialogBar && IsWindowVisible(dialogBar))
        for (HWND c = GetWindow(dialogBar, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            const int id = GetDlgCtrlID(c);
            if (id != 0 && id != 0xFFFF && id != -1) ++n;
        }
    return n;
}

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    std::unique_ptr<CRwdQuorApp> app;
    CMainFrame* frame = nullptr;
    HWND tree = nullptr;
    CQuorNode* root = nullptr;
    CQuorNode* controls[2][2] = {};  // [AfxTestCtl, KdxProbe][first, second]
    CQuorNode* folder = nullptr;      // the list benchmark's folder of kListItems children
    sdi::CRackFrame* sdiFrame = nullptr;
    sdi::CRackDoc* sdiDoc = nullptr;  // deleted with the frame's last view
    int quorCommands = 0, sdiCommands = 0;
    std::string why;

    Env() { why = Open(); }
    ~Env() {
        // The document goes with its last view.
        if (sdiFrame && IsWindow(sdiFrame->m_hWnd)) sdiFrame->DestroyWindow();
        if (frame && IsWindow(frame->m_hWnd)) frame->SendMessage(WM_CLOSE);
        Drain();
        app.reset();
    }

    std::string Open() {
        const fs::path table = site.dir() / "fake_table.txt";
        std::ofstream(table) << FakeTable();
        // The double's table named in its setting; the container's Paths present and empty.
        std::string error;
        if (rwd::registry::import_regedit4(nullptr,
                                           "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore]\n"
                                           "\"Table\"=\"" + table.string() + "\"\n\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths]\n",
                                           &error) != ERROR_SUCCESS)
            return "the settings: " + error;
        // The double and the test controls from copies in the machine's modules, the probe control
        // from the stage.
        const fs::path modules = site.machine("CONSOLE").modules();
        fs::create_directories(modules);
        for (const char* m : {RWD_FAKE_KDXCORE, RWD_AFXTESTCTL}) {
            const fs::path copy = modules / fs::path(m).filename();
            fs::copy_file(m, copy, fs::copy_options::overwrite_existing);
            if (Regsvr(copy.string()) != 0) return "regsvr " + copy.string();
        }
        if (Regsvr("KdxProbe.so") != 0) return "regsvr KdxProbe.so";

        app = std::make_unique<CRwdQuorApp>();
        if (!AfxWinInit(GetModuleHandle(nullptr), nullptr,
                        const_cast<LPSTR>("/rpc:dce /net:TCPIP /addr:127.0.0.9 /name:SERVER1"), SW_SHOW))
            return "AfxWinInit";
        app->m_strLocalServerPath = app->m_strCurrentServerPath = kServer;
        if (!app->InitInstance() || !(frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd))) return "no container frame";
        frame->MoveWindow(0, 0, 900, 600);
        if (!WaitTreeDone()) return "the tree was never built";
        tree = frame->TreeWindow();
        root = NodeOfTreeItem(tree, reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)));
        if (!root) return "no root";
        const char* progids[2] = {kTestCtl, kProbe};
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2; ++i)
                controls[c][i] = CreateAndInsertNode(tree, root->m_hTreeItem, "p", progids[c], 3,
                                                     (std::string(c ? "Probe " : "Test ") + std::to_string(i + 1)).c_str(), 0, 1);
        folder = CreateAndInsertNode(tree, root->m_hTreeItem, "", "", QUOR_STATUS_UNKNOWN, "Items", 0, 1);
        if (!folder) return "no folder";
        folder->m_dwFlags |= NODE_FOLDER;
        for (int i = 0; i < kListItems; ++i)
            CreateAndInsertNode(tree, folder->m_hTreeItem, ("i" + std::to_string(i)).c_str(), "", i % 7,
                                ("Item " + std::to_string(i)).c_str(), 0, 1);
        Drain();
        // The LCD bar shows as it does for a server with a display group.
        frame->ShowControlBar(&frame->m_wndLcdBar, TRUE, FALSE);
        Drain();
        return OpenSdiFrame();
    }

    bool WaitTreeDone() {
        for (int spins = 0; spins < 100000; ++spins) {
            Drain();
            if (frame->m_bTreeDone) return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        }
        return false;
    }

    // sdi_demo's frame from its own resources (the program's, searched first while it is made), with
    // toolbar buttons added until it has as many commands as the container's frame.
    std::string OpenSdiFrame() {
        const HINSTANCE pack = AfxGetResourceHandle();
        AfxSetResourceHandle(GetModuleHandle(nullptr));
        sdiDoc = new sdi::CRackDoc;
        CCreateContext context;
        using sdi::CRackTree;
        context.m_pNewViewClass = RUNTIME_CLASS(CRackTree);
        context.m_pCurrentDoc = sdiDoc;
        sdiFrame = new sdi::CRackFrame;
        const BOOL made = sdiFrame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context);
        AfxSetResourceHandle(pack);
        if (!made) {
            sdiFrame = nullptr;  // a frame that fails deletes itself
            return "sdi_demo's frame is not made";
        }
        sdiFrame->InitialUpdateFrame(sdiDoc, TRUE);
        sdiFrame->MoveWindow(0, 0, 900, 600);
        Drain();
        quorCommands = CommandCount(frame->m_wndToolBar.m_hWnd, frame->m_wndStatusBar.m_hWnd, frame->m_wndLcdBar.m_hWnd);
        for (int i = 0; CommandCount(sdiFrame->m_wndToolBar.m_hWnd, sdiFrame->m_wndStatusBar.m_hWnd,
                                     sdiFrame->m_wndLcdBar.m_hWnd) < quorCommands && i < 64; ++i) {
            TBBUTTON b{};
            b.iBitmap = 0;
            b.idCommand = static_cast<int>(sdi_ids::kExtraCommands[i % 4]);
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = TBSTYLE_BUTTON;
            SendMessage(sdiFrame->m_wndToolBar.m_hWnd, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b));
        }
        sdiFrame->RecalcLayout();
        Drain();
        sdiCommands = CommandCount(sdiFrame->m_wndToolBar.m_hWnd, sdiFrame->m_wndStatusBar.m_hWnd, sdiFrame->m_wndLcdBar.m_hWnd);
        return "";
    }

    void Select(CQuorNode* node) {
        SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->m_hTreeItem : nullptr));
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

#define NEED_ENV(e)                                        \
    Env& e = env();                                        \
    if (!e.why.empty()) return state.SkipWithError(e.why.c_str())

// ---- 1. a control node selected, against ctlhost's Host ----

void ControlSelection(benchmark::State& state, int which) {
    NEED_ENV(e);
    const bool framework = which == 1;
    const std::string name = framework ? "KdxProbe" : "AfxTestCtl";
    Times& quor = g_times["select " + name + " node (container)"];
    Times& host = g_times["select " + name + " ctlhost::Host"];
    // Warm: both nodes once, the module loaded.
    e.Select(e.controls[which][0]);
    if (!Painted(framework) || !e.frame->GetControlView() || !e.frame->GetControlView()->m_pKdxControl)
        return state.SkipWithError("the container does not host the control");
    CRect pane;
    e.frame->GetControlView()->GetClientRect(&pane);
    ctlhost::Options options;
    std::string error;
    ctlhost::parse_command_line({"/path:SERVER1@p", framework ? kProbe : kTestCtl}, &options, &error);
    options.width = pane.Width();
    options.height = pane.Height();
    std::unique_ptr<ctlhost::Host> previous = std::make_unique<ctlhost::Host>();
    if (!previous->open(options, [](const std::string&) {}) || !Painted(framework))
        return state.SkipWithError("ctlhost does not host the control");
    int next = 1;
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < 10 && ok; ++i) {
            timed(quor, [&] {
                e.Select(e.controls[which][next]);
                ok = Painted(framework);
            });
            ok = ok && e.frame->GetControlView() && e.frame->GetControlView()->m_pKdxControl;
            next = 1 - next;
            timed(host, [&] {
                previous.reset();
                previous = std::make_unique<ctlhost::Host>();
                ok = ok && previous->open(options, [](const std::string&) {}) && Painted(framework);
            });
        }
        if (!ok) return state.SkipWithError("a selection or a host failed");
    }
    previous.reset();
    Drain();
}
void BM_SelectTestControl(benchmark::State& state) { ControlSelection(state, 0); }
void BM_SelectProbeControl(benchmark::State& state) { ControlSelection(state, 1); }
BENCHMARK(BM_SelectTestControl)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectProbeControl)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- 2. the list view's four styles, against a fresh fill and a bare list ----

// The list's columns (the report style's header), copied to another list.
void CopyColumns(HWND from, HWND to) {
    for (int i = 0;; ++i) {
        char text[128] = {};
        LVCOLUMN col{};
        col.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        col.pszText = text;
        col.cchTextMax = sizeof text;
        if (!SendMessage(from, LVM_GETCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col))) break;
        SendMessage(to, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    }
}

// A list control of the window system in `holder` with the container list's size, columns, image
// lists and the same items (texts and images).
HWND BareList(HWND holder, HWND like, DWORD styleBits, const std::vector<std::string>& texts, const std::vector<int>& images) {
    RECT r{};
    GetClientRect(like, &r);
    HWND list = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_SHAREIMAGELISTS | styleBits, 0, 0, r.right,
                               r.bottom, holder, nullptr, nullptr, nullptr);
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_NORMAL, SendMessage(like, LVM_GETIMAGELIST, LVSIL_NORMAL, 0));
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL, SendMessage(like, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    CopyColumns(like, list);
    for (size_t i = 0; i < texts.size(); ++i) {
        LVITEM item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<LPSTR>(texts[i].c_str());
        item.iImage = images[i];
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    return list;
}

void BM_ListStyles(benchmark::State& state) {
    NEED_ENV(e);
    e.Select(e.folder);
    Drain();
    CQuorListView* view = e.frame->GetListView();
    if (!view || SendMessage(view->m_hWnd, LVM_GETITEMCOUNT, 0, 0) != kListItems)
        return state.SkipWithError("the folder's list does not show its items");
    const HWND like = view->m_hWnd;
    std::vector<std::string> texts;
    std::vector<int> images;
    for (int i = 0; i < kListItems; ++i) {
        char buf[64] = {};
        LVITEM item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.pszText = buf;
        item.cchTextMax = sizeof buf;
        SendMessage(like, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        texts.emplace_back(buf);
        images.push_back(item.iImage);
    }
    RECT r{};
    GetClientRect(like, &r);
    const HWND freshHolder = Holder("fresh list", r.right, r.bottom), bareHolder = Holder("bare list", r.right, r.bottom);
    const HWND bare = BareList(bareHolder, like, LVS_LIST, texts, images);
    Drain();
    // The View menu's commands in the order of the menu's styles, with the list style each gives.
    const std::pair<UINT, DWORD> styles[] = {{59409, LVS_ICON}, {59411, LVS_REPORT}, {59408, LVS_SMALLICON}, {59410, LVS_LIST}};
    const char* names[] = {"large icons", "details", "small icons", "list"};
    bool ok = true;
    for (auto _ : state) {
        for (int s = 0; s < 4; ++s) {
            const std::string n = names[s];
            timed(g_times["list style " + n + " (container)"], [&] {
                e.frame->SendMessage(WM_COMMAND, styles[s].first);
                UpdateWindow(like);
                Drain();
            });
            ok = ok && (static_cast<DWORD>(GetWindowLongPtr(like, GWL_STYLE)) & LVS_TYPEMASK) == styles[s].second;
            HWND fresh = nullptr;
            timed(g_times["list style " + n + " fresh fill"], [&] {
                timed(g_times["list part: fresh fill without its paint"],
                      [&] { fresh = BareList(freshHolder, like, styles[s].second, texts, images); });
                UpdateWindow(fresh);
                Drain();
            });
            DestroyWindow(fresh);
            Drain();
            timed(g_times["list style " + n + " bare list"], [&] {
                const DWORD now = static_cast<DWORD>(GetWindowLongPtr(bare, GWL_STYLE));
                SetWindowLongPtr(bare, GWL_STYLE, static_cast<LONG_PTR>((now & ~static_cast<DWORD>(LVS_TYPEMASK)) | styles[s].second));
                UpdateWindow(bare);
                Drain();
            });
        }
    }
    DestroyWindow(freshHolder);
    DestroyWindow(bareHolder);
    Drain();
    if (!ok) state.SkipWithError("a style did not reach the list");
}
BENCHMARK(BM_ListStyles)->Unit(benchmark::kMillisecond)->Iterations(30);

// ---- 3. the tree build's user-interface share, against straight insertion ----

// The tree's paints while a side of the pair runs (in a sample of its own, after the timed ones):
// how many, and the pixels of their update rectangles (the bounds of what each paint was asked
// to draw).
struct PaintCount {
    long paints = 0;
    long long pixels = 0;
    int samples = 0;
};
std::map<std::string, PaintCount> g_paints;
PaintCount* g_counting = nullptr;
WNDPROC g_treeProc = nullptr;

LRESULT CALLBACK CountingTreeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    RECT r{};
    if (msg == WM_PAINT && g_counting && GetUpdateRect(h, &r, FALSE)) {
        ++g_counting->paints;
        g_counting->pixels += static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    }
    return CallWindowProc(g_treeProc, h, msg, wp, lp);
}

// Runs f with the tree's paints counted into `count`.
template <class F>
void CountPaints(HWND tree, PaintCount& count, F f) {
    g_treeProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingTreeProc)));
    g_counting = &count;
    f();
    g_counting = nullptr;
    SetWindowLongPtr(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_treeProc));
    ++count.samples;
}

void BM_TreeInsertion(benchmark::State& state) {
    NEED_ENV(e);
    e.Select(e.root);
    Drain();
    Times& quor = g_times["tree 1000 nodes by WM_TREE_NODE_MARK"];
    Times& straight = g_times["tree 1000 items TVM_INSERTITEM"];
    const HTREEITEM rootItem = e.root->m_hTreeItem;
    const size_t before = static_cast<size_t>(SendMessage(e.tree, TVM_GETCOUNT, 0, 0));
    // The items the build adds, as the root's last children (given back after each sample).
    auto removeAdded = [&](const std::vector<HTREEITEM>& items) {
        for (HTREEITEM item : items) SendMessage(e.tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
        Drain();
    };
    bool ok = true;
    // One sample of each side: timed, or (after the timed ones) with the tree's paints counted.
    auto sample = [&](bool counted) {
        Times scratch;
        auto side = [&](const char* name, Times& times, auto f) {
            if (counted) CountPaints(e.tree, g_paints[name], [&] { timed(scratch, f); });
            else timed(times, f);
        };
        // The update thread's side (not timed): the nodes made and marked; their messages wait.
        std::vector<CQuorNode*> folders;
        for (int f = 0; f < kTreeFolders; ++f) {
            auto* folder = new CQuorNode(("f" + std::to_string(f)).c_str(), "", 3, ("Folder " + std::to_string(f)).c_str(), 0, 1);
            folder->m_dwFlags |= NODE_SHOW;
            for (int l = 0; l < kTreeLeaves; ++l) {
                auto* leaf = new CQuorNode(("l" + std::to_string(l)).c_str(), "", l % 7,
                                           ("Item " + std::to_string(l)).c_str(), 0, 1);
                leaf->m_dwFlags |= NODE_SHOW;
                folder->AddRef();
                leaf->m_pParent = folder;
                ok = ok && CQuorNode::Mark(leaf, e.tree);
                leaf->Release();
            }
            folders.push_back(folder);
        }
        side("quor", quor, [&] { Drain(); });
        std::vector<HTREEITEM> added;
        for (CQuorNode* folder : folders) {
            if (folder->m_hTreeItem) added.push_back(folder->m_hTreeItem);
            folder->Release();
        }
        ok = ok && static_cast<size_t>(SendMessage(e.tree, TVM_GETCOUNT, 0, 0)) == before + kTreeFolders * (1 + kTreeLeaves);
        removeAdded(added);

        added.clear();
        side("straight", straight, [&] {
            for (int f = 0; f < kTreeFolders; ++f) {
                const std::string name = "Folder " + std::to_string(f);
                TVINSERTSTRUCT ins{};
                ins.hParent = rootItem;
                ins.hInsertAfter = TVI_LAST;
                ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
                ins.item.pszText = const_cast<LPSTR>(name.c_str());
                ins.item.iImage = 5;
                ins.item.iSelectedImage = 5;
                const HTREEITEM parent = reinterpret_cast<HTREEITEM>(SendMessage(e.tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
                added.push_back(parent);
                for (int l = 0; l < kTreeLeaves; ++l) {
                    const std::string leaf = "Item " + std::to_string(l);
                    ins.hParent = parent;
                    ins.item.pszText = const_cast<LPSTR>(leaf.c_str());
                    ins.item.iImage = ins.item.iSelectedImage = l % 7 + 2;
                    SendMessage(e.tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins));
                }
            }
            UpdateWindow(e.tree);
            Drain();
        });
        ok = ok && static_cast<size_t>(SendMessage(e.tree, TVM_GETCOUNT, 0, 0)) == before + kTreeFolders * (1 + kTreeLeaves);
        removeAdded(added);
    };
    for (auto _ : state) {
        sample(false);
        if (!ok) return state.SkipWithError("the nodes did not all reach the tree");
    }
    sample(true);
}
BENCHMARK(BM_TreeInsertion)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- 4. one idle pass of the frame, against sdi_demo's ----

void BM_IdlePass(benchmark::State& state) {
    NEED_ENV(e);
    if (e.sdiCommands != e.quorCommands) return state.SkipWithError("the frames' command counts differ");
    e.Select(e.folder);
    Drain();
    Times& quor = g_times["idle pass container frame"];
    Times& demo = g_times["idle pass sdi_demo frame"];
    CWnd* const main = e.app->m_pMainWnd;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            e.app->m_pMainWnd = e.frame;
            timed(quor, [&] { e.app->OnIdle(0); });
            e.app->m_pMainWnd = e.sdiFrame;
            timed(demo, [&] { e.app->OnIdle(0); });
        }
    }
    e.app->m_pMainWnd = main;
    state.counters["commands"] = e.quorCommands;
}
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMillisecond)->Iterations(10);

// The median of the sum of the four style samples of one iteration (each style's samples in order).
Times FourStyles(const std::string& side) {
    Times sum;
    const char* names[] = {"large icons", "details", "small icons", "list"};
    const Times& first = g_times["list style " + std::string(names[0]) + " " + side];
    for (size_t i = 0; i < first.wall.size(); ++i) {
        double w = 0, c = 0;
        for (const char* n : names) {
            const Times& t = g_times["list style " + std::string(n) + " " + side];
            if (i < t.wall.size()) w += t.wall[i], c += t.cpu[i];
        }
        sum.wall.push_back(w);
        sum.cpu.push_back(c);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::fflush(stdout);
    if (!env().why.empty()) std::printf("no container to measure: %s\n", env().why.c_str());
    kdx_bench::PrintMedians(g_times);
    const auto ratio = kdx_bench::PrintRatio;
    if (!g_times.empty()) {
        if (g_times.count("select AfxTestCtl node (container)"))
            ratio("AfxTestCtl selected against ctlhost::Host", g_times["select AfxTestCtl node (container)"],
                  g_times["select AfxTestCtl ctlhost::Host"], 1.3);
        if (g_times.count("select KdxProbe node (container)"))
            ratio("KdxProbe selected against ctlhost::Host", g_times["select KdxProbe node (container)"],
                  g_times["select KdxProbe ctlhost::Host"], 1.3);
        if (g_times.count("list style list (container)")) {
            g_times["list four styles (container)"] = FourStyles("(container)");
            ratio("four list styles against four fresh fills", g_times["list four styles (container)"], FourStyles("fresh fill"), 0.5);
            ratio("four list styles against the bare list's", g_times["list four styles (container)"], FourStyles("bare list"), 1.2);
        }
        if (g_times.count("tree 1000 nodes by WM_TREE_NODE_MARK")) {
            ratio("tree build's user-interface share against straight insertion", g_times["tree 1000 nodes by WM_TREE_NODE_MARK"],
                  g_times["tree 1000 items TVM_INSERTITEM"], 2.0);
            for (const char* side : {"quor", "straight"}) {
                const PaintCount& c = g_paints[side];
                if (c.samples)
                    std::printf("tree build, %s: %.1f paints of the tree, %.0f pixels asked for, per 1,000 nodes\n",
                                std::string(side) == "quor" ? "the nodes by WM_TREE_NODE_MARK" : "straight insertion",
                                static_cast<double>(c.paints) / c.samples, static_cast<double>(c.pixels) / c.samples);
            }
        }
        if (g_times.count("idle pass container frame")) {
            std::printf("idle pass: %d commands in each frame\n", env().quorCommands);
            ratio("idle pass against sdi_demo's frame", g_times["idle pass container frame"], g_times["idle pass sdi_demo frame"], 1.5);
        }
    }
    benchmark::Shutdown();
    delete &env();
    return 0;
}
