// CSplitterWnd: the static splitter's panes, their layout, the bars and their dragging.
#include "afx/splitter.h"

#include <algorithm>

#include "afx/frame.h"
#include "afx/view.h"
#include "ui/ui.h"

// Splits a window into a fixed grid of child panes separated by draggable bars. Panes are found by
// control ID instead of being stored, while m_rows and m_cols hold the wanted, minimum and current
// sizes. CreateStatic must come first, then CreateView for the cells; RecalcLayout turns wanted
// sizes into current ones and moves the panes. Painting and hit testing read the current sizes,
// and a finished drag writes new wanted sizes and lays out again. Commands and notifications that
// the splitter does not handle go on to its parent.
IMPLEMENT_DYNAMIC(CSplitterWnd, CWnd)

BEGIN_MESSAGE_MAP(CSplitterWnd, CWnd)
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

CSplitterWnd::CSplitterWnd() = default;
CSplitterWnd::~CSplitterWnd() = default;

// Needs a parent with a window and from 1 to kMaxPanes rows and columns. The size lists are filled
// before the window is created, because creation can already send WM_SIZE and so run RecalcLayout.
BOOL CSplitterWnd::CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle, UINT nID) {
    if (m_hWnd || !pParentWnd || !pParentWnd->m_hWnd || nRows < 1 || nRows > kMaxPanes || nCols < 1 ||
        nCols > kMaxPanes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_rows.assign(static_cast<size_t>(nRows), Info{});
    m_cols.assign(static_cast<size_t>(nCols), Info{});
    LPCSTR cls = AfxRegisterWndClass(CS_DBLCLKS, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    CRect rect;
    pParentWnd->GetClientRect(&rect);
    return CWnd::CreateEx(0, cls, nullptr, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

// The cell must still be empty and the class creatable at run time. The CWnd check is what makes
// the static_cast below valid.
BOOL CSplitterWnd::CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext) {
    if (!m_hWnd || !valid(row, col) || GetPane(row, col) || !pViewClass || !pViewClass->m_pfnCreateObject ||
        !pViewClass->IsDerivedFrom(RUNTIME_CLASS(CWnd))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* pWnd = static_cast<CWnd*>(pViewClass->CreateObject());
    if (!pWnd) return FALSE;
    // Sizes belong to the whole column and row, so the last view created in a column decides its
    // wanted width. Negative sizes become 0.
    m_cols[static_cast<size_t>(col)].ideal = std::max<LONG>(sizeInit.cx, 0);
    m_rows[static_cast<size_t>(row)].ideal = std::max<LONG>(sizeInit.cy, 0);
    // A window that fails is cleaned up by its class's PostNcDestroy (a view deletes itself).
    if (!pWnd->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, sizeInit.cx, sizeInit.cy), this,
                      static_cast<UINT>(IdFromRowCol(row, col)), pContext))
        return FALSE;
    return TRUE;
}

void CSplitterWnd::DeleteView(int row, int col) {
    if (!valid(row, col)) return;
    if (CWnd* pane = GetPane(row, col)) pane->DestroyWindow();
}

// Looks the window up by its ID on each call, so a destroyed pane simply stops being found and
// there is no pointer to clear.
CWnd* CSplitterWnd::GetPane(int row, int col) const {
    if (!m_hWnd || !valid(row, col)) return nullptr;
    HWND h = ::GetDlgItem(m_hWnd, IdFromRowCol(row, col));
    return h ? CWnd::FromHandle(h) : nullptr;
}

// Accepts direct children only and reverses the ID numbering, 16 IDs to a row: an offset of 18
// gives row 1, column 2. The outputs are left alone when the result is FALSE.
BOOL CSplitterWnd::IsChildPane(CWnd* pWnd, int* pRow, int* pCol) {
    if (!pWnd || !pWnd->m_hWnd || ::GetParent(pWnd->m_hWnd) != m_hWnd) return FALSE;
    const int id = pWnd->GetDlgCtrlID() - AFX_IDW_PANE_FIRST;
    if (id < 0 || !valid(id / 16, id % 16)) return FALSE;
    if (pRow) *pRow = id / 16;
    if (pCol) *pCol = id % 16;
    return TRUE;
}

// Stores the sizes without moving anything; they show after the next RecalcLayout.
void CSplitterWnd::set_info(std::vector<Info>& infos, int i, int ideal, int min) {
    if (i < 0 || i >= static_cast<int>(infos.size())) return;
    infos[static_cast<size_t>(i)].ideal = std::max(ideal, 0);
    infos[static_cast<size_t>(i)].min = std::max(min, 0);
}

void CSplitterWnd::get_info(const std::vector<Info>& infos, int i, int& cur, int& min) {
    if (i < 0 || i >= static_cast<int>(infos.size())) {
        cur = min = 0;
        return;
    }
    cur = infos[static_cast<size_t>(i)].cur;
    min = infos[static_cast<size_t>(i)].min;
}

// Gives each pane its wanted size as far as room allows, holding back space for the bars still to
// come, and the last pane takes the rest. If a bar were 4 wide, two panes in 300 with 100 wanted
// for the first would get 100 and 196. The wanted sizes stay unchanged, so panes grow back when
// the window does.
void CSplitterWnd::lay_out(std::vector<Info>& infos, int room) {
    int at = 0;
    const int n = static_cast<int>(infos.size());
    for (int i = 0; i < n; ++i) {
        Info& info = infos[static_cast<size_t>(i)];
        const int left = std::max(0, room - at - (n - 1 - i) * kSplitterBar);
        info.cur = i == n - 1 ? left : std::min(info.ideal, left);
        at += info.cur + kSplitterBar;
    }
}

void CSplitterWnd::RecalcLayout() {
    if (!m_hWnd) return;
    CRect client;
    GetClientRect(&client);
    lay_out(m_cols, client.Width());
    lay_out(m_rows, client.Height());
    int y = 0;
    for (int r = 0; r < GetRowCount(); ++r) {
        int x = 0;
        const int h = m_rows[static_cast<size_t>(r)].cur;
        for (int c = 0; c < GetColumnCount(); ++c) {
            const int w = m_cols[static_cast<size_t>(c)].cur;
            // A cell without a pane is skipped but keeps its space.
            if (HWND pane = ::GetDlgItem(m_hWnd, IdFromRowCol(r, c))) {
                RECT want{x, y, x + w, y + h};
                AFX_SIZEPARENTPARAMS move{};
                move.hDWP = reinterpret_cast<HANDLE>(static_cast<intptr_t>(1));  // not a query: move it
                AfxRepositionWindow(&move, pane, &want);
            }
            x += w + kSplitterBar;
        }
        y += h + kSplitterBar;
    }
    // The bars belong to the splitter's own surface and must be painted again at their new places.
    Invalidate();
}

// Bar i lies between panes i and i + 1, so the last pane has none after it. Returns -1 for a point
// outside the bars.
int CSplitterWnd::bar_at(const std::vector<Info>& infos, int pos) {
    int at = 0;
    for (size_t i = 0; i + 1 < infos.size(); ++i) {
        at += infos[i].cur;
        if (pos >= at && pos < at + kSplitterBar) return static_cast<int>(i);
        at += kSplitterBar;
    }
    return -1;
}

void CSplitterWnd::drop(std::vector<Info>& infos, int bar, int pos) {
    // pos: where the bar's left (top) edge is to go; start: where the pane before it starts.
    const int start = bar_start(infos, bar) - infos[static_cast<size_t>(bar)].cur;
    Info& before = infos[static_cast<size_t>(bar)];
    const Info& after = infos[static_cast<size_t>(bar) + 1];
    // The room of the two panes together: the one before the bar gets what the drag gives, kept
    // between its own minimum and what leaves the next pane its minimum.
    const int both = before.cur + after.cur;
    const int most = std::max(0, both - after.min);
    int width = pos - start;
    // The upper limit comes first and also caps the lower one, so the next pane's minimum wins
    // when both cannot fit. With 100 + 200 and minimums 20 and 50, a drag to 280 gives 250; with
    // 60 in all and minimums 40 and 50, it gives 10.
    width = std::min(width, most);
    width = std::max(width, std::min(before.min, most));
    before.ideal = std::max(0, width);
    // The next pane absorbs the change, so bars further on stay put. A last pane needs no wanted
    // size, since lay_out gives it the rest.
    if (static_cast<size_t>(bar) + 2 < infos.size()) infos[static_cast<size_t>(bar) + 1].ideal = both - before.ideal;
}

void CSplitterWnd::OnSize(UINT, int, int) {
    Default();
    RecalcLayout();
}

void CSplitterWnd::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    CRect client;
    GetClientRect(&client);
    HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);
    HBRUSH light = ::GetSysColorBrush(COLOR_BTNHIGHLIGHT);
    HBRUSH dark = ::GetSysColorBrush(COLOR_BTNSHADOW);
    // Draws one bar with a light left or top edge and a dark right or bottom edge. The system
    // colour brushes belong to the system and are not deleted.
    auto bar = [&](RECT r, bool vertical) {
        ::FillRect(dc, &r, face);
        RECT a = r, b = r;
        if (vertical) {
            a.right = a.left + 1;
            b.left = b.right - 1;
        } else {
            a.bottom = a.top + 1;
            b.top = b.bottom - 1;
        }
        ::FillRect(dc, &a, light);
        ::FillRect(dc, &b, dark);
    };
    int x = 0;
    for (size_t c = 0; c + 1 < m_cols.size(); ++c) {
        x += m_cols[c].cur;
        bar(RECT{x, 0, x + kSplitterBar, client.bottom}, true);
        x += kSplitterBar;
    }
    int y = 0;
    for (size_t r = 0; r + 1 < m_rows.size(); ++r) {
        y += m_rows[r].cur;
        bar(RECT{0, y, client.right, y + kSplitterBar}, false);
        y += kSplitterBar;
    }
    ::EndPaint(m_hWnd, &ps);
}

// Adds the panes up to the bar and the bars between them, not the bar itself: bar 0 starts at the
// first pane's size.
int CSplitterWnd::bar_start(const std::vector<Info>& infos, int bar) {
    int at = 0;
    for (int i = 0; i <= bar; ++i) at += infos[static_cast<size_t>(i)].cur + (i ? kSplitterBar : 0);
    return at;
}

// Where two bars cross, both are tracked, so one drag can resize a column and a row. Capture keeps
// the mouse messages coming when the pointer leaves the window.
void CSplitterWnd::OnLButtonDown(UINT, CPoint point) {
    m_trackCol = bar_at(m_cols, point.x);
    m_trackRow = bar_at(m_rows, point.y);
    if (m_trackCol < 0 && m_trackRow < 0) return;
    // Where the bar was grabbed within its width moves with it.
    m_grab = CPoint(m_trackCol >= 0 ? point.x - bar_start(m_cols, m_trackCol) : 0,
                    m_trackRow >= 0 ? point.y - bar_start(m_rows, m_trackRow) : 0);
    m_trackAt = point;
    SetCapture();
}

// Just records the point; panes move when the button is released.
void CSplitterWnd::OnMouseMove(UINT, CPoint point) {
    if (m_trackCol >= 0 || m_trackRow >= 0) m_trackAt = point;
}

void CSplitterWnd::OnLButtonUp(UINT, CPoint point) {
    if (m_trackCol < 0 && m_trackRow < 0) return;
    m_trackAt = point;
    // Subtracting the grab offset avoids a jump: a bar at 100 grabbed at 102 and released at 152
    // goes to 150.
    if (m_trackCol >= 0) drop(m_cols, m_trackCol, point.x - m_grab.x);
    if (m_trackRow >= 0) drop(m_rows, m_trackRow, point.y - m_grab.y);
    m_trackCol = m_trackRow = -1;
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    RecalcLayout();
}

// Controls inside the grid send their commands to the splitter as their parent, so unhandled ones
// are passed up, usually to the frame.
BOOL CSplitterWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    HWND parent = ::GetParent(m_hWnd);
    return parent ? static_cast<BOOL>(::SendMessage(parent, WM_COMMAND, wParam, lParam)) : FALSE;
}

BOOL CSplitterWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (CWnd::OnNotify(wParam, lParam, pResult)) return TRUE;
    HWND parent = ::GetParent(m_hWnd);
    if (!parent) return FALSE;
    *pResult = ::SendMessage(parent, WM_NOTIFY, wParam, lParam);
    // Handled as far as the sender is concerned: the parent's answer is already in *pResult, even
    // if it is 0.
    return TRUE;
}

// Climbs from the focus window to the ancestor that is a direct child of the splitter, as focus
// may sit in a control deep inside a pane. If that finds no pane, the frame's active view is used,
// provided it is one.
CWnd* CSplitterWnd::GetActivePane(int* pRow, int* pCol) {
    HWND focus = ::GetFocus();
    CWnd* pane = nullptr;
    for (HWND h = focus; h && h != m_hWnd; h = ::GetParent(h)) {
        if (::GetParent(h) == m_hWnd) {
            pane = CWnd::FromHandle(h);
            break;
        }
    }
    if (!pane || !IsChildPane(pane, pRow, pCol)) {
        CFrameWnd* frame = GetParentFrame();
        CView* view = frame ? frame->GetActiveView() : nullptr;
        pane = view && IsChildPane(view, pRow, pCol) ? view : nullptr;
    }
    return pane;
}

// A given pWnd takes precedence over row and col. For a view the frame is told first, so its
// active view agrees with the focus.
void CSplitterWnd::SetActivePane(int row, int col, CWnd* pWnd) {
    CWnd* pane = pWnd ? pWnd : GetPane(row, col);
    if (!pane || !pane->m_hWnd) return;
    if (auto* view = dynamic_cast<CView*>(pane)) {
        if (CFrameWnd* frame = GetParentFrame()) frame->SetActiveView(view);
    }
    pane->SetFocus();
}

void CSplitterWnd::ActivateNext(BOOL bPrev) {
    const int rows = GetRowCount(), cols = GetColumnCount(), n = rows * cols;
    if (n == 0) return;
    int row = 0, col = 0;
    // With no active pane the start is chosen so that the first step lands on cell 0 going
    // forward, or on the last cell going back.
    const int at = GetActivePane(&row, &col) ? row * cols + col : (bPrev ? 0 : n - 1);
    for (int k = 1; k <= n; ++k) {
        // Cells are numbered row by row. Adding n * 2 keeps the value positive before the modulo:
        // in a 2 by 2 grid, going back from 0 gives (0 - 1 + 8) % 4 = 3. Empty or hidden cells are
        // passed over, and the last step returns to the start.
        const int i = bPrev ? (at - k + n * 2) % n : (at + k) % n;
        if (CWnd* pane = GetPane(i / cols, i % cols); pane && pane->IsWindowVisible()) {
            SetActivePane(i / cols, i % cols, pane);
            return;
        }
    }
}
