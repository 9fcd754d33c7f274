// The furniture demo: a single-document application made of the class library's frame pieces, to
// show them and to drive them in tests. A frame with a toolbar (five buttons; the lamp and power
// buttons follow update handlers), a status bar with four panes, the LCD panel dialog bar (its Set
// button is enabled while the panel text is modified), a static splitter with a tree view on the left
// and, on the right, a list view or a scroll view holding a 600 x 400 window (the tree's selection
// replaces the right pane), a context menu in the list and F5 routed to the active view.
//
// With /dump:DIR the program writes DIR/points.txt (the screen points a live run clicks) once the
// frame shows, and F12 writes DIR/step-N.png and then DIR/step-N.txt (describe()) for the N-th press.
// It also says what input it has taken, in DIR/input.txt, each time it has nothing left to do (the
// main loop's first idle pass, after the command-UI updates; the popup menu's WM_ENTERIDLE):
//   loop main|menu        where it waits for input now
//   buttons D U           button downs and ups the main loop has taken
//   pointer X Y           the screen point of the last mouse move the main loop took
//   capture none|splitter|other
//   log N                 handled commands (the lines of state().log)
// A live run waits on these lines before its next input, as a person waits to see the effect.
// Every file appears whole (written aside, then renamed).
#pragma once

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/document.h"
#include "afx/frame.h"
#include "afx/splitter.h"
#include "afx/view.h"
#include "sdi_ids.h"

namespace sdi {

// What the handlers did, and the states the update handlers give.
struct State {
    std::vector<std::string> log;  // "tree refresh", "frame lamp", ... in order
    BOOL refreshEnabled = TRUE;    // the views' update handler of ID_VIEW_REFRESH
    BOOL powerEnabled = TRUE;      // the frame's update handler of ID_RACK_POWER
    BOOL lamp = FALSE;             // the lamp button's check (the command toggles it)
    int lampUpdates = 0;           // calls of the lamp's update handler
    UINT style = ID_STYLE_REPORT;  // the list's style, as its context menu's command
    std::string panel;             // the text the Set button took
    int frames = 0, views = 0, docs = 0;
};
State& state();

class CRackDoc : public CDocument {
    DECLARE_DYNCREATE(CRackDoc)
public:
    CRackDoc();
    ~CRackDoc() override;
    void OnConnect();
    DECLARE_MESSAGE_MAP()
};

// F5's handler and its update, shared by the views.
struct Refreshing {
    static void refresh(const char* who) { state().log.push_back(std::string(who) + " refresh"); }
    static void update(CCmdUI* p) { p->Enable(state().refreshEnabled); }
};

class CRackTree : public CTreeView {
    DECLARE_DYNCREATE(CRackTree)
public:
    CRackTree();
    ~CRackTree() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnInitialUpdate() override;
    void OnSelChanged(NMHDR* pNotify, LRESULT* pResult);
    void OnRefresh() { Refreshing::refresh("tree"); }
    void OnUpdateRefresh(CCmdUI* p) { Refreshing::update(p); }
    HTREEITEM m_sensors = nullptr, m_console = nullptr;
    DECLARE_MESSAGE_MAP()
};

class CRackList : public CListView {
    DECLARE_DYNCREATE(CRackList)
public:
    CRackList();
    ~CRackList() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnInitialUpdate() override;
    void OnContextMenu(CWnd* pWnd, CPoint point);
    void OnStyle(UINT nID);
    void OnUpdateStyle(CCmdUI* p) { p->SetRadio(p->m_nID == state().style); }
    void OnRefresh() { Refreshing::refresh("list"); }
    void OnUpdateRefresh(CCmdUI* p) { Refreshing::update(p); }
    DECLARE_MESSAGE_MAP()
};

// A scroll view holding a 600 x 400 window (the console's output).
class CRackConsole : public CScrollView {
    DECLARE_DYNCREATE(CRackConsole)
public:
    CRackConsole();
    ~CRackConsole() override;
    void OnDraw(CDC*) override {}
    void OnInitialUpdate() override;
    void OnRefresh() { Refreshing::refresh("console"); }
    void OnUpdateRefresh(CCmdUI* p) { Refreshing::update(p); }
    HWND m_held = nullptr;
    DECLARE_MESSAGE_MAP()
};

class CRackFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CRackFrame)
public:
    CRackFrame();
    ~CRackFrame() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;
    int OnCreate(LPCREATESTRUCT lpcs);
    // The right pane becomes a view of pViewClass for the same document (kept meanwhile).
    BOOL ReplaceRightPane(CRuntimeClass* pViewClass);

    void OnLamp();
    void OnUpdateLamp(CCmdUI* p);
    void OnPower() { state().log.push_back("frame power"); }
    void OnUpdatePower(CCmdUI* p) { p->Enable(state().powerEnabled); }
    void OnSet();
    void OnUpdateSet(CCmdUI* p);
    void OnDump();
    LRESULT OnEnterIdle(WPARAM wParam, LPARAM lParam);

    CToolBar m_wndToolBar;
    CStatusBar m_wndStatusBar;
    CDialogBar m_wndLcdBar;
    CSplitterWnd m_wndSplitter;
    DECLARE_MESSAGE_MAP()
};

class CRackApp : public CWinApp {
public:
    CRackApp();
    BOOL InitInstance() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnIdle(LONG lCount) override;
    // With /dump:DIR: DIR/input.txt as the program is now, waiting in the given loop.
    void ReportInput(const char* loop);
    void OnBeep() { state().log.push_back("application beep"); }
    // The folder of /dump:DIR (empty: F12 does nothing).
    std::string m_dumpDir;
    int m_dumps = 0;
    // The input the main loop has taken (for DIR/input.txt).
    int m_buttonsDown = 0, m_buttonsUp = 0;
    CPoint m_pointer{-1, -1};
    // The frame's rectangle (screen): fixed, so that live and headless runs lay out alike.
    CRect m_rectFrame{40, 40, 680, 520};
    DECLARE_MESSAGE_MAP()
};

// The state a person sees, as text: the right pane, the active view, the toolbar buttons, the dialog
// bar, the status bar's panes, the splitter's columns and the log of handled commands.
std::string describe(CRackFrame* frame);
// The window with the keyboard focus: "backlight", "panel text" or "set" in the LCD bar, else
// "elsewhere" (or "none").
std::string focus_name(CRackFrame* frame);

// The screen points a live run uses: the lamp button, the list's first item, the splitter's bar.
std::string points(CRackFrame* frame);

}  // namespace sdi
