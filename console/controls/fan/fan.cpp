// KdxFan: a fan of the managed server. The fan sensor settings page from the start; Init adds the
// sensor information page (the probe rows without the resolution) and, for a field-replaceable item,
// the inventory page.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

// Attribute ids and their labels.
int s_aiKeys[] = {25, 20, 19, 10, 8, 7, 9, 11};
int s_aiLabels[] = {
    1509,  // "Sensor Units"
    1501,  // "Sensor Accuracy"
    1503,  // "Sensor Tolerance"
    1504,  // "Probe Maximum"
    1505,  // "Normal Maximum"
    1506,  // "Nominal Reading"
    1507,  // "Normal Minimum"
    1508,  // "Probe Minimum"
};

const kdxctl::ControlTable s_table = [] {
    kdxctl::ControlTable t = kdxctl::sensor_control(s_aiKeys, s_aiLabels);
    t.constructorPage = kdxctl::PageKind::FanSensorSettings;
    return t;
}();

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxFanCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxFanCtrl, s_table)
