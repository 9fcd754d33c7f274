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

BEGIN_MESSAGE_MAP(CMapDerivedTarget, CMapBaseTarget)
    ON_COMMAND(101, OnDerived101)
    ON_UPDATE_COMMAND_UI(100, OnUpdate100)
END_MESSAGE_MAP()

}  // namespace

extern "C" CCmdTarget* CreateDerivedTarget(std::string* log) { return new CMapDerivedTarget(log); }
