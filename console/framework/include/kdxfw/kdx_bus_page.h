// The framework's bus configuration page: the managed server as a point of the chassis management
// bus (management point, full sensor view, discovery period) and, per chassis known on the bus,
// whether it is managed, its full sensor view and its event polling period.
#pragma once

#include <vector>

#include "afx/controls.h"
#include "kdxfw/kdx_property_sheet.h"

class CKdxXHWBConfigPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxXHWBConfigPropertyPage)
public:
    // One chassis of the list, owned by the page through the entry's item data.
    struct Chassis {
        bool loaded = false;    // its three values were read
        bool modified = false;  // changed since the last write
        CString rowPath;        // its "Orvik|ICMB State|001" row
        CString name;
        CString manage, sensorView, pollingPeriod;  // ids 152, 146, 150
    };

    CKdxXHWBConfigPropertyPage();
    ~CKdxXHWBConfigPropertyPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // The local values always, then every modified chassis that was read. A period that is not a
    // whole number from 0 to 32767 is refused (its box) and nothing is written; a failed write is
    // said and stays pending (the page and the failed chassis stay modified).
    BOOL OnApply() override;
    // Reads ids 143, 146, 144 and lists the visible chassis with an ICMB State row; nothing changes
    // unless exactly three values came.
    void InitPage() override;
    // Enables or disables every control but the local group and the management point check box.
    void EnableXHWBManagementView(bool bEnable);
    // An optional sign and the decimal digits up to the first other character; false without a digit.
    static bool LeadingInteger(const CString& text, long long* value);

    // The selected entry's record (NULL without a selection).
    Chassis* Selected();
    void ClearChassisList();

    CButton m_ctlLocalGroup, m_ctlRemoteGroup;
    CButton m_ctlManagement, m_ctlLocalSensorView, m_ctlManageChassis, m_ctlChassisSensorView;
    CEdit m_ctlDiscovery, m_ctlPolling;
    CSpinButtonCtrl m_ctlDiscoverySpin, m_ctlPollingSpin;
    CComboBox m_ctlChassisList;
    CStatic m_ctlDiscoveryLabel, m_ctlDiscoveryUnit, m_ctlPollingLabel, m_ctlPollingUnit;
    CString m_strDiscoveryPeriod, m_strDiscoveryLabel, m_strDiscoveryUnit;
    CString m_strPollingPeriod, m_strPollingLabel, m_strPollingUnit;
    // Every chassis record made by InitPage, also when the list's window is gone before the page's.
    std::vector<Chassis*> m_records;

protected:
    void ShowChassis(Chassis* record);
    void StepPeriod(CString& text, NMHDR* pNMHDR, LRESULT* pResult);
    void OnLocalEnableManagement();
    void OnLocalEnableSdr();
    void OnChangeDiscoveryPeriod();
    void OnDeltaposDiscoveryPeriod(NMHDR* pNMHDR, LRESULT* pResult);
    void OnSelchangeRemote();
    void OnRemoteManageChassis();
    void OnRemoteEnableSdr();
    void OnChangeEventPolling();
    void OnDeltaposEventPolling(NMHDR* pNMHDR, LRESULT* pResult);
    void OnDestroy();
    DECLARE_MESSAGE_MAP()
};
