// The framework's read-only pages: the sensor status page and the list pages.
#include "kdxfw/kdx_pages.h"

#include <cerrno>
#include <cstdlib>

#include "afx/dialog.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_ole_control.h"
#include "kdxfw/kdx_util.h"
#include "page_helpers.h"
#include "ui/services.h"

namespace kdxfw {

// The decimal value at the start of a text (C locale, optional blanks and sign); false when it
// holds no number.
bool leading_integer(const CString& text, long long* value) {
    // A sign or digit has to stand at the very first position looked at, and the scan ends at the
    // first character that is not a digit: "-12.50" gives -12, and "-" or "abc" gives false with
    // *value left as it was.
    const std::string s = static_cast<LPCSTR>(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // The test comes before the multiplication, so v is at most 100000000000 there and the
        // product stays near 10^12. A longer run of digits is cut short, not refused: sixteen
        // nines end as 999999999999.
        if (v > 100000000000LL) break;  // far outside any range; no overflow
        v = v * 10 + (s[i] - '0');
    }
    *value = negative ? -v : v;
    return true;
}

// strtoll skips leading blanks, takes a sign and ignores what follows the digits, so "12.50" gives
// 12; a number beyond 64 bits comes back clamped to the nearest limit. On false *value is not
// touched, which lets callers preset a default.
bool leading_number(const CString& text, long long* value) {
    const char* s = text;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return false;
    *value = v;
    return true;
}

// The marker is compared as a number and not as text, so "-2147483648.00" counts too. A text that
// holds no number is not unsupported and is shown as it stands.
bool is_unsupported(const CString& text) {
    long long v = 0;
    return leading_number(text, &v) && v == -2147483648LL;
}

// GetAttributes for the control's path and `count` ids; the answer unpacked into *values when the
// call succeeds. A failure is written to the service log (method, path, HRESULT).
HRESULT read_attributes(CKdxOleControl* control, int* ids, int count, CStringArray* values) {
    // The null test belongs here because the path is read from the control before the other
    // overload can check it.
    return control ? read_attributes(control, control->m_strDmiPath, ids, count, values) : E_FAIL;
}

// On any failure *values is left alone. The pages pass in a fresh array, so for them a failed read
// shows as a wrong element count, which is what their InitPage methods test.
HRESULT read_attributes(CKdxOleControl* control, const CString& target, int* ids, int count, CStringArray* values) {
    if (!control || !control->m_pKdxCore) return E_FAIL;
    VARIANT key;
    VariantInit(&key);
    if (!CKdxUtil::CreateSafeArray(ids, count, &key)) return E_OUTOFMEMORY;
    VARIANT answer;
    VariantInit(&answer);
    // The BSTR belongs to this function: it is lent to the call and freed right after it, whatever
    // the result.
    BSTR path = target.AllocSysString();
    HRESULT hr = control->m_pKdxCore->GetAttributes(path, key, &answer);
    SysFreeString(path);
    if (SUCCEEDED(hr)) CKdxUtil::ExtractSafeArray(*values, answer);
    else {
        CString note;
        note.Format("KdxSharedResource: GetAttributes(%s) = 0x%08X", static_cast<LPCSTR>(target),
                    static_cast<unsigned>(hr));
        rwd::ui::log_service_note(static_cast<LPCSTR>(note));
    }
    // Both variants were initialised before use, so they can be cleared on the failure path as
    // well, where the answer may still be empty.
    VariantClear(&answer);
    VariantClear(&key);
    return hr;
}

CString load_string(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace kdxfw

using kdxfw::is_unsupported;
using kdxfw::leading_number;
using kdxfw::load_string;
using kdxfw::read_attributes;

// ---- Status page ----------------------------------------------------------------------------------

namespace kdxfw {

// Level 0 or 1 gives the critical image, 2 the warning, and everything else the OK one. An empty
// level therefore shows as critical, not as OK.
UINT status_bitmap(const CString& level) {
    // A level that is not a number counts as 0; an unsupported one (-2147483648) is below 0 and an
    // unknown one (6) above 2: both the green disc.
    long long v = 0;
    if (!leading_number(level, &v)) v = 0;
    // This test must come before the next one: -2147483648 is also <= 1 and would otherwise show
    // as critical.
    if (v < 0) return IDB_KDX_STATUS_OK;
    if (v <= 1) return IDB_KDX_STATUS_CRITICAL;
    if (v == 2) return IDB_KDX_STATUS_WARNING;
    return IDB_KDX_STATUS_OK;
}

// The five values must come in the order of ids 4, 5, 54, 56, 55: status text, level, first
// critical count, noncritical count, second critical count. For "OK", "3", "2", "1", "5" the
// critical count is "7", the noncritical "1" and the image the OK one. With any other number of
// values *view is not touched.
bool status_view(const CStringArray& values, const CString& unsupported, StatusView* view) {
    if (values.GetSize() != 5) return false;
    view->status = values[0];
    const CString& first = values[2];
    const CString& second = values[4];
    const bool u1 = is_unsupported(first), u2 = is_unsupported(second);
    // The marker must not get into the sum: when one count is unsupported the other is shown
    // unchanged, and the word for unsupported appears only when both are.
    if (u1 && u2) view->critical = unsupported;
    else if (u1) view->critical = second;
    else if (u2) view->critical = first;
    else {
        // leading_number leaves its target alone when there is no number, so a blank count adds 0.
        long long a = 0, b = 0;
        leading_number(first, &a);
        leading_number(second, &b);
        view->critical.Format("%lld", a + b);  // 64 bits: two large counts do not wrap
    }
    view->noncritical = is_unsupported(values[3]) ? unsupported : values[3];
    view->bitmap = status_bitmap(values[1]);
    return true;
}

}  // namespace kdxfw

// InitPage reads the sensor's attributes, status_view turns them into texts and an image id, and
// the exchange in DoDataExchange carries the texts to the controls. The image is handed to the
// picture control directly.
IMPLEMENT_DYNCREATE(CKdxSensorStatusPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxSensorStatusPropertyPage, CKdxPropertyPage)
END_MESSAGE_MAP()

CKdxSensorStatusPropertyPage::CKdxSensorStatusPropertyPage() : CKdxPropertyPage(IDD_KDX_SENSOR_STATUS) {
    m_nHelpContext = IDD_KDX_SENSOR_STATUS;
    m_strTitle.LoadString(IDS_KDX_SENSOR_STATUS_TITLE);
    UseTitle();
}

CKdxSensorStatusPropertyPage::~CKdxSensorStatusPropertyPage() {
    // The window (and so the picture) is gone by now in the owners' order; the image is the page's.
    if (m_hWnd) DestroyWindow();
    // At most one image is left here, because InitPage deletes the earlier one whenever it sets a
    // new one. The window goes first so that the picture control no longer uses the handle.
    if (m_hStatusBitmap) ::DeleteObject(m_hStatusBitmap);
}

void CKdxSensorStatusPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KDX_STATUS_PICTURE, m_ctlPicture);
    DDX_Text(pDX, IDC_KDX_CRITICAL_LABEL, m_strCriticalLabel);
    DDX_Text(pDX, IDC_KDX_CRITICAL_COUNT, m_strCriticalCount);
    DDX_Text(pDX, IDC_KDX_STATUS_LABEL, m_strStatusLabel);
    DDX_Text(pDX, IDC_KDX_STATUS_TEXT, m_strStatusText);
    DDX_Text(pDX, IDC_KDX_NONCRITICAL_LABEL, m_strNonCriticalLabel);
    DDX_Text(pDX, IDC_KDX_NONCRITICAL_COUNT, m_strNonCriticalCount);
}

BOOL CKdxSensorStatusPropertyPage::OnInitDialog() {
    // The base call runs the first data exchange, which binds the picture control. The labels are
    // loaded after it, so they need the second exchange below. The counts are filled later, when
    // the first-fill timer leads to Refresh and InitPage.
    CKdxPropertyPage::OnInitDialog();
    m_strStatusLabel.LoadString(IDS_KDX_CURRENT_STATUS);
    m_strNonCriticalLabel.LoadString(IDS_KDX_NONCRITICAL_COUNT);
    m_strCriticalLabel.LoadString(IDS_KDX_CRITICAL_COUNT);
    UpdateData(FALSE);
    return TRUE;
}

void CKdxSensorStatusPropertyPage::InitPage() {
    // The order is the one status_view reads by position; moving an id here changes which text
    // lands in which field.
    int ids[] = {4, 5, 54, 56, 55};
    CStringArray values;
    read_attributes(m_pControl, ids, 5, &values);  // the result code is not examined
    kdxfw::StatusView view;
    // After a failed read the array is still empty, status_view refuses it, and the page goes on
    // showing what it had.
    if (!kdxfw::status_view(values, load_string(IDS_KDX_UNSUPPORTED), &view)) return;
    m_strStatusText = view.status;
    m_strCriticalCount = view.critical;
    m_strNonCriticalCount = view.noncritical;
    // The image is loaded again only when its id changes, and not before the picture control has a
    // window.
    if (m_ctlPicture.m_hWnd && view.bitmap != m_nStatusBitmapId) {
        CBitmap bitmap;
        if (bitmap.LoadBitmap(view.bitmap)) {
            // Set first, then delete what was handed back (the page's previous image, or the one the
            // static loaded from the template): the static never draws a deleted handle.
            HBITMAP fresh = static_cast<HBITMAP>(bitmap.Detach());
            HBITMAP previous = m_ctlPicture.SetBitmap(fresh);
            if (previous && previous != fresh) ::DeleteObject(previous);
            // Detach took the handle away from the local CBitmap, so its destructor does not
            // delete the image; from here on the page owns it.
            m_hStatusBitmap = fresh;
            m_nStatusBitmapId = view.bitmap;
        }
    }
    UpdateData(FALSE);
}

// ---- List pages -----------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CKdxListViewPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxListViewPropertyPage, CKdxPropertyPage)
    ON_WM_SIZE()
END_MESSAGE_MAP()

CKdxListViewPropertyPage::CKdxListViewPropertyPage() : CKdxPropertyPage(IDD_KDX_LIST_VIEW) {
    m_nHelpContext = IDD_KDX_LIST_VIEW;
}

// The pointers are stored, not the arrays, so both arrays must outlive the page. They are read in
// parallel and need at least nCount entries each.
CKdxListViewPropertyPage::CKdxListViewPropertyPage(int* piAttributeIds, int* piLabelIds, int nCount,
                                                   const CString& strCaption)
    : CKdxPropertyPage(IDD_KDX_LIST_VIEW), m_piAttributeIds(piAttributeIds), m_piLabelIds(piLabelIds), m_nCount(nCount) {
    m_nHelpContext = IDD_KDX_LIST_VIEW;
    m_strTitle = strCaption;
    UseTitle();
}

CKdxListViewPropertyPage::~CKdxListViewPropertyPage() = default;

void CKdxListViewPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KDX_LIST, m_ctlList);
}

BOOL CKdxListViewPropertyPage::OnInitDialog() {
    CKdxPropertyPage::OnInitDialog();
    CRect page, list, window;
    GetClientRect(&page);
    m_ctlList.GetClientRect(&list);
    // The list is pinned to the top-left corner, and the right and bottom margins are what the
    // page has beyond the list's client area. With a page 300 wide and a list area of 280 the
    // right margin is 20, so OnSize makes the list 380 wide in a page of 400.
    m_rcMargins = {0, 0, page.Width() - list.Width(), page.Height() - list.Height()};
    m_ctlList.GetWindowRect(&window);
    // The two columns together stay about 4 pixels narrower than the list's window: a width of 200
    // gives two columns of 98.
    const int width = window.Width() / 2 - 2;
    m_ctlList.InsertColumn(0, load_string(IDS_KDX_COLUMN_ATTRIBUTE), LVCFMT_LEFT, width);
    m_ctlList.InsertColumn(1, load_string(IDS_KDX_COLUMN_VALUE), LVCFMT_LEFT, width, 1);
    return TRUE;
}

void CKdxListViewPropertyPage::OnSize(UINT nType, int cx, int cy) {
    // A size message can arrive while the dialog is being created, before the list is bound and
    // the margins are measured.
    if (m_ctlList.m_hWnd)
        m_ctlList.MoveWindow(m_rcMargins.left, m_rcMargins.top, cx - m_rcMargins.left - m_rcMargins.right,
                             cy - m_rcMargins.top - m_rcMargins.bottom, TRUE);
    CKdxPropertyPage::OnSize(nType, cx, cy);
}

void CKdxListViewPropertyPage::GetData() {
    if (!m_piAttributeIds || m_nCount <= 0) return;
    CStringArray values;
    // The stored values are replaced only after a successful read, so after a failure InitPage
    // fills the list from the previous ones.
    if (SUCCEEDED(read_attributes(m_pControl, m_piAttributeIds, m_nCount, &values))) {
        m_astrValues.RemoveAll();
        m_astrValues.Append(values);
    }
}

void CKdxListViewPropertyPage::InitPage() {
    if (!m_piLabelIds || m_nCount <= 0) return;
    m_ctlList.DeleteAllItems();
    GetData();
    // Labels and values are paired by index, so an answer of another length would put values
    // beside the wrong labels. The rows were removed above, so the list then stays empty.
    if (m_astrValues.GetSize() != m_nCount) return;
    const CString unsupported = load_string(IDS_KDX_UNSUPPORTED);
    for (int i = 0; i < m_nCount; ++i) {
        m_ctlList.InsertItem(i, load_string(static_cast<UINT>(m_piLabelIds[i])));
        m_ctlList.SetItemText(i, 1, is_unsupported(m_astrValues[i]) ? unsupported : m_astrValues[i]);
    }
}

// Each key belongs to the label at the same index in s_aiDisplayNameIDs, so a change to one array
// needs the same change in the other and in the count of 6 given to the base. Being static, the
// arrays satisfy the base class's need for pointers that stay valid.
int CKdxInventoryInfoPropertyPage::s_aiKeys[6] = {42, 26, 44, 45, 29, 28};
int CKdxInventoryInfoPropertyPage::s_aiDisplayNameIDs[6] = {IDS_KDX_INV_DESCRIPTION,   IDS_KDX_INV_MANUFACTURER,
                                                            IDS_KDX_INV_MODEL,         IDS_KDX_INV_PART_NUMBER,
                                                            IDS_KDX_INV_SERIAL_NUMBER, IDS_KDX_INV_REVISION};

// GetPageTitle runs while the base's arguments are worked out, before the object is built, so it
// must not depend on any member.
CKdxInventoryInfoPropertyPage::CKdxInventoryInfoPropertyPage()
    : CKdxListViewPropertyPage(s_aiKeys, s_aiDisplayNameIDs, 6, GetPageTitle()) {}
CKdxInventoryInfoPropertyPage::~CKdxInventoryInfoPropertyPage() = default;
CString CKdxInventoryInfoPropertyPage::GetPageTitle() { return load_string(IDS_KDX_INVENTORY_TITLE); }

// Without arrays InitPage returns at once and the list stays empty under its two column headings.
CKdxSensorInfoPropertyPage::CKdxSensorInfoPropertyPage() : CKdxListViewPropertyPage(nullptr, nullptr, 0, GetPageTitle()) {}
CKdxSensorInfoPropertyPage::CKdxSensorInfoPropertyPage(int* piAttributeIds, int* piLabelIds, int nCount)
    : CKdxListViewPropertyPage(piAttributeIds, piLabelIds, nCount, GetPageTitle()) {}
CKdxSensorInfoPropertyPage::~CKdxSensorInfoPropertyPage() = default;
CString CKdxSensorInfoPropertyPage::GetPageTitle() { return load_string(IDS_KDX_SENSOR_INFO_TITLE); }
