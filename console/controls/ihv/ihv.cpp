// KdxIhv: the alert actions of an item of the hardware vendor extension, the alert actions page from
// the start and nothing added by Init. The page asks the server's capabilities (LCD, paging, NMI, the
// host console) at its first fill, after Init has named the item.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_pages.h"

namespace {

const kdxctl::ControlTable s_table = {
    .sheetFlags = 0,
    .constructorPage = kdxctl::PageKind::AlertActions,
};

}  // namespace

KDX_DECLARE_TABLE_CONTROL(CKdxIHVCtrl)
KDX_IMPLEMENT_TABLE_CONTROL(CKdxIHVCtrl, s_table)
