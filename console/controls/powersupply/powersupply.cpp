// KdxPowerSupply: one power supply of the managed server. The sensor status page from the start;
// Init adds the sensor information page (the power supply rows) and, for a field-replaceable item,
// the inventory page.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

// Attribute ids and their labels.
int s_aiKeys[] = {23, 35};
int s_aiLabels[] = {
    13000,  // "Power Supply Type"
    13001,  // "Total Output Power"
};
const kdxctl::ControlTable s_table = kdxctl::sensor_control(s_aiKeys, s_aiLabels);

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxPowerSupplyCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxPowerSupplyCtrl, s_table)
