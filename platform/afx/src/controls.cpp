// The control wrappers: creation of each control class and the calls that need more than one
// message.
#include "afx/controls.h"

#include <string>

#include "afx/module_state.h"
#include "base/resource.h"

// Wrappers over the Windows controls: a call packs its arguments into a message or an item
// structure and sends it to the control's window, so texts, items and selections live in the
// control and the window has to exist first. The Create methods of the window classes share one
// helper. CImageList differs, as it holds a list handle plus a flag saying whether DeleteImageList
// may destroy it. List and tree controls also keep small CImageList objects of their own, through
// which they return the lists the control reports.
IMPLEMENT_DYNAMIC(CImageList, CObject)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

namespace {

// A control of a built-in class as a child of pParentWnd.
BOOL create_control(CWnd* pWnd, LPCSTR cls, LPCSTR text, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // WS_CHILD is added for the caller, WS_VISIBLE is not: a control created without it stays
    // hidden.
    return pWnd->CreateEx(0, cls, text, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

// The temporary image-list object of a wrapper for a list the control holds (NULL: none).
CImageList* temporary_list(std::unique_ptr<CImageList>& slot, HIMAGELIST h) {
    // One wrapper per slot is reused, so the pointer returned stays the same while the list behind
    // it changes. It belongs to the control object: callers must not delete it, and should read it
    // before the next image-list call of the same type.
    if (!h) return nullptr;
    if (!slot) slot = std::make_unique<CImageList>();
    if (slot->m_hImageList != h) {
        // Attach refuses an object that already holds a list, so the old handle has to go first.
        slot->Detach();
        slot->Attach(h);
        // This must follow Attach, which sets the flag to TRUE; otherwise DeleteImageList on the
        // wrapper would destroy a list the control still uses.
        slot->m_bOwns = FALSE;  // it only names the list
    }
    return slot.get();
}

// Types 0 to 2 have a slot each. Any other value, such as 3 or -1, shares slot 0, which keeps the
// array index in range.
int image_list_slot(int type) { return type >= 0 && type < 3 ? type : 0; }

}  // namespace

// ---- CImageList ----

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
    return Attach(ImageList_Create(cx, cy, nFlags, nInitial, nGrow));
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask) {
    // The lookup finds the module that holds the bitmap, and the load must use that same module.
    HINSTANCE h = AfxFindResourceHandle(MAKEINTRESOURCE(nBitmapID), RT_BITMAP);
    return Attach(ImageList_LoadBitmap(h, MAKEINTRESOURCE(nBitmapID), cx, nGrow, crMask));
}

// Takes ownership of the list. A null handle, which is what a failed creation passes in, gives
// FALSE, and so does an object that still holds a list.
BOOL CImageList::Attach(HIMAGELIST hImageList) {
    if (!hImageList || m_hImageList) return FALSE;
    m_hImageList = hImageList;
    m_bOwns = TRUE;
    return TRUE;
}

// The caller now has to destroy the list if it was owned. m_bOwns stays as it was, and
// DeleteImageList reads it after this call.
HIMAGELIST CImageList::Detach() {
    HIMAGELIST h = m_hImageList;
    m_hImageList = nullptr;
    return h;
}

BOOL CImageList::DeleteImageList() {
    if (!m_hImageList) return FALSE;
    HIMAGELIST h = Detach();
    // A list that is not owned is only forgotten, and that counts as success.
    return m_bOwns ? ImageList_Destroy(h) : TRUE;
}

int CImageList::Add(CBitmap* pbmImage, CBitmap* pbmMask) {
    // The result is the index of the first new image, or -1 on failure.
    return ImageList_Add(m_hImageList, static_cast<HBITMAP>(AfxSafeHandle(pbmImage)),
                         static_cast<HBITMAP>(AfxSafeHandle(pbmMask)));
}

int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
    return ImageList_AddMasked(m_hImageList, static_cast<HBITMAP>(AfxSafeHandle(pbmImage)), crMask);
}

BOOL CImageList::Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle) {
    return ImageList_Draw(m_hImageList, nImage, AfxSafeHdc(pDC), pt.x, pt.y, nStyle);
}

// ---- creation ----

BOOL CButton::Create(LPCSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, "Button", lpszCaption, dwStyle, rect, pParentWnd, nID);
}
BOOL CStatic::Create(LPCSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, "Static", lpszText, dwStyle, rect, pParentWnd, nID);
}
BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, "Edit", "", dwStyle, rect, pParentWnd, nID);
}
BOOL CListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, "ListBox", "", dwStyle, rect, pParentWnd, nID);
}
BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, "ComboBox", "", dwStyle, rect, pParentWnd, nID);
}
BOOL CListCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, WC_LISTVIEW, "", dwStyle, rect, pParentWnd, nID);
}
BOOL CTreeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, WC_TREEVIEW, "", dwStyle, rect, pParentWnd, nID);
}
BOOL CTabCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, WC_TABCONTROL, "", dwStyle, rect, pParentWnd, nID);
}
BOOL CSpinButtonCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, UPDOWN_CLASS, "", dwStyle, rect, pParentWnd, nID);
}
BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return create_control(this, PROGRESS_CLASS, "", dwStyle, rect, pParentWnd, nID);
}

// ---- CEdit, CListBox, CComboBox ----

namespace {

// An item's text of a list or combo box (empty for a bad index): its length, then the text.
void item_text(const CWnd* box, UINT len_message, UINT text_message, int nIndex, CString& rString) {
    // The length is asked first so that the buffer fits: "Blue" gives 4 and a buffer of 5, the
    // extra byte for the terminator the control writes. A bad index gives -1 and ends with an
    // empty string.
    int n = static_cast<int>(box->SendMessage(len_message, static_cast<WPARAM>(nIndex)));
    if (n < 0) {
        rString.Empty();
        return;
    }
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    // The count of the characters really copied replaces the first one, which the control may
    // report too large.
    n = static_cast<int>(box->SendMessage(text_message, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buf.data())));
    rString = CString(buf.data(), n < 0 ? 0 : n);
}

// An item's data as a pointer; -1 (the error) for a bad index.
void* item_data_ptr(const CWnd* box, UINT message, int nIndex) {
    const LRESULT r = box->SendMessage(message, static_cast<WPARAM>(nIndex));
    // An item whose stored data is itself -1 cannot be told from a bad index.
    return r == -1 ? reinterpret_cast<void*>(static_cast<INT_PTR>(-1)) : reinterpret_cast<void*>(r);
}

}  // namespace

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
    // 0 and -1 select the whole text; a start of -1 removes the selection. The message does not
    // scroll, hence the separate EM_SCROLLCARET.
    SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
    if (!bNoScroll) SendMessage(EM_SCROLLCARET);
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    DWORD start = 0, end = 0;
    // The pointer form gives full 32-bit positions, where the packed return value has only 16 bits
    // for each. The end is the position after the last selected character: characters 2 to 4 give
    // 2 and 5, and equal values mean nothing is selected.
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}

void CListBox::GetText(int nIndex, CString& rString) const { item_text(this, LB_GETTEXTLEN, LB_GETTEXT, nIndex, rString); }
void* CListBox::GetItemDataPtr(int nIndex) const { return item_data_ptr(this, LB_GETITEMDATA, nIndex); }

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    item_text(this, CB_GETLBTEXTLEN, CB_GETLBTEXT, nIndex, rString);
}
void* CComboBox::GetItemDataPtr(int nIndex) const { return item_data_ptr(this, CB_GETITEMDATA, nIndex); }

// ---- CListCtrl ----

CListCtrl::CListCtrl() = default;
CListCtrl::~CListCtrl() = default;

int CListCtrl::InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem) {
    LVCOLUMN col{};
    col.mask = LVCF_FMT | LVCF_TEXT;
    col.fmt = nFormat;
    col.pszText = const_cast<LPSTR>(lpszColumnHeading);
    // -1 means "not given" for the width and the subitem: the mask bit stays off and the control
    // ignores the field.
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &col);
}

int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    // Use the returned index for later calls on the row: in a sorting list it can differ from
    // nItem. -1 means failure.
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem, int nImage) {
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    item.iImage = nImage;
    return InsertItem(&item);
}

// Works only on a row that exists. The message takes the row from wParam, so iItem and the mask
// stay unset; subitem 0 is the row's own label.
BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR lpszText) {
    LVITEM item{};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPSTR>(lpszText);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    // Room for 1023 characters and the terminator; longer text is cut.
    std::string buf(1024, '\0');
    LVITEM item{};
    item.iSubItem = nSubItem;
    item.pszText = buf.data();
    item.cchTextMax = static_cast<int>(buf.size());
    LRESULT n = SendMessage(LVM_GETITEMTEXT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item));
    // The text is read through item.pszText and not buf, because a list view may point that field
    // at its own storage instead of filling the buffer.
    return CString(item.pszText, static_cast<int>(n < 0 ? 0 : n));
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    LVITEM item{};
    // With this mask alone the row's text, image and state stay untouched.
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return SetItem(&item);
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    // 0 stands both for a failed read and for a row whose data is 0.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

// Only the bits in nMask change: nState 0 with LVIS_SELECTED as the mask deselects a row and
// leaves its focus alone. An nItem of -1 applies the change to all rows.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    LVITEM item{};
    item.state = nState;
    item.stateMask = nMask;
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
    int i = GetNextItem(-1, LVNI_SELECTED);
    // A POSITION here is the row index plus 1, so that row 0 does not look like the null that ends
    // the walk. With rows 0 and 4 selected this returns 1; GetNextSelectedItem then gives 0 and
    // sets pos to 5, then gives 4 and sets it to null.
    return i < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<INT_PTR>(i) + 1);
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
    const int i = static_cast<int>(reinterpret_cast<INT_PTR>(pos)) - 1;
    // The following row is looked up before the caller gets this one, so it may deselect the
    // returned row without losing the walk. Deleting it would shift the later rows and leave pos
    // one too high.
    const int next = GetNextItem(i, LVNI_SELECTED);
    pos = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<INT_PTR>(next) + 1);
    return i;
}

CImageList* CListCtrl::SetImageList(CImageList* pImageList, int nImageListType) {
    // The control answers with the list it had before, so the result is the previous list, or null
    // if there was none.
    auto h = reinterpret_cast<HIMAGELIST>(SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                                                      reinterpret_cast<LPARAM>(pImageList ? pImageList->m_hImageList : nullptr)));
    return temporary_list(m_temp[image_list_slot(nImageListType)], h);
}

CImageList* CListCtrl::GetImageList(int nImageListType) const {
    auto h = reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(nImageListType)));
    // The const_cast is needed because even a read may create or re-aim the wrapper kept in
    // m_temp.
    return temporary_list(const_cast<CListCtrl*>(this)->m_temp[image_list_slot(nImageListType)], h);
}

// ---- CTreeCtrl ----

CTreeCtrl::CTreeCtrl() = default;
CTreeCtrl::~CTreeCtrl() = default;

HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    TVINSERTSTRUCT tvis{};
    tvis.hParent = hParent;
    tvis.hInsertAfter = hInsertAfter;
    tvis.item.mask = TVIF_TEXT;
    tvis.item.pszText = const_cast<LPSTR>(lpszItem);
    return InsertItem(&tvis);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent,
                                HTREEITEM hInsertAfter) {
    TVINSERTSTRUCT tvis{};
    tvis.hParent = hParent;
    tvis.hInsertAfter = hInsertAfter;
    // The tree keeps separate pictures for the normal and the selected state. Pass the same number
    // twice for an item whose picture should not change when it is selected.
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tvis.item.pszText = const_cast<LPSTR>(lpszItem);
    tvis.item.iImage = nImage;
    tvis.item.iSelectedImage = nSelectedImage;
    return InsertItem(&tvis);
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
    std::string buf(1024, '\0');
    TVITEM item{};
    item.mask = TVIF_TEXT | TVIF_HANDLE;
    item.hItem = hItem;
    item.pszText = buf.data();
    item.cchTextMax = static_cast<int>(buf.size());
    // A failed read, for example from a bad handle, gives an empty string.
    if (!GetItem(&item)) return CString();
    // The tree's reply is only success or failure, not a length, so the terminator ends the text
    // here, unlike in the list control.
    return CString(item.pszText);
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCSTR lpszItem) {
    TVITEM item{};
    item.mask = TVIF_TEXT | TVIF_HANDLE;
    item.hItem = hItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    return SetItem(&item);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
    TVITEM item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = hItem;
    // As in the list control, 0 may mean a failed read or stored data of 0.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
    TVITEM item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = hItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return SetItem(&item);
}

CImageList* CTreeCtrl::SetImageList(CImageList* pImageList, int nImageListType) {
    auto h = reinterpret_cast<HIMAGELIST>(SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                                                      reinterpret_cast<LPARAM>(pImageList ? pImageList->m_hImageList : nullptr)));
    // Hands back the list that was replaced, in the wrapper that GetImageList also uses for this
    // type.
    return temporary_list(m_temp[image_list_slot(nImageListType)], h);
}

CImageList* CTreeCtrl::GetImageList(UINT nImageListType) const {
    auto h = reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, nImageListType));
    return temporary_list(const_cast<CTreeCtrl*>(this)->m_temp[image_list_slot(static_cast<int>(nImageListType))], h);
}

// ---- CTabCtrl, CSpinButtonCtrl ----

LONG CTabCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPSTR>(lpszItem);
    return InsertItem(nItem, &item);
}

void CSpinButtonCtrl::GetRange(int& lower, int& upper) const {
    // The 32-bit message writes both limits straight into the caller's ints, so values beyond 16
    // bits survive. lower may be greater than upper, for a control set to count the other way.
    SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
}
