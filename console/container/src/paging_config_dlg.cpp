// The paging configuration dialog: whether the server pages, three pager numbers, the repeat count and
// interval, and a test page. The dialog makes its own core object.
#include <cstdlib>

#include "afx/message_box.h"
#include "app.h"
#include "dialogs.h"
#include "server_access.h"

// Pager 2, the count, the interval and the check box only mark a change. The default pager and
// pager 1 also decide which later field is enabled, and leaving a pager field tidies its text.
BEGIN_MESSAGE_MAP(CPagingConfigDlg, CQuorDialog)
    ON_BN_CLICKED(IDC_PG_ENABLED, MarkChanged)
    ON_EN_CHANGE(IDC_PG_PAGER2, MarkChanged)
    ON_EN_CHANGE(IDC_PG_COUNT, MarkChanged)
    ON_EN_CHANGE(IDC_PG_INTERVAL, MarkChanged)
    ON_EN_CHANGE(IDC_PG_DEFAULT, OnChangeDefault)
    ON_EN_CHANGE(IDC_PG_PAGER1, OnChangePager1)
    ON_EN_KILLFOCUS(IDC_PG_DEFAULT, OnKillFocusDefault)
    ON_EN_KILLFOCUS(IDC_PG_PAGER1, OnKillFocusPager1)
    ON_EN_KILLFOCUS(IDC_PG_PAGER2, OnKillFocusPager2)
    ON_BN_CLICKED(IDC_PG_TEST, OnTestPage)
END_MESSAGE_MAP()

CPagingConfigDlg::CPagingConfigDlg(const CString& serverPath, CWnd* pParent, BOOL readOnly)
    : CQuorDialog(IDD_PAGING_CONFIG, pParent), m_strServerPath(serverPath), m_bReadOnly(readOnly) {
    // A core that cannot be made means "paging not supported": no row is ever found.
    if (FAILED(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_ALL, IID_IKdxCore, reinterpret_cast<void**>(&m_pCore))))
        m_pCore = nullptr;
    m_strPagingClass = QuorReadPathsValue("PagingConfig");
    m_strLocalPagingClass = QuorReadPathsValue("LocalPagingConfig");
}

CPagingConfigDlg::~CPagingConfigDlg() {
    if (m_pCore) m_pCore->Release();
}

// The first row of the class stands for the server's paging settings; the local class below is
// searched the same way.
bool CPagingConfigDlg::FindPagingRow(CString& row) { return QuorFindFirstRow(m_pCore, m_strServerPath, m_strPagingClass, &row); }

bool CPagingConfigDlg::FindLocalPagingRow(CString& row) {
    return QuorFindFirstRow(m_pCore, m_strServerPath, m_strLocalPagingClass, &row);
}

// True only when the text of attribute 173 begins with "1". A missing row, a failed read or an
// exception counts as unsupported.
bool CPagingConfigDlg::IsPagingSupported() {
    try {
        CString row, text;
        if (!FindPagingRow(row) || FAILED(QuorGetAttribute(m_pCore, row, 173, text))) return false;
        return text.Left(1) == "1";
    } catch (...) {
        return false;
    }
}

void CPagingConfigDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PG_INTERVAL_SPIN, m_spinInterval);
    DDX_Control(pDX, IDC_PG_COUNT_SPIN, m_spinCount);
    DDX_Control(pDX, IDC_PG_DEFAULT, m_editDefault);
    DDX_Control(pDX, IDC_PG_PAGER2, m_editPager2);
    DDX_Control(pDX, IDC_PG_PAGER1, m_editPager1);
    // The check box and pager texts are transferred before the two range checks. A count of 101
    // stops the exchange at its check, but the pager members are already current by then, which
    // the focus handlers rely on.
    DDX_Check(pDX, IDC_PG_ENABLED, m_bGlobalPaging);
    DDX_Text(pDX, IDC_PG_DEFAULT, m_strDefaultPager);
    DDX_Text(pDX, IDC_PG_PAGER1, m_strPager1);
    DDX_Text(pDX, IDC_PG_PAGER2, m_strPager2);
    DDX_Text(pDX, IDC_PG_COUNT, m_nRepeatCount);
    DDV_MinMaxInt(pDX, m_nRepeatCount, 0, 100);
    DDX_Text(pDX, IDC_PG_INTERVAL, m_nRepeatInterval);
    DDV_MinMaxInt(pDX, m_nRepeatInterval, 0, 1440);
}

void CPagingConfigDlg::EnableWrites(BOOL enable) {
    GetDlgItem(IDOK)->EnableWindow(enable && m_bChanged);
    GetDlgItem(IDC_PG_TEST)->EnableWindow(enable);
}

BOOL CPagingConfigDlg::OnInitDialog() {
    CWaitCursor wait;
    CDialog::OnInitDialog();
    m_spinInterval.SetRange32(0, 1440);
    m_spinCount.SetRange32(0, 100);
    // Set to TRUE only by the last step of the block below. Any failed lookup or read leaves it
    // FALSE, and that blocks both writing and the test page.
    m_bComplete = FALSE;
    CString row, local;
    std::vector<CString> texts;
    [&] {
        if (!FindPagingRow(row)) return;
        if (FAILED(QuorGetAttributes(m_pCore, row, {173, 174, 175, 176, 177, 178}, texts))) return;
        // The texts come back in the order of the ids asked for, so texts[1] is 174, texts[2] is
        // 175 and texts[3] is 176. Changing the id list means changing these indexes.
        m_strDefaultPager = texts[1];
        m_bGlobalPaging = texts[2] != "0" ? 1 : 0;
        // A limit that is 0, negative or not a number leaves the fields' own limit in place.
        if (const int limit = std::atoi(texts[3]); limit > 0) {
            m_editDefault.LimitText(limit);
            m_editPager1.LimitText(limit);
            m_editPager2.LimitText(limit);
        }
        if (!FindLocalPagingRow(local)) return;
        if (FAILED(QuorGetAttributes(m_pCore, local, {179, 180, 181, 182, 183}, texts))) return;
        m_strPager1 = texts[0];
        m_strPager2 = texts[1];
        m_nRepeatCount = std::atoi(texts[2]);
        m_nRepeatInterval = std::atoi(texts[3]);
        // The fields are filled only once both rows have been read, so a failure on the local row
        // leaves no half-filled dialog.
        UpdateData(FALSE);
        // The pagers form a chain: pager 1 opens once there is a default pager, pager 2 once there
        // is a pager 1.
        m_editPager1.EnableWindow(!m_strDefaultPager.IsEmpty());
        m_editPager2.EnableWindow(!m_strPager1.IsEmpty());
        m_bComplete = TRUE;
    }();
    // Nothing has changed yet (the spins' ranges may have written their buddies). An incomplete read
    // never lets blank fields overwrite the server's values; read-only neither.
    m_bChanged = 0;
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    GetDlgItem(IDC_PG_TEST)->EnableWindow(m_bComplete && !m_bReadOnly);
    return TRUE;
}

void CPagingConfigDlg::MarkChanged() {
    m_bChanged = 1;
    GetDlgItem(IDOK)->EnableWindow(m_bComplete && !m_bReadOnly);
}

namespace {
// Leaving a field rewrites it only when its text differs (a rewrite is a change notification).
void Show(CWnd& edit, const CString& text) {
    CString now;
    edit.GetWindowText(now);
    if (now != text) edit.SetWindowText(text);
}
// Trims only the returned copy, not the field, so a field holding just spaces counts as empty
// while the user is still typing.
CString RightTrimmedText(CWnd& edit) {
    CString text;
    edit.GetWindowText(text);
    text.TrimRight();
    return text;
}
}  // namespace

// Reads the edit controls directly instead of calling UpdateData, which would run the count and
// interval checks at each keystroke.
void CPagingConfigDlg::OnChangeDefault() {
    MarkChanged();
    m_strDefaultPager = RightTrimmedText(m_editDefault);
    if (!m_strDefaultPager.IsEmpty()) {
        m_editPager1.EnableWindow(TRUE);
        m_editPager2.EnableWindow(!RightTrimmedText(m_editPager1).IsEmpty());
    } else {
        // With the default emptied, a filled pager 1 stays enabled so its text can still be edited
        // before it moves up on leaving the field. With pager 1 empty too, it is disabled.
        const bool one = !RightTrimmedText(m_editPager1).IsEmpty();
        m_editPager1.EnableWindow(one);
        if (one) m_editPager2.EnableWindow(!RightTrimmedText(m_editPager2).IsEmpty());
    }
}

void CPagingConfigDlg::OnChangePager1() {
    MarkChanged();
    const bool one = !RightTrimmedText(m_editPager1).IsEmpty();
    // Pager 2 stays enabled while it has text of its own, even after pager 1 is cleared.
    m_editPager2.EnableWindow(one || !RightTrimmedText(m_editPager2).IsEmpty());
}

// Closes the gap left by an empty default. From "", "200", "300" the fields become "200", "300",
// "". Only the default's member is set here; those of the pagers follow at the next
// UpdateData(TRUE).
void CPagingConfigDlg::OnKillFocusDefault() {
    UpdateData(TRUE);
    m_strDefaultPager.Trim();
    if (m_strDefaultPager.IsEmpty()) {
        // Pager 1 moves up, pager 2 into pager 1.
        m_strDefaultPager = m_strPager1;
        Show(m_editPager1, m_strPager2);
        Show(m_editPager2, "");
    }
    // The default is shown last: its change notification runs OnChangeDefault, which then sets the
    // enabled states from the pagers already moved.
    Show(m_editDefault, m_strDefaultPager);
}

// The same shift one step down: with pager 1 empty and pager 2 "300", pager 1 becomes "300" and
// pager 2 is cleared. The default pager is not involved.
void CPagingConfigDlg::OnKillFocusPager1() {
    UpdateData(TRUE);
    m_strPager1.Trim();
    if (m_strPager1.IsEmpty()) {
        m_strPager1 = m_strPager2;
        Show(m_editPager2, "");
    }
    Show(m_editPager1, m_strPager1);
}

void CPagingConfigDlg::OnKillFocusPager2() {
    UpdateData(TRUE);
    m_strPager2.Trim();
    Show(m_editPager2, m_strPager2);
}

// Both rows are looked up before the first write, so a missing local row fails with nothing
// written.
HRESULT CPagingConfigDlg::WritePagingConfig() {
    CWaitCursor wait;
    CString row, local;
    if (!FindPagingRow(row) || !FindLocalPagingRow(local)) return E_FAIL;
    const short pagingIds[] = {174, 175};
    // Ids and values are matched by position: 174 takes the default pager, 175 the switch. The
    // same holds for the five local values below, whose ids are those OnInitDialog reads.
    const CString paging[] = {m_strDefaultPager, m_bGlobalPaging ? "1" : "0"};
    HRESULT hr = QuorSetAttributes(m_pCore, row, pagingIds, 2, paging);
    if (FAILED(hr)) return hr;
    const short localIds[] = {179, 180, 181, 182, 183};
    CString count, interval;
    count.Format("%d", m_nRepeatCount);
    interval.Format("%d", m_nRepeatInterval);
    // The default pager is stored twice, as 174 in the paging row and here as 183 in the local
    // row.
    const CString values[] = {m_strPager1, m_strPager2, count, interval, m_strDefaultPager};
    return QuorSetAttributes(m_pCore, local, localIds, 5, values);
}

// The default pager from the dialog goes into 183 first, and 177 is set to "1" only if that
// succeeded. The order matters: 177 must not be set while 183 still holds an older number.
HRESULT CPagingConfigDlg::SendTestPage() {
    CWaitCursor wait;
    CString row, local;
    if (!FindPagingRow(row) || !FindLocalPagingRow(local)) return E_FAIL;
    const HRESULT hr = QuorSetAttribute(m_pCore, local, 183, m_strDefaultPager);
    if (FAILED(hr)) return hr;
    return QuorSetAttribute(m_pCore, row, 177, "1");
}

void CPagingConfigDlg::OnTestPage() {
    UpdateData(TRUE);  // a failed range check does not stop the test page
    if (!m_bChanged || !m_bComplete || m_bReadOnly) return;
    SendTestPage();
}

void CPagingConfigDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    // The same conditions that enable the OK button are tested again, so nothing is written
    // without a change, a complete read and write access.
    if (!m_bChanged || !m_bComplete || m_bReadOnly) return;
    // The result is kept in m_hrWrite. After a failure the dialog stays open with the entered
    // values, so the user can try again or cancel.
    m_hrWrite = WritePagingConfig();
    if (FAILED(m_hrWrite)) {
        CString box;
        AfxFormatString1(box, IDS_WRITE_FAILED, QuorApp() ? static_cast<LPCSTR>(QuorApp()->m_fields.name) : "");
        AfxMessageBox(box, MB_OK | MB_ICONERROR);
        return;
    }
    EndDialog(IDOK);
}
