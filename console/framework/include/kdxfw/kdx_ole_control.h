// CKdxOleControl: the base of every instrumentation control. Its whole window is one child property
// sheet (CKdxPropertySheet) of framework pages; it owns the control's core object (IKdxCore), finds the
// product's help file, takes the control path and the host-console context through Init, forwards
// refreshes to the sheet, keeps the control at least as large as the sheet, passes the keyboard focus
// into and out of the sheet, and makes the control UI-active when a page is used.
//
// The derived control (console/controls/template) makes the sheet and its pages in its constructor,
// deletes them in its destructor, and implements IKdxControl over Init and Refresh.
#pragma once

#include <string>

#include "afx/afx.h"
#include "afx/olectl.h"
#include "com/comutil.h"
#include "kdxcore/kdxcore.h"

_COM_SMARTPTR_TYPEDEF(IKdxCore, IID_IKdxCore);

class CKdxPropertySheet;

class CKdxOleControl : public COleControl {
    DECLARE_DYNCREATE(CKdxOleControl)
public:
    CKdxOleControl();
    ~CKdxOleControl() override;

    // Splits the control path at its first "@" into the server's name and the DMI path (no "@": the
    // whole text is the path), keeps the context, marks the control initialised and activates the
    // sheet's first page, which starts that page's first fill.
    void Init(CString strPath, long lEmcContext);
    // The sheet's refresh: 0 or less at once, otherwise after that many milliseconds.
    void Refresh(long lDelay);
    // Moves the sheet window over the control's whole client area (with repaint).
    void ResizePropertySheet();

    // Tab and arrows at the sheet's ends may leave the control; the sheet's dialog keys otherwise;
    // every other key (F5 among them) goes on to the container.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    DWORD GetControlFlags() override;
    // Handlers run in the module state the control was made in (the control module's).
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Placeholders every derived control replaces (the platform's IPersist::GetClassID writes
    // CLSID_NULL before asking, so this one answers zeros).
    HRESULT GetClassID(LPCLSID pclsid) override;
    UINT GetUserTypeNameID() override;
    DWORD GetMiscStatus() override;

    bool m_bInitialized = false;         // Init has run: pages fill themselves only then
    IKdxCorePtr m_pKdxCore;              // the control's own core object; NULL when creating it failed
    HRESULT m_hrKdxCore = S_OK;          // what creating it answered
    CString m_strHelpFile;               // full path of the help file found, or empty
    long m_lEmcContext = 0;
    CString m_strServerName;
    CString m_strDmiPath;
    CKdxPropertySheet* m_pPropertySheet = nullptr;  // set by the derived control; not owned here
    RECT m_rcSheet{0, 0, 0, 0};          // the sheet's natural window rectangle grown by the borders
    DWORD m_dwThreadId;                  // the thread that made the control: the only one that may drive it

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnWindowPosChanging(WINDOWPOS* lpwndpos);
    void OnSize(UINT nType, int cx, int cy);
    void OnSetFocus(CWnd* pOldWnd);
    LRESULT OnActivateControl(WPARAM wParam, LPARAM lParam);
    void OnShowWindow(BOOL bShow, UINT nStatus);

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()

private:
    // The sheet's first and last tab stops (NULL when it has none).
    void TabEnds(HWND* first, HWND* last) const;
};

namespace kdxfw {
// The path split of Init, for tests: (server name, DMI path).
void split_control_path(const CString& path, CString* server, CString* dmiPath);
}  // namespace kdxfw
