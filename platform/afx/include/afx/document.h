// Documents and document templates: a document holds what its views show; a template ties a
// resource id to the classes of document, frame and view and makes them together.
//
// Decisions:
// - Documents are never modified as far as the class library is concerned: nothing is saved and
//   closing never asks. Serialize reads and writes nothing. OnOpenDocument checks that the file
//   exists and takes its path as the document's; its contents are the derived class's business.
// - A document deletes itself when its last view goes while m_bAutoDelete is set (RemoveView ->
//   OnChangedViewList -> OnCloseDocument). OnCloseDocument destroys the frames that show it, then
//   deletes the document when m_bAutoDelete is set.
// - Template strings are string nIDResource split at '\n' (windowTitle, docName, fileNewName, ...);
//   a document without a title gets docName, else "Untitled".
#pragma once

#include "afx/collections.h"
#include "afx/layout.h"
#include "afx/wnd.h"

class CArchive;
class CFrameWnd;
class CView;
struct HACCEL__;
using HACCEL = HACCEL__*;  // as ui/menu.h declares it

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)
public:
    CDocument();
    ~CDocument() override;

    const CString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCSTR lpszTitle);
    const CString& GetPathName() const { return m_strPathName; }
    virtual void SetPathName(LPCSTR lpszPathName, BOOL bAddToMRU = TRUE);
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    virtual BOOL IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }

    // Views.
    virtual POSITION GetFirstViewPosition() const;
    virtual CView* GetNextView(POSITION& rPosition) const;
    void AddView(CView* pView);
    void RemoveView(CView* pView);
    // OnUpdate of every view except pSender.
    void UpdateAllViews(CView* pSender, LPARAM lHint = 0L, CObject* pHint = nullptr);
    virtual void OnChangedViewList();
    // The frames showing the document get their title again.
    virtual void UpdateFrameCounts();

    // Life.
    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCSTR lpszPathName);
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    virtual BOOL SaveModified();
    virtual BOOL CanCloseFrame(CFrameWnd* pFrame);
    virtual void PreCloseFrame(CFrameWnd* pFrame);
    void Serialize(CArchive& ar) override;

    // The accelerators of the frames showing the document: its template's (NULL: the frame's own).
    virtual HACCEL GetDefaultAccelerator();
    // The document, then its template.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    BOOL m_bAutoDelete;
    BOOL m_bEmbedded;
    CDocTemplate* m_pDocTemplate;

protected:
    CString m_strTitle;
    CString m_strPathName;
    BOOL m_bModified;
    CPtrList m_viewList;

    friend class CDocTemplate;
};

class CDocTemplate : public CCmdTarget {
    DECLARE_DYNAMIC(CDocTemplate)
protected:
    CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass, CRuntimeClass* pViewClass);

public:
    ~CDocTemplate() override;

    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
    virtual BOOL GetDocString(CString& rString, enum DocStringIndex index) const;
    // Reads the template's strings (string nIDResource).
    virtual void LoadTemplate();

    virtual POSITION GetFirstDocPosition() const = 0;
    virtual CDocument* GetNextDoc(POSITION& rPos) const = 0;
    virtual void AddDocument(CDocument* pDoc);
    virtual void RemoveDocument(CDocument* pDoc);

    // NULL when the class cannot be made.
    virtual CDocument* CreateNewDocument();
    // A frame of the template's class loaded with nIDResource and a context naming the view class
    // and pDoc; NULL (nothing left behind) when it cannot be made.
    virtual CFrameWnd* CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther);
    virtual void InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible = TRUE);
    virtual CDocument* OpenDocumentFile(LPCSTR lpszPathName, BOOL bMakeVisible = TRUE) = 0;
    virtual void SetDefaultTitle(CDocument* pDocument) = 0;
    virtual void CloseAllDocuments(BOOL bEndSession);
    virtual BOOL SaveAllModified();

    UINT m_nIDResource;
    CRuntimeClass* m_pDocClass;
    CRuntimeClass* m_pFrameClass;
    CRuntimeClass* m_pViewClass;
    CString m_strDocStrings;
    // Accelerators for the frames of the template's documents, in place of the frame's own; the
    // application loads them (LoadAccelerators) when it wants them, the template destroys them.
    HACCEL m_hAccelTable;
};

class CSingleDocTemplate : public CDocTemplate {
    DECLARE_DYNAMIC(CSingleDocTemplate)
public:
    CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                       CRuntimeClass* pViewClass);
    ~CSingleDocTemplate() override;

    POSITION GetFirstDocPosition() const override;
    CDocument* GetNextDoc(POSITION& rPos) const override;
    void AddDocument(CDocument* pDoc) override;
    void RemoveDocument(CDocument* pDoc) override;
    // NULL: a new document (the one document again when it exists: it starts over with
    // OnNewDocument). On any failure what was made is destroyed and the answer is NULL.
    CDocument* OpenDocumentFile(LPCSTR lpszPathName, BOOL bMakeVisible = TRUE) override;
    void SetDefaultTitle(CDocument* pDocument) override;

protected:
    CDocument* m_pOnlyDoc;
};
