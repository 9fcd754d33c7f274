// The engine control's property page: dialog 100 ("General") with static texts only; nothing to
// exchange but the framework's post-processing.
#include "automation/control.h"

namespace {
constexpr UINT kPageDialog = 100;
constexpr UINT kPageCaptionString = 100;
constexpr UINT kPageTypeNameString = 2;
}  // namespace

IMPLEMENT_DYNCREATE(CDualintPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CDualintPropPage, DMI_PROPPAGE_PROGID, 0xF45FB444, 0xC9DA, 0x11CF, 0x88, 0x44, 0x00, 0xAA,
                       0x00, 0x6B, 0x21, 0xBF)

BOOL CDualintPropPage::CDualintPropPageFactory::UpdateRegistry(BOOL bRegister) {
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, kPageTypeNameString);
}

CDualintPropPage::CDualintPropPage() : COlePropertyPage(kPageDialog, kPageCaptionString) {}

void CDualintPropPage::DoDataExchange(CDataExchange* pDX) { DDP_PostProcessing(pDX); }
