// KdxOperatingSystem: an operating system of the managed server, one list page and nothing added by
// Init. No Apply button: nothing here is written.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

// Attribute ids and their labels.
int s_aiKeys[] = {163, 28, 164, 165, 166, 167, 3};
int s_aiLabels[] = {
    21001,  // "Operating System Name"
    21002,  // "Operating System Version"
    21003,  // "Primary Operating System"
    21004,  // "Operating System Boot Device Storage Type"
    21005,  // "Operating System Boot Device Index"
    21006,  // "Operating System Boot Partition Index"
    21007,  // "Operating System Description"
};
static_assert(sizeof s_aiKeys == sizeof s_aiLabels);

const kdxctl::ControlTable s_table = {
    .sheetFlags = KDX_PSH_NOAPPLYNOW,
    .constructorPage = kdxctl::PageKind::ListView,
    .constructorRows = {s_aiKeys, s_aiLabels, static_cast<int>(std::size(s_aiKeys)), 21000},  // "Operating System"
};

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxOperatingSystemCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxOperatingSystemCtrl, s_table)
