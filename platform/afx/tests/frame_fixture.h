// The document, view, frame, template and application of the frame tests: each level handles
// one command of its own and logs who handled what; objects are counted while they live.
#pragma once

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/document.h"
#include "afx/frame.h"
#include "afx/view.h"

namespace frame_test {

// Commands handled at one level each (the menu and accelerators 300 of the test program).
enum : UINT {
    ID_AT_VIEW = 32800,
    ID_AT_DOC = 32801,
    ID_AT_TEMPLATE = 32802,
    ID_AT_FRAME = 32803,
    ID_AT_APP = 32804,
    ID_AT_NONE = 32805,
    ID_CHECKED = 32810,   // view: SetCheck(state.check)
    ID_RADIO = 32811,     // document: SetRadio(TRUE)
    ID_TEXT = 32812,      // template: SetText("Text 2")
    ID_POWER = 32813,     // frame: the item becomes ID_POWER_OFF, "&Power off"
    ID_AFTER = 32814,     // application: Enable(FALSE)
    ID_PASSED_ON = 32816, // view: ContinueRouting; frame: SetCheck(1)
    ID_POWER_OFF = 32817,
    ID_REMOVER = 32818,   // frame: removes the item before it
};

struct State {
    std::vector<std::string> log;  // "view 32800" ...
    int frames = 0, views = 0, docs = 0;
    BOOL viewEnabled = TRUE;  // the view's update handler of ID_AT_VIEW
    int check = 1;
    int viewUpdates = 0;
};
State& state();

class CRouteDoc : public CDocument {
    DECLARE_DYNCREATE(CRouteDoc)
public:
    CRouteDoc();
    ~CRouteDoc() override;
    void OnCmd() { state().log.push_back("document " + std::to_string(ID_AT_DOC)); }
    void OnRadio() {}
    void OnUpdateRadio(CCmdUI* p) { p->SetRadio(TRUE); }
    DECLARE_MESSAGE_MAP()
};

class CRouteView : public CView {
    DECLARE_DYNCREATE(CRouteView)
public:
    CRouteView();
    ~CRouteView() override;
    void OnDraw(CDC*) override {}
    void OnCmd() { state().log.push_back("view " + std::to_string(ID_AT_VIEW)); }
    void OnUpdateCmd(CCmdUI* p) {
        ++state().viewUpdates;
        p->Enable(state().viewEnabled);
    }
    void OnChecked() {}
    void OnUpdateChecked(CCmdUI* p) { p->SetCheck(state().check); }
    void OnUpdatePassedOn(CCmdUI* p) { p->ContinueRouting(); }
    DECLARE_MESSAGE_MAP()
};

class CRouteFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CRouteFrame)
public:
    CRouteFrame();
    ~CRouteFrame() override;
    void OnCmd() { state().log.push_back("frame " + std::to_string(ID_AT_FRAME)); }
    void OnPower() {}
    void OnUpdatePower(CCmdUI* p) {
        static_cast<CMenu*>(p->m_pMenu)->ModifyMenu(p->m_nIndex, MF_BYPOSITION | MF_STRING, ID_POWER_OFF, "&Power off");
    }
    void OnPassedOn() {}
    void OnUpdatePassedOn(CCmdUI* p) { p->SetCheck(1); }
    void OnUpdateRemover(CCmdUI* p) {
        static_cast<CMenu*>(p->m_pMenu)->DeleteMenu(p->m_nIndex - 1, MF_BYPOSITION);
        p->Enable(TRUE);
    }
    DECLARE_MESSAGE_MAP()
};

class CRouteTemplate : public CSingleDocTemplate {
public:
    CRouteTemplate(CRuntimeClass* pFrameClass = RUNTIME_CLASS(CRouteFrame),
                   CRuntimeClass* pViewClass = RUNTIME_CLASS(CRouteView))
        : CSingleDocTemplate(300, RUNTIME_CLASS(CRouteDoc), pFrameClass, pViewClass) {}
    void OnCmd() { state().log.push_back("template " + std::to_string(ID_AT_TEMPLATE)); }
    void OnText() {}
    void OnUpdateText(CCmdUI* p) { p->SetText("Text 2"); }
    DECLARE_MESSAGE_MAP()
};

class CRouteApp : public CWinApp {
public:
    CRouteApp() : CWinApp("Route Test") {}
    void OnCmd() { state().log.push_back("application " + std::to_string(ID_AT_APP)); }
    void OnUpdateAfter(CCmdUI* p) { p->Enable(FALSE); }
    DECLARE_MESSAGE_MAP()
};

// Messages as the application's loop handles them (the chain of PreTranslateMessage first), then
// one idle pass of the application.
void pump_app(CWinApp& app);

}  // namespace frame_test
