// Document templates and the application's document commands.
#include "afx/app.h"
#include "afx/document.h"
#include "afx/frame.h"
#include "afx/view.h"
#include "ui/menu.h"
#include "ui/services.h"

// Builds documents with their frames and views from runtime classes, and carries out the
// application's file commands on them. CWinApp keeps a list of templates, sends New and Open to
// the first one, and passes closing and saving on to them all. A single-document template starts
// its one document over if it has one; otherwise it makes the document, then the frame, then loads
// the content, and updates the frame last. AddDocument and RemoveDocument keep the links between
// template and document in step, and the closing and saving loops walk the documents through
// GetFirstDocPosition and GetNextDoc.
IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

namespace {

// An object of pClass when it is a creatable kind of pKind; NULL (nothing left behind) otherwise.
CObject* create_kind_of(CRuntimeClass* pClass, CRuntimeClass* pKind) {
    CObject* pObject = pClass ? pClass->CreateObject() : nullptr;
    // The callers cast the result with static_cast, which is valid only because an object of
    // another kind is deleted here.
    if (pObject && !pObject->IsKindOf(pKind)) {
        delete pObject;
        return nullptr;
    }
    return pObject;
}

}  // namespace

// ---- CDocTemplate ----

CDocTemplate::CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                           CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass),
      m_hAccelTable(nullptr) {}

CDocTemplate::~CDocTemplate() {
    if (m_hAccelTable) ::DestroyAcceleratorTable(m_hAccelTable);
}

// A second call does nothing once the strings are there. They come as one resource string under
// the template's ID, its fields parted by newlines.
void CDocTemplate::LoadTemplate() {
    if (m_strDocStrings.IsEmpty()) m_strDocStrings.LoadString(m_nIDResource);
}

// Skips index newlines and takes the text up to the next one. In "Main\nDoc\nText", index 1 finds
// the newline at 4, starts at 5, ends at 8 and gives "Doc". A field that is missing or empty gives
// FALSE with rString empty.
BOOL CDocTemplate::GetDocString(CString& rString, enum DocStringIndex index) const {
    rString.Empty();
    int start = 0;
    for (int i = 0; i < index; ++i) {
        const int nl = m_strDocStrings.Find('\n', start);
        if (nl < 0) return FALSE;
        start = nl + 1;
    }
    const int end = m_strDocStrings.Find('\n', start);
    // The last field has no newline after it and runs to the end of the string.
    rString = end < 0 ? m_strDocStrings.Mid(start) : m_strDocStrings.Mid(start, end - start);
    return !rString.IsEmpty();
}

void CDocTemplate::AddDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = this; }

void CDocTemplate::RemoveDocument(CDocument* pDoc) {
    // A document that has since gone to another template keeps its link to that one.
    if (pDoc->m_pDocTemplate == this) pDoc->m_pDocTemplate = nullptr;
}

// The document is linked to the template before any frame exists. The caller owns it, and must
// delete it if a later step fails.
CDocument* CDocTemplate::CreateNewDocument() {
    auto* pDoc = static_cast<CDocument*>(create_kind_of(m_pDocClass, RUNTIME_CLASS(CDocument)));
    if (!pDoc) return nullptr;
    AddDocument(pDoc);
    return pDoc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther) {
    // Tells the frame which view class to create and which document it belongs to. It lives on
    // this stack, so the pointer passed to LoadFrame must not be kept beyond that call.
    CCreateContext context;
    context.m_pCurrentFrame = pOther;
    context.m_pCurrentDoc = pDoc;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    auto* pFrame = static_cast<CFrameWnd*>(create_kind_of(m_pFrameClass, RUNTIME_CLASS(CFrameWnd)));
    if (!pFrame) return nullptr;
    // A frame that fails has destroyed its window and deleted itself (PostNcDestroy).
    if (!pFrame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) return nullptr;
    return pFrame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible) {
    pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

void CDocTemplate::CloseAllDocuments(BOOL) {
    // Starts again from the first position each time, as closing a document can delete it and make
    // a saved position stale. The loop ends only when each closed document has left the template.
    for (POSITION pos = GetFirstDocPosition(); pos; pos = GetFirstDocPosition()) {
        CDocument* pDoc = GetNextDoc(pos);
        // Read beforehand, because pDoc may be deleted by the time OnCloseDocument returns.
        const BOOL bAutoDelete = pDoc->m_bAutoDelete;
        pDoc->OnCloseDocument();
        // A document that does not delete itself leaves the template all the same.
        if (!bAutoDelete) RemoveDocument(pDoc);
    }
}

// Stops at the first document whose SaveModified refuses, so the ones after it are not asked.
// Without documents the answer is TRUE.
BOOL CDocTemplate::SaveAllModified() {
    for (POSITION pos = GetFirstDocPosition(); pos;) {
        // GetNextDoc moves pos on before SaveModified runs.
        if (!GetNextDoc(pos)->SaveModified()) return FALSE;
    }
    return TRUE;
}

// ---- CSingleDocTemplate ----

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                                       CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass), m_pOnlyDoc(nullptr) {
    // Loads the strings at construction, so the string resource must be reachable by then.
    LoadTemplate();
}

CSingleDocTemplate::~CSingleDocTemplate() {
    // A document still open outlives its template only as an orphan.
    if (m_pOnlyDoc) m_pOnlyDoc->m_pDocTemplate = nullptr;
}

// The position is the document's own pointer in disguise; GetNextDoc casts it back and clears it,
// so a walk gives one document at most.
POSITION CSingleDocTemplate::GetFirstDocPosition() const {
    return m_pOnlyDoc ? reinterpret_cast<POSITION>(m_pOnlyDoc) : nullptr;
}

CDocument* CSingleDocTemplate::GetNextDoc(POSITION& rPos) const {
    CDocument* pDoc = reinterpret_cast<CDocument*>(rPos);
    rPos = nullptr;
    return pDoc;
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc) {
    CDocTemplate::AddDocument(pDoc);
    m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
    CDocTemplate::RemoveDocument(pDoc);
    // Compared first, so that removing some other document does not make the template forget its
    // own.
    if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

void CSingleDocTemplate::SetDefaultTitle(CDocument* pDocument) {
    CString title;
    if (!GetDocString(title, docName) || title.IsEmpty()) title = "Untitled";
    pDocument->SetTitle(title);
}

// A null path asks for a new, untitled document. The result is null when the user keeps the old
// document or when a step fails.
CDocument* CSingleDocTemplate::OpenDocumentFile(LPCSTR lpszPathName, BOOL bMakeVisible) {
    if (CDocument* pDoc = m_pOnlyDoc) {
        // The one document starts over in its frame.
        if (!pDoc->SaveModified()) return nullptr;
        // After a failure the document stays open as the template's one document, and its path and
        // title are not set here.
        if (lpszPathName ? !pDoc->OnOpenDocument(lpszPathName) : !pDoc->OnNewDocument()) return nullptr;
        if (lpszPathName) pDoc->SetPathName(lpszPathName);
        else SetDefaultTitle(pDoc);
        POSITION pos = pDoc->GetFirstViewPosition();
        if (pos) {
            // The frame is reached through the first view; a document without views is simply
            // returned.
            if (CFrameWnd* pFrame = pDoc->GetNextView(pos)->GetParentFrame()) InitialUpdateFrame(pFrame, pDoc, bMakeVisible);
        }
        return pDoc;
    }
    CDocument* pDoc = CreateNewDocument();
    if (!pDoc) return nullptr;
    // The frame is not to delete the document if it fails half way.
    const BOOL bAutoDelete = pDoc->m_bAutoDelete;
    pDoc->m_bAutoDelete = FALSE;
    CFrameWnd* pFrame = CreateNewFrame(pDoc, nullptr);
    // Put back whether or not the frame was made, since the flag was changed for that one call.
    pDoc->m_bAutoDelete = bAutoDelete;
    if (!pFrame) {
        // The failed frame has left the document alone, so this is its one deletion.
        delete pDoc;
        return nullptr;
    }
    BOOL ok;
    if (lpszPathName) {
        ok = pDoc->OnOpenDocument(lpszPathName);
        if (ok) pDoc->SetPathName(lpszPathName);
    } else {
        SetDefaultTitle(pDoc);
        ok = pDoc->OnNewDocument();
    }
    if (!ok) {
        // Destroying the frame takes the document with it when it is auto-delete.
        pDoc->m_bAutoDelete = FALSE;
        // With the flag off, pDoc is still valid after the frame is gone, and the delete below
        // does not come twice.
        pFrame->DestroyWindow();
        delete pDoc;
        return nullptr;
    }
    CWinThread* pThread = AfxGetThread();
    // The first frame becomes the main window and later ones do not replace it.
    // ProcessShellCommand looks at this pointer to judge a FileNew.
    if (pThread && !pThread->m_pMainWnd) pThread->m_pMainWnd = pFrame;
    InitialUpdateFrame(pFrame, pDoc, bMakeVisible);
    return pDoc;
}

// ---- the application's document commands ----

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
    ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    // The application takes ownership: DeleteDocTemplates deletes what is added here, so a
    // template must come from new and be added once.
    if (pTemplate) m_templates.push_back(pTemplate);
}

POSITION CWinApp::GetFirstDocTemplatePosition() const {
    // Positions are indexes counted from one, because zero would be the null that marks the end.
    return m_templates.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<UINT_PTR>(1));
}

CDocTemplate* CWinApp::GetNextDocTemplate(POSITION& pos) const {
    const auto i = reinterpret_cast<UINT_PTR>(pos);
    if (i == 0 || i > m_templates.size()) {
        pos = nullptr;
        return nullptr;
    }
    // With two templates, position 1 gives the first and moves to 2; position 2 gives the second
    // and becomes null.
    pos = i < m_templates.size() ? reinterpret_cast<POSITION>(i + 1) : nullptr;
    return m_templates[i - 1];
}

void CWinApp::DeleteDocTemplates() {
    // The list is emptied before the first delete, so code reached from a template's destructor
    // finds no half-deleted entries in it.
    auto templates = std::move(m_templates);
    m_templates.clear();
    for (CDocTemplate* t : templates) delete t;
}

void CWinApp::OnFileNew() {
    // The null path makes it a new document. With no templates the command does nothing.
    if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(nullptr);
}

CDocument* CWinApp::OpenDocumentFile(LPCSTR lpszFileName) {
    if (m_templates.empty()) return nullptr;
    return m_templates.front()->OpenDocumentFile(lpszFileName);
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo) {
    switch (rCmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNothing:
        return TRUE;
    case CCommandLineInfo::FileNew:
        OnFileNew();
        // OnFileNew returns nothing, so the main window that opening a document sets stands in for
        // its result.
        return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileOpen:
        return OpenDocumentFile(rCmdInfo.m_strFileName) != nullptr;
    default:
        // Printing, DDE and unregistering are not part of this class library.
        return FALSE;
    }
}

void CWinApp::LoadStdProfileSettings(UINT nMaxMRU) { m_nMaxMRU = nMaxMRU; }

void CWinApp::CloseAllDocuments(BOOL bEndSession) {
    for (CDocTemplate* t : m_templates) t->CloseAllDocuments(bEndSession);
}

// One refusal ends the walk, and the templates after it are not asked.
BOOL CWinApp::SaveAllModified() {
    for (CDocTemplate* t : m_templates) {
        if (!t->SaveAllModified()) return FALSE;
    }
    return TRUE;
}

void CWinApp::OnAppExit() {
    // Sent as WM_CLOSE, so leaving by the menu goes through the same handling as closing the main
    // window.
    if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

void CWinApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    // Without a main window the help call is made with a null owner.
    CWnd* pMainWnd = AfxGetMainWnd();
    ::WinHelp(pMainWnd ? pMainWnd->m_hWnd : nullptr, m_pszHelpFilePath, nCmd, dwData);
}

void CWinApp::OnHelp() {
    // The context of the window that has the focus is not tracked here: the contents.
    WinHelp(0, HELP_CONTENTS);
}

void CWinApp::OnHelpFinder() { WinHelp(0, HELP_FINDER); }

void CWinApp::OnHelpIndex() { WinHelp(0, HELP_INDEX); }

void CWinApp::OnHelpUsing() { WinHelp(0, HELP_HELPONHELP); }

void CWinApp::OnContextHelp() { WinHelp(0, HELP_CONTEXT); }
