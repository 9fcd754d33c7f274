// The framework's alert actions page: for each event of the item's alert action table (one row per
// event), the local actions the server's alert agent takes when it occurs (beep, message, log,
// broadcast, LCD message, paging, one shutdown or power action), changed per event and written back;
// inside the host console (contexts 1 and 2) its alert configuration for the selected event.
#pragma once

#include <vector>

#include "afx/controls.h"
#include "kdxfw/kdx_property_sheet.h"

class CKdxAlertActionsPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxAlertActionsPropertyPage)
public:
    // The values of a row in read and write order: 153, 154, 155, 156, 159, 119, 121, 123, 157, 158,
    // 125; id 162 (paging) apart.
    enum Value { Beep, Display, Log, Lcd, Broadcast, Shutdown, ShutdownPowerOff, ShutdownReset, PowerOff, Reset, Nmi,
                 kValues };
    // One event of the list, owned by the page through the entry's item data.
    struct Event {
        bool loaded = false;    // its twelve values were read
        bool modified = false;  // changed since the last write
        CString rowPath;
        CString values[kValues];
        CString displayName;    // id 160
        CString pageValue;      // id 162
        Event();
        ~Event();
    };

    CKdxAlertActionsPropertyPage();
    ~CKdxAlertActionsPropertyPage() override;  // frees the host console's library when loaded

    void DoDataExchange(CDataExchange* pDX) override;
    // Texts and the six fixed shutdown entries; the server's capabilities are asked by InitPage.
    BOOL OnInitDialog() override;
    // Writes every modified event that was read; says a failed write and keeps it pending.
    BOOL OnApply() override;
    // The item's events (names from id 160); the LCD, paging, NMI and host console checks for a path
    // they were not run for yet.
    void InitPage() override;

    // Deletes every event record and empties the list (the records are the list entries' item data;
    // the page keeps them too, so that they go when the list's window went first).
    void ClearThresholds();
    // The paging group named by the console's PagingConfig value has a first row whose id 173 begins
    // with "1".
    bool IsPagingSupported(BSTR& bstrMachinePath);
    // The event records alive in this process (for tests; also exported by name as
    // extern "C" long KdxAlertPageLiveRecords()).
    static long LiveRecords();

    // The request record's address block for a control path (the part before any "@" removed), or
    // false when the path's transport is not TCPIP, IPX or SPX or its address is malformed.
    static bool BuildAddressBlock(const CString& dmiPath, unsigned char block[32]);

    Event* Selected();

    CComboBox m_ctlEventList, m_ctlShutdownList;
    CButton m_ctlLocalGroup, m_ctlNotifyGroup, m_ctlShutdownGroup, m_ctlNetworkGroup;
    CButton m_ctlBeep, m_ctlDisplay, m_ctlLog, m_ctlBroadcast, m_ctlLcd, m_ctlPage, m_ctlQalButton;
    CStatic m_ctlQalLabel;
    bool m_bLcdSupported = false;
    bool m_bPagingSupported = false;
    bool m_bNmiOffered = false;
    bool m_bCapabilitiesRead = false;
    CString m_strCapabilitiesPath;  // the control path the checks ran for

protected:
    bool LoadQAL();
    void CheckCapabilities();
    void ShowEvent(Event* record);
    // A check box's state as the text of a value of the selected event (kValues: the paging value).
    void OnCheck(CButton& box, int value);
    void OnSelchangeEventList();
    void OnSelchangeShutdownList();
    void OnBeepCheck();
    void OnDisplayCheck();
    void OnLogCheck();
    void OnBroadcastCheck();
    void OnLcdCheck();
    void OnPageCheck();
    void OnQalButton();
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

    // Every record made by InitPage, also when the list's window is gone before the page's.
    std::vector<Event*> m_records;
    HMODULE m_hQalLibrary = nullptr;
    void* m_pfnManageAlerts = nullptr;
};
