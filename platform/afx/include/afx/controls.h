// The control wrappers: CButton, CStatic, CEdit, CListBox, CComboBox, CListCtrl, CTreeCtrl, CTabCtrl,
// CSpinButtonCtrl, CProgressCtrl, and CImageList. Thin: each holds only its handle and sends the
// control's messages (the controls paint themselves). Create makes the control of the wrapper's
// window class; DDX_Control or SubclassDlgItem ties a wrapper to a dialog's control.
//
// Decisions:
// - CImageList owns its list (destroyed with the object) unless Detach gave it away. FromHandle of
//   a list with no object of its own answers a temporary that never destroys it; it goes with the
//   object that asked for it (the control wrapper keeps the last one per kind) rather than at idle.
// - CListCtrl::GetFirstSelectedItemPosition/GetNextSelectedItem use POSITION as the item index + 1
//   (NULL: no more), as the class library does.
#pragma once

#include <memory>

#include "afx/templates.h"
#include "afx/wnd.h"
#include "ui/commctrl.h"
#include "ui/image.h"
#include "ui/controls/button.h"
#include "ui/controls/combobox.h"
#include "ui/controls/edit.h"
#include "ui/controls/listbox.h"
#include "ui/controls/static_constants.h"

// Holds an image list handle together with a flag that says whether the handle is this object's to
// destroy. The inline methods pass the handle straight to the ImageList_* functions, so a list has
// to be created or attached before they have anything to work on.
class CImageList : public CObject {
    DECLARE_DYNAMIC(CImageList)
public:
    // Starts with no list but with the owning flag set, so a list put in later goes with the
    // object unless the flag is cleared or Detach takes the list out.
    CImageList() : m_hImageList(nullptr), m_bOwns(TRUE) {}
    ~CImageList() override { DeleteImageList(); }
    HIMAGELIST m_hImageList;
    operator HIMAGELIST() const { return m_hImageList; }
    // Reads the member directly, so it needs a real object; the answer is null while the object
    // holds no list.
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }

    // cx and cy are the size of one image and stay fixed for the whole list. nGrow is how many
    // images the list makes room for when it has to grow.
    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
    // A strip of cx-wide images from bitmap resource nBitmapID (found through the resource chain);
    // crMask becomes transparent.
    BOOL Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask);
    BOOL Attach(HIMAGELIST hImageList);
    HIMAGELIST Detach();
    BOOL DeleteImageList();
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    // A bitmap wider than one image is cut into several: 64 pixels at an image width of 16 adds
    // four. The answer is the index of the first new image, -1 on failure.
    int Add(CBitmap* pbmImage, CBitmap* pbmMask);
    int Add(CBitmap* pbmImage, COLORREF crMask);
    // Index -1 makes ImageList_ReplaceIcon append the icon instead of replacing an image. The
    // answer is the new image's index, -1 on failure.
    int Add(HICON hIcon) { return ImageList_ReplaceIcon(m_hImageList, -1, hIcon); }
    // The images after nImage move down by one, so indexes stored in items or buttons must be
    // adjusted. An index of -1 removes all the images.
    BOOL Remove(int nImage) { return ImageList_Remove(m_hImageList, nImage); }
    COLORREF SetBkColor(COLORREF cr) { return ImageList_SetBkColor(m_hImageList, cr); }
    BOOL Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle);
    // The bitmaps put in pImageInfo still belong to the list, so the caller must not delete them.
    // rcImage tells where the image lies inside them.
    BOOL GetImageInfo(int nImage, IMAGEINFO* pImageInfo) const { return ImageList_GetImageInfo(m_hImageList, nImage, pImageInfo); }

    // FALSE for an object that only names a list it did not make (destroying it leaves the list).
    BOOL m_bOwns;

private:
    // Copying is barred because two objects with the same handle and the owning flag set would
    // both destroy the list.
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
};

// One wrapper for push buttons, check boxes, radio buttons and group boxes: the BS_* style given
// to Create decides which of them the window is.
class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    BOOL Create(LPCSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    // 0 is unchecked, 1 checked and 2 the indeterminate state of a three-state button.
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
    // A set of bits, not a single value: the check state is in the low two bits, with the pushed
    // and focus flags above it. Mask it before comparing.
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    // Changes only the pressed look; the check mark is left to SetCheck, and no click is reported
    // to the parent.
    void SetState(BOOL bHighlight) { SendMessage(BM_SETSTATE, bHighlight); }
    // The BS_* bits are the low word of the window style, and the mask drops the WS_* bits above
    // them. A visible child auto check box, 0x50000003, gives 3.
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }
    // Answers the bitmap shown before, null if there was none. The wrapper keeps no record of
    // either bitmap, so the caller has to track which ones it must delete.
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
};

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
public:
    // The default id 0xFFFF suits labels that are never looked up. Give a distinct id to a control
    // that GetDlgItem or a message map has to find.
    BOOL Create(LPCSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID = 0xFFFF);
    // The previous bitmap (the caller deletes bitmaps it made).
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
    // STM_SETICON takes the icon in wParam, unlike STM_SETIMAGE in SetBitmap, which has the image
    // type there and the handle in lParam. The answer is the previous icon.
    HICON SetIcon(HICON hIcon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon))); }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    // 0: the control's own maximum.
    void LimitText(int nChars = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
    UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
    void GetSel(int& nStartChar, int& nEndChar) const;
    // Packs both ends into one value, start in the low word and end in the high word: a selection
    // from 3 to 7 gives 0x00070003. Positions above 65535 do not fit, so use the two-argument form
    // for long texts.
    DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
    // With nothing selected the text goes in at the caret. By default the change cannot be undone
    // by the user; pass TRUE for bCanUndo to allow it.
    void ReplaceSel(LPCSTR lpszNewText, BOOL bCanUndo = FALSE) {
        SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText));
    }
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
    void SetModify(BOOL bModified = TRUE) { SendMessage(EM_SETMODIFY, bModified); }
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, bReadOnly)); }
};

// Items are named by zero-based index, and inserting or deleting one shifts those after it, so a
// stored index is good only until the list changes. LB_ERR (-1) reports a bad index or a search
// without a match.
class CListBox : public CWnd {
    DECLARE_DYNAMIC(CListBox)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    // Meant for a single-selection box, where LB_ERR means nothing is selected. In a
    // multiple-selection box ask GetSel item by item.
    int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
    // -1 clears the selection and also answers LB_ERR, which is no failure in that case. The
    // parent gets no LBN_SELCHANGE, so the caller must do whatever its handler would have done.
    int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
    int GetSel(int nIndex) const { return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(nIndex))); }
    // In a box with LB_SORT the item lands at its sorted place, so use the index answered here,
    // not the count, for a following SetItemData.
    int AddString(LPCSTR lpszItem) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszItem))); }
    // Puts the item exactly at nIndex even in a sorted box, which can leave it out of order; -1
    // appends.
    int InsertString(int nIndex, LPCSTR lpszItem) {
        return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszItem)));
    }
    // The count left, LB_ERR for a bad index.
    int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(LB_DELETESTRING, nIndex)); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    // Matches the start of an item without regard to case: "ab" finds "Abc". The search begins
    // after nStartAfter and wraps round to the top; -1 searches from the first item.
    int FindString(int nStartAfter, LPCSTR lpszItem) const {
        return static_cast<int>(SendMessage(LB_FINDSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszItem)));
    }
    // The whole text must match, still without regard to case. The search begins after nIndexStart
    // and wraps as in FindString.
    int FindStringExact(int nIndexStart, LPCSTR lpszFind) const {
        return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), reinterpret_cast<LPARAM>(lpszFind)));
    }
    // Searches as FindString does and selects the match; when nothing matches the selection stays
    // as it was.
    int SelectString(int nStartAfter, LPCSTR lpszItem) {
        return static_cast<int>(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszItem)));
    }
    // Does not count the terminating null, hence the extra byte the buffer of GetText needs.
    int GetTextLen(int nIndex) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(nIndex))); }
    // Into a buffer of GetTextLen + 1 bytes at least; the length, LB_ERR for a bad index.
    int GetText(int nIndex, LPSTR lpszBuffer) const {
        return static_cast<int>(SendMessage(LB_GETTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszBuffer)));
    }
    // Empty for a bad index.
    void GetText(int nIndex, CString& rString) const;
    // A bad index answers LB_ERR turned into a DWORD_PTR, which looks the same as a stored value
    // of -1; check the index first if -1 can be stored.
    DWORD_PTR GetItemData(int nIndex) const { return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(nIndex))); }
    int SetItemData(int nIndex, DWORD_PTR dwItemData) {
        return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
    }
    void* GetItemDataPtr(int nIndex) const;
    // Only the pointer's value is stored, through SetItemData. What it points to stays the
    // caller's to free, before the item is deleted or the content reset.
    int SetItemDataPtr(int nIndex, void* pData) { return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData)); }
    int GetTopIndex() const { return static_cast<int>(SendMessage(LB_GETTOPINDEX)); }
    int SetTopIndex(int nIndex) { return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(nIndex))); }
};

// The list part works as CListBox does, with CB_* messages and CB_ERR (-1) for failure; indexes
// shift in the same way when items are added or removed.
class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // Also puts the item's text in the edit or static part; -1 clears both the selection and that
    // text. No CBN_SELCHANGE is sent for it.
    int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
    // With CBS_SORT the item goes to its sorted place, so the answered index is the one to use for
    // SetItemData.
    int AddString(LPCSTR lpszString) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString))); }
    int InsertString(int nIndex, LPCSTR lpszString) {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszString)));
    }
    int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(CB_DELETESTRING, nIndex)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int FindString(int nStartAfter, LPCSTR lpszString) const {
        return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszString)));
    }
    int FindStringExact(int nIndexStart, LPCSTR lpszFind) const {
        return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), reinterpret_cast<LPARAM>(lpszFind)));
    }
    // Finds by the start of the text as FindString does, then selects the item and shows its text;
    // without a match it answers CB_ERR and changes nothing.
    int SelectString(int nStartAfter, LPCSTR lpszString) {
        return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(lpszString)));
    }
    int GetLBTextLen(int nIndex) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex))); }
    void GetLBText(int nIndex, CString& rString) const;
    DWORD_PTR GetItemData(int nIndex) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(nIndex))); }
    int SetItemData(int nIndex, DWORD_PTR dwItemData) {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
    }
    void* GetItemDataPtr(int nIndex) const;
    int SetItemDataPtr(int nIndex, void* pData) { return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData)); }
    // Limits what can be typed in the edit part; list items longer than the limit can still be
    // added and selected.
    BOOL LimitText(int nMaxChars) { return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(nMaxChars))); }
    void ShowDropDown(BOOL bShowIt = TRUE) { SendMessage(CB_SHOWDROPDOWN, bShowIt); }
    BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }
};

// Items are rows and subitems are the columns of report view, with subitem 0 the item's own text.
// The struct-based calls act only on the fields named in the struct's mask, so a field set without
// its LVIF_* or LVCF_* bit is ignored.
class CListCtrl : public CWnd {
    DECLARE_DYNAMIC(CListCtrl)
public:
    CListCtrl();
    ~CListCtrl() override;
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    int InsertColumn(int nCol, const LVCOLUMN* pColumn) {
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
    }
    int InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1, int nSubItem = -1);
    BOOL DeleteColumn(int nCol) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(nCol))); }
    int GetColumnWidth(int nCol) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol))); }
    // The width travels in the low 16 bits of lParam, so it must fit there. The special widths are
    // negative: LVSCW_AUTOSIZE (-1) is sent as 0x0000FFFF.
    BOOL SetColumnWidth(int nCol, int cx) {
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(cx, 0)));
    }
    // iSubItem must be 0, since this makes a new row; the other columns are filled afterwards with
    // SetItem or SetItemText. In a sorting list the row may land elsewhere than asked, so go on
    // with the answered index.
    int InsertItem(const LVITEM* pItem) { return static_cast<int>(SendMessage(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(pItem))); }
    int InsertItem(int nItem, LPCSTR lpszItem);
    int InsertItem(int nItem, LPCSTR lpszItem, int nImage);
    BOOL SetItem(const LVITEM* pItem) { return static_cast<BOOL>(SendMessage(LVM_SETITEM, 0, reinterpret_cast<LPARAM>(pItem))); }
    // The caller sets mask, iItem and iSubItem first; to get text it also supplies pszText and
    // cchTextMax for its own buffer.
    BOOL GetItem(LVITEM* pItem) const { return static_cast<BOOL>(SendMessage(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(pItem))); }
    BOOL SetItemText(int nItem, int nSubItem, LPCSTR lpszText);
    CString GetItemText(int nItem, int nSubItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    DWORD_PTR GetItemData(int nItem) const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    // Answers only the bits that nMask asks for: with LVIS_SELECTED the result is nonzero exactly
    // when the item is selected.
    UINT GetItemState(int nItem, UINT nMask) const {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), static_cast<LPARAM>(nMask)));
    }
    // Later items move down by one, so a loop that deletes several should run from the last index
    // to the first.
    BOOL DeleteItem(int nItem) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(nItem))); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    // The search starts after nItem, which is itself left out; -1 starts at the beginning. The
    // LVNI_* flags choose the direction and the state wanted, and -1 means no further item.
    int GetNextItem(int nItem, int nFlags) const {
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), MAKELPARAM(nFlags, 0)));
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
    // The offset of one keeps item 0 apart from NULL. With items 0 and 4 selected, this gives 1;
    // GetNextSelectedItem then answers 0 and moves pos to 5, and the next call answers 4 and sets
    // pos to NULL.
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& pos) const;
    BOOL EnsureVisible(int nItem, BOOL bPartialOK) {
        return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(nItem), bPartialOK));
    }
    // The compare function gets the two items' data values, not their indexes, with dwData as its
    // third argument. Give the items their data before sorting, or it has nothing to tell them
    // apart by.
    BOOL SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData) {
        return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(dwData), reinterpret_cast<LPARAM>(pfnCompare)));
    }
    // The control gets only the handle, so an owning pImageList object must outlive its use here:
    // its destructor destroys the list. The pointer answered may be a temporary kept in m_temp,
    // good until the next call for the same kind.
    CImageList* SetImageList(CImageList* pImageList, int nImageListType);
    CImageList* GetImageList(int nImageListType) const;

private:
    // The kinds LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE are 0, 1 and 2, one slot for each.
    std::unique_ptr<CImageList> m_temp[3];  // what GetImageList / SetImageList answered last, per kind
};

// Items are named by handles, which stay good until the item is deleted, whatever is inserted
// around it. To walk the tree, start at GetRootItem, go down with GetChildItem and across with
// GetNextSiblingItem until each answers NULL.
class CTreeCtrl : public CWnd {
    DECLARE_DYNAMIC(CTreeCtrl)
public:
    CTreeCtrl();
    ~CTreeCtrl() override;
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    HTREEITEM InsertItem(const TVINSERTSTRUCT* lpInsertStruct) {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    }
    HTREEITEM InsertItem(LPCSTR lpszItem, HTREEITEM hParent = TVI_ROOT, HTREEITEM hInsertAfter = TVI_LAST);
    HTREEITEM InsertItem(LPCSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent = TVI_ROOT,
                         HTREEITEM hInsertAfter = TVI_LAST);
    // Takes the item's whole subtree with it, so handles held for its descendants are dead
    // afterwards. TVI_ROOT empties the control, which is how DeleteAllItems works.
    BOOL DeleteItem(HTREEITEM hItem) { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem))); }
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    BOOL Expand(HTREEITEM hItem, UINT nCode) {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
    // nCode picks the relation. TVGN_ROOT and TVGN_CARET do not depend on an item, so GetRootItem
    // and GetSelectedItem pass a null handle.
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    // NULL leaves no item selected. The parent is notified as for a user's selection, so a
    // TVN_SELCHANGED handler that calls this can be entered again.
    BOOL SelectItem(HTREEITEM hItem) {
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(hItem)));
    }
    // The item is found by pItem->hItem, which the caller sets along with mask; for text it also
    // supplies the buffer and its size.
    BOOL GetItem(TVITEM* pItem) const { return static_cast<BOOL>(SendMessage(TVM_GETITEM, 0, reinterpret_cast<LPARAM>(pItem))); }
    BOOL SetItem(TVITEM* pItem) { return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, reinterpret_cast<LPARAM>(pItem))); }
    CString GetItemText(HTREEITEM hItem) const;
    BOOL SetItemText(HTREEITEM hItem, LPCSTR lpszItem);
    DWORD_PTR GetItemData(HTREEITEM hItem) const;
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData);
    BOOL EnsureVisible(HTREEITEM hItem) { return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(hItem))); }
    CImageList* SetImageList(CImageList* pImageList, int nImageListType);
    CImageList* GetImageList(UINT nImageListType) const;

private:
    // Holds the temporaries that GetImageList and SetImageList answer. The tree's kinds are
    // TVSIL_NORMAL (0) and TVSIL_STATE (2), so three slots are enough to go by kind.
    std::unique_ptr<CImageList> m_temp[3];
};

// The control draws the tabs only; showing the page that belongs to a tab is up to the owner,
// which places it in the area AdjustRect gives.
class CTabCtrl : public CWnd {
    DECLARE_DYNAMIC(CTabCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    BOOL GetItem(int nItem, TCITEM* pTabCtrlItem) const {
        return static_cast<BOOL>(SendMessage(TCM_GETITEM, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
    }
    BOOL SetItem(int nItem, TCITEM* pTabCtrlItem) {
        return static_cast<BOOL>(SendMessage(TCM_SETITEM, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
    }
    LONG InsertItem(int nItem, TCITEM* pTabCtrlItem) {
        return static_cast<LONG>(SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
    }
    LONG InsertItem(int nItem, LPCSTR lpszItem);
    BOOL DeleteItem(int nItem) { return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(nItem))); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // Answers the tab selected before, -1 if none. No TCN_SELCHANGE is sent, so the caller must
    // switch the page itself.
    int SetCurSel(int nItem) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(nItem))); }
    BOOL GetItemRect(int nItem, LPRECT lpRect) const {
        return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
    }
    // Changes lpRect in place. FALSE turns the control's window rectangle into the area left for a
    // page; TRUE turns a wanted page area into the window rectangle needed to hold it.
    void AdjustRect(BOOL bLarger, LPRECT lpRect) { SendMessage(TCM_ADJUSTRECT, bLarger, reinterpret_cast<LPARAM>(lpRect)); }
};

class CSpinButtonCtrl : public CWnd {
    DECLARE_DYNAMIC(CSpinButtonCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    // UDM_SETRANGE wants the upper limit in the low word, the reverse of the progress bar's
    // message: SetRange(0, 100) sends 0x00000064. A lower limit greater than the upper one
    // reverses the arrows.
    void SetRange(short nLower, short nUpper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(nUpper, nLower)); }
    void SetRange32(int nLower, int nUpper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper); }
    // Packed as in SetRange: the upper limit in the low word, the lower in the high word. The
    // two-argument form spares the caller the unpacking.
    DWORD GetRange() const { return static_cast<DWORD>(SendMessage(UDM_GETRANGE)); }
    void GetRange(int& lower, int& upper) const;
    // Only 16 bits of nPos are sent, so keep it within -32768 to 32767 even after SetRange32. The
    // cast to short restores the sign of the previous position: 0xFFFB comes back as -5, not
    // 65531.
    int SetPos(int nPos) { return static_cast<int>(static_cast<short>(SendMessage(UDM_SETPOS, 0, MAKELPARAM(nPos, 0)))); }
    // Passes the control's answer on whole: the position is in the low word, and a nonzero high
    // word reports an error. Take the low word as a short to get a signed position.
    int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS)); }
    // pAccel points to nAccel entries, which should be in ascending order of nSec, the seconds an
    // arrow is held before that step applies.
    BOOL SetAccel(int nAccel, UDACCEL* pAccel) {
        return static_cast<BOOL>(SendMessage(UDM_SETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
    UINT GetAccel(int nAccel, UDACCEL* pAccel) const {
        return static_cast<UINT>(SendMessage(UDM_GETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
    // The buddy is the window whose text the arrows change. The answer stands for the previous
    // buddy and may be a temporary object, so use it at once instead of storing it.
    CWnd* SetBuddy(CWnd* pWndBuddy) {
        return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(AfxSafeHwnd(pWndBuddy)))));
    }
    CWnd* GetBuddy() const { return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
    // Base 10 or 16, for how the number is written in the buddy window; any other value is refused
    // with 0, otherwise the previous base is answered.
    int SetBase(int nBase) { return static_cast<int>(SendMessage(UDM_SETBASE, static_cast<WPARAM>(nBase))); }
};

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    // Here the lower limit goes in the low word: SetRange(0, 100) sends 0x00640000. Limits that do
    // not fit in 16 bits need SetRange32.
    void SetRange(short nLower, short nUpper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
    void SetRange32(int nLower, int nUpper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper); }
    // Answers the position before the change, as OffsetPos and StepIt also do; call GetPos for the
    // new one.
    int SetPos(int nPos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int OffsetPos(int nPos) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(nPos))); }
    int SetStep(int nStep) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(nStep))); }
    // Moves by the amount SetStep set, 10 if it was never called. A step past the upper limit
    // starts again from the lower end, while OffsetPos stops at the limit.
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};
