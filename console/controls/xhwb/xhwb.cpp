// KdxXhwb: the chassis management bus settings of the managed server, the bus configuration page and
// nothing added by Init.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"

namespace {

const kdxctl::ControlTable s_table = {
    .sheetFlags = 0,
    .constructorPage = kdxctl::PageKind::BusConfig,
};

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxXHWBCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxXHWBCtrl, s_table)
