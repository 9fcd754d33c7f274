// The bus configuration page.
#include <string>
#include <vector>

#include "afx/dialog.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxfw/kdx_bus_page.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_ole_control.h"
#include "kdxfw/kdx_util.h"
#include "page_helpers.h"
#include "ui/services.h"

namespace {

using kdxfw::load_string;

// This is also the largest value a short holds, so the cast for the spins' range in OnInitDialog
// loses nothing. A higher limit would no longer survive that cast.
constexpr long long kPeriodMax = 32767;

// The whole-number text of a period, or false when it is not one from 0 to 32767.
bool period_text(const CString& text, CString* out) {
    // The number is fully read before out is written, so a caller may pass the same string for
    // both, as OnApply does with a record's polling period. A value of 32768 or -1 returns false
    // and leaves out untouched.
    long long n = 0;
    if (!CKdxXHWBConfigPropertyPage::LeadingInteger(text, &n) || n < 0 || n > kPeriodMax) return false;
    out->Format("%lld", n);
    return true;
}

// Only a fully checked box gives "1"; every other check state gives "0".
CString flag(const CButton& box) { return box.GetCheck() == BST_CHECKED ? CString("1") : CString("0"); }

// Any non-zero number checks the box, and text without a number leaves it clear. A stored "2"
// therefore shows as checked, and becomes "1" once flag() reads the box back.
int flag_value(const CString& text) {
    long long n = 0;
    return CKdxXHWBConfigPropertyPage::LeadingInteger(text, &n) && n != 0 ? BST_CHECKED : BST_UNCHECKED;
}

}  // namespace

// Shows and edits the local bus settings and those of the chassis in a combo box. InitPage reads
// the local values and creates one record for each listed chassis; a chassis' own values are read
// by OnSelchangeRemote when it is first selected. The handlers copy edits of a chassis into its
// record and mark it modified, so edits survive a change of selection. OnApply checks the periods,
// then writes the local values and the modified records. The combo's item data points at records
// owned by m_records, so the two have to be emptied together.
IMPLEMENT_DYNCREATE(CKdxXHWBConfigPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxXHWBConfigPropertyPage, CKdxPropertyPage)
    ON_EN_CHANGE(IDC_KDX_BUS_DISCOVERY_EDIT, OnChangeDiscoveryPeriod)
    ON_EN_CHANGE(IDC_KDX_BUS_POLLING_EDIT, OnChangeEventPolling)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_BUS_DISCOVERY_SPIN, OnDeltaposDiscoveryPeriod)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_BUS_POLLING_SPIN, OnDeltaposEventPolling)
    ON_BN_CLICKED(IDC_KDX_BUS_LOCAL_MANAGEMENT, OnLocalEnableManagement)
    ON_BN_CLICKED(IDC_KDX_BUS_LOCAL_SENSOR_VIEW, OnLocalEnableSdr)
    ON_BN_CLICKED(IDC_KDX_BUS_CHASSIS_SENSOR_VIEW, OnRemoteEnableSdr)
    ON_BN_CLICKED(IDC_KDX_BUS_MANAGE_CHASSIS, OnRemoteManageChassis)
    ON_CBN_SELCHANGE(IDC_KDX_BUS_CHASSIS_LIST, OnSelchangeRemote)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CKdxXHWBConfigPropertyPage::CKdxXHWBConfigPropertyPage() : CKdxPropertyPage(IDD_KDX_XHWB_CONFIG) {
    m_nHelpContext = IDD_KDX_XHWB_CONFIG;
    m_strTitle.LoadString(IDS_KDX_BUS_TITLE);
    UseTitle();
}

CKdxXHWBConfigPropertyPage::~CKdxXHWBConfigPropertyPage() {
    // The window is destroyed here, while this class' message map still applies, so that OnDestroy
    // runs. ClearChassisList then covers a page whose window was already gone; a second call finds
    // an empty vector and does nothing.
    if (m_hWnd) DestroyWindow();
    ClearChassisList();
}

void CKdxXHWBConfigPropertyPage::DoDataExchange(CDataExchange* pDX) {
    // The controls are attached before any text is exchanged. The labels and units travel in both
    // directions like the edits, so their members must hold the loaded strings before
    // UpdateData(FALSE) runs, or the captions would be blanked.
    CKdxPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KDX_BUS_LOCAL_GROUP, m_ctlLocalGroup);
    DDX_Control(pDX, IDC_KDX_BUS_REMOTE_GROUP, m_ctlRemoteGroup);
    DDX_Control(pDX, IDC_KDX_BUS_LOCAL_MANAGEMENT, m_ctlManagement);
    DDX_Control(pDX, IDC_KDX_BUS_LOCAL_SENSOR_VIEW, m_ctlLocalSensorView);
    DDX_Control(pDX, IDC_KDX_BUS_MANAGE_CHASSIS, m_ctlManageChassis);
    DDX_Control(pDX, IDC_KDX_BUS_CHASSIS_SENSOR_VIEW, m_ctlChassisSensorView);
    DDX_Control(pDX, IDC_KDX_BUS_DISCOVERY_EDIT, m_ctlDiscovery);
    DDX_Control(pDX, IDC_KDX_BUS_POLLING_EDIT, m_ctlPolling);
    DDX_Control(pDX, IDC_KDX_BUS_DISCOVERY_SPIN, m_ctlDiscoverySpin);
    DDX_Control(pDX, IDC_KDX_BUS_POLLING_SPIN, m_ctlPollingSpin);
    DDX_Control(pDX, IDC_KDX_BUS_CHASSIS_LIST, m_ctlChassisList);
    DDX_Control(pDX, IDC_KDX_BUS_DISCOVERY_LABEL, m_ctlDiscoveryLabel);
    DDX_Control(pDX, IDC_KDX_BUS_DISCOVERY_UNIT, m_ctlDiscoveryUnit);
    DDX_Control(pDX, IDC_KDX_BUS_POLLING_LABEL, m_ctlPollingLabel);
    DDX_Control(pDX, IDC_KDX_BUS_POLLING_UNIT, m_ctlPollingUnit);
    DDX_Text(pDX, IDC_KDX_BUS_DISCOVERY_EDIT, m_strDiscoveryPeriod);
    DDX_Text(pDX, IDC_KDX_BUS_DISCOVERY_LABEL, m_strDiscoveryLabel);
    DDX_Text(pDX, IDC_KDX_BUS_DISCOVERY_UNIT, m_strDiscoveryUnit);
    DDX_Text(pDX, IDC_KDX_BUS_POLLING_EDIT, m_strPollingPeriod);
    DDX_Text(pDX, IDC_KDX_BUS_POLLING_LABEL, m_strPollingLabel);
    DDX_Text(pDX, IDC_KDX_BUS_POLLING_UNIT, m_strPollingUnit);
}

BOOL CKdxXHWBConfigPropertyPage::OnInitDialog() {
    // The base call comes first because it runs the data exchange that attaches the control
    // members; the SetWindowText calls below need their windows.
    CKdxPropertyPage::OnInitDialog();
    m_ctlLocalGroup.SetWindowText(load_string(IDS_KDX_BUS_LOCAL_GROUP));
    m_ctlManagement.SetWindowText(load_string(IDS_KDX_BUS_MANAGEMENT_POINT));
    m_ctlLocalSensorView.SetWindowText(load_string(IDS_KDX_BUS_FULL_SENSOR_VIEW));
    m_ctlRemoteGroup.SetWindowText(load_string(IDS_KDX_BUS_REMOTE_GROUP));
    m_ctlManageChassis.SetWindowText(load_string(IDS_KDX_BUS_MANAGE_CHASSIS));
    m_ctlChassisSensorView.SetWindowText(load_string(IDS_KDX_BUS_FULL_SENSOR_VIEW));
    m_strDiscoveryLabel.LoadString(IDS_KDX_BUS_DISCOVERY_PERIOD);
    m_strDiscoveryUnit.LoadString(IDS_KDX_BUS_SECONDS);
    m_strPollingLabel.LoadString(IDS_KDX_BUS_POLLING_PERIOD);
    m_strPollingUnit.LoadString(IDS_KDX_BUS_POLLING_SECONDS);
    // Each pair is the seconds an arrow has been held and the step from then on: single steps at
    // first, steps of 3 after three seconds, 5 after five and 10 after ten. The count passed to
    // SetAccel must match the number of pairs.
    UDACCEL accel[] = {{0, 1}, {3, 3}, {5, 5}, {10, 10}};
    for (CSpinButtonCtrl* spin : {&m_ctlDiscoverySpin, &m_ctlPollingSpin}) {
        spin->SetRange(0, static_cast<short>(kPeriodMax));
        spin->SetAccel(4, accel);
    }
    // Moves the label and unit strings loaded above from the members into the controls.
    UpdateData(FALSE);
    return TRUE;
}

bool CKdxXHWBConfigPropertyPage::LeadingInteger(const CString& text, long long* value) {
    return kdxfw::leading_integer(text, value);
}

// Gives the record behind the combo's current item, or null when the combo has no window or
// nothing is selected. The record is found through the item data, not by using the item's position
// in m_records. The pointer stays owned by m_records and is dead after ClearChassisList.
CKdxXHWBConfigPropertyPage::Chassis* CKdxXHWBConfigPropertyPage::Selected() {
    if (!m_ctlChassisList.m_hWnd) return nullptr;
    const int i = m_ctlChassisList.GetCurSel();
    if (i < 0) return nullptr;
    return reinterpret_cast<Chassis*>(m_ctlChassisList.GetItemData(i));
}

void CKdxXHWBConfigPropertyPage::ClearChassisList() {
    // The combo is emptied before the records are deleted, since its items hold pointers to them.
    if (m_ctlChassisList.m_hWnd) m_ctlChassisList.ResetContent();
    for (Chassis* record : m_records) delete record;
    m_records.clear();
}

void CKdxXHWBConfigPropertyPage::EnableXHWBManagementView(bool bEnable) {
    // The management check box is deliberately not in this list: it is the control that turns the
    // others on again.
    CWnd* controls[] = {&m_ctlPollingUnit,   &m_ctlPollingLabel,  &m_ctlPolling,        &m_ctlPollingSpin,
                        &m_ctlDiscoveryUnit, &m_ctlDiscoveryLabel, &m_ctlDiscovery,     &m_ctlDiscoverySpin,
                        &m_ctlManageChassis, &m_ctlRemoteGroup,   &m_ctlChassisSensorView, &m_ctlChassisList,
                        &m_ctlLocalSensorView};
    for (CWnd* c : controls) c->EnableWindow(bEnable);
    // A chassis whose values could not be read keeps its controls disabled.
    if (bEnable) {
        // This second pass has to follow the loop above, which has just enabled everything. With a
        // selected but unread chassis the four controls go back to disabled; with a loaded one, or
        // with no selection at all, they stay enabled.
        Chassis* record = Selected();
        const bool usable = record && record->loaded;
        for (CWnd* c : {static_cast<CWnd*>(&m_ctlManageChassis), static_cast<CWnd*>(&m_ctlChassisSensorView),
                        static_cast<CWnd*>(&m_ctlPolling), static_cast<CWnd*>(&m_ctlPollingSpin)})
            c->EnableWindow(usable || !record);
    }
}

void CKdxXHWBConfigPropertyPage::InitPage() {
    // The order fixes the meaning of v: 143 is the management box, 146 the local sensor view and
    // 144 the discovery period. OnApply writes with the same ids in the same order, so both lists
    // must change together.
    int local[] = {143, 146, 144};
    CStringArray v;
    kdxfw::read_attributes(m_pControl, local, 3, &v);
    // An incomplete read leaves the page as it was, including its chassis records, because nothing
    // has been changed up to here.
    if (v.GetSize() != 3) return;
    m_ctlManagement.SetCheck(flag_value(v[0]));
    m_ctlLocalSensorView.SetCheck(flag_value(v[1]));
    m_strDiscoveryPeriod = v[2];
    // The old records go before new ones are added, so calling InitPage again does not list a
    // chassis twice.
    ClearChassisList();
    VARIANT ids, visible, names;
    VariantInit(&ids);
    VariantInit(&visible);
    VariantInit(&names);
    BSTR path = m_pControl->m_strDmiPath.AllocSysString();
    HRESULT hr = m_pControl->m_pKdxCore->BuildXHWBServerList(path, &ids, &visible, &names);
    SysFreeString(path);
    CStringArray aIds, aVisible, aNames;
    // After a failed call the three arrays stay empty, n becomes 0 and the page shows no chassis.
    if (SUCCEEDED(hr)) {
        CKdxUtil::ExtractSafeArray(aIds, ids);
        CKdxUtil::ExtractSafeArray(aVisible, visible);
        CKdxUtil::ExtractSafeArray(aNames, names);
    }
    VariantClear(&ids);
    VariantClear(&visible);
    VariantClear(&names);
    const CString stateClass = load_string(IDS_KDX_CLASS_ICMB_STATE);
    // The arrays are walked in parallel, so the shortest one sets the limit. With 4 ids, 4 flags
    // and 3 names, only the first 3 entries are looked at.
    const INT_PTR n = std::min(aIds.GetSize(), std::min(aVisible.GetSize(), aNames.GetSize()));
    for (INT_PTR i = 0; i < n; ++i) {
        // Only entries whose flag text is exactly "0" go into the list.
        if (aVisible[i] != "0") continue;
        BSTR comp = aIds[i].AllocSysString();
        BSTR cls = stateClass.AllocSysString();
        VARIANT rows, display;
        VariantInit(&rows);
        VariantInit(&display);
        hr = m_pControl->m_pKdxCore->EnumerateInstance(comp, cls, &rows, &display);
        SysFreeString(comp);
        SysFreeString(cls);
        CStringArray rowPaths;
        if (SUCCEEDED(hr)) CKdxUtil::ExtractSafeArray(rowPaths, rows);
        VariantClear(&rows);
        VariantClear(&display);
        // A chassis without a row of the state class has nothing to read or write, so it gets no
        // record. When there are several rows, the first one is used.
        if (rowPaths.GetSize() == 0) continue;
        auto* record = new Chassis;
        record->rowPath = rowPaths[0];
        record->name = aNames[i];
        // The vector takes ownership before the combo gets the pointer, so the record is freed by
        // ClearChassisList even when AddString fails.
        m_records.push_back(record);
        const int at = m_ctlChassisList.AddString(record->name);
        // AddString returns the position the name really got, which in a sorted list need not be
        // the last one.
        if (at >= 0) m_ctlChassisList.SetItemData(at, reinterpret_cast<DWORD_PTR>(record));
    }
    m_strPollingPeriod.Empty();
    m_ctlManageChassis.SetCheck(BST_UNCHECKED);
    m_ctlChassisSensorView.SetCheck(BST_UNCHECKED);
    if (m_ctlChassisList.GetCurSel() < 0 && m_ctlChassisList.GetCount() > 0) {
        m_ctlChassisList.SetCurSel(0);
        // The new discovery period has to reach its edit first: OnSelchangeRemote starts with
        // UpdateData(TRUE), which would replace the member with the edit's old text.
        UpdateData(FALSE);
        // SetCurSel does not send the selection notification, so the handler that reads and shows
        // the chassis is called by hand.
        OnSelchangeRemote();
    }
    EnableXHWBManagementView(m_ctlManagement.GetCheck() == BST_CHECKED);
    // Filling the page is not an edit, so any modified mark set up to this point is dropped.
    m_bModified = false;
    SetPageModified(false);
    UpdateData(FALSE);
}

void CKdxXHWBConfigPropertyPage::ShowChassis(Chassis* record) {
    m_ctlManageChassis.SetCheck(record && record->loaded ? flag_value(record->manage) : BST_UNCHECKED);
    m_ctlChassisSensorView.SetCheck(record && record->loaded ? flag_value(record->sensorView) : BST_UNCHECKED);
    m_strPollingPeriod = record && record->loaded ? record->pollingPeriod : CString();
    // This pushes every text member, not just the polling period. Callers have to fetch the edits
    // with UpdateData(TRUE) beforehand, or a discovery period just typed would be overwritten.
    UpdateData(FALSE);
    EnableXHWBManagementView(m_ctlManagement.GetCheck() == BST_CHECKED);
}

void CKdxXHWBConfigPropertyPage::OnSelchangeRemote() {
    UpdateData(TRUE);
    Chassis* record = Selected();
    if (!record) return;
    // A record is read once. Selecting a loaded chassis again shows the record with its pending
    // edits, while a failed read leaves loaded unset, so the next selection tries again.
    if (!record->loaded) {
        // This order (manage, sensor view, polling period) is repeated in OnApply's chassis write.
        int ids[] = {152, 146, 150};
        CStringArray v;
        const HRESULT hr = kdxfw::read_attributes(m_pControl, record->rowPath, ids, 3, &v);
        if (SUCCEEDED(hr) && v.GetSize() == 3) {
            record->manage = v[0];
            record->sensorView = v[1];
            record->pollingPeriod = v[2];
            record->loaded = true;
        } else if (SUCCEEDED(hr)) {
            CString note;
            note.Format("KdxSharedResource: GetAttributes(%s) gave %d values", static_cast<LPCSTR>(record->rowPath),
                        static_cast<int>(v.GetSize()));
            rwd::ui::log_service_note(static_cast<LPCSTR>(note));
        }
    }
    // An unread chassis shows cleared and disabled controls: nothing of it can be changed or written.
    ShowChassis(record);
}

void CKdxXHWBConfigPropertyPage::OnLocalEnableManagement() {
    m_bModified = true;
    SetPageModified(true);
    EnableXHWBManagementView(m_ctlManagement.GetCheck() == BST_CHECKED);
}

void CKdxXHWBConfigPropertyPage::OnLocalEnableSdr() {
    m_bModified = true;
    SetPageModified(true);
}

void CKdxXHWBConfigPropertyPage::OnChangeDiscoveryPeriod() {
    m_bModified = true;
    SetPageModified(true);
}

// Steps the number in one of the two period edits; text must be the member bound to that edit,
// because UpdateData carries the value both ways. With "30" and an iDelta of 3 the edit shows
// "33". The result is not limited here: OnApply checks the range.
void CKdxXHWBConfigPropertyPage::StepPeriod(CString& text, NMHDR* pNMHDR, LRESULT* pResult) {
    const auto* ud = reinterpret_cast<NMUPDOWN*>(pNMHDR);
    UpdateData(TRUE);
    long long n = 0;
    LeadingInteger(text, &n);
    text.Format("%lld", n + ud->iDelta);
    UpdateData(FALSE);
    *pResult = 1;  // the spin keeps its own position
    m_bModified = true;
    SetPageModified(true);
}

void CKdxXHWBConfigPropertyPage::OnDeltaposDiscoveryPeriod(NMHDR* pNMHDR, LRESULT* pResult) {
    StepPeriod(m_strDiscoveryPeriod, pNMHDR, pResult);
}

void CKdxXHWBConfigPropertyPage::OnRemoteManageChassis() {
    Chassis* record = Selected();
    // Without a loaded record there is nowhere to keep the change, so the page is not marked as
    // modified.
    if (!record || !record->loaded) return;
    m_bModified = record->modified = true;
    SetPageModified(true);
    record->manage = flag(m_ctlManageChassis);
}

void CKdxXHWBConfigPropertyPage::OnRemoteEnableSdr() {
    Chassis* record = Selected();
    if (!record || !record->loaded) return;
    m_bModified = record->modified = true;
    SetPageModified(true);
    record->sensorView = flag(m_ctlChassisSensorView);
}

void CKdxXHWBConfigPropertyPage::OnChangeEventPolling() {
    Chassis* record = Selected();
    if (!record || !record->loaded) return;
    UpdateData(TRUE);
    m_bModified = record->modified = true;
    SetPageModified(true);
    record->pollingPeriod = m_strPollingPeriod;
}

void CKdxXHWBConfigPropertyPage::OnDeltaposEventPolling(NMHDR* pNMHDR, LRESULT* pResult) {
    Chassis* record = Selected();
    // For an unread chassis the step is refused, and the result of 1 keeps the spin from moving.
    if (record && !record->loaded) {
        *pResult = 1;
        return;
    }
    StepPeriod(m_strPollingPeriod, pNMHDR, pResult);
    // StepPeriod changes only the page's text, so the new value is copied into the record, which
    // is what OnApply writes.
    if (record) {
        record->modified = true;
        record->pollingPeriod = m_strPollingPeriod;
    }
}

BOOL CKdxXHWBConfigPropertyPage::OnApply() {
    if (!m_bModified) return CKdxPropertyPage::OnApply();
    UpdateData(TRUE);
    // Every period first: one that is not a whole number of seconds in the spins' range refuses the
    // whole Apply.
    CString discovery;
    bool periods = period_text(m_strDiscoveryPeriod, &discovery);
    std::vector<Chassis*> pending;
    for (int i = 0; i < m_ctlChassisList.GetCount(); ++i) {
        auto* record = reinterpret_cast<Chassis*>(m_ctlChassisList.GetItemData(i));
        // Unread records hold no values and unmodified ones need no write, so neither can block
        // the Apply with its period.
        if (!record || !record->loaded || !record->modified) continue;
        CString polling;
        // This is only a check: the normalized text in polling is dropped, and the record keeps
        // what was typed until all periods have passed.
        periods = periods && period_text(record->pollingPeriod, &polling);
        pending.push_back(record);
    }
    if (!periods) {
        kdxfw::page_box(this, IDS_KDX_PERIOD_RANGE, MB_ICONERROR);
        // Nothing has been written yet, so a refused Apply leaves all settings and modified marks
        // as they were.
        return FALSE;
    }
    m_strDiscoveryPeriod = discovery;
    UpdateData(FALSE);
    HRESULT first_failure = S_OK;
    int local[] = {143, 146, 144};
    CStringArray texts;
    texts.Add(flag(m_ctlManagement));
    texts.Add(flag(m_ctlLocalSensorView));
    texts.Add(discovery);
    // The local values are written on each Apply that gets this far, even if only a chassis was
    // edited.
    HRESULT hr = kdxfw::write_attributes(m_pControl, local, texts);
    bool failed = FAILED(hr);
    if (failed) first_failure = hr;
    bool lost = hr == E_KDX_CONNECTION_LOST;
    for (Chassis* record : pending) {
        // Every further write would fail the same way; the lost-connection box follows.
        if (lost) break;
        // The record now takes the normalized text. The call cannot fail here, because the same
        // text passed the check above.
        period_text(record->pollingPeriod, &record->pollingPeriod);
        int ids[] = {152, 146, 150};
        CStringArray values;
        values.Add(record->manage);
        values.Add(record->sensorView);
        values.Add(record->pollingPeriod);
        hr = kdxfw::write_attributes(m_pControl, record->rowPath, ids, values);
        if (FAILED(hr)) {
            // The test of failed must come before it is set, so that first_failure keeps the
            // earliest error.
            if (!failed) first_failure = hr;
            failed = true;
            lost = hr == E_KDX_CONNECTION_LOST;
        } else {
            // Each record is cleared on its own. If the second of three writes fails, a repeated
            // Apply writes the local values and that one record again.
            record->modified = false;
        }
    }
    // Shows the selected chassis again, as its period may have been normalized by the write.
    if (Chassis* record = Selected()) ShowChassis(record);
    if (!failed) {
        m_bModified = false;
        kdxfw::page_box(this, IDS_KDX_BUS_APPLIED, MB_ICONINFORMATION);
    } else if (!lost && first_failure != E_KDX_CONNECTION_LOST) {
        // The changes stay pending: Apply stays enabled and a second Apply writes them again.
        kdxfw::page_box(this, IDS_KDX_APPLY_FAILED, MB_ICONERROR);
    }
    // With the connection lost nothing more can be applied and the console closes: the page stops
    // counting as modified, so closing does not ask to apply again (and answer with a success box
    // after its chassis records were freed).
    if (lost) m_bModified = false;
    const BOOL result = CKdxPropertyPage::OnApply();
    // This follows the base call so that its request to keep the page modified is the last one
    // made.
    if (failed && !lost) SetPageModified(true);
    return result;
}

void CKdxXHWBConfigPropertyPage::OnDestroy() {
    // The records are freed while the combo still has its window, so its items can be removed
    // along with them.
    ClearChassisList();
    CKdxPropertyPage::OnDestroy();
}
