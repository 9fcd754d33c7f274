// CToolBar: a "ToolbarWindow32" window as a control bar; buttons from a toolbar resource and its
// bitmap, updated from the owner's command-UI handlers.
#include <optional>

#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/module_state.h"
#include "base/resource.h"
#include "cmdui_forms.h"
#include "ui/ui.h"

IMPLEMENT_DYNAMIC(CToolBar, CControlBar)

namespace {
// Room between a button's image and its edges (the button is the image and this).
constexpr int kButtonExtra = 7;
// What the control adds to a row of buttons: the gap above the row and the line under it.
constexpr int kRowExtra = TB_TOP_GAP + 2;
}  // namespace

CToolBar::CToolBar() = default;

CToolBar::~CToolBar() { m_ctrl.m_hWnd = nullptr; }  // the wrapper never owns the window

BOOL CToolBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
    return CreateEx(pParentWnd, 0, dwStyle, CRect(0, 0, 0, 0), nID);
}

BOOL CToolBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, CRect rcBorders, UINT nID) {
    if (!pParentWnd || !pParentWnd->m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_cxLeftBorder = rcBorders.left;
    m_cyTopBorder = rcBorders.top;
    m_cxRightBorder = rcBorders.right;
    m_cyBottomBorder = rcBorders.bottom;
    // The bar places the control; the control neither moves nor sizes itself.
    DWORD style = SplitBarStyle(dwStyle) | (dwCtrlStyle & 0xFFFF) | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
    if (m_dwStyle & CBRS_TOOLTIPS) style |= TBSTYLE_TOOLTIPS;
    if (!CWnd::CreateEx(0, TOOLBARCLASSNAME, nullptr, style | WS_CHILD, CRect(0, 0, 0, 0), pParentWnd, nID)) return FALSE;
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    return TRUE;
}

void CToolBar::SetSizes(SIZE sizeButton, SIZE sizeImage) {
    SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(sizeImage.cx, sizeImage.cy));
    SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(sizeButton.cx, sizeButton.cy));
}

bool CToolBar::replace_buttons(const std::vector<TBBUTTON>& buttons) {
    while (SendMessage(TB_BUTTONCOUNT) > 0) SendMessage(TB_DELETEBUTTON, 0);
    m_nCount = 0;
    if (!buttons.empty() &&
        !SendMessage(TB_ADDBUTTONS, buttons.size(), reinterpret_cast<LPARAM>(buttons.data())))
        return false;
    m_nCount = static_cast<int>(buttons.size());
    return true;
}

BOOL CToolBar::SetButtons(const UINT* lpIDArray, int nIDCount) {
    if (!m_hWnd || nIDCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<TBBUTTON> buttons(static_cast<size_t>(nIDCount));
    int image = 0;
    for (int i = 0; i < nIDCount; ++i) {
        TBBUTTON& b = buttons[static_cast<size_t>(i)];
        b.fsState = TBSTATE_ENABLED;
        if (!lpIDArray) {
            b.iBitmap = -1;  // an empty button for SetButtonInfo to fill
            continue;
        }
        b.idCommand = static_cast<int>(lpIDArray[i]);
        if (lpIDArray[i] == ID_SEPARATOR) {
            b.fsStyle = TBSTYLE_SEP;
            b.iBitmap = 0;  // the control's separator width
        } else {
            b.fsStyle = TBSTYLE_BUTTON;
            b.iBitmap = image++;
        }
    }
    return replace_buttons(buttons) ? TRUE : FALSE;
}

BOOL CToolBar::LoadToolBar(LPCSTR lpszResourceName) {
    if (!m_hWnd || !lpszResourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HINSTANCE hInst = AfxFindResourceHandle(lpszResourceName, RT_TOOLBAR);
    std::optional<rwd::base::ToolbarData> data = rwd::base::load_toolbar_data(hInst, lpszResourceName);
    if (!data) return FALSE;
    size_t images = 0;
    for (WORD id : data->ids) images += id != ID_SEPARATOR;
    HBITMAP bitmap = ::LoadBitmap(hInst, lpszResourceName);
    if (!bitmap) return FALSE;
    BITMAP bm{};
    // The bitmap holds one image per button, side by side, of the resource's height.
    const bool fits = ::GetObject(bitmap, sizeof bm, &bm) && bm.bmHeight == data->image_height &&
                      static_cast<size_t>(bm.bmWidth) >= images * data->image_width;
    if (!fits) {
        ::DeleteObject(bitmap);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A new strip: the image list of the previous one goes.
    SendMessage(TB_SETIMAGELIST, 0, 0);
    SetSizes(SIZE{data->image_width + kButtonExtra, data->image_height + kButtonExtra},
             SIZE{data->image_width, data->image_height});
    TBADDBITMAP ab{nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
    const LRESULT first = SendMessage(TB_ADDBITMAP, images, reinterpret_cast<LPARAM>(&ab));
    ::DeleteObject(bitmap);  // the control keeps a copy in its image list
    if (first < 0) return FALSE;
    std::vector<UINT> ids(data->ids.begin(), data->ids.end());
    return SetButtons(ids.data(), static_cast<int>(ids.size()));
}

int CToolBar::CommandToIndex(UINT nIDFind) const {
    if (!m_hWnd) return -1;
    return static_cast<int>(SendMessage(TB_COMMANDTOINDEX, nIDFind));
}

UINT CToolBar::GetItemID(int nIndex) const {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&b))) return 0;
    return b.fsStyle & TBSTYLE_SEP ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
}

void CToolBar::GetItemRect(int nIndex, LPRECT lpRect) const {
    if (!SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpRect))) ::SetRectEmpty(lpRect);
}

UINT CToolBar::GetButtonStyle(int nIndex) const {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&b))) return 0;
    // The state's enabled bit stands as TBBS_DISABLED (set when the button is not enabled).
    return MAKELONG(b.fsStyle, b.fsState ^ TBSTATE_ENABLED);
}

void CToolBar::SetButtonStyle(int nIndex, UINT nStyle) {
    UINT nID = 0, was = 0;
    int iImage = 0;
    GetButtonInfo(nIndex, nID, was, iImage);
    if (was != nStyle) SetButtonInfo(nIndex, nID, nStyle, iImage);
}

void CToolBar::GetButtonInfo(int nIndex, UINT& nID, UINT& nStyle, int& iImage) const {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&b))) {
        nID = 0;
        nStyle = 0;
        iImage = 0;
        return;
    }
    nID = b.fsStyle & TBSTYLE_SEP ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
    nStyle = MAKELONG(b.fsStyle, b.fsState ^ TBSTATE_ENABLED);
    iImage = b.iBitmap;
}

void CToolBar::SetButtonInfo(int nIndex, UINT nID, UINT nStyle, int iImage) {
    const int count = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
    if (nIndex < 0 || nIndex >= count) return;
    TBBUTTON b{};
    b.idCommand = static_cast<int>(nID);
    b.fsStyle = static_cast<BYTE>(LOWORD(nStyle));
    b.fsState = static_cast<BYTE>(HIWORD(nStyle) ^ TBSTATE_ENABLED);
    b.iBitmap = iImage;
    // The control changes a button by taking it out and putting the new one in its place.
    SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(nIndex));
    SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&b));
}

CToolBarCtrl& CToolBar::GetToolBarCtrl() const {
    m_ctrl.m_hWnd = m_hWnd;
    return m_ctrl;
}

CSize CToolBar::CalcFixedLayout(BOOL bStretch, BOOL bHorz) {
    const LRESULT bs = m_hWnd ? SendMessage(TB_GETBUTTONSIZE) : 0;
    const int bw = LOWORD(bs), bh = HIWORD(bs);
    CSize size;
    if (bHorz) {
        RECT last{};
        const int n = m_hWnd ? static_cast<int>(SendMessage(TB_BUTTONCOUNT)) : 0;
        if (n > 0) SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(n - 1), reinterpret_cast<LPARAM>(&last));
        size.cx = bStretch ? 32767 : last.right + m_cxLeftBorder + m_cxRightBorder;
        size.cy = bh + kRowExtra + m_cyTopBorder + m_cyBottomBorder;
    } else {
        // Along a side: one column of buttons.
        size.cx = bw + kRowExtra + m_cxLeftBorder + m_cxRightBorder;
        size.cy = bStretch ? 32767 : (bh * m_nCount) + m_cyTopBorder + m_cyBottomBorder;
    }
    return size;
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) { UpdateItems(pTarget, bDisableIfNoHndler); }

void CToolBar::UpdateItems(CCmdTarget* target, BOOL bDisableIfNoHndler) {
    rwd::afx::CToolCmdUI ui(m_hWnd);
    ui.m_pOther = this;
    const int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
    ui.m_nIndexMax = static_cast<UINT>(n);
    for (int i = 0; i < n; ++i) {
        TBBUTTON b{};
        if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b))) continue;
        if (b.fsStyle & TBSTYLE_SEP) continue;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.m_nID = static_cast<UINT>(b.idCommand);
        ui.DoUpdate(target, bDisableIfNoHndler);
    }
}
