/*
 * Defines the two message maps that classes in another module chain to, and registers the window
 * message that the second map routes to OnRegistered.
 */
#include "map_base.h"

BEGIN_MESSAGE_MAP(CMapBaseTarget, CCmdTarget)
    ON_COMMAND(100, OnBaseCommand)
    ON_COMMAND(101, OnCommand101)
    ON_MESSAGE(WM_MAP_BASE_MESSAGE, OnBaseMessage)
END_MESSAGE_MAP()

const UINT g_mapBaseRegistered = RegisterWindowMessage("RwdMapBaseRegistered");

BEGIN_MESSAGE_MAP(CMapBaseWnd, CWnd)
    ON_WM_CREATE()
    ON_BN_CLICKED(7, OnClicked7)
    ON_NOTIFY(NM_CLICK, 9, OnNotifyClick)
    ON_REGISTERED_MESSAGE(g_mapBaseRegistered, OnRegistered)
END_MESSAGE_MAP()
