// Costs of the class library's window classes: a message dispatched through a CWnd whose class
// chain has three maps of 15 entries each (the handler in the base map), by SendMessage and by
// PostMessage + GetMessage + DispatchMessage, beside a plain window procedure with a switch doing
// the same work; a 20-control dialog created, exchanged (UpdateData(FALSE)) and painted; and one idle
// pass of command-UI updates over 30 items (20 toolbar buttons and 10 dialog-bar buttons, handlers
// on the owner) beside setting the same states directly, with the states unchanged between passes
// (argument 0) and with every state flipping each pass (argument 1).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "base/resource.h"
#include "ui/ui.h"

namespace {

// The maps' other entries start at WM_USER + 201, 301 and 401, so none of them matches this
// message and a lookup has to go on to the base map.
constexpr UINT kMsg = WM_USER + 100;  // the message measured; its handler is in the base map
// Both window procedures add wParam here, which keeps the work per message equal and gives it a
// visible effect.
long g_work = 0;

LRESULT CALLBACK switch_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case kMsg: g_work += static_cast<long>(wp); return 1;
    case WM_USER + 1: case WM_USER + 2: case WM_USER + 3: return 0;
    default: return DefWindowProc(h, m, wp, lp);
    }
}

HWND plain_window() {
    WNDCLASS wc{};
    // The first call registers the class and later ones find it. CS_GLOBALCLASS lets it be found
    // without naming a module. The caller destroys the window.
    if (!GetClassInfo(nullptr, "AfxBenchPlain", &wc)) {
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = switch_proc;
        wc.lpszClassName = "AfxBenchPlain";
        RegisterClass(&wc);
    }
    return CreateWindowEx(0, "AfxBenchPlain", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Expands to 14 entries, base + 1 to base + 14; each map adds one more to reach 15. Bases 200, 300
// and 400 keep the ranges apart, for example 301 to 315 in the middle map, and clear of kMsg at
// 100.
#define BENCH_ENTRIES(base)                                                                                         \
    ON_MESSAGE(WM_USER + base + 1, OnOther) ON_MESSAGE(WM_USER + base + 2, OnOther) ON_MESSAGE(WM_USER + base + 3, OnOther) \
    ON_MESSAGE(WM_USER + base + 4, OnOther) ON_MESSAGE(WM_USER + base + 5, OnOther) ON_MESSAGE(WM_USER + base + 6, OnOther) \
    ON_MESSAGE(WM_USER + base + 7, OnOther) ON_MESSAGE(WM_USER + base + 8, OnOther) ON_MESSAGE(WM_USER + base + 9, OnOther) \
    ON_MESSAGE(WM_USER + base + 10, OnOther) ON_MESSAGE(WM_USER + base + 11, OnOther) ON_MESSAGE(WM_USER + base + 12, OnOther) \
    ON_MESSAGE(WM_USER + base + 13, OnOther) ON_MESSAGE(WM_USER + base + 14, OnOther)

class CBenchBase : public CWnd {
protected:
    LRESULT OnMeasured(WPARAM wp, LPARAM) {
        g_work += static_cast<long>(wp);
        return 1;
    }
    // The benchmarks send none of the messages mapped to it; its entries are there to be passed
    // over in the search.
    LRESULT OnOther(WPARAM, LPARAM) { return 0; }
    DECLARE_MESSAGE_MAP()
};
// The measured entry stands last in the last map. Counted in table order from the leaf, 15 + 15 +
// 14 = 44 entries come before it.
BEGIN_MESSAGE_MAP(CBenchBase, CWnd)
    BENCH_ENTRIES(200)
    ON_MESSAGE(kMsg, OnMeasured)
END_MESSAGE_MAP()

class CBenchMiddle : public CBenchBase {
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBenchMiddle, CBenchBase)
    BENCH_ENTRIES(300)
    ON_MESSAGE(WM_USER + 315, OnOther)
END_MESSAGE_MAP()

class CBenchLeaf : public CBenchMiddle {
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBenchLeaf, CBenchMiddle)
    BENCH_ENTRIES(400)
    ON_MESSAGE(WM_USER + 415, OnOther)
END_MESSAGE_MAP()

void BM_SendPlainSwitch(benchmark::State& state) {
    HWND w = plain_window();
    // The window is made and destroyed outside the loop, so only the send is timed. DoNotOptimize
    // keeps the result in use.
    for (auto _ : state) benchmark::DoNotOptimize(SendMessage(w, kMsg, 1, 0));
    DestroyWindow(w);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendPlainSwitch);

void BM_SendThroughThreeMaps(benchmark::State& state) {
    CBenchLeaf wnd;
    wnd.CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(wnd.SendMessage(kMsg, 1, 0));
    // The window is destroyed explicitly while wnd is still a complete CBenchLeaf.
    wnd.DestroyWindow();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendThroughThreeMaps);

// Each round takes out as many messages as it puts in, so the queue does not grow over the run.
// GetMessage would block on an empty queue, so the post has to come first.
void post_loop(benchmark::State& state, HWND w) {
    MSG m;
    for (auto _ : state) {
        PostMessage(w, kMsg, 1, 0);
        GetMessage(&m, nullptr, 0, 0);
        DispatchMessage(&m);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PostPlainSwitch(benchmark::State& state) {
    HWND w = plain_window();
    post_loop(state, w);
    DestroyWindow(w);
}
BENCHMARK(BM_PostPlainSwitch);

void BM_PostThroughThreeMaps(benchmark::State& state) {
    CBenchLeaf wnd;
    wnd.CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // Passing the bare handle lets both variants share one loop; DispatchMessage finds its way to
    // the C++ object from the handle.
    post_loop(state, wnd.m_hWnd);
    wnd.DestroyWindow();
}
BENCHMARK(BM_PostThroughThreeMaps);

// A dialog of 10 labelled edits: 10 numbers and 10 texts exchanged.
std::vector<BYTE> twenty_controls() {
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION;
    d.cx = 220;
    d.cy = 180;
    d.point_size = 8;
    d.font_face = "MS Sans Serif";
    d.caption = "Twenty";
    // Rows are 16 units apart: for i = 9 the label is at y = 148 and the edit covers 146 to 158,
    // inside the height of 180. Label ids run from 100 to 109 and edit ids from 200 to 209, which
    // DoDataExchange relies on.
    for (int i = 0; i < 10; ++i) {
        rwd::base::DialogControlData label;
        label.style = WS_VISIBLE | SS_LEFT;
        label.x = 4;
        label.y = static_cast<SHORT>(4 + i * 16);
        label.cx = 60;
        label.cy = 8;
        label.id = static_cast<WORD>(100 + i);
        label.window_class = "Static";
        label.text.text = "Field " + std::to_string(i);
        rwd::base::DialogControlData edit;
        edit.style = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
        edit.x = 70;
        edit.y = static_cast<SHORT>(2 + i * 16);
        edit.cx = 100;
        edit.cy = 12;
        edit.id = static_cast<WORD>(200 + i);
        edit.window_class = "Edit";
        d.controls.push_back(label);
        d.controls.push_back(edit);
    }
    return rwd::ui::dialog_template_bytes(d);
}

class CTwentyDialog : public CDialog {
public:
    int m_values[5] = {1, 22, 333, 4444, 55555};
    CString m_texts[5] = {"alpha", "beta", "gamma", "delta", "epsilon"};

protected:
    // Edits 200 to 204 take the numbers and 205 to 209 the texts.
    void DoDataExchange(CDataExchange* pDX) override {
        for (int i = 0; i < 5; ++i) DDX_Text(pDX, 200 + i, m_values[i]);
        for (int i = 0; i < 5; ++i) DDX_Text(pDX, 205 + i, m_texts[i]);
        // The step comes after the exchange, so a control gets the value from before it: the first
        // exchange writes 1 for m_values[0] and leaves 2 for the next.
        for (int i = 0; i < 5; ++i) m_values[i] += 1;  // a new value each time: the controls are written
    }
};

void BM_Dialog20CreateExchangePaint(benchmark::State& state) {
    // Built once, outside the timing, and kept alive for the whole loop because every dialog is
    // created from these bytes.
    const std::vector<BYTE> bytes = twenty_controls();
    for (auto _ : state) {
        // A new object each round, so the numbers start from 1, 22, 333 and so on again.
        CTwentyDialog dlg;
        dlg.CreateIndirect(bytes.data());
        dlg.UpdateData(FALSE);
        dlg.ShowWindow(SW_SHOWNA);
        // UpdateWindow has the paint done at once. No message loop runs here, so a paint left
        // pending would not be part of the measurement.
        dlg.UpdateWindow();
        dlg.DestroyWindow();
    }
    rwd::ui::take_draw_records(nullptr);
    // Temporary CWnd objects are normally dropped in the idle work of a message loop, which this
    // benchmark does not run.
    CWnd::DeleteTempMap();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dialog20CreateExchangePaint);

// ---- One idle pass over a toolbar of 20 buttons and a dialog bar of 10 buttons ----

constexpr UINT kFirstButton = 0x8001, kFirstControl = 1001;
BOOL g_enabled = TRUE;  // the state every handler gives its item

class CIdleOwner : public CWnd {
protected:
    void OnCommandId(UINT) {}
    void OnUpdateId(CCmdUI* pCmdUI) { pCmdUI->Enable(g_enabled); }
    DECLARE_MESSAGE_MAP()
};
// Ranges include both ends: 0x8001 to 0x8014 are the 20 buttons and 1001 to 1010 the 10 controls.
BEGIN_MESSAGE_MAP(CIdleOwner, CWnd)
    ON_COMMAND_RANGE(kFirstButton, kFirstButton + 19, OnCommandId)
    ON_COMMAND_RANGE(kFirstControl, kFirstControl + 9, OnCommandId)
    ON_UPDATE_COMMAND_UI_RANGE(kFirstButton, kFirstButton + 19, OnUpdateId)
    ON_UPDATE_COMMAND_UI_RANGE(kFirstControl, kFirstControl + 9, OnUpdateId)
END_MESSAGE_MAP()

struct IdleBars {
    // Members are destroyed in reverse order, so both bar objects go before the owner they were
    // created on.
    CIdleOwner owner;
    CToolBar toolbar;
    CDialogBar dialogBar;
    std::vector<HWND> controls;
    IdleBars() {
        owner.CreateEx(0, AfxRegisterWndClass(0), "Idle", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr);
        toolbar.CreateEx(&owner);
        UINT ids[20];
        for (UINT i = 0; i < 20; ++i) ids[i] = kFirstButton + i;
        toolbar.SetButtons(ids, 20);
        dialogBar.Create(&owner, 500, WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_DIALOGBAR);
        // The window handles are looked up once here, so the direct benchmark does not pay for a
        // search in each pass.
        for (UINT i = 0; i < 10; ++i) controls.push_back(::GetDlgItem(dialogBar.m_hWnd, static_cast<int>(kFirstControl + i)));
    }
};

void BM_IdleUpdate30Items(benchmark::State& state) {
    IdleBars bars;
    const bool flip = state.range(0) != 0;
    // The flag is global and an earlier flipping run may have left it FALSE, so every run sets its
    // own start.
    g_enabled = TRUE;
    for (auto _ : state) {
        if (flip) g_enabled = !g_enabled;
        // Sends the idle message by hand, as no message loop is there to do it. The last two
        // arguments make it reach nested children and only windows with a permanent CWnd object.
        bars.owner.SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
    }
    // Checks that the last state really reached the toolbar. After three flips, for example,
    // g_enabled is FALSE and the first button must be disabled.
    if (bars.toolbar.GetToolBarCtrl().IsButtonEnabled(kFirstButton) != g_enabled) state.SkipWithError("not updated");
    rwd::ui::take_draw_records(nullptr);
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_IdleUpdate30Items)->Arg(0)->Arg(1);

void BM_DirectState30Items(benchmark::State& state) {
    IdleBars bars;
    const bool flip = state.range(0) != 0;
    // A local state is enough, since no update handler runs on this path.
    BOOL enabled = TRUE;
    for (auto _ : state) {
        if (flip) enabled = !enabled;
        // TB_ENABLEBUTTON takes the state from the low word of lParam.
        for (UINT i = 0; i < 20; ++i) ::SendMessage(bars.toolbar.m_hWnd, TB_ENABLEBUTTON, kFirstButton + i, MAKELPARAM(enabled, 0));
        for (HWND h : bars.controls) ::EnableWindow(h, enabled);
    }
    rwd::ui::take_draw_records(nullptr);
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_DirectState30Items)->Arg(0)->Arg(1);

}  // namespace
