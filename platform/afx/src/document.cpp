// Documents: their views, titles and life.
#include "afx/document.h"

#include <algorithm>

#include "afx/archive.h"
#include "afx/frame.h"
#include "afx/view.h"
#include "base/files.h"

// Keeps a document and its views linked from both sides: m_viewList here and m_pDocument in the
// view change together in AddView and RemoveView. Both end in OnChangedViewList, which refreshes
// frame titles or, once the list is empty and m_bAutoDelete is set, closes the document.
// OnCloseDocument may delete the object, so nothing may touch a document after that call or after
// its last view is removed. Clearing, saving and serializing contents are left to overrides.
IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::CDocument()
    : m_bAutoDelete(TRUE), m_bEmbedded(FALSE), m_pDocTemplate(nullptr), m_bModified(FALSE) {}

CDocument::~CDocument() {
    // Views still showing the document forget it.
    POSITION pos = GetFirstViewPosition();
    while (pos) GetNextView(pos)->m_pDocument = nullptr;
    // RemoveView is not used here, because it would run OnChangedViewList and could start another
    // close and delete of this object.
    m_viewList.RemoveAll();
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(LPCSTR lpszTitle) {
    m_strTitle = lpszTitle;
    UpdateFrameCounts();
}

void CDocument::SetPathName(LPCSTR lpszPathName, BOOL) {
    m_strPathName = lpszPathName;
    // The title is the file's name.
    CString name = m_strPathName;
    // The last separator of any kind wins: "C:\dir\a.txt" gives cut 6 and title "a.txt", "C:a.txt"
    // gives cut 1. With no separator cut is -1 and the whole name stays.
    const int cut = std::max(name.ReverseFind('\\'), std::max(name.ReverseFind('/'), name.ReverseFind(':')));
    if (cut >= 0) name = name.Mid(cut + 1);
    SetTitle(name);
}

POSITION CDocument::GetFirstViewPosition() const { return m_viewList.GetHeadPosition(); }

CView* CDocument::GetNextView(POSITION& rPosition) const { return static_cast<CView*>(m_viewList.GetNext(rPosition)); }

void CDocument::AddView(CView* pView) {
    if (!pView || pView->m_pDocument == this) return;
    // The old owner lets go first, so the view is never in two lists. If this was its last view,
    // that document may delete itself here.
    if (pView->m_pDocument) pView->m_pDocument->RemoveView(pView);
    m_viewList.AddTail(pView);
    pView->m_pDocument = this;
    OnChangedViewList();
}

void CDocument::RemoveView(CView* pView) {
    if (!pView || pView->m_pDocument != this) return;
    if (POSITION pos = m_viewList.Find(pView)) m_viewList.RemoveAt(pos);
    pView->m_pDocument = nullptr;
    OnChangedViewList();  // may delete the document
}

void CDocument::OnChangedViewList() {
    if (m_viewList.IsEmpty() && m_bAutoDelete) {
        OnCloseDocument();
        return;
    }
    UpdateFrameCounts();
}

void CDocument::UpdateFrameCounts() {
    POSITION pos = GetFirstViewPosition();
    while (pos) {
        CView* pView = GetNextView(pos);
        if (CFrameWnd* pFrame = pView->GetParentFrame()) {
            if (pFrame->GetActiveDocument() == this) pFrame->OnUpdateFrameTitle(TRUE);
        }
    }
}

void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint) {
    POSITION pos = GetFirstViewPosition();
    while (pos) {
        CView* pView = GetNextView(pos);
        // A null pSender excludes no view, since AddView refuses null views.
        if (pView != pSender) pView->OnUpdate(pSender, lHint, pHint);
    }
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCSTR lpszPathName) {
    if (!lpszPathName || !*lpszPathName) return FALSE;
    const DWORD attributes = ::GetFileAttributes(lpszPathName);
    // Both refusals come before DeleteContents, so a missing file or a directory leaves the
    // current contents intact.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument() {
    // The frames go first, without the document deleting itself when its last view goes.
    const BOOL bAutoDelete = m_bAutoDelete;
    m_bAutoDelete = FALSE;
    for (;;) {
        // The search restarts at the head because destroying one frame can take several views with
        // it, which would leave a saved position stale.
        POSITION pos = GetFirstViewPosition();
        if (!pos) break;
        CView* pView = GetNextView(pos);
        CFrameWnd* pFrame = pView->GetParentFrame();
        if (pFrame) {
            PreCloseFrame(pFrame);
            pFrame->DestroyWindow();
        } else {
            pView->DestroyWindow();
        }
        // A view that did not leave (no window) leaves now, so the loop ends.
        if (!m_viewList.IsEmpty() && m_viewList.GetHead() == pView) RemoveView(pView);
    }
    m_bAutoDelete = bAutoDelete;
    // Contents are cleared while the object still exists; the restored flag then decides whether
    // it deletes itself.
    DeleteContents();
    if (m_bAutoDelete) delete this;
}

void CDocument::DeleteContents() {}

BOOL CDocument::SaveModified() { return TRUE; }

// OnCloseDocument does not ask this, so a caller that wants a veto must ask before closing.
BOOL CDocument::CanCloseFrame(CFrameWnd*) { return SaveModified(); }

void CDocument::PreCloseFrame(CFrameWnd*) {}

void CDocument::Serialize(CArchive&) {}

HACCEL CDocument::GetDefaultAccelerator() { return m_pDocTemplate ? m_pDocTemplate->m_hAccelTable : nullptr; }

// The document's own handlers come first, and the template sees only what they leave unhandled.
BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}
