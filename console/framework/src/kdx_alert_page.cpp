// The alert actions page.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "afx/app.h"
#include "afx/dialog.h"
#include "base/module.h"
#include "hostconsole/qalui.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxfw/kdx_alert_page.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_ole_control.h"
#include "kdxfw/kdx_util.h"
#include "page_helpers.h"
#include "registry/registry.h"
#include "ui/services.h"

namespace {

using kdxfw::load_string;

// Counts the Event records alive in the whole module, over every page instance: the constructor
// adds one and the destructor takes one away. It is atomic, so counting from several threads stays
// exact.
std::atomic<long> s_liveRecords{0};

// The twelve ids of an event row in read and write order (the eleven values, then paging).
int s_aiEventIds[] = {153, 154, 155, 156, 159, 119, 121, 123, 157, 158, 125, 162};
// Must equal the length of s_aiEventIds. A read is accepted only when exactly this many values
// come back, so an id added to the array needs this number raised too.
constexpr int kEventIds = 12;
// Read for each row in InitPage; its value is the text shown in the event list.
constexpr int kNameId = 160;
constexpr int kNmiCapabilityId = 126;
// Read from the first row of the class named in the registry; IsPagingSupported tests its first
// character.
constexpr int kPagingSupportedId = 173;
// Shutdown list entries 1 to 6 and the values they set.
constexpr CKdxAlertActionsPropertyPage::Value kShutdownValues[] = {
    CKdxAlertActionsPropertyPage::Shutdown, CKdxAlertActionsPropertyPage::ShutdownPowerOff,
    CKdxAlertActionsPropertyPage::ShutdownReset, CKdxAlertActionsPropertyPage::PowerOff,
    CKdxAlertActionsPropertyPage::Reset, CKdxAlertActionsPropertyPage::Nmi};
// Also the list position of the NMI entry. The fixed entries take 0 to 5, so an NMI appended after
// them sits at 6, which is where CheckCapabilities deletes it. This holds only while the list
// keeps insertion order.
constexpr int kFixedShutdownEntries = 6;  // "No Shutdown" and the five that every server offers

// Passed for console context 1; OnQalButton passes the other originator for every other context.
const char* const kKdxOriginator = "KDX Alert Originator";
const char* const kRwdOriginator = "RWD Alert Originator";

// Reads "1" as checked and "2" as indeterminate; "0", any other number and a text without a number
// are unchecked. These numbers are the BST_ values themselves, so the text OnCheck stores from
// GetCheck reads back as the same state.
int flag_state(const CString& text) {
    long long n = 0;
    if (!kdxfw::leading_number(text, &n)) return BST_UNCHECKED;
    return n == 1 ? BST_CHECKED : n == 2 ? BST_INDETERMINATE : BST_UNCHECKED;
}

// A text without a leading number counts as zero, so an unreadable shutdown flag does not select
// an entry.
bool nonzero(const CString& text) {
    long long n = 0;
    return kdxfw::leading_number(text, &n) && n != 0;
}

// The first row path of a class on the machine through the control's core, or false.
bool first_row(CKdxOleControl* control, BSTR machine, const CString& cls, CString* row) {
    BSTR c = cls.AllocSysString();
    VARIANT rows, names;
    VariantInit(&rows);
    VariantInit(&names);
    // The call wants both outputs; the names are not used here, but they still have to be cleared
    // below.
    const HRESULT hr = control->m_pKdxCore->EnumerateInstance(machine, c, &rows, &names);
    SysFreeString(c);
    CStringArray paths;
    // Failures write no outputs: the type is checked before the array is used.
    const bool ok = SUCCEEDED(hr) && rows.vt == (VT_ARRAY | VT_BSTR) && CKdxUtil::ExtractSafeArray(paths, rows) &&
                    paths.GetSize() > 0;
    // Cleared on success and failure alike. The paths have been copied into the string array by
    // now, so nothing below refers to the VARIANT.
    VariantClear(&rows);
    VariantClear(&names);
    // The caller's string is written only on success; after false it keeps its former content.
    if (ok) *row = paths[0];
    return ok;
}

// A hexadecimal digit's value, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// C linkage and default visibility let the count be looked up by its plain name from outside the
// module.
extern "C" __attribute__((visibility("default"))) long KdxAlertPageLiveRecords() { return s_liveRecords.load(); }

// InitPage creates records with new and ClearThresholds deletes them, so a page that has been
// cleared adds nothing to the count.
CKdxAlertActionsPropertyPage::Event::Event() { ++s_liveRecords; }
CKdxAlertActionsPropertyPage::Event::~Event() { --s_liveRecords; }

long CKdxAlertActionsPropertyPage::LiveRecords() { return s_liveRecords.load(); }

IMPLEMENT_DYNCREATE(CKdxAlertActionsPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxAlertActionsPropertyPage, CKdxPropertyPage)
    ON_CBN_SELCHANGE(IDC_KDX_ALERT_EVENT_LIST, OnSelchangeEventList)
    ON_CBN_SELCHANGE(IDC_KDX_ALERT_SHUTDOWN_LIST, OnSelchangeShutdownList)
    ON_BN_CLICKED(IDC_KDX_ALERT_BEEP, OnBeepCheck)
    ON_BN_CLICKED(IDC_KDX_ALERT_QAL_BUTTON, OnQalButton)
    ON_BN_CLICKED(IDC_KDX_ALERT_BROADCAST, OnBroadcastCheck)
    ON_BN_CLICKED(IDC_KDX_ALERT_DISPLAY, OnDisplayCheck)
    ON_BN_CLICKED(IDC_KDX_ALERT_LCD, OnLcdCheck)
    ON_BN_CLICKED(IDC_KDX_ALERT_LOG, OnLogCheck)
    ON_BN_CLICKED(IDC_KDX_ALERT_PAGE, OnPageCheck)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CKdxAlertActionsPropertyPage::CKdxAlertActionsPropertyPage() : CKdxPropertyPage(IDD_KDX_ALERT_ACTIONS) {
    m_nHelpContext = IDD_KDX_ALERT_ACTIONS;
    m_strTitle.LoadString(IDS_KDX_ALERT_TITLE);
    UseTitle();
}

CKdxAlertActionsPropertyPage::~CKdxAlertActionsPropertyPage() {
    // The window goes while the object is still of this class, so this class's message map still
    // receives WM_DESTROY and OnDestroy runs. Left to a base destructor, the handler here would no
    // longer be reached.
    if (m_hWnd) DestroyWindow();
    // Covers a page that never had a window. After OnDestroy has run, the record list is already
    // empty and this does nothing.
    ClearThresholds();
    // Comes last because m_pfnManageAlerts points into this library.
    if (m_hQalLibrary) FreeLibrary(m_hQalLibrary);
}

// The control members have no window until the first exchange has attached them, which is why
// Selected and ClearThresholds test m_hWnd before they use the event list.
void CKdxAlertActionsPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KDX_ALERT_EVENT_LIST, m_ctlEventList);
    DDX_Control(pDX, IDC_KDX_ALERT_SHUTDOWN_LIST, m_ctlShutdownList);
    DDX_Control(pDX, IDC_KDX_ALERT_LOCAL_GROUP, m_ctlLocalGroup);
    DDX_Control(pDX, IDC_KDX_ALERT_NOTIFY_GROUP, m_ctlNotifyGroup);
    DDX_Control(pDX, IDC_KDX_ALERT_SHUTDOWN_GROUP, m_ctlShutdownGroup);
    DDX_Control(pDX, IDC_KDX_ALERT_NETWORK_GROUP, m_ctlNetworkGroup);
    DDX_Control(pDX, IDC_KDX_ALERT_BEEP, m_ctlBeep);
    DDX_Control(pDX, IDC_KDX_ALERT_DISPLAY, m_ctlDisplay);
    DDX_Control(pDX, IDC_KDX_ALERT_LOG, m_ctlLog);
    DDX_Control(pDX, IDC_KDX_ALERT_BROADCAST, m_ctlBroadcast);
    DDX_Control(pDX, IDC_KDX_ALERT_LCD, m_ctlLcd);
    DDX_Control(pDX, IDC_KDX_ALERT_PAGE, m_ctlPage);
    DDX_Control(pDX, IDC_KDX_ALERT_QAL_BUTTON, m_ctlQalButton);
    DDX_Control(pDX, IDC_KDX_ALERT_QAL_LABEL, m_ctlQalLabel);
}

BOOL CKdxAlertActionsPropertyPage::OnInitDialog() {
    // The base call comes first: its data exchange attaches the control members, and every call
    // below needs them attached.
    CKdxPropertyPage::OnInitDialog();
    m_ctlLocalGroup.SetWindowText(load_string(IDS_KDX_ALERT_LOCAL_GROUP));
    m_ctlNotifyGroup.SetWindowText(load_string(IDS_KDX_ALERT_NOTIFY_GROUP));
    m_ctlBeep.SetWindowText(load_string(IDS_KDX_ALERT_BEEP));
    m_ctlDisplay.SetWindowText(load_string(IDS_KDX_ALERT_DISPLAY));
    m_ctlLog.SetWindowText(load_string(IDS_KDX_ALERT_LOG));
    m_ctlBroadcast.SetWindowText(load_string(IDS_KDX_ALERT_BROADCAST));
    m_ctlLcd.SetWindowText(load_string(IDS_KDX_ALERT_LCD));
    m_ctlPage.SetWindowText(load_string(IDS_KDX_ALERT_PAGE));
    m_ctlShutdownGroup.SetWindowText(load_string(IDS_KDX_ALERT_SHUTDOWN_GROUP));
    m_ctlNetworkGroup.SetWindowText(load_string(IDS_KDX_ALERT_NETWORK_GROUP));
    m_ctlQalLabel.SetWindowText(load_string(IDS_KDX_ALERT_QAL_LABEL));
    m_ctlQalButton.SetWindowText(load_string(IDS_KDX_ALERT_QAL_BUTTON));
    // The string ids must be consecutive, starting at the "No Shutdown" text. List entry i, from 1
    // on, stands for kShutdownValues[i - 1], so the strings, the list and that array have to keep
    // one order.
    for (int i = 0; i < kFixedShutdownEntries; ++i)
        m_ctlShutdownList.AddString(load_string(IDS_KDX_ALERT_NO_SHUTDOWN + static_cast<UINT>(i)));
    // Until the capabilities are known: no LCD, no paging, no host console controls.
    m_ctlLcd.EnableWindow(FALSE);
    m_ctlPage.EnableWindow(FALSE);
    for (CWnd* w : {static_cast<CWnd*>(&m_ctlNetworkGroup), static_cast<CWnd*>(&m_ctlQalLabel),
                    static_cast<CWnd*>(&m_ctlQalButton)})
        w->ShowWindow(SW_HIDE);
    return TRUE;
}

// The library is loaded once and kept until the destructor. One without the entry point also stays
// loaded and answers false from then on, while a failed load is tried again at the next call.
bool CKdxAlertActionsPropertyPage::LoadQAL() {
    if (m_hQalLibrary) return m_pfnManageAlerts != nullptr;
    m_hQalLibrary = LoadLibrary("QALUI.DLL");
    if (!m_hQalLibrary) return false;
    // Kept as a plain pointer; OnQalButton casts it back to the function type before the call.
    m_pfnManageAlerts = reinterpret_cast<void*>(GetProcAddress(m_hQalLibrary, "QALUIManageAlerts"));
    return m_pfnManageAlerts != nullptr;
}

// Works in three steps: the registry names the class that holds the paging configuration, the
// machine's first row of that class is looked up, and one attribute of that row gives the answer.
// A failure at any step means no paging.
bool CKdxAlertActionsPropertyPage::IsPagingSupported(BSTR& bstrMachinePath) {
    if (!m_pControl || !m_pControl->m_pKdxCore) return false;
    // Read rights are enough: a user without write rights on the console's key still sees paging.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_PATHS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    char cls[256] = {};
    // One byte less than the buffer is offered, which leaves room for the terminator set below.
    DWORD type = 0, size = sizeof cls - 1;
    const LONG rc = RegQueryValueEx(key, KDX_PAGING_CONFIG_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(cls), &size);
    RegCloseKey(key);
    // A value that does not fit the buffer fails the test.
    if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return false;
    // A registry string may be stored without its terminator. For a value of 3 bytes this sets
    // cls[3]; with the largest size, 255, it sets the last byte of the buffer.
    cls[std::min<DWORD>(size, sizeof cls - 1)] = 0;
    CString row;
    if (!first_row(m_pControl, bstrMachinePath, cls, &row)) return false;
    int id = kPagingSupportedId;
    CStringArray v;
    if (FAILED(kdxfw::read_attributes(m_pControl, row, &id, 1, &v)) || v.GetSize() < 1) return false;
    // An empty value means no paging; otherwise only the first character decides.
    return v[0].GetLength() > 0 && v[0][0] == '1';
}

// Sets the LCD, paging and NMI flags that ShowEvent and the shutdown list depend on. Without a
// control or its core all three stay off.
void CKdxAlertActionsPropertyPage::CheckCapabilities() {
    m_bLcdSupported = m_bPagingSupported = false;
    // The former state is remembered because the list may already hold the NMI entry from an
    // earlier machine.
    const bool hadNmi = m_bNmiOffered;
    m_bNmiOffered = false;
    if (m_pControl && m_pControl->m_pKdxCore) {
        // One string serves all the queries below and is freed once after them, so no early return
        // may be added in between.
        BSTR machine = CKdxUtil::GetMachinePath(m_pControl->m_strDmiPath, 0).AllocSysString();
        // LCD: the baseboard's status display group, else the second one.
        VARIANT_BOOL instrumented = VARIANT_FALSE;
        BSTR cls = load_string(IDS_KDX_CLASS_STATUS_DISPLAY_BB).AllocSysString();
        HRESULT hr = m_pControl->m_pKdxCore->IsGroupInstrumented(machine, cls, &instrumented);
        SysFreeString(cls);
        // The second class is asked only when the first call succeeded and said no. If the first
        // call failed, hr stays a failure and the LCD is taken as absent.
        if (SUCCEEDED(hr) && instrumented == VARIANT_FALSE) {
            cls = load_string(IDS_KDX_CLASS_STATUS_DISPLAY).AllocSysString();
            hr = m_pControl->m_pKdxCore->IsGroupInstrumented(machine, cls, &instrumented);
            SysFreeString(cls);
        }
        m_bLcdSupported = SUCCEEDED(hr) && instrumented != VARIANT_FALSE;
        m_bPagingSupported = IsPagingSupported(machine);
        // NMI: offered when the system control's first row supports it (id 126 neither unsupported,
        // empty nor 2).
        CString row;
        if (first_row(m_pControl, machine, load_string(IDS_KDX_CLASS_SYSTEM_CONTROL_BB), &row)) {
            int id = kNmiCapabilityId;
            CStringArray v;
            if (SUCCEEDED(kdxfw::read_attributes(m_pControl, row, &id, 1, &v)) && v.GetSize() == 1 &&
                !kdxfw::is_unsupported(v[0]) && !v[0].IsEmpty()) {
                long long n = 0;
                // Only a number equal to 2 withholds the entry: "1" offers it, "2" does not, and a
                // text without a leading number offers it as well.
                m_bNmiOffered = !(kdxfw::leading_number(v[0], &n) && n == 2);
            }
        }
        SysFreeString(machine);
    }
    // The list changes only when the flag does. Repeated checks therefore neither add a second NMI
    // entry nor delete a position that is not there.
    if (m_bNmiOffered && !hadNmi) m_ctlShutdownList.AddString(load_string(IDS_KDX_ALERT_IMMEDIATE_NMI));
    if (!m_bNmiOffered && hadNmi) m_ctlShutdownList.DeleteString(kFixedShutdownEntries);
    // The host console's alert configuration: only inside it (contexts 1 and 2).
    const bool console = m_pControl && (m_pControl->m_lEmcContext == 1 || m_pControl->m_lEmcContext == 2);
    const int show = console ? SW_SHOW : SW_HIDE;
    m_ctlNetworkGroup.ShowWindow(show);
    m_ctlQalLabel.ShowWindow(show);
    m_ctlQalButton.ShowWindow(show);
    // The library is not loaded outside the host console. Inside it the button stays disabled when
    // the library or its entry point is not found.
    if (console) m_ctlQalButton.EnableWindow(LoadQAL());
    // Set whether or not the queries succeeded, so InitPage asks again only when the control's
    // path differs from the one stored below.
    m_bCapabilitiesRead = true;
    m_strCapabilitiesPath = m_pControl ? m_pControl->m_strDmiPath : CString();
}

// The pointer comes from the item data and still belongs to m_records; it must not be kept across
// ClearThresholds. The result is null without a list window or a selection.
CKdxAlertActionsPropertyPage::Event* CKdxAlertActionsPropertyPage::Selected() {
    if (!m_ctlEventList.m_hWnd) return nullptr;
    const int i = m_ctlEventList.GetCurSel();
    if (i < 0) return nullptr;
    return reinterpret_cast<Event*>(m_ctlEventList.GetItemData(i));
}

void CKdxAlertActionsPropertyPage::ClearThresholds() {
    // The list is emptied before the records are deleted, so no item is left holding a pointer to
    // a freed record.
    if (m_ctlEventList.m_hWnd) m_ctlEventList.ResetContent();
    for (Event* record : m_records) delete record;
    m_records.clear();
}

void CKdxAlertActionsPropertyPage::InitPage() {
    // The capabilities come before the events, because ShowEvent uses them to decide which boxes
    // are enabled.
    if (!m_bCapabilitiesRead || (m_pControl && m_strCapabilitiesPath != m_pControl->m_strDmiPath)) CheckCapabilities();
    // Edits live only in the records, so filling the page again drops those not yet applied.
    ClearThresholds();
    if (m_pControl && m_pControl->m_pKdxCore) {
        BSTR path = m_pControl->m_strDmiPath.AllocSysString();
        VARIANT rows;
        VariantInit(&rows);
        const HRESULT hr = m_pControl->m_pKdxCore->GetHVNPaths(path, 0, 0, 0, 0, &rows);
        SysFreeString(path);
        CStringArray paths;
        // After a failed call the path array stays empty, and the page ends up with an empty list.
        if (SUCCEEDED(hr)) CKdxUtil::ExtractSafeArray(paths, rows);
        VariantClear(&rows);
        for (INT_PTR i = 0; i < paths.GetSize(); ++i) {
            int id = kNameId;
            CStringArray name;
            // A row whose name cannot be read is left out, and the other rows are still listed.
            if (FAILED(kdxfw::read_attributes(m_pControl, paths[i], &id, 1, &name)) || name.GetSize() != 1) continue;
            // Only the path and the name are filled in here; the twelve values are read when the
            // event is first selected.
            auto* record = new Event;
            record->rowPath = paths[i];
            record->displayName = name[0];
            // The record joins its owner list before the combo box is touched, so it is freed
            // later even if AddString fails.
            m_records.push_back(record);
            const int at = m_ctlEventList.AddString(record->displayName);
            if (at >= 0) m_ctlEventList.SetItemData(at, reinterpret_cast<DWORD_PTR>(record));
        }
    }
    if (m_ctlEventList.GetCurSel() < 0 && m_ctlEventList.GetCount() > 0) m_ctlEventList.SetCurSel(0);
    // SetCurSel sends no selection-change notification, so the handler is called directly to load
    // and show the first event.
    OnSelchangeEventList();
    m_bModified = false;
    SetPageModified(false);
    UpdateData(FALSE);
}

// There are three cases. A loaded record shows its values; a record that could not be read shows
// cleared, disabled controls; with no record the controls are cleared but stay enabled, and their
// handlers ignore clicks.
void CKdxAlertActionsPropertyPage::ShowEvent(Event* record) {
    const bool usable = record && record->loaded;
    auto set = [&](CButton& box, const CString& text) { box.SetCheck(usable ? flag_state(text) : BST_UNCHECKED); };
    if (usable) {
        set(m_ctlBeep, record->values[Beep]);
        set(m_ctlDisplay, record->values[Display]);
        set(m_ctlLog, record->values[Log]);
        set(m_ctlBroadcast, record->values[Broadcast]);
        set(m_ctlPage, record->pageValue);
        // Without an LCD the box stays clear whatever was read, but the record keeps the value and
        // OnApply writes it back unchanged.
        m_ctlLcd.SetCheck(m_bLcdSupported ? flag_state(record->values[Lcd]) : BST_UNCHECKED);
        // The first non-zero flag in kShutdownValues order wins, and 0 means "No Shutdown". A set
        // PowerOff flag, index 3, gives entry 4. A set Nmi flag gives entry 6, which a list of six
        // entries does not have, so the selection becomes -1.
        int entry = 0;
        for (int i = 0; i < 6; ++i)
            if (nonzero(record->values[kShutdownValues[i]])) {
                entry = i + 1;
                break;
            }
        // An NMI the server does not offer shows no selection.
        m_ctlShutdownList.SetCurSel(entry < m_ctlShutdownList.GetCount() ? entry : -1);
    } else {
        for (CButton* box : {&m_ctlBeep, &m_ctlDisplay, &m_ctlLog, &m_ctlBroadcast, &m_ctlPage, &m_ctlLcd})
            box->SetCheck(BST_UNCHECKED);
        m_ctlShutdownList.SetCurSel(-1);
    }
    // An event whose values could not be read shows cleared, disabled controls: nothing of it can be
    // changed or written.
    for (CWnd* w : {static_cast<CWnd*>(&m_ctlBeep), static_cast<CWnd*>(&m_ctlDisplay),
                    static_cast<CWnd*>(&m_ctlLog), static_cast<CWnd*>(&m_ctlBroadcast),
                    static_cast<CWnd*>(&m_ctlShutdownList)})
        w->EnableWindow(usable || !record);
    // These two boxes need the machine's capability as well as a usable record.
    m_ctlLcd.EnableWindow(m_bLcdSupported && (usable || !record));
    m_ctlPage.EnableWindow(m_bPagingSupported && (usable || !record));
}

void CKdxAlertActionsPropertyPage::OnSelchangeEventList() {
    Event* record = Selected();
    // The values are read once per record. After a failed or incomplete read the record stays
    // unloaded, so selecting the event again retries.
    if (record && !record->loaded) {
        CWaitCursor wait;
        CStringArray v;
        const HRESULT hr = kdxfw::read_attributes(m_pControl, record->rowPath, s_aiEventIds, kEventIds, &v);
        if (SUCCEEDED(hr) && v.GetSize() == kEventIds) {
            for (int i = 0; i < kValues; ++i) record->values[i] = v[i];
            // The paging value comes last in the id order, at the index just past the other
            // values.
            record->pageValue = v[kValues];
            record->loaded = true;
        } else if (SUCCEEDED(hr)) {
            CString note;
            note.Format("KdxSharedResource: GetAttributes(%s) gave %d values", static_cast<LPCSTR>(record->rowPath),
                        static_cast<int>(v.GetSize()));
            rwd::ui::log_service_note(static_cast<LPCSTR>(note));
        }
    }
    // Runs also for no selection and for a failed read, so the controls never keep showing the
    // previous event.
    ShowEvent(record);
}

void CKdxAlertActionsPropertyPage::OnCheck(CButton& box, int value) {
    Event* record = Selected();
    if (!record || !record->loaded) return;
    // Two flags are set: the page's flag makes OnApply do any work at all, and the record's flag
    // picks the rows to write.
    m_bModified = record->modified = true;
    SetPageModified(true);
    CString text;
    text.Format("%d", box.GetCheck());
    (value == kValues ? record->pageValue : record->values[value]) = text;
}

void CKdxAlertActionsPropertyPage::OnBeepCheck() { OnCheck(m_ctlBeep, Beep); }
void CKdxAlertActionsPropertyPage::OnDisplayCheck() { OnCheck(m_ctlDisplay, Display); }
void CKdxAlertActionsPropertyPage::OnLogCheck() { OnCheck(m_ctlLog, Log); }
void CKdxAlertActionsPropertyPage::OnBroadcastCheck() { OnCheck(m_ctlBroadcast, Broadcast); }
void CKdxAlertActionsPropertyPage::OnLcdCheck() { OnCheck(m_ctlLcd, Lcd); }
void CKdxAlertActionsPropertyPage::OnPageCheck() { OnCheck(m_ctlPage, kValues); }

void CKdxAlertActionsPropertyPage::OnSelchangeShutdownList() {
    Event* record = Selected();
    if (!record || !record->loaded) return;
    m_bModified = record->modified = true;
    SetPageModified(true);
    // All six flags are cleared before one is set, so at most one holds "1". Entry 3 sets
    // ShutdownReset, index 2 of the array; entry 0 or no selection leaves every flag at "0".
    for (Value v : kShutdownValues) record->values[v] = "0";
    const int entry = m_ctlShutdownList.GetCurSel();
    if (entry >= 1 && entry <= 6) record->values[kShutdownValues[entry - 1]] = "1";
}

BOOL CKdxAlertActionsPropertyPage::OnApply() {
    if (!m_bModified) return CKdxPropertyPage::OnApply();
    bool failed = false, lost = false;
    HRESULT first_failure = S_OK;
    for (int i = 0; i < m_ctlEventList.GetCount(); ++i) {
        auto* record = reinterpret_cast<Event*>(m_ctlEventList.GetItemData(i));
        // An event whose values were never read is never written.
        if (!record || !record->loaded || !record->modified) continue;
        CStringArray texts;
        // The texts must follow the order of s_aiEventIds, with paging last. All twelve are
        // written even if a single box changed.
        for (const CString& v : record->values) texts.Add(v);
        texts.Add(record->pageValue);
        const HRESULT hr = kdxfw::write_attributes(m_pControl, record->rowPath, s_aiEventIds, texts);
        if (FAILED(hr)) {
            // Only the first failure is kept; it decides below whether this page shows its own
            // error box.
            if (!failed) first_failure = hr;
            failed = true;
            // Every further call would fail the same way; the lost-connection box follows.
            if (hr == E_KDX_CONNECTION_LOST) {
                lost = true;
                break;
            }
        } else {
            // Cleared per record, so after a partial failure the next Apply skips the events
            // already written.
            record->modified = false;
        }
    }
    if (!failed) {
        m_bModified = false;
        kdxfw::page_box(this, IDS_KDX_ALERT_APPLIED, MB_ICONINFORMATION);
    } else if (first_failure != E_KDX_CONNECTION_LOST) {
        // The changes stay pending: Apply stays enabled and a second Apply writes the failed events.
        kdxfw::page_box(this, IDS_KDX_APPLY_FAILED, MB_ICONERROR);
    }
    // With the connection lost nothing more can be applied and the console closes: the page stops
    // counting as modified, so closing does not ask to apply again (and answer with a success box
    // after its records were freed).
    if (lost) m_bModified = false;
    const BOOL result = CKdxPropertyPage::OnApply();
    // Done after the base call, so nothing that call does to the page's state can undo the mark.
    if (failed && !lost) SetPageModified(true);
    return result;
}

// Returns false for a path with fewer than three fields, another transport or a malformed address.
// The block may be partly filled by then, so it is usable only after true.
bool CKdxAlertActionsPropertyPage::BuildAddressBlock(const CString& dmiPath, unsigned char block[32]) {
    std::memset(block, 0, 32);
    CString path = dmiPath;
    path.TrimLeft();
    path.TrimRight();
    // The RPC type, the transport and the address: the path's first three "|" fields.
    CString fields[3];
    // A start of -1 means the path ended with the previous field. For a path with two fields the
    // third round finds it and returns false.
    int start = 0;
    for (CString& field : fields) {
        if (start < 0) return false;
        const int bar = path.Find('|', start);
        field = bar < 0 ? path.Mid(start) : path.Mid(start, bar - start);
        start = bar < 0 ? -1 : bar + 1;
    }
    const CString& transport = fields[1];
    const std::string address = static_cast<LPCSTR>(fields[2]);
    if (transport.CompareNoCase("TCPIP") == 0) {
        // Four decimal parts 0 to 255; a ":" and anything after it ends the address.
        const std::string host = address.substr(0, address.find(':'));
        int part = 0;
        size_t at = 0;
        for (; part < 4; ++part) {
            size_t end = at;
            while (end < host.size() && std::isdigit(static_cast<unsigned char>(host[end]))) ++end;
            // Each part needs one to three digits, so atoi gets at most 999 and the range test
            // below catches values such as 256.
            if (end == at || end - at > 3) return false;
            const int value = std::atoi(host.substr(at, end - at).c_str());
            if (value > 255) return false;
            block[kQalAddressOffset + part] = static_cast<unsigned char>(value);
            // The first three parts must be followed by a dot and the fourth by the end of the
            // text, so both "1.2.3" and "1.2.3.4.5" are refused.
            if (part < 3) {
                if (end >= host.size() || host[end] != '.') return false;
                at = end + 1;
            } else if (end != host.size()) {
                return false;
            }
        }
        block[kQalTypeOffset] = kQalTypeTcpip;
    } else if (transport.CompareNoCase("IPX") == 0 || transport.CompareNoCase("SPX") == 0) {
        // After its first character, 20 hexadecimal digits: the network number (4 bytes), the node (6).
        if (address.size() != 21) return false;
        for (int i = 0; i < 10; ++i) {
            // Byte i takes characters 1 + 2i and 2 + 2i: byte 0 uses 1 and 2, byte 9 uses 19 and
            // 20, the last of the 21. The digits "1F" give 1 * 16 + 15 = 31.
            const int hi = hex_digit(address[1 + 2 * i]), lo = hex_digit(address[2 + 2 * i]);
            if (hi < 0 || lo < 0) return false;
            block[kQalAddressOffset + i] = static_cast<unsigned char>(hi * 16 + lo);
        }
        block[kQalTypeOffset] = kQalTypeIpx;
    } else {
        return false;
    }
    // The length is stored low byte first, whatever the byte order of the machine.
    block[kQalBlockLengthOffset] = static_cast<unsigned char>(kQalBlockLength & 0xFF);
    block[kQalBlockLengthOffset + 1] = static_cast<unsigned char>(kQalBlockLength >> 8);
    return true;
}

void CKdxAlertActionsPropertyPage::OnQalButton() {
    Event* record = Selected();
    // The record need not be loaded, because the request uses only its name.
    if (!m_pfnManageAlerts || !record || !m_pControl) return;
    QalRequest request{};
    if (!BuildAddressBlock(m_pControl->m_strDmiPath, request.address)) {
        CString note;
        note.Format("KdxSharedResource: no alert configuration for the path %s (transport or address not usable)",
                    static_cast<LPCSTR>(m_pControl->m_strDmiPath));
        rwd::ui::log_service_note(static_cast<LPCSTR>(note));
        return;
    }
    // The request holds bare pointers into these two local strings, so they have to stay alive and
    // unchanged until the call returns.
    const CString server = m_pControl->m_strServerName;
    const CString event = record->displayName;
    request.server = static_cast<LPCSTR>(server);
    request.originator = m_pControl->m_lEmcContext == 1 ? kKdxOriginator : kRwdOriginator;
    request.event = static_cast<LPCSTR>(event);
    reinterpret_cast<QalManageAlertsFn>(m_pfnManageAlerts)(&request);
}

void CKdxAlertActionsPropertyPage::OnDestroy() {
    // Done before the base handler, while the list window still exists to be emptied. The
    // destructor's later call then finds no records.
    ClearThresholds();
    CKdxPropertyPage::OnDestroy();
}
