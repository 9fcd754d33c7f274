/*
 * Connects each level of the command route, from view to application, to its handlers through
 * message maps, and drives them with a small message loop. Constructors and destructors keep live
 * counts in the one shared State, where the handlers also log, so a test can compare what ran and
 * what is still alive.
 */
#include "frame_fixture.h"

namespace frame_test {

// Made on first use and kept for the whole run, so the log and counts carry over between tests
// unless a test resets them.
State& state() {
    static State s;
    return s;
}

IMPLEMENT_DYNCREATE(CRouteDoc, CDocument)
BEGIN_MESSAGE_MAP(CRouteDoc, CDocument)
    ON_COMMAND(ID_AT_DOC, OnCmd)
    ON_COMMAND(ID_RADIO, OnRadio)
    ON_UPDATE_COMMAND_UI(ID_RADIO, OnUpdateRadio)
END_MESSAGE_MAP()
CRouteDoc::CRouteDoc() { ++state().docs; }
CRouteDoc::~CRouteDoc() { --state().docs; }

IMPLEMENT_DYNCREATE(CRouteView, CView)
BEGIN_MESSAGE_MAP(CRouteView, CView)
    ON_COMMAND(ID_AT_VIEW, OnCmd)
    ON_UPDATE_COMMAND_UI(ID_AT_VIEW, OnUpdateCmd)
    ON_COMMAND(ID_CHECKED, OnChecked)
    ON_UPDATE_COMMAND_UI(ID_CHECKED, OnUpdateChecked)
    ON_UPDATE_COMMAND_UI(ID_PASSED_ON, OnUpdatePassedOn)
END_MESSAGE_MAP()
CRouteView::CRouteView() { ++state().views; }
CRouteView::~CRouteView() { --state().views; }

IMPLEMENT_DYNCREATE(CRouteFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CRouteFrame, CFrameWnd)
    ON_COMMAND(ID_AT_FRAME, OnCmd)
    ON_COMMAND(ID_POWER, OnPower)
    ON_UPDATE_COMMAND_UI(ID_POWER, OnUpdatePower)
    ON_COMMAND(ID_PASSED_ON, OnPassedOn)
    ON_UPDATE_COMMAND_UI(ID_PASSED_ON, OnUpdatePassedOn)
    ON_UPDATE_COMMAND_UI(ID_REMOVER, OnUpdateRemover)
END_MESSAGE_MAP()
CRouteFrame::CRouteFrame() { ++state().frames; }
CRouteFrame::~CRouteFrame() { --state().frames; }

BEGIN_MESSAGE_MAP(CRouteTemplate, CSingleDocTemplate)
    ON_COMMAND(ID_AT_TEMPLATE, OnCmd)
    ON_COMMAND(ID_TEXT, OnText)
    ON_UPDATE_COMMAND_UI(ID_TEXT, OnUpdateText)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CRouteApp, CWinApp)
    ON_COMMAND(ID_AT_APP, OnCmd)
    ON_UPDATE_COMMAND_UI(ID_AFTER, OnUpdateAfter)
    ON_COMMAND(ID_HELP_FINDER, OnHelpFinder)
    ON_COMMAND(ID_HELP, OnHelp)
    ON_COMMAND(ID_CONTEXT_HELP, OnContextHelp)
END_MESSAGE_MAP()

void pump_app(CWinApp& app) {
    MSG msg;
    // PeekMessage returns when the queue is empty instead of waiting; the cap ends the loop if
    // messages keep coming.
    for (int n = 0; n < 100000 && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            // The quit message was removed from the queue, so it is posted again for an outer
            // loop; without the break this loop would fetch it again.
            break;
        }
        if (!AfxPreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
    app.OnIdle(0);
}

}  // namespace frame_test
