// The event log page and its worker.
#include <cstring>

#include "afx/dialog.h"
#include "automation/msg_wait.h"
#include "com/activation.h"
#include "kdxcore/kdxcore.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_log_page.h"
#include "kdxfw/kdx_ole_control.h"
#include "kdxfw/kdx_util.h"
#include "page_helpers.h"

namespace {

using kdxfw::load_string;

std::atomic<long> s_liveItems{0};
std::atomic<long> s_stopsAsked{0};

// The columns: title string and the attribute id whose text fills it.
struct Column {
    UINT title;
    int id;
};
constexpr Column kColumns[] = {{IDS_KDX_LOG_COLUMN_NUMBER, 1},
                               {IDS_KDX_LOG_COLUMN_TIME, 37},
                               {IDS_KDX_LOG_COLUMN_SENSOR, 39},
                               {IDS_KDX_LOG_COLUMN_EVENT, 38},
                               {IDS_KDX_LOG_COLUMN_GENERATOR, 40}};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// One cell's list item and its own copy of the text (NULL for a missing value), owned by whoever
// holds it until free_item.
LVITEM* make_item(int row, int column, const CString* text) {
    auto* item = new LVITEM{};
    item->mask = LVIF_TEXT;
    item->iItem = row;
    item->iSubItem = column;
    item->lParam = row;
    if (text) {
        const int n = text->GetLength();
        item->pszText = new char[n + 1];
        std::memcpy(item->pszText, static_cast<LPCSTR>(*text), n + 1);
    }
    ++s_liveItems;
    return item;
}

void free_item(LVITEM* item) {
    delete[] item->pszText;
    delete item;
    --s_liveItems;
}

}  // namespace

IMPLEMENT_DYNCREATE(CKdxNVRAMLogPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxNVRAMLogPropertyPage, CKdxPropertyPage)
    ON_WM_DESTROY()
    ON_WM_SIZE()
    ON_MESSAGE(WM_USER_INSERTITEM, OnWmUserInsertitem)
    ON_NOTIFY(LVN_COLUMNCLICK, IDC_KDX_LIST, OnColumnclick)
END_MESSAGE_MAP()

CKdxNVRAMLogPropertyPage::CKdxNVRAMLogPropertyPage() : CKdxPropertyPage(IDD_KDX_NVRAM_LOG) {
    m_nHelpContext = IDD_KDX_NVRAM_LOG;
    m_strTitle.LoadString(IDS_KDX_LOG_TITLE);
    UseTitle();
}

CKdxNVRAMLogPropertyPage::~CKdxNVRAMLogPropertyPage() {
    if (m_hWnd) DestroyWindow();
    delete m_pThread;  // its wait is over by now (OnDestroy)
}

long CKdxNVRAMLogPropertyPage::LiveItems() { return s_liveItems.load(); }

// The same count by name, for a test that loads the module at run time.
extern "C" __attribute__((visibility("default"))) long KdxLogPageLiveItems() {
    return CKdxNVRAMLogPropertyPage::LiveItems();
}

long CKdxNVRAMLogPropertyPage::StopsAsked() { return s_stopsAsked.load(); }

extern "C" __attribute__((visibility("default"))) long KdxLogPageStopsAsked() {
    return CKdxNVRAMLogPropertyPage::StopsAsked();
}

void CKdxNVRAMLogPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KDX_LIST, m_ctlList);
}

BOOL CKdxNVRAMLogPropertyPage::OnInitDialog() {
    CKdxPropertyPage::OnInitDialog();
    CRect page, list;
    GetClientRect(&page);
    m_ctlList.GetClientRect(&list);
    m_rcMargins = {0, 0, page.Width() - list.Width(), page.Height() - list.Height()};
    m_nSharedWidth = list.Width() / kColumnCount - 2;
    for (int i = 0; i < kColumnCount; ++i)
        m_ctlList.InsertColumn(i, load_string(kColumns[i].title), LVCFMT_LEFT, m_nSharedWidth, i);
    UpdateData(FALSE);
    return TRUE;
}

void CKdxNVRAMLogPropertyPage::OnSize(UINT nType, int cx, int cy) {
    if (m_ctlList.m_hWnd) {
        m_ctlList.MoveWindow(m_rcMargins.left, m_rcMargins.top, cx - m_rcMargins.left - m_rcMargins.right,
                             cy - m_rcMargins.top - m_rcMargins.bottom, TRUE);
        // The sheet gives the page its size after the dialog's start (the template's is far
        // smaller): the columns share the list's width as it is now, unless a person set their own.
        bool shared = m_nSharedWidth >= 0;
        for (int i = 0; shared && i < kColumnCount; ++i) shared = m_ctlList.GetColumnWidth(i) == m_nSharedWidth;
        CRect list;
        m_ctlList.GetClientRect(&list);
        const int width = list.Width() / kColumnCount - 2;
        if (shared && width > 0 && width != m_nSharedWidth) {
            m_nSharedWidth = width;
            for (int i = 0; i < kColumnCount; ++i) m_ctlList.SetColumnWidth(i, width);
        }
    }
    CKdxPropertyPage::OnSize(nType, cx, cy);
}

void CKdxNVRAMLogPropertyPage::InitPage() {
    if (m_pThread || !m_pControl) return;
    // The worker gets its own copies: the path, the class string (loaded here, where the module's
    // strings are found) and the window it posts to.
    m_strWorkerPath = m_pControl->m_strDmiPath;
    m_strWorkerClass = load_string(IDS_KDX_CLASS_EVENT_LOG);
    m_hWorkerTarget = m_hWnd;
    m_bStop = false;
    m_pThread = AfxBeginThread(staticThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!m_pThread) return;
    // The page waits on the handle at its end: the thread object must outlive the thread.
    m_pThread->m_bAutoDelete = FALSE;
    m_pThread->ResumeThread();
}

namespace {

// The cells of a row whose decoded texts could not be read: its number and time stamp (ids 1 and 37,
// or the number alone when the time stamp fails too), the three decoded cells empty.
void read_row_head(IKdxCore* core, BSTR row, CStringArray* texts) {
    texts->RemoveAll();
    for (int count : {2, 1}) {
        int ids[] = {kColumns[0].id, kColumns[1].id};
        VARIANT key, values;
        VariantInit(&key);
        VariantInit(&values);
        CKdxUtil::CreateSafeArray(ids, count, &key);
        const HRESULT hr = core->GetAttributes(row, key, &values);
        VariantClear(&key);
        CStringArray got;
        if (SUCCEEDED(hr)) CKdxUtil::ExtractSafeArray(got, values);
        VariantClear(&values);
        if (got.GetSize() == count) {
            texts->Append(got);
            break;
        }
    }
    while (texts->GetSize() < kColumnCount) texts->Add(CString());
}

}  // namespace

UINT CKdxNVRAMLogPropertyPage::staticThreadProc(LPVOID pPage) {
    return static_cast<CKdxNVRAMLogPropertyPage*>(pPage)->threadProc();
}

UINT CKdxNVRAMLogPropertyPage::threadProc() {
    if (m_bStop) return 0;
    if (FAILED(CoInitialize(nullptr))) return 0;
    IKdxCore* core = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                   reinterpret_cast<void**>(&core)))) {
        int ids[kColumnCount];
        for (int i = 0; i < kColumnCount; ++i) ids[i] = kColumns[i].id;
        VARIANT key;
        VariantInit(&key);
        CKdxUtil::CreateSafeArray(ids, kColumnCount, &key);
        BSTR path = m_strWorkerPath.AllocSysString();
        BSTR cls = m_strWorkerClass.AllocSysString();
        BSTR previous = nullptr;
        for (int row = 0;; ++row) {
            if (m_bStop) break;
            VARIANT values;
            VariantInit(&values);
            BSTR current = nullptr;
            const HRESULT hr = core->GetRowAttributes(path, cls, previous, key, &values, &current);
            CStringArray texts;
            if (FAILED(hr)) {
                VariantClear(&values);
                // The end, or a failure before a row was found: the list ends here. A row that was
                // found but could not be decoded is listed with its number and time stamp, and the
                // walk goes on after it.
                const bool unreadable = current && SysStringLen(current) > 0 &&
                                        !(previous && CString(current) == CString(previous));
                if (!unreadable) {
                    SysFreeString(current);
                    break;
                }
                read_row_head(core, current, &texts);
            } else {
                CKdxUtil::ExtractSafeArray(texts, values);
                VariantClear(&values);
            }
            for (int column = 0; column < texts.GetSize() && column < kColumnCount; ++column) {
                if (m_bStop) break;
                LVITEM* item = make_item(row, column, FAILED(hr) && column >= 2 ? nullptr : &texts[column]);
                if (!::PostMessage(m_hWorkerTarget, WM_USER_INSERTITEM, 0, reinterpret_cast<LPARAM>(item)))
                    free_item(item);
            }
            SysFreeString(previous);
            previous = current;
            if (!previous || SysStringLen(previous) == 0) break;
        }
        SysFreeString(previous);
        SysFreeString(path);
        SysFreeString(cls);
        VariantClear(&key);
        core->Release();
    }
    CoUninitialize();
    return 0;
}

LRESULT CKdxNVRAMLogPropertyPage::OnWmUserInsertitem(WPARAM, LPARAM lParam) {
    auto* item = reinterpret_cast<LVITEM*>(lParam);
    if (!item) return 0;
    if (m_ctlList.m_hWnd) {
        LVITEM copy = *item;
        if (!copy.pszText) copy.pszText = const_cast<char*>("");
        m_ctlList.SendMessage(item->iSubItem == 0 ? LVM_INSERTITEM : LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&copy));
    }
    free_item(item);
    return 0;
}

void CKdxNVRAMLogPropertyPage::OnColumnclick(NMHDR* pNMHDR, LRESULT* pResult) {
    m_nSortColumn = reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem;
    *pResult = 0;
}

void CKdxNVRAMLogPropertyPage::OnDestroy() {
    if (m_pThread) {
        m_bStop = true;
        ++s_stopsAsked;
        // Only the thread's OLE window and paints are served while waiting: the cells stay queued.
        MsgWaitForObject(m_pThread->m_hThread, INFINITE, TRUE);
        // The worker has ended: what it posted and nobody took is freed here.
        MSG msg;
        while (::PeekMessage(&msg, m_hWnd, WM_USER_INSERTITEM, WM_USER_INSERTITEM, PM_REMOVE))
            if (msg.lParam) free_item(reinterpret_cast<LVITEM*>(msg.lParam));
    }
    CKdxPropertyPage::OnDestroy();
}
