// KdxMemoryArray: one memory array of the managed server. The sensor status page from the start;
// Init adds the sensor information page (the memory array rows) and, for a field-replaceable item,
// the inventory page.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

// Attribute ids and their labels.
int s_aiKeys[] = {2, 51, 73, 74, 75, 63, 65};
int s_aiLabels[] = {
    11000,  // "Memory Array Location"
    11001,  // "Memory Array Usage"
    11002,  // "Number of Sockets"
    11003,  // "Number of Sockets Used"
    11004,  // "Memory Error Correction"
    11005,  // "Memory Array Error Type"
    11006,  // "Last Error Update"
};
const kdxctl::ControlTable s_table = kdxctl::sensor_control(s_aiKeys, s_aiLabels);

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxMemoryArrayCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxMemoryArrayCtrl, s_table)
