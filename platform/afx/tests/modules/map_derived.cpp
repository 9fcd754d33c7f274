// A command target whose map derives from the one of afxmap_base (another module).
#include "map_base.h"

namespace {

class CMapDerivedTarget : public CMapBaseTarget {
public:
    using CMapBaseTarget::CMapBaseTarget;

protected:
    void OnDerived101() { *m_log += "derived:101;"; }
    void OnUpdate100(CCmdUI* pCmdUI) { pCmdUI->SetCheck(1); }
    DECLARE_MESSAGE_MAP()
};

// This map is searched before the base one, so command 101 logs derived:101, while command 100
// still runs the base handler and gains only an update handler here.
BEGIN_MESSAGE_MAP(CMapDerivedTarget, CMapBaseTarget)
    ON_COMMAND(101, OnDerived101)
    ON_UPDATE_COMMAND_UI(100, OnUpdate100)
END_MESSAGE_MAP()

}  // namespace

// The object keeps the raw log pointer and its handlers append through it, so the string must
// outlive the object.
extern "C" CCmdTarget* CreateDerivedTarget(std::string* log) { return new CMapDerivedTarget(log); }

namespace {

class CMapDerivedWnd : public CMapBaseWnd {
public:
    using CMapBaseWnd::CMapBaseWnd;

protected:
    void OnSize(UINT, int cx, int cy) { *m_log += "derived:size " + std::to_string(cx) + "x" + std::to_string(cy) + ";"; }
    void OnCommand101() { *m_log += "derived:101;"; }
    void OnCommand102() { *m_log += "derived:102;"; }
    void OnUpdate102(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); }
    DECLARE_MESSAGE_MAP()
};

// Creation, button 7, the notification and the registered message have no entry here, so they go
// on to the handlers in CMapBaseWnd's map.
BEGIN_MESSAGE_MAP(CMapDerivedWnd, CMapBaseWnd)
    ON_WM_SIZE()
    ON_COMMAND(101, OnCommand101)
    ON_COMMAND(102, OnCommand102)
    ON_UPDATE_COMMAND_UI(102, OnUpdate102)
END_MESSAGE_MAP()

}  // namespace

extern "C" CMapBaseWnd* CreateDerivedWnd(std::string* log) { return new CMapDerivedWnd(log); }
