// CSplitterWnd: a static splitter, a grid of panes (up to 16 x 16) with bars between them that the
// user drags with the mouse.
//
// Decisions:
// - A pane is the child window with id IdFromRowCol(row, col) (AFX_IDW_PANE_FIRST + row * 16 +
//   col); an empty pane has none. CreateView makes the pane's object with CRuntimeClass::CreateObject
//   (any creatable CWnd class) and creates it as a child (AFX_WS_DEFAULT_VIEW) with the creation
//   context as lpParam. A window that fails to be created is left to its class's PostNcDestroy, as a
//   view deletes itself there.
// - Layout: the bars between columns and rows are kSplitterBar (6) pixels wide, a face-coloured
//   strip with a 1-pixel light and dark edge; the panes draw their own borders. Every column but the
//   last gets its ideal width (CreateView sets it from the view's size, SetColumnInfo changes it) as
//   far as the room goes; the last column takes the rest. Rows likewise.
// - Dragging: a left-button press on a bar captures the mouse, moves follow it, the release makes
//   the column left of (the row above) the bar as wide (high) as the bar's new place gives, kept
//   between that column's minimum and the room that leaves the next column its minimum, then lays
//   out again. Nothing is saved.
// - The keyboard: ActivateNext moves the focus to the next (previous) pane that holds a window, row
//   by row, wrapping; the frame sends it ID_NEXT_PANE / ID_PREV_PANE, which F6 / Shift+F6 give. A pane
//   that is a view becomes the frame's active view.
// - Commands (WM_COMMAND) and notifications (WM_NOTIFY) that the splitter's own map does not take go
//   to its parent.
#pragma once

#include <vector>

#include "afx/layout.h"
#include "afx/wnd.h"

class CSplitterWnd : public CWnd {
    DECLARE_DYNAMIC(CSplitterWnd)
public:
    static constexpr int kMaxPanes = 16;
    static constexpr int kSplitterBar = 6;

    CSplitterWnd();
    ~CSplitterWnd() override;

    // nRows x nCols panes (1..16 each), all empty, as a child of pParentWnd with id nID.
    virtual BOOL CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle = WS_CHILD | WS_VISIBLE,
                              UINT nID = AFX_IDW_PANE_FIRST);
    // The pane (row, col), which must be empty: an object of pViewClass (a creatable CWnd class,
    // else FALSE) created in it; sizeInit becomes the column's ideal width and the row's ideal height.
    virtual BOOL CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext);
    // Destroys the pane's window; the pane is empty afterwards.
    virtual void DeleteView(int row, int col);
    // The pane's window, NULL when the pane is empty.
    CWnd* GetPane(int row, int col) const;
    int IdFromRowCol(int row, int col) const { return AFX_IDW_PANE_FIRST + row * 16 + col; }
    BOOL IsChildPane(CWnd* pWnd, int* pRow, int* pCol);
    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    int GetColumnCount() const { return static_cast<int>(m_cols.size()); }

    void SetColumnInfo(int col, int cxIdeal, int cxMin) { set_info(m_cols, col, cxIdeal, cxMin); }
    void GetColumnInfo(int col, int& cxCur, int& cxMin) const { get_info(m_cols, col, cxCur, cxMin); }
    void SetRowInfo(int row, int cyIdeal, int cyMin) { set_info(m_rows, row, cyIdeal, cyMin); }
    void GetRowInfo(int row, int& cyCur, int& cyMin) const { get_info(m_rows, row, cyCur, cyMin); }

    // Places the panes and bars in the client area.
    virtual void RecalcLayout();
    // The pane that holds the focus (else the frame's active view), with its row and column; NULL
    // when neither is one of the panes.
    CWnd* GetActivePane(int* pRow = nullptr, int* pCol = nullptr);
    // Gives the pane (or pWnd) the focus; a view becomes the frame's active view.
    void SetActivePane(int row, int col, CWnd* pWnd = nullptr);
    // The focus to the next (bPrev: previous) pane with a window.
    virtual void ActivateNext(BOOL bPrev = FALSE);

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    void OnSize(UINT nType, int cx, int cy);
    void OnPaint();
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()

private:
    struct Info {
        int ideal = 0;
        int min = 0;
        int cur = 0;
    };
    bool valid(int row, int col) const { return row >= 0 && row < GetRowCount() && col >= 0 && col < GetColumnCount(); }
    static void set_info(std::vector<Info>& infos, int i, int ideal, int min);
    static void get_info(const std::vector<Info>& infos, int i, int& cur, int& min);
    static void lay_out(std::vector<Info>& infos, int room);
    // The bar after column (row) i under the point, or -1.
    static int bar_at(const std::vector<Info>& infos, int pos);
    static void drop(std::vector<Info>& infos, int bar, int pos);
    // Where bar i (after column or row i) starts.
    static int bar_start(const std::vector<Info>& infos, int bar);
    std::vector<Info> m_rows, m_cols;
    int m_trackCol = -1, m_trackRow = -1;  // the bars being dragged
    CPoint m_trackAt;  // where the pointer is while dragging
    CPoint m_grab;     // where within the bar it was grabbed
};
