// KdxFwTest's second control: no sheet, so its window is all it makes.
#include "kdx_control_ids.h"
#include "kdx_fwtest.h"

// The second class of the module: its own identifiers, the module's type library and page.
#undef KDX_CONTROL_PROGID
#undef KDX_CONTROL_CLSID_NUMBERS
#define KDX_CONTROL_PROGID "KDXFWTEST.KdxFwTestNoSheetCtrl.1"
#define KDX_CONTROL_CLSID_NUMBERS 0x6A3C0E21, 0x4B7D, 0x4F3A, 0x9C, 0x1E, 0x52, 0x7B, 0x0D, 0x83, 0x41, 0xF6

KDX_IMPLEMENT_CONTROL(CKdxFwTestNoSheetCtrl)

CKdxFwTestNoSheetCtrl::CKdxFwTestNoSheetCtrl() {
    InitializeIIDs(&DIID_KdxControlDispatch, &DIID_KdxControlEvents);
}
