// CFileDialog (see afx/filedlg.h).
#include "afx/filedlg.h"

#include <cstring>

#include "afx/thread.h"
#include "modal_owner.h"

// Runs the standard open-file dialog. The constructor turns its arguments into an OPENFILENAME
// whose pointers refer to the object's own buffers and strings, DoModal hands that structure to
// GetOpenFileName, and the getters read what the call left in it. An empty m_szFileTitle stands
// for "nothing chosen", and the path and extension getters test it before they look at the path.
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : CDialog(), m_ofn{}, m_bOpenFileDialog(bOpenFileDialog), m_szFileName{}, m_szFileTitle{} {
    m_pParentWnd = pParentWnd;
    // One leading dot is dropped, so ".txt" and "txt" both end up as "txt".
    if (lpszDefExt) m_strDefExt = lpszDefExt[0] == '.' ? lpszDefExt + 1 : lpszDefExt;
    if (lpszFileName) {
        std::strncpy(m_szFileName, lpszFileName, sizeof m_szFileName - 1);
        m_szFileName[sizeof m_szFileName - 1] = '\0';
    }
    if (lpszFilter) {
        m_strFilter = lpszFilter;
        // "Text|*.txt" becomes the pair "Text", "*.txt", each ended by a zero byte.
        for (char& c : m_strFilter)
            if (c == '|') c = '\0';
        m_strFilter.push_back('\0');  // the list ends in an empty text
    }
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    m_ofn.lpstrFileTitle = m_szFileTitle;
    m_ofn.nMaxFileTitle = sizeof m_szFileTitle;
    m_ofn.Flags = dwFlags;
    // The structure keeps pointers into m_strDefExt and m_strFilter, so neither string may change
    // while m_ofn is in use.
    m_ofn.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
    m_ofn.lpstrFilter = m_strFilter.empty() ? nullptr : m_strFilter.data();
    m_ofn.nFilterIndex = 1;
}

INT_PTR CFileDialog::DoModal() {
    // Forgets the title of an earlier run, so that after a cancel the getters give empty text.
    m_szFileTitle[0] = '\0';
    if (!m_bOpenFileDialog) return IDCANCEL;  // only the open form is built
    m_ofn.hwndOwner = rwd::afx::modal_owner(m_pParentWnd);
    const BOOL ok = GetOpenFileName(&m_ofn);
    return ok ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const { return CString(m_ofn.lpstrFile && m_szFileTitle[0] ? m_ofn.lpstrFile : ""); }

CString CFileDialog::GetFileName() const { return CString(m_szFileTitle); }

CString CFileDialog::GetFileExt() const {
    // nFileExtension is an offset into the path: 7 for "C:\a\b.txt", which yields "txt".
    if (!m_szFileTitle[0] || m_ofn.nFileExtension == 0) return CString();
    return CString(m_ofn.lpstrFile + m_ofn.nFileExtension);
}
