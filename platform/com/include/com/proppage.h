// Property pages: ISpecifyPropertyPages (which pages an object has), IPropertyPage and IPropertyPage2
// (a page object), IPropertyPageSite (what the frame gives each page), in their slot orders, with
// CAUUID, PROPPAGEINFO and the page-status bits.
//
// OleCreatePropertyFrame, the modal frame that shows an object's pages, is built over the window
// system's property-sheet engine (ui/prsht.h).
#pragma once

#include "com/dispatch.h"
#include "ui/ui_types.h"

inline constexpr IID IID_ISpecifyPropertyPages{0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite{0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage{0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage2{0x01E44665, 0x24AC, 0x101B, {0x84, 0xED, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

// IPropertyPageSite::OnStatusChange
#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

// A counted array of GUIDs; pElems is CoTaskMemAlloc memory the caller frees.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// The texts are CoTaskMemAlloc memory the caller frees; size in pixels.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};
using LPPROPPAGEINFO = PROPPAGEINFO*;

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pPages) = 0;
};

struct IPropertyPageSite : IUnknown {
    virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT GetLocaleID(LCID* pLocaleID) = 0;
    virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};

struct IPropertyPage : IUnknown {
    virtual HRESULT SetPageSite(IPropertyPageSite* pPageSite) = 0;
    virtual HRESULT Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    virtual HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    virtual HRESULT Show(UINT nCmdShow) = 0;
    virtual HRESULT Move(LPCRECT pRect) = 0;
    // S_OK when dirty, S_FALSE when not.
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR pszHelpDir) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};

struct IPropertyPage2 : IPropertyPage {
    virtual HRESULT EditProperty(DISPID dispID) = 0;
};

// The modal property frame: one tab per page class (made with CoCreateInstance, given a page site
// and the objects, activated into its tab's area when the tab is first shown), OK, Cancel and Apply.
// Apply is enabled by a page's OnStatusChange(PROPPAGESTATUS_DIRTY); OK and Apply apply the pages
// that say they are dirty; closing deactivates every page and gives each its site and objects
// back (SetObjects(0, NULL), SetPageSite(NULL)). x and y are not used (the sheet places itself over
// its owner). A page class that cannot be made is left out and written to the service log; with no
// page at all the answer is E_FAIL and nothing is shown. lcid is what GetLocaleID answers (0: the
// user's default); dwReserved must be 0 and pvReserved NULL (E_INVALIDARG).
// Decided: a page's area is its PROPPAGEINFO size in pixels, converted to the sheet's dialog units
// with GetDialogBaseUnits.
extern "C" HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                          IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid,
                                          DWORD dwReserved, void* pvReserved);
