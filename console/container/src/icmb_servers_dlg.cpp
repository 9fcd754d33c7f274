// The dialog of the servers the managing server reaches over the chassis-management bus.
#include "afx/message_box.h"
#include "app.h"
#include "com/bstr.h"
#include "dialogs.h"
#include "server_access.h"
#include "ui/controls/listview.h"

// Fills a list from the core's server list and turns the chosen row into a path and a name.
// OnInitDialog gives each row a CQuorItem as its item data, and that reference goes back either
// when the row is deleted or in the destructor. OK stays disabled until a row is selected.
// m_strServerPath works both ways: it is the path the core is asked about, and after OK it holds
// the picked server's path.
BEGIN_MESSAGE_MAP(CIcmbServersDlg, CQuorDialog)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_ICMB_LIST, OnItemChanged)
    ON_NOTIFY(NM_DBLCLK, IDC_ICMB_LIST, OnDblClk)
    ON_NOTIFY(LVN_DELETEITEM, IDC_ICMB_LIST, OnDeleteItem)
END_MESSAGE_MAP()

CIcmbServersDlg::CIcmbServersDlg(CWnd* pParent, IKdxCore* core, const CString& serverPath)
    : CQuorDialog(IDD_ICMB_SERVERS, pParent), m_strServerPath(serverPath), m_pCore(core) {
    // The dialog holds its own reference on the core until its destructor; a null core is accepted
    // and leads to the "none found" message.
    if (m_pCore) m_pCore->AddRef();
}

CIcmbServersDlg::~CIcmbServersDlg() {
    // The entries' items go with the dialog (their list may outlive this object's map).
    if (m_list.m_hWnd) {
        for (int i = 0, n = m_list.GetItemCount(); i < n; ++i) {
            if (auto* item = reinterpret_cast<CQuorItem*>(m_list.GetItemData(i))) item->Release();
            // Cleared so that a later LVN_DELETEITEM for this row finds no item and does not
            // release it a second time.
            m_list.SetItemData(i, 0);
        }
    }
    if (m_pCore) m_pCore->Release();
}

void CIcmbServersDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ICMB_LIST, m_list);
}

// Takes the text between the second and third '|', or to the end when there is no third. For
// "a|b|c|d" the bars are at 1, 3 and 5, so Mid(4, 1) gives "c". With a single bar the part before
// it is returned, and without any the whole path.
CString CIcmbServersDlg::AddressOf(const CString& path) {
    const int first = path.Find('|');
    const int second = first >= 0 ? path.Find('|', first + 1) : -1;
    if (second < 0) return first >= 0 ? path.Left(first) : path;
    const int next = path.Find('|', second + 1);
    return next >= 0 ? path.Mid(second + 1, next - second - 1) : path.Mid(second + 1);
}

BOOL CIcmbServersDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString name, address;
    name.LoadString(IDS_COL_SERVER_NAME);
    address.LoadString(IDS_COL_ADDRESS);
    m_list.InsertColumn(0, name, LVCFMT_LEFT, 120);
    m_list.InsertColumn(1, address, LVCFMT_LEFT, 110);
    CWaitCursor wait;
    int inserted = 0;
    // Stays true without a core as well, so that case takes the same way out as a failed call.
    bool failed = true;
    if (m_pCore) {
        VARIANT paths, states, names;
        VariantInit(&paths);
        VariantInit(&states);
        VariantInit(&names);
        BSTR p = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(m_strServerPath));
        const HRESULT hr = m_pCore->BuildXHWBServerList(p, &paths, &states, &names);
        SysFreeString(p);
        if (SUCCEEDED(hr)) {
            failed = false;
            const std::vector<CString> path = QuorTextsOf(paths), state = QuorTextsOf(states), server = QuorTextsOf(names);
            const CString current = QuorApp() ? QuorApp()->m_strCurrentServerPath : CString();
            // The three arrays run in parallel; stopping at the shortest keeps every index valid
            // if their lengths differ.
            for (size_t i = 0; i < state.size() && i < path.size() && i < server.size(); ++i) {
                // Only entries whose state is the text "0" are offered, and the server already
                // shown is left out.
                if (state[i] != "0" || path[i] == current) continue;
                // The item's reference passes to the row through lParam; if the insertion fails no
                // row will ever give it back, so it is released there.
                auto* item = new CQuorItem(path[i], CString(), QUOR_STATUS_UNKNOWN);
                LVITEM lv{};
                lv.mask = LVIF_TEXT | LVIF_PARAM;
                lv.iItem = inserted;
                lv.pszText = const_cast<LPSTR>(static_cast<LPCSTR>(server[i]));
                lv.lParam = reinterpret_cast<LPARAM>(item);
                // Sorted ascending: the item lands where the list puts it.
                const int at = m_list.InsertItem(&lv);
                if (at < 0) {
                    item->Release();
                    continue;
                }
                m_list.SetItemText(at, 1, AddressOf(path[i]));
                ++inserted;
            }
        }
        VariantClear(&paths);
        VariantClear(&states);
        VariantClear(&names);
    }
    // A failed call and a list with no usable entry end alike: a message, then the dialog closes.
    if (!failed && inserted > 0) {
        // To its contents, never narrower than its heading.
        m_list.SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
        m_list.SetFocus();
        GetDlgItem(IDOK)->EnableWindow(FALSE);
        // FALSE because the focus was set here; TRUE would let the dialog manager move it to its
        // own default control.
        return FALSE;
    }
    CString text;
    text.LoadString(IDS_NO_ICMB);
    AfxMessageBox(text, MB_OK);
    // Ending the dialog during its initialisation closes it before it is shown. The window still
    // exists until this handler returns, so its controls can still be reached.
    EndDialog(IDCANCEL);
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    return TRUE;
}

void CIcmbServersDlg::OnItemChanged(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    GetDlgItem(IDOK)->EnableWindow(m_list.GetNextItem(-1, LVNI_SELECTED) >= 0);
}

void CIcmbServersDlg::OnDblClk(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    // Goes by the selection, not by the point clicked, so without a selected row nothing happens.
    if (m_list.GetNextItem(-1, LVNI_SELECTED) >= 0) OnOK();
}

void CIcmbServersDlg::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    if (auto* item = reinterpret_cast<CQuorItem*>(reinterpret_cast<NMLISTVIEW*>(pNMHDR)->lParam)) item->Release();
}

// Without a selection this ends as a cancel and leaves the path as it was passed in. Otherwise
// both results are read from the row before EndDialog, while the list still exists.
void CIcmbServersDlg::OnOK() {
    const int selected = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (selected < 0) {
        EndDialog(IDCANCEL);
        return;
    }
    if (auto* item = reinterpret_cast<CQuorItem*>(m_list.GetItemData(selected))) {
        const QuorText path = item->GetFirst(0);
        m_strServerPath = path ? *path : CString();
    }
    m_strServerName = m_list.GetItemText(selected, 0);
    EndDialog(IDOK);
}
