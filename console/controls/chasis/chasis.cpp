// KdxChasis: the chassis of the managed server. Its pages and Init are the power unit's
// (powerunit_table.h); only its names and identifiers are its own.
#include "kdx_control_ids.h"
#include "powerunit_table.h"

KDX_DECLARE_TABLE_CONTROL(CKdxChasisCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxChasisCtrl, kPowerUnitTable)
