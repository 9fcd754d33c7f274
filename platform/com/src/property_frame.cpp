// The modal property frame over the window system's property-sheet engine: one tab per page
// object, each tab an empty child dialog the page object activates itself into.
#include <memory>
#include <string>
#include <vector>

#include "base/locale.h"
#include "base/resource.h"
#include "base/text.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/proppage.h"
#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/prsht.h"
#include "ui/services.h"
#include "ui/ui.h"

namespace {

struct FramePage;

// What a page object is given to reach its frame.
class PageSite final : public IPropertyPageSite {
public:
    PageSite(FramePage* page, LCID lcid) : page_(page), lcid_(lcid) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = (riid == IID_IUnknown || riid == IID_IPropertyPageSite) ? static_cast<IPropertyPageSite*>(this) : nullptr;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT OnStatusChange(DWORD dwFlags) override;
    HRESULT GetLocaleID(LCID* pLocaleID) override {
        if (!pLocaleID) return E_POINTER;
        *pLocaleID = lcid_;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    // Cuts the link before the FramePage goes away. A page object may still hold a reference to
    // the site, and OnStatusChange then does nothing.
    void detach() { page_ = nullptr; }

private:
    FramePage* page_;
    LCID lcid_;
    ULONG refs_ = 1;
};

// One tab's state, shared by its site and its dialog procedure through plain pointers, so its
// address must not change while the sheet is open.
struct FramePage {
    IPropertyPage* page = nullptr;  // a reference
    PageSite* site = nullptr;       // a reference
    HWND window = nullptr;          // the tab's dialog, while it lives
    bool active = false;
    std::string title;
    SIZE size{0, 0};
    std::vector<BYTE> templ;
};

HRESULT PageSite::OnStatusChange(DWORD dwFlags) {
    // window is null before the dialog exists and after its destruction, so a status change
    // reported then is ignored.
    if (!page_ || !page_->window) return S_OK;
    HWND sheet = GetParent(page_->window);
    // PSM_CHANGED tells the sheet that this tab has unsaved changes, which enables its Apply
    // button. Other status flags have no effect.
    if (dwFlags & PROPPAGESTATUS_DIRTY) SendMessage(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page_->window), 0);
    return S_OK;
}

INT_PTR CALLBACK frame_page_proc(HWND hDlg, UINT message, WPARAM, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer. Messages can arrive before that, hence the
    // fp tests below.
    auto* fp = reinterpret_cast<FramePage*>(GetWindowLongPtr(hDlg, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG: {
        // For a property-sheet page, lParam points to its PROPSHEETPAGE, whose own lParam carries
        // the FramePage set in OleCreatePropertyFrame.
        auto* psp = reinterpret_cast<PROPSHEETPAGE*>(lParam);
        fp = reinterpret_cast<FramePage*>(psp->lParam);
        SetWindowLongPtr(hDlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fp));
        fp->window = hDlg;
        RECT rc{};
        GetClientRect(hDlg, &rc);
        // If Activate fails, the tab stays empty, and active stays false so that Apply and
        // Deactivate are not called on the page.
        if (SUCCEEDED(fp->page->Activate(hDlg, &rc, TRUE))) {
            fp->active = true;
            fp->page->Show(SW_SHOW);
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (!fp) return FALSE;
        if (hdr->code == static_cast<UINT>(PSN_APPLY)) {
            LONG_PTR result = PSNRET_NOERROR;
            // Only an active page that answers S_OK to IsPageDirty is applied. If Apply fails, the
            // result keeps the sheet open on this page.
            if (fp->active && fp->page->IsPageDirty() == S_OK && FAILED(fp->page->Apply()))
                result = PSNRET_INVALID_NOCHANGEPAGE;
            SetWindowLongPtr(hDlg, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        if (fp) {
            // Clearing active here keeps the final loop in OleCreatePropertyFrame from
            // deactivating the page twice.
            if (fp->active) fp->page->Deactivate();
            fp->active = false;
            fp->window = nullptr;
        }
        return FALSE;
    default: return FALSE;
    }
}

// An empty child dialog of the page's size, for the sheet to hold the page object's own window.
std::vector<BYTE> page_template(SIZE px) {
    // Dialog templates measure in quarters of the base width and eighths of the base height. With
    // base units of 8 by 16, a page of 200 by 160 pixels becomes 100 by 80.
    LONG units = GetDialogBaseUnits();
    int bx = LOWORD(units) ? LOWORD(units) : 8, by = HIWORD(units) ? HIWORD(units) : 16;
    rwd::base::DialogData d;
    d.style = WS_CHILD | DS_CONTROL;
    d.cx = static_cast<SHORT>(MulDiv(px.cx, 4, bx));
    d.cy = static_cast<SHORT>(MulDiv(px.cy, 8, by));
    return rwd::ui::dialog_template_bytes(d);
}

}  // namespace

// Works in three stages: create and set up the page objects, run the modal sheet over them, then
// release everything. Page objects that cannot be made are logged and skipped; with none left the
// call fails.
extern "C" HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT, UINT, LPCOLESTR lpszCaption, ULONG cObjects,
                                          IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid,
                                          DWORD dwReserved, void* pvReserved) {
    if (dwReserved != 0 || pvReserved != nullptr) return E_INVALIDARG;
    if ((cObjects > 0 && !ppUnk) || (cPages > 0 && !pPageClsID)) return E_POINTER;
    if (lcid == 0) lcid = GetUserDefaultLCID();
    std::vector<std::unique_ptr<FramePage>> pages;
    for (ULONG i = 0; i < cPages; ++i) {
        IPropertyPage* page = nullptr;
        HRESULT hr = CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                      reinterpret_cast<void**>(&page));
        if (FAILED(hr) || !page) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            rwd::ui::log_service_note("property frame: the page " + rwd::com::guid_to_string(pPageClsID[i]) +
                                      " cannot be made (" + code + "); the frame opens without it");
            continue;
        }
        auto fp = std::make_unique<FramePage>();
        fp->page = page;
        fp->site = new PageSite(fp.get(), lcid);
        // The site is set before the objects, so the page can already reach its frame when
        // SetObjects runs.
        page->SetPageSite(fp->site);
        page->SetObjects(cObjects, ppUnk);
        PROPPAGEINFO info{};
        info.cb = sizeof(info);
        if (SUCCEEDED(page->GetPageInfo(&info))) {
            if (info.pszTitle) fp->title = rwd::utf16_to_utf8(info.pszTitle);
            fp->size = info.size;
            // The page allocates these strings with the task allocator and leaves freeing them to
            // the caller.
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszDocString);
            CoTaskMemFree(info.pszHelpFile);
        }
        fp->templ = page_template(fp->size);
        pages.push_back(std::move(fp));
    }
    if (pages.empty()) return E_FAIL;

    // The sheet gets raw pointers into pages, so its elements and their strings must stay
    // unchanged until PropertySheet returns.
    std::vector<PROPSHEETPAGE> psp(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        psp[i] = PROPSHEETPAGE{};
        psp[i].dwSize = sizeof(PROPSHEETPAGE);
        psp[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
        psp[i].pResource = pages[i]->templ.data();
        psp[i].pszTitle = pages[i]->title.c_str();
        psp[i].pfnDlgProc = frame_page_proc;
        psp[i].lParam = reinterpret_cast<LPARAM>(pages[i].get());
    }
    std::string caption = lpszCaption ? rwd::utf16_to_utf8(lpszCaption) : std::string();
    PROPSHEETHEADER psh{};
    psh.dwSize = sizeof(psh);
    psh.dwFlags = PSH_PROPSHEETPAGE | PSH_PROPTITLE | PSH_NOCONTEXTHELP;
    psh.hwndParent = hwndOwner;
    psh.pszCaption = caption.c_str();
    psh.nPages = static_cast<UINT>(psp.size());
    psh.ppsp = psp.data();
    INT_PTR result = PropertySheet(&psh);

    for (auto& fp : pages) {
        if (fp->active) fp->page->Deactivate();
        // The page is told to let go of the objects and the site before the frame gives up its own
        // reference to it.
        fp->page->SetObjects(0, nullptr);
        fp->page->SetPageSite(nullptr);
        fp->site->detach();
        fp->site->Release();
        fp->page->Release();
    }
    // Cancelling is still S_OK: only a negative result, the sheet's own failure, becomes E_FAIL.
    return result < 0 ? E_FAIL : S_OK;
}
