// The GDI wrappers: objects and DCs with their per-thread maps, the paint, client and window DCs.
#include "afx/gdi.h"

#include "afx/module_state.h"
#include "base/resource.h"
#include "afx/wnd.h"
#include "handle_map.h"
#include "ui/image.h"

// ---- CGdiObject ----

IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)

CGdiObject::~CGdiObject() { DeleteObject(); }

// Lets a caller pass an optional object: no object and an object without a handle both give a null
// handle.
HGDIOBJ AfxSafeHandle(const CGdiObject* p) { return p ? p->m_hObject : nullptr; }

// Prefers the permanent object of a handle, then an existing temporary, and only then makes a new
// temporary. The maps belong to the calling thread. A temporary goes when the thread's temporaries
// are deleted, so callers must not keep the pointer.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ hObject) {
    if (!hObject) return nullptr;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    if (auto it = maps.objects.find(hObject); it != maps.objects.end()) return it->second;
    if (auto it = maps.temp_objects.find(hObject); it != maps.temp_objects.end()) return it->second;
    // A temporary of the class that fits the handle's kind.
    CGdiObject* p;
    // The handle's kind picks the class, so the object's run-time type fits what it wraps:
    // OBJ_FONT gives a CFont.
    switch (GetObjectType(hObject)) {
    case OBJ_PEN: p = new CPen; break;
    case OBJ_BRUSH: p = new CBrush; break;
    case OBJ_FONT: p = new CFont; break;
    case OBJ_BITMAP: p = new CBitmap; break;
    case OBJ_REGION: p = new CRgn; break;
    // Leaves before anything is allocated or entered in the map.
    case 0: return nullptr;  // not a GDI object
    default: p = new CGdiObject; break;
    }
    // Set directly, because Attach would enter the object in the permanent map. The temporary does
    // not own the handle: delete_temporaries clears this field before deleting the object.
    p->m_hObject = hObject;
    maps.temp_objects.emplace(hObject, p);
    return p;
}

// On success the object owns the handle, and its destructor deletes it. A null handle, an object
// already in use and a handle that has a permanent object are all refused.
BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    if (!hObject || m_hObject) return FALSE;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    // emplace keeps an existing entry, so a refusal changes neither the map nor m_hObject.
    if (!maps.objects.emplace(hObject, this).second) return FALSE;
    m_hObject = hObject;
    return TRUE;
}

// Gives the handle up without deleting it; from here on it is the caller's.
HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    if (h) {
        rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
        auto it = maps.objects.find(h);
        // The entry may be absent, as for a stock object, or belong to another object with the
        // same handle. Only this object's own entry may go.
        if (it != maps.objects.end() && it->second == this) maps.objects.erase(it);
    }
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    // Detach runs first, so the map no longer names the handle once the system is free to reuse
    // its value.
    return ::DeleteObject(Detach());
}

BOOL CGdiObject::CreateStockObject(int nIndex) {
    HGDIOBJ h = ::GetStockObject(nIndex);
    if (!h || m_hObject) return FALSE;
    m_hObject = h;  // stock objects are not mapped: another object may stand for them
    return TRUE;
}

BOOL CFont::CreatePointFont(int nPointSize, LPCSTR lpszFaceName, CDC*) {
    LOGFONT lf{};
    // The size is in tenths of a point and the scale is fixed at 96 dots per inch: 120 (12 points)
    // gives -(120 * 96 / 720) = -16. A negative height asks for character height rather than cell
    // height.
    lf.lfHeight = -MulDiv(nPointSize, 96, 720);
    lf.lfWeight = FW_NORMAL;
    // snprintf cuts a long name to the field and terminates it. With no name the field stays
    // empty.
    if (lpszFaceName) std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", lpszFaceName);
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT nIDResource) { return LoadBitmap(MAKEINTRESOURCE(nIDResource)); }

BOOL CBitmap::LoadBitmap(LPCSTR lpszResourceName) {
    HINSTANCE h = AfxFindResourceHandle(lpszResourceName, RT_BITMAP);
    // A failed load gives a null handle, which Attach turns into FALSE.
    return Attach(::LoadBitmap(h, lpszResourceName));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : nullptr, nWidth, nHeight));
}

// ---- CDC ----

IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

CDC::CDC() : m_hDC(nullptr), m_hAttribDC(nullptr), m_nSavedDC(0), m_bOwnsDC(FALSE) {}

// Deletes only a DC marked as owned. The window DC classes have already detached in their own
// destructors, so nothing is left to do here for them.
CDC::~CDC() {
    if (m_bOwnsDC && m_hDC) {
        HDC h = Detach();
        ::DeleteDC(h);
    } else if (m_hDC) {
        Detach();
    }
}

HDC AfxSafeHdc(const CDC* p) { return p ? p->m_hDC : nullptr; }

CDC* CDC::FromHandle(HDC hDC) {
    if (!hDC) return nullptr;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    if (auto it = maps.dcs.find(hDC); it != maps.dcs.end()) return it->second;
    if (auto it = maps.temp_dcs.find(hDC); it != maps.temp_dcs.end()) return it->second;
    auto* p = new CDC;
    // m_bOwnsDC stays FALSE from the constructor, so deleting this temporary never deletes the DC.
    p->m_hDC = p->m_hAttribDC = hDC;
    maps.temp_dcs.emplace(hDC, p);
    return p;
}

// Leaves m_bOwnsDC alone; CreateCompatibleDC sets it itself after attaching.
BOOL CDC::Attach(HDC hDC) {
    if (!hDC || m_hDC) return FALSE;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    if (!maps.dcs.emplace(hDC, this).second) return FALSE;
    m_hDC = m_hAttribDC = hDC;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    if (h) {
        rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
        auto it = maps.dcs.find(h);
        if (it != maps.dcs.end() && it->second == this) maps.dcs.erase(it);
    }
    m_hDC = m_hAttribDC = nullptr;
    return h;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    HDC h = ::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr);
    if (!h) return FALSE;
    // Attach refuses when this object already holds a DC. The new one has no owner then and must
    // be deleted here.
    if (!Attach(h)) {
        ::DeleteDC(h);
        return FALSE;
    }
    m_bOwnsDC = TRUE;
    return TRUE;
}

BOOL CDC::DeleteDC() {
    if (!m_hDC) return FALSE;
    // Cleared so that a DC attached to this object later is not taken for an owned one.
    m_bOwnsDC = FALSE;
    return ::DeleteDC(Detach());
}

CWnd* CDC::GetWindow() const { return CWnd::FromHandle(::WindowFromDC(m_hDC)); }

// Returns the object selected before, for the caller to select back. It may be a temporary.
CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
    if (!pObject || !m_hDC) return nullptr;
    return CGdiObject::FromHandle(::SelectObject(m_hDC, pObject->m_hObject));
}

CGdiObject* CDC::SelectStockObject(int nIndex) {
    HGDIOBJ h = ::GetStockObject(nIndex);
    return h ? CGdiObject::FromHandle(::SelectObject(m_hDC, h)) : nullptr;
}

CPoint CDC::MoveTo(int x, int y) {
    // Starts at zero, so a failed call reports (0, 0).
    POINT old{};
    ::MoveToEx(m_hDC, x, y, &old);
    return CPoint(old);
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    HBRUSH b = ::CreateSolidBrush(clr);
    ::FillRect(m_hDC, lpRect, b);
    ::DeleteObject(b);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
    // Right and bottom are exclusive: x 10, y 20, cx 30, cy 5 become {10, 20, 40, 25}.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, clr);
}

void CDC::Draw3dRect(LPCRECT r, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, clrTopLeft, clrBottomRight);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    // The top and left edges stop one pixel short. For a 10 by 5 box at the origin, the top covers
    // x 0 to 8 and the left covers y 0 to 3, which leaves the top right and bottom left corners to
    // the second colour.
    FillSolidRect(x, y, cx - 1, 1, clrTopLeft);
    FillSolidRect(x, y, 1, cy - 1, clrTopLeft);
    FillSolidRect(x + cx - 1, y, 1, cy, clrBottomRight);
    FillSolidRect(x, y + cy - 1, cx, 1, clrBottomRight);
}

BOOL CDC::TextOut(int x, int y, const CString& str) { return TextOut(x, y, str, str.GetLength()); }

int CDC::DrawText(const CString& str, LPRECT lpRect, UINT nFormat) {
    return DrawText(str, str.GetLength(), lpRect, nFormat);
}

CSize CDC::GetTextExtent(LPCSTR lpszString, int nCount) const {
    SIZE s{};
    ::GetTextExtentPoint32(m_hDC, lpszString, nCount, &s);
    return CSize(s);
}

CSize CDC::GetTextExtent(const CString& str) const { return GetTextExtent(str, str.GetLength()); }

CPoint CDC::SetViewportOrg(int x, int y) {
    POINT old{};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return CPoint(old);
}

CPoint CDC::GetViewportOrg() const {
    POINT p{};
    ::GetViewportOrgEx(m_hDC, &p);
    return CPoint(p);
}

// ---- the DCs of a window ----

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()), m_ps{} {
    Attach(::BeginPaint(m_hWnd, &m_ps));
    // The saved state lets the destructor undo whatever was selected or set meanwhile.
    if (m_hDC) m_nSavedDC = SaveDC();
}

CPaintDC::~CPaintDC() {
    // Restoring needs m_hDC, which Detach clears, so it comes first. EndPaint then uses the window
    // and paint data kept since construction.
    if (m_hDC && m_nSavedDC) RestoreDC(m_nSavedDC);
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) {
    Attach(::GetDC(m_hWnd));
    if (m_hDC) m_nSavedDC = SaveDC();
}

CClientDC::~CClientDC() {
    if (m_hDC && m_nSavedDC) RestoreDC(m_nSavedDC);
    // Takes the DC out of the map before it is released, as the system may hand the same handle
    // out again.
    HDC h = Detach();
    if (h) ::ReleaseDC(m_hWnd, h);
}

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) {
    Attach(::GetDC(m_hWnd));
    if (m_hDC) m_nSavedDC = SaveDC();
}

CWindowDC::~CWindowDC() {
    if (m_hDC && m_nSavedDC) RestoreDC(m_nSavedDC);
    HDC h = Detach();
    // Skipped when GetDC gave no DC, since Detach then returns null.
    if (h) ::ReleaseDC(m_hWnd, h);
}
