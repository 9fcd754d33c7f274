#include "map_base.h"

BEGIN_MESSAGE_MAP(CMapBaseTarget, CCmdTarget)
    ON_COMMAND(100, OnBaseCommand)
    ON_COMMAND(101, OnCommand101)
    ON_MESSAGE(WM_MAP_BASE_MESSAGE, OnBaseMessage)
END_MESSAGE_MAP()
