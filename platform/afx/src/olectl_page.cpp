// COlePropertyPage: a control's property page as the property frame drives it (IPropertyPage2),
// and the DDP_ exchanges between its controls and the objects' properties.
#include <string>

#include "afx/afx.h"
#include "afx/olectl.h"
#include "base/resource.h"
#include "com/comutil.h"
#include "olectl_internal.h"
#include "ui/gdi.h"
#include "ui/ui.h"

// Turns a dialog into a page that a property frame can host, and moves values between its controls
// and the automation properties of the selected objects. The frame hands over a site and the
// objects, then creates the window with Activate, so objects have to arrive before anything is
// loaded from them. User edits raise a dirty flag and notify the site; Apply then runs the data
// exchange, whose DDP_ calls write by name through IDispatch. Loading reads the first object only,
// while saving writes to every object held. The last function opens such a frame for a control.
IMPLEMENT_DYNAMIC(COlePropertyPage, CDialog)

BEGIN_INTERFACE_MAP(COlePropertyPage, CDialog)
    INTERFACE_PART(COlePropertyPage, IID_IPropertyPage, PropertyPage)
    INTERFACE_PART(COlePropertyPage, IID_IPropertyPage2, PropertyPage)
END_INTERFACE_MAP()

IMPLEMENT_INTERFACE_PART_IUNKNOWN(COlePropertyPage, PropertyPage)

COlePropertyPage::COlePropertyPage(UINT idDlg, UINT idCaption)
    : CDialog(idDlg), m_idDlg(idDlg), m_bDirty(FALSE), m_pPageSite(nullptr), m_ppDisp(nullptr), m_nObjects(0) {
    m_strCaption.LoadString(idCaption);
    // Paired with AfxOleUnlockApp in the destructor, so the module counts as in use for as long as
    // a page exists.
    AfxOleLockApp();
}

// The window goes first, while the objects and site it may still reach are held; the references
// follow.
COlePropertyPage::~COlePropertyPage() {
    if (m_hWnd) DestroyWindow();
    ReleaseObjects();
    if (m_pPageSite) m_pPageSite->Release();
    AfxOleUnlockApp();
}

// Runs when the last COM reference goes, so a page handed out through COM must have been created
// with new.
void COlePropertyPage::OnFinalRelease() { delete this; }

// Pointer and count are reset together, which makes a second call harmless: SetObjects calls this
// before each new set and the destructor calls it again. Entries can be null, hence the test.
void COlePropertyPage::ReleaseObjects() {
    for (ULONG i = 0; i < m_nObjects; ++i)
        if (m_ppDisp[i]) m_ppDisp[i]->Release();
    delete[] m_ppDisp;
    m_ppDisp = nullptr;
    m_nObjects = 0;
}

// The array stays owned by the page and no references are added. It is deleted by the next
// successful or empty SetObjects, so callers must not keep it, and must expect null entries.
LPDISPATCH* COlePropertyPage::GetObjectArray(ULONG* pnObjects) {
    if (pnObjects) *pnObjects = m_nObjects;
    return m_ppDisp;
}

// The site hears only about the step from clean to dirty. Typing five characters sends one
// notification, and clearing the flag sends none.
void COlePropertyPage::SetModifiedFlag(BOOL bModified) {
    BOOL was = m_bDirty;
    m_bDirty = bModified ? TRUE : FALSE;
    if (m_bDirty && !was && m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
}

BOOL COlePropertyPage::IsModified() { return m_bDirty; }

BOOL COlePropertyPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A change the user made in one of the page's controls (the exchange's own are held back).
    const UINT code = HIWORD(wParam);
    // Control notifications carry the control's window in lParam, while menu commands carry 0.
    // Without that test a menu command, whose high word is 0, would pass for BN_CLICKED.
    if (lParam != 0 && (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE || code == CBN_EDITCHANGE ||
                        code == LBN_SELCHANGE))
        SetModifiedFlag(TRUE);
    return CDialog::OnCommand(wParam, lParam);
}

BOOL COlePropertyPage::PreTranslateMessage(MSG* pMsg) {
    // Only keyboard messages are offered to the dialog's input handling; the rest are reported as
    // not consumed.
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) return PreTranslateInput(pMsg);
    return FALSE;
}

namespace {

DISPID dispid_of(IDispatch* d, LPCSTR name) {
    // GetIDsOfNames takes a non-const UTF-16 pointer, so the name is converted into a local buffer
    // that outlives the call.
    std::u16string w = rwd::utf8_to_utf16(name);
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(w.data())};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return DISPID_UNKNOWN;
    return id;
}

}  // namespace

// Only the first object is asked, so with several selected the page shows that one's value. On
// FALSE the DDP_ callers keep what their member already held.
BOOL COlePropertyPage::GetPropertyValue(LPCSTR pszPropName, VARIANT* pv) {
    if (m_nObjects == 0 || !m_ppDisp[0] || !pv) return FALSE;
    DISPID id = dispid_of(m_ppDisp[0], pszPropName);
    if (id == DISPID_UNKNOWN) return FALSE;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return SUCCEEDED(m_ppDisp[0]->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, pv, nullptr, nullptr));
}

// A failure on one object does not stop the others; it only turns the result to FALSE. Null
// entries are skipped without counting as failures, so an empty set returns TRUE.
BOOL COlePropertyPage::SetPropertyValue(LPCSTR pszPropName, const VARIANT& v) {
    BOOL ok = TRUE;
    for (ULONG i = 0; i < m_nObjects; ++i) {
        if (!m_ppDisp[i]) continue;
        DISPID id = dispid_of(m_ppDisp[i], pszPropName);
        if (id == DISPID_UNKNOWN) {
            ok = FALSE;
            continue;
        }
        // A shallow copy: any string inside still belongs to v, so arg must not be cleared here.
        VARIANT arg = v;
        // IDispatch requires the new value of a property put to be passed as an argument named
        // DISPID_PROPERTYPUT.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS dp{&arg, &named, 1, 1};
        if (FAILED(m_ppDisp[i]->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr)))
            ok = FALSE;
    }
    return ok;
}

// ---- IPropertyPage2 ----

STDMETHODIMP COlePropertyPage::XPropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (pPageSite) pPageSite->AddRef();
    // The new site was referenced first, so passing the current site again cannot drop its last
    // reference. A null site just detaches.
    if (pThis->m_pPageSite) pThis->m_pPageSite->Release();
    pThis->m_pPageSite = pPageSite;
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (pThis->m_hWnd) return E_UNEXPECTED;
    if (!pThis->Create(pThis->m_idDlg, CWnd::FromHandle(hWndParent))) return E_FAIL;
    // A template may describe a captioned popup, but inside the frame the page has to be a plain
    // child.
    pThis->ModifyStyle(WS_POPUP | WS_CAPTION, WS_CHILD);
    if (pRect) pThis->MoveWindow(pRect);
    // Set directly rather than through SetModifiedFlag: a freshly shown page starts clean,
    // whatever creating it did to the flag.
    pThis->m_bDirty = FALSE;
    return S_OK;
}

// Only the window goes; objects and site stay, so the page can be activated again.
STDMETHODIMP COlePropertyPage::XPropertyPage::Deactivate() {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (pThis->m_hWnd) pThis->DestroyWindow();
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (!pPageInfo) return E_POINTER;
    std::u16string title = rwd::utf8_to_utf16(static_cast<LPCSTR>(pThis->m_strCaption));
    // The caller takes ownership and frees the title with CoTaskMemFree. The extra element holds
    // the terminating zero.
    auto* t = static_cast<char16_t*>(CoTaskMemAlloc((title.size() + 1) * sizeof(char16_t)));
    if (!t) return E_OUTOFMEMORY;
    std::copy(title.begin(), title.end(), t);
    t[title.size()] = 0;
    pPageInfo->pszTitle = t;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    pPageInfo->size = {0, 0};
    // The template's size in pixels, at the system's dialog base units.
    LPCSTR name = MAKEINTRESOURCE(pThis->m_idDlg);
    HINSTANCE inst = AfxFindResourceHandle(name, RT_DIALOG);
    if (auto d = rwd::base::load_dialog_data(reinterpret_cast<HMODULE>(inst), name)) {
        LONG units = GetDialogBaseUnits();
        // Dialog units are quarters of the base width and eighths of the base height. With base
        // units 8 by 16, a 200 by 100 template gives 400 by 200 pixels. If no template loads, the
        // size stays 0 by 0 and the call still succeeds.
        pPageInfo->size.cx = MulDiv(d->cx, LOWORD(units), 4);
        pPageInfo->size.cy = MulDiv(d->cy, HIWORD(units), 8);
    }
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (cObjects > 0 && !ppUnk) return E_POINTER;
    pThis->ReleaseObjects();
    if (cObjects == 0) return S_OK;
    // The parentheses zero the array, so an entry with no object stays null. Indexes keep matching
    // the caller's array, and m_nObjects counts the null entries too.
    pThis->m_ppDisp = new LPDISPATCH[cObjects]();
    pThis->m_nObjects = cObjects;
    for (ULONG i = 0; i < cObjects; ++i)
        if (ppUnk[i]) ppUnk[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pThis->m_ppDisp[i]));
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Show(UINT nCmdShow) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (!pThis->m_hWnd) return E_UNEXPECTED;
    pThis->ShowWindow(static_cast<int>(nCmdShow));
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Move(LPCRECT pRect) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (!pRect) return E_POINTER;
    if (!pThis->m_hWnd) return E_UNEXPECTED;
    pThis->MoveWindow(pRect);
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::IsPageDirty() {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    return pThis->m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Apply() {
    // Nothing to write counts as success. When the exchange fails the flag stays set, so a later
    // Apply tries again.
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (!pThis->m_hWnd || !pThis->m_bDirty) return S_OK;
    if (!pThis->UpdateData(TRUE)) return E_FAIL;
    pThis->m_bDirty = FALSE;
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP COlePropertyPage::XPropertyPage::TranslateAccelerator(MSG* pMsg) {
    METHOD_PROLOGUE_EX(COlePropertyPage, PropertyPage)
    if (!pMsg) return E_POINTER;
    // S_OK tells the frame the key was consumed; S_FALSE leaves it to the frame.
    return pThis->PreTranslateMessage(pMsg) ? S_OK : S_FALSE;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::EditProperty(DISPID) { return E_NOTIMPL; }

// ---- DDP_ ----

namespace {

// Null for a dialog that is not a property page; the DDP_ functions then return without touching
// the control or member.
COlePropertyPage* page_of(CDataExchange* pDX) {
    CWnd* w = pDX->m_pDlgWnd;
    return w && w->IsKindOf(RUNTIME_CLASS(COlePropertyPage)) ? static_cast<COlePropertyPage*>(w) : nullptr;
}

}  // namespace

// Loading goes property, member, control; saving goes control, member, property. If the property
// is missing or won't convert to a string, the control shows the member's present value.
void DDP_Text(CDataExchange* pDX, int nIDC, CString& member, LPCSTR pszPropName) {
    COlePropertyPage* page = page_of(pDX);
    if (!page) return;
    if (!pDX->m_bSaveAndValidate) {
        _variant_t v;
        if (page->GetPropertyValue(pszPropName, &v) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR)))
            member = CString(v.bstrVal);
        DDX_Text(pDX, nIDC, member);
        return;
    }
    DDX_Text(pDX, nIDC, member);
    page->SetPropertyValue(pszPropName, _variant_t(static_cast<LPCSTR>(member)));
}

void DDP_Text(CDataExchange* pDX, int nIDC, LONG& member, LPCSTR pszPropName) {
    COlePropertyPage* page = page_of(pDX);
    if (!page) return;
    if (!pDX->m_bSaveAndValidate) {
        _variant_t v;
        if (page->GetPropertyValue(pszPropName, &v) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)))
            member = v.lVal;
        DDX_Text(pDX, nIDC, member);
        return;
    }
    DDX_Text(pDX, nIDC, member);
    page->SetPropertyValue(pszPropName, _variant_t(member));
}

void DDP_Check(CDataExchange* pDX, int nIDC, int& member, LPCSTR pszPropName) {
    COlePropertyPage* page = page_of(pDX);
    if (!page) return;
    if (!pDX->m_bSaveAndValidate) {
        _variant_t v;
        // VARIANT_TRUE is -1, so the value is compared with VARIANT_FALSE and stored as 1 or 0,
        // the states the check box expects.
        if (page->GetPropertyValue(pszPropName, &v) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BOOL)))
            member = v.boolVal != VARIANT_FALSE ? 1 : 0;
        DDX_Check(pDX, nIDC, member);
        return;
    }
    DDX_Check(pDX, nIDC, member);
    // The comparison yields a bool, which makes the variant VT_BOOL rather than an integer. A
    // third-state 2 is therefore written as true and loads back as 1.
    page->SetPropertyValue(pszPropName, _variant_t(member != 0));
}

// Nothing is left to do here, since the DDP_ functions above write their properties during the
// exchange itself.
void DDP_PostProcessing(CDataExchange*) {}

// ---- The properties verb ----

namespace rwd::afx {

BOOL show_control_property_frame(COleControl* control, HWND hWndParent, const CLSID* pages, ULONG count) {
    HWND owner = hWndParent;
    if (!owner && control->m_hWnd) owner = ::GetAncestor(control->m_hWnd, GA_ROOT);
    CString name;
    // A control without a loadable type name still gets a caption.
    if (!name.LoadString(control->GetUserTypeNameID())) name = "Properties";
    std::u16string caption = rwd::utf8_to_utf16(static_cast<LPCSTR>(name));
    IUnknown* unk = nullptr;
    control->ExternalQueryInterface(&IID_IUnknown, reinterpret_cast<void**>(&unk));
    // The frame gets exactly one object, the control. The caption buffer and the reference in unk
    // are locals that have to last until this call returns.
    HRESULT hr = OleCreatePropertyFrame(owner, 0, 0, reinterpret_cast<LPCOLESTR>(caption.c_str()), 1, &unk, count,
                                        pages, 0, 0, nullptr);
    if (unk) unk->Release();
    return SUCCEEDED(hr);
}

}  // namespace rwd::afx
