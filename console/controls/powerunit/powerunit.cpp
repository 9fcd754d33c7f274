// KdxPowerUnit: the power unit of the managed server (its pages: powerunit_table.h).
#include "kdx_control_ids.h"
#include "powerunit_table.h"

KDX_DECLARE_TABLE_CONTROL(CKdxPowerUnitCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxPowerUnitCtrl, kPowerUnitTable)
