// The open-file common dialog as a class (ui/commdlg.h's GetOpenFileName): the open form only.
//
// Decisions:
// - CFileDialog(TRUE, ...) fills m_ofn from its arguments: the default extension (without its dot),
//   the proposed file name, the flags, the filter in the class library's form ("text|patterns|...",
//   '|' becoming the separator, ending in "||") and the parent. DoModal opens GetOpenFileName owned
//   by the parent's top-level window, else the main window, else (a library in a host) the thread's
//   active window, as CDialog::DoModal; it answers IDOK or IDCANCEL (IDCANCEL also for an error,
//   which CommDlgExtendedError then tells). A save form (bOpenFileDialog FALSE) is not built: its
//   DoModal answers IDCANCEL.
// - GetPathName is the full path chosen, GetFileName its final name, GetFileExt the extension
//   without its dot; all empty before an IDOK.
#pragma once

#include <string>

#include "afx/dialog.h"
#include "ui/commdlg.h"

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                         CWnd* pParentWnd = nullptr);

    INT_PTR DoModal() override;
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;

    OPENFILENAME m_ofn;

private:
    BOOL m_bOpenFileDialog;
    std::string m_strDefExt, m_strFilter, m_strTitle;
    char m_szFileName[MAX_PATH * 2];
    char m_szFileTitle[MAX_PATH];
};
