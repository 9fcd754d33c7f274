// CDialog and data exchange: modal dialogs with the class library's own loop, modeless dialogs,
// CDataExchange with the DDX_ and DDV_ routines.
//
// Decisions:
// - The template is looked for (AfxFindResourceHandle, RT_DIALOG) in the module state current when
//   the object is constructed with an id or name; Create(id, parent) looks at its call.
// - DoModal makes the dialog hidden (WS_VISIBLE and WS_CHILD dropped, WS_POPUP added), disables the
//   owner (the parent's top-level window, else the thread's main window), shows the dialog unless
//   OnInitDialog ended it already, and runs CWnd::RunModalLoop (afx/wnd.h; DS_NOIDLEMSG sends
//   neither WM_ENTERIDLE nor WM_KICKIDLE); temporary objects are not freed. At the end the
//   owner is enabled (and activated) before the dialog is hidden and destroyed. WM_QUIT ends the
//   loop, is posted again and DoModal answers -1; a missing template answers -1.
// - EndDialog while a modal loop runs on the dialog (DoModal, RunModal, RunModalLoop) ends the loop
//   (EndModalLoop); otherwise it hides a modeless dialog (the dialog manager's).
// - UpdateData holds back the control notifications to the window while it runs; a CUserException
//   (Fail) answers FALSE silently, another class-library exception is reported and answers FALSE.
// - DDX_Text parses in the C locale: integers are optional blanks, an optional sign (none for the
//   unsigned types), decimal digits, optional blanks, in the type's range; doubles and floats are
//   strtod's form, the whole text used. Refusals show the class library's parse messages
//   (afx/resource_ids.h) and Fail: the focus goes back to the field, an edit's text all selected.
//   Writing a text equal to the control's leaves the control alone.
// - A refused field leaves its member as it was before the exchange (the DDX_Text that read it is
//   undone when its DDV_ fails).
// - DDV_ routines check only when saving, right after their DDX_; DDV_MaxChars limits the edit
//   (EM_LIMITTEXT) when loading.
#pragma once

#include <string>

#include "afx/wnd.h"

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    explicit CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    virtual BOOL Create(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // A modeless dialog from a template in memory (ui/dialog.h: the compact layout).
    BOOL CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
    // A modeless dialog that exists already shown modally: its owner disabled, RunModalLoop run until
    // EndDialog, then the dialog hidden (not destroyed: it keeps its controls and state for the next
    // showing) and the owner enabled again. The EndDialog result; -1 without a window or at WM_QUIT
    // (posted again).
    INT_PTR RunModal();

    // WM_INITDIALOG: the base exchanges the members into the controls (UpdateData(FALSE)) and
    // answers TRUE (the dialog manager focuses the first tab stop); FALSE when the override set the focus.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int nResult);

    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* pWndCtrl);
    void MapDialogRect(LPRECT lpRect) const;
    void SetDefID(UINT nID) { SendMessage(DM_SETDEFID, nID); }
    DWORD GetDefID() const { return static_cast<DWORD>(SendMessage(DM_GETDEFID)); }

    BOOL PreTranslateMessage(MSG* pMsg) override;

    LPCSTR m_lpszTemplateName;  // a MAKEINTRESOURCE id or a name (copied)
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;
    HINSTANCE m_hTemplateInstance;  // where the template was found

    // Also FALSE once the dialog, seen visible in its loop, is hidden (the dialog manager's EndDialog
    // hides a modeless dialog): a hidden dialog ends its modal showing.
    BOOL ContinueModal() override;

protected:
    BOOL m_bInDoModal;  // DoModal runs (EndDialog ends it also before its loop starts)
    DECLARE_MESSAGE_MAP()

private:
    void SetTemplate(LPCSTR lpszTemplateName);
    HWND modeless_parent(CWnd* pParentWnd);
    std::string m_templateName;
};

// The class library's dialog procedure: WM_INITDIALOG to the object's OnInitDialog.
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);
    ~CDataExchange();
    CDataExchange(const CDataExchange&) = delete;
    CDataExchange& operator=(const CDataExchange&) = delete;
    BOOL m_bSaveAndValidate;  // TRUE: controls to members (with validation)
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl;
    BOOL m_bEditLastControl;
    // The control nIDC, recorded as the last one; CNotSupportedException when the dialog has none.
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    // Focus back to the last control (an edit's text selected), the member the last DDX_Text
    // read put back as it was, then CUserException.
    [[noreturn]] void Fail();
    // What puts the last member read back (kept by the DDX_ routines).
    void* m_pUndo;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);  // also DWORD (the same type here)
void DDX_Text(CDataExchange* pDX, int nIDC, long& value);
void DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value);
void DDX_Text(CDataExchange* pDX, int nIDC, short& value);
void DDX_Text(CDataExchange* pDX, int nIDC, double& value);
void DDX_Text(CDataExchange* pDX, int nIDC, float& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
void DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value);
// The first exchange subclasses the control into rControl; later ones do nothing.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);
void DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal);
void DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal);
void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal);
void DDV_MinMaxDouble(CDataExchange* pDX, const double& value, double minVal, double maxVal);
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
