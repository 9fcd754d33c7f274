// The framework's event log page: the records of the server's system event log, one row per record
// and five columns of decoded text, read on a worker thread of the page with its own core object and
// posted cell by cell to the page window (message 1124).
#pragma once

#include <atomic>

#include "afx/controls.h"
#include "afx/thread.h"
#include "kdxfw/kdx_property_sheet.h"

class CKdxNVRAMLogPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxNVRAMLogPropertyPage)
public:
    CKdxNVRAMLogPropertyPage();
    ~CKdxNVRAMLogPropertyPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Starts the worker once per page window; a refresh does not read the log again.
    void InitPage() override;
    int GetSortSubItem() const { return m_nSortColumn; }

    static UINT staticThreadProc(LPVOID pPage);
    UINT threadProc();

    // The items (and texts) of messages 1124 made and not yet freed, in this process (for tests; also
    // exported by name as extern "C" long KdxLogPageLiveItems()).
    static long LiveItems();
    // How many times a page told its running worker to stop (at its window's end), in this process
    // (for tests that act once the stop was asked; also exported by name as extern "C" long
    // KdxLogPageStopsAsked()).
    static long StopsAsked();

    CListCtrl m_ctlList;
    CWinThread* m_pThread = nullptr;
    std::atomic<bool> m_bStop{false};
    RECT m_rcMargins{0, 0, 0, 0};
    // The width each column was given by sharing out the list's width; while every column still
    // has it (no divider moved), a new size of the page shares the new width out again.
    int m_nSharedWidth = -1;
    int m_nSortColumn = 0;
    // What the worker reads, copied in on the user-interface thread when it is started.
    CString m_strWorkerPath;
    CString m_strWorkerClass;
    HWND m_hWorkerTarget = nullptr;

protected:
    void OnDestroy();
    void OnSize(UINT nType, int cx, int cy);
    LRESULT OnWmUserInsertitem(WPARAM wParam, LPARAM lParam);
    void OnColumnclick(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()
};
