// KdxProcessor: one processor of the managed server. The sensor status page from the start; Init
// adds the sensor information page (the processor rows) and, for a field-replaceable item, the
// inventory page.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

// Attribute ids and their labels.
int s_aiKeys[] = {23, 32, 33, 10, 6};
int s_aiLabels[] = {
    14000,  // "Processor Type"
    14001,  // "Processor Family"
    14004,  // "Processor Upgrade"
    14002,  // "Processor Maximum Speed"
    14003,  // "Processor Current Speed"
};
const kdxctl::ControlTable s_table = kdxctl::sensor_control(s_aiKeys, s_aiLabels);

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxProcessorCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxProcessorCtrl, s_table)
