// KdxSystemBios: the system BIOS of the managed server, one list page and nothing added by Init. No
// Apply button: nothing here is written.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

// Attribute ids and their labels.
int s_aiKeys[] = {26, 28, 57, 76, 77, 78, 79, 80};
int s_aiLabels[] = {
    20001,  // "BIOS Manufacturer"
    20002,  // "BIOS Version"
    20003,  // "BIOS ROM Size"
    20004,  // "BIOS Starting Address"
    20005,  // "BIOS Ending Address"
    20006,  // "BIOS Loader Version"
    20007,  // "BIOS Release Date"
    20008,  // "Primary BIOS"
};
static_assert(sizeof s_aiKeys == sizeof s_aiLabels);

const kdxctl::ControlTable s_table = {
    .sheetFlags = KDX_PSH_NOAPPLYNOW,
    .constructorPage = kdxctl::PageKind::ListView,
    .constructorRows = {s_aiKeys, s_aiLabels, static_cast<int>(std::size(s_aiKeys)), 20000},  // "System BIOS"
};

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxSystemBiosCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxSystemBiosCtrl, s_table)
