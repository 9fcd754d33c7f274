// KdxFwTest: the framework's test control (see kdx_fwtest.h).
#include "kdx_fwtest.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "afx/controls.h"
#include "afx/exception.h"
#include "kdx_control_ids.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_property_sheet.h"
#include "kdxfw/kdx_util.h"
#include "ui/services.h"

namespace {

// Goes up in the page constructor and down in the destructor, so a page left undeleted keeps the
// count above zero.
std::atomic<int> s_livePages{0};

void note(const std::string& text) { rwd::ui::log_service_note("KdxFwTest: " + text); }

}  // namespace

// C linkage keeps the name unmangled, so GetProcAddress can find it as "KdxFwTestLivePages".
extern "C" int KdxFwTestLivePages() { return s_livePages.load(); }

// One test page over the framework's list template (its list left empty); an editable page hides the
// list and puts an edit in its place.
class CKdxFwTestPage : public CKdxPropertyPage {
public:
    CKdxFwTestPage(int index, bool editable) : CKdxPropertyPage(IDD_KDX_LIST_VIEW), m_nIndex(index), m_bEditable(editable) {
        m_strTitle.Format("Test %d", index);
        UseTitle();
        m_nHelpContext = IDD_KDX_LIST_VIEW;
        ++s_livePages;
    }
    ~CKdxFwTestPage() override { --s_livePages; }

    BOOL OnInitDialog() override {
        BOOL result = CKdxPropertyPage::OnInitDialog();
        if (m_bEditable) {
            CRect area;
            if (CWnd* list = GetDlgItem(IDC_KDX_LIST)) {
                list->GetWindowRect(&area);
                // The edit is created as a child of the page, so the list's screen rectangle must
                // become client coordinates first.
                ScreenToClient(&area);
                list->ShowWindow(SW_HIDE);
            } else {
                GetClientRect(&area);
            }
            m_edit.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
                          CRect(area.left, area.top, area.right, area.top + 24), this, IDC_KDXFWTEST_EDIT);
        }
        return result;
    }

    void InitPage() override {
        note("InitPage(" + std::to_string(m_nIndex) + ")");
        // The note is already written here, so a fill without a control or core is still recorded
        // but makes no read.
        if (!m_pControl || !m_pControl->m_pKdxCore) return;
        int ids[] = {4};
        VARIANT key, answer;
        VariantInit(&key);
        VariantInit(&answer);
        if (!CKdxUtil::CreateSafeArray(ids, 1, &key)) return;
        BSTR path = m_pControl->m_strDmiPath.AllocSysString();
        // The result and the answer are not looked at; the call itself is what the test counts,
        // one for each fill.
        m_pControl->m_pKdxCore->GetAttributes(path, key, &answer);
        SysFreeString(path);
        VariantClear(&answer);
        VariantClear(&key);
    }

    BOOL OnApply() override {
        note("OnApply(" + std::to_string(m_nIndex) + ")");
        // The edit has a window only once OnInitDialog has run, so a page whose dialog was never
        // created skips the text check.
        if (m_bEditable && m_edit.m_hWnd) {
            CString text;
            m_edit.GetWindowText(text);
            if (text == "refuse") return FALSE;  // the edits stay, and so does Apply
        }
        m_bModified = false;
        SetPageModified(false);
        return CKdxPropertyPage::OnApply();
    }

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        // The low word carries the control's id and the high word the notification; everything
        // except the edit's text change goes to the base class.
        if (LOWORD(wParam) == IDC_KDXFWTEST_EDIT && HIWORD(wParam) == EN_CHANGE) {
            SetPageModified(true);
            return TRUE;
        }
        return CKdxPropertyPage::OnCommand(wParam, lParam);
    }

    int m_nIndex;
    bool m_bEditable;
    CEdit m_edit;
};

KDX_IMPLEMENT_CONTROL(CKdxFwTestCtrl)

CKdxFwTestCtrl::CKdxFwTestCtrl() {
    InitializeIIDs(&DIID_KdxControlDispatch, &DIID_KdxControlEvents);
    m_pPropertySheet = new CKdxPropertySheet(0);
    m_pPropertySheet->m_pControl = this;
    // Needs the sheet made above, because AddTestPage adds the page to it straight away.
    AddTestPage(true);
}

CKdxFwTestCtrl::~CKdxFwTestCtrl() {
    // The control owns its pages and deletes them, newest first, while their sheet still exists.
    for (int i = m_nPages - 1; i >= 0; --i) delete m_apPages[i];
    delete m_pPropertySheet;
    m_pPropertySheet = nullptr;
}

void CKdxFwTestCtrl::AddTestPage(bool editable) {
    // A full array drops the request silently: "pages:40" ends with 32 pages.
    if (m_nPages >= static_cast<int>(std::size(m_apPages))) return;
    auto* page = new CKdxFwTestPage(m_nPages + 1, editable);
    page->m_pControl = this;
    m_apPages[m_nPages++] = page;
    m_pPropertySheet->AddPage(page);
}

namespace {

[[noreturn]] void throw_kind(const CString& kind) {
    if (kind == "memory") AfxThrowMemoryException();
    if (kind == "notsupported") AfxThrowNotSupportedException();
    if (kind == "invalidarg") AfxThrowInvalidArgException();
    if (kind == "resource") AfxThrowResourceException();
    if (kind == "user") AfxThrowUserException();
    if (kind == "file") AfxThrowFileException(CFileException::fileNotFound, 2, "missing.dat");
    if (kind == "archive") AfxThrowArchiveException(CArchiveException::endOfFile, "test.arc");
    if (kind == "ole") AfxThrowOleException(static_cast<SCODE>(0x80070005));
    // The test expects 0x80040242 for this code, which is 0x80040200 + 0x42.
    if (kind == "dispatch") AfxThrowOleDispatchException(0x0042, "The test page refused.");
    if (kind == "std-bad-alloc") throw std::bad_alloc();
    throw 42;  // foreign: not a class-library exception
}

}  // namespace

// Reads m_strDmiPath, not the argument, so that member must be set before the call. Pages already
// added are not checked for, so each call adds more.
HRESULT CKdxFwTestCtrl::AddInitPages(BSTR) {
    const CString path = m_strDmiPath;
    if (path.Left(6) == "throw:") {
        // For "throw:file|m" the bar is at 10, so Mid(6, 4) gives "file"; without a bar the whole
        // rest is the kind.
        int bar = path.Find('|');
        throw_kind(bar < 0 ? path.Mid(6) : path.Mid(6, bar - 6));
    }
    if (path.Left(6) == "pages:") {
        // atoi stops at the bar: "8|m" gives 8, and the loop adds 7 pages to the constructor's
        // one. Text without a leading number gives 0 and adds none.
        const int n = std::atoi(static_cast<LPCSTR>(path.Mid(6)));
        for (int i = 1; i < n; ++i) AddTestPage(false);
        return S_OK;
    }
    AddTestPage(true);
    AddTestPage(true);
    return S_OK;
}
