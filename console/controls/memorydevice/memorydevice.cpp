// KdxMemoryDevice: one memory device of the managed server. The sensor status page from the start;
// Init adds the sensor information page (the memory device table) and, for a field-replaceable item,
// the inventory page. No Apply button: nothing here is written.
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_template.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_pages.h"
#include "memorydevice.h"

namespace {

// The sensor information page: memory device attributes and their labels.
int s_aiMemoryDeviceKeys[] = {57, 58, 59, 60, 23, 61, 63, 65};
int s_aiMemoryDeviceLabels[] = {IDS_KDX_MEMDEV_SIZE,      IDS_KDX_MEMDEV_FORM_FACTOR, IDS_KDX_MEMDEV_TOTAL_WIDTH,
                                IDS_KDX_MEMDEV_DATA_WIDTH, IDS_KDX_MEMDEV_TYPE,        IDS_KDX_MEMDEV_TYPE_DETAIL,
                                IDS_KDX_MEMDEV_ERROR_TYPE, IDS_KDX_MEMDEV_LAST_ERROR};
static_assert(sizeof s_aiMemoryDeviceKeys == sizeof s_aiMemoryDeviceLabels);

}  // namespace

KDX_IMPLEMENT_CONTROL(CKdxMemoryDeviceCtrl)

CKdxMemoryDeviceCtrl::CKdxMemoryDeviceCtrl() {
    InitializeIIDs(&DIID_KdxControlDispatch, &DIID_KdxControlEvents);
    m_pPropertySheet = new CKdxPropertySheet(KDX_PSH_NOAPPLYNOW);
    m_pPropertySheet->m_pControl = this;
    m_pStatusPage = new CKdxSensorStatusPropertyPage;
    m_pStatusPage->m_pControl = this;
    m_pPropertySheet->AddPage(m_pStatusPage);
}

CKdxMemoryDeviceCtrl::~CKdxMemoryDeviceCtrl() {
    delete m_pInventoryPage;
    delete m_pInfoPage;
    delete m_pStatusPage;
    delete m_pPropertySheet;
    m_pPropertySheet = nullptr;
}

HRESULT CKdxMemoryDeviceCtrl::AddInitPages(BSTR bstrDmiPath) {
    m_pInfoPage = new CKdxSensorInfoPropertyPage(s_aiMemoryDeviceKeys, s_aiMemoryDeviceLabels,
                                                 static_cast<int>(std::size(s_aiMemoryDeviceKeys)));
    m_pInfoPage->m_pControl = this;
    m_pPropertySheet->AddPage(m_pInfoPage);
    bool lost = false;
    if (kdxctl::ask_item(this, bstrDmiPath, "IsFRUItem", &IKdxCore::IsFRUItem, &lost)) {
        m_pInventoryPage = new CKdxInventoryInfoPropertyPage;
        m_pInventoryPage->m_pControl = this;
        m_pPropertySheet->AddPage(m_pInventoryPage);
    }
    return lost ? E_KDX_CONNECTION_LOST : S_OK;
}
