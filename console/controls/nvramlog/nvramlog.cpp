// KdxNvramLog: the system event log of the managed server, the event log page and nothing added by
// Init. No Apply button: nothing here is written.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"

namespace {

const kdxctl::ControlTable s_table = {
    .sheetFlags = KDX_PSH_NOAPPLYNOW,
    .constructorPage = kdxctl::PageKind::EventLog,
};

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxNVRAMLogCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxNVRAMLogCtrl, s_table)
