// How a frame shares its client area among its bars and the pane that fills the rest.
//
// CWnd::RepositionBars sends WM_SIZEPARENT to each child whose id lies in the range it is given; a
// child that is a bar takes its strip off one edge of AFX_SIZEPARENTPARAMS::rect (moving itself there
// with AfxRepositionWindow unless the pass is a query) and adds what it took to sizeTotal. The window
// whose id is the "left over" one then gets what remains. Children that do not answer the message are
// left where they are.
//
// Decisions: the window system has no deferred window positions, so hDWP is not a real handle: it
// is non-NULL when the bars are to move (each moves itself at once through AfxRepositionWindow) and
// NULL in a query pass (reposQuery), which moves nothing, not even the left-over window, and answers
// the rectangle the left-over window would get. The left-over window gets the rest as its window
// rectangle (its own borders inside it).
#pragma once

#include "ui/window.h"

struct CRuntimeClass;
class CDocument;
class CDocTemplate;
class CView;
class CFrameWnd;

// The message a bar answers to take its place in its parent (the class library's own number).
#define WM_SIZEPARENT 0x0361

struct AFX_SIZEPARENTPARAMS {
    HANDLE hDWP;    // NULL in a query pass (see above)
    RECT rect;      // what is left of the parent's client area; a bar takes its strip from it
    SIZE sizeTotal; // the sizes the bars took (widths of side bars, heights of top and bottom bars)
    BOOL bStretch;  // bars stretch to the whole width or height of what is left
};

// Moves hWnd to *lpRect (its parent's client coordinates) unless lpLayout is a query pass; a
// NULL hWnd, or a window already there, is left alone.
void AfxRepositionWindow(AFX_SIZEPARENTPARAMS* lpLayout, HWND hWnd, LPCRECT lpRect);

// Child window ids of a frame's furniture.
#define AFX_IDW_TOOLBAR 0xE800
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDW_PREVIEW_BAR 0xE802
#define AFX_IDW_RESIZE_BAR 0xE803
#define AFX_IDW_REBAR 0xE804
#define AFX_IDW_DIALOGBAR 0xE805
#define AFX_IDW_DOCKBAR_TOP 0xE81B
#define AFX_IDW_DOCKBAR_LEFT 0xE81C
#define AFX_IDW_DOCKBAR_RIGHT 0xE81D
#define AFX_IDW_DOCKBAR_BOTTOM 0xE81E
#define AFX_IDW_DOCKBAR_FLOAT 0xE81F
#define AFX_IDW_CONTROLBAR_FIRST 0xE800
#define AFX_IDW_CONTROLBAR_LAST 0xE8FF
// The panes of a frame: the first pane is the frame's view (or splitter); a splitter's pane
// (row, col) is AFX_IDW_PANE_FIRST + row * 16 + col.
#define AFX_IDW_PANE_FIRST 0xE900
#define AFX_IDW_PANE_LAST 0xE9FF

// The commands that show and hide the standard bars (the bars' ids).
#define ID_VIEW_TOOLBAR 0xE800
#define ID_VIEW_STATUS_BAR 0xE801

// The commands that move the focus to the next and the previous pane of a splitter (F6 / Shift+F6).
#define ID_NEXT_PANE 0xE150
#define ID_PREV_PANE 0xE151

// The style of a view that a frame or a splitter makes.
#define AFX_WS_DEFAULT_VIEW (WS_CHILD | WS_VISIBLE | WS_BORDER)

// What a frame passes down while it makes its view (through CreateWindowEx's lpParam).
struct CCreateContext {
    CRuntimeClass* m_pNewViewClass = nullptr; // the view's class, made by CreateObject
    CDocument* m_pCurrentDoc = nullptr;       // the document the new view shows
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CView* m_pLastView = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};
