// KdxMemoryDevice's control class (console/controls/memorydevice).
#pragma once

#include "kdxctl/kdx_control_template.h"

class CKdxSensorStatusPropertyPage;
class CKdxSensorInfoPropertyPage;
class CKdxInventoryInfoPropertyPage;

class CKdxMemoryDeviceCtrl : public CKdxOleControl {
    KDX_DECLARE_CONTROL(CKdxMemoryDeviceCtrl)
public:
    CKdxMemoryDeviceCtrl();
    ~CKdxMemoryDeviceCtrl() override;
    // The pages Init adds: sensor information always, inventory for a field-replaceable item.
    HRESULT AddInitPages(BSTR bstrDmiPath);

    CKdxSensorStatusPropertyPage* m_pStatusPage = nullptr;
    CKdxSensorInfoPropertyPage* m_pInfoPage = nullptr;
    CKdxInventoryInfoPropertyPage* m_pInventoryPage = nullptr;
};
