// The frame's reverse lookup of the server's address: the host name it finds becomes the name (and,
// while the managing server is shown, the display name, the document's title and the root's text).
#include "app.h"
#include "quor_ids.h"
#include "ui/controls/treeview.h"
#include "ui/winsock_async.h"

void CMainFrame::StartHostLookup() {
    CRwdQuorApp* app = QuorApp();
    if (!app || app->m_fields.name != app->m_fields.address) return;
    win32::WSADATA data{};
    if (win32::WSAStartup(0x0202, &data) != 0) return;
    const win32::u_long address = win32::inet_addr(app->m_fields.address);
    m_pHostBuffer = new char[MAXGETHOSTSTRUCT];
    m_hHostLookup = win32::WSAAsyncGetHostByAddr(m_hWnd, WM_FRAME_HOST_RESOLVED, reinterpret_cast<const char*>(&address),
                                                 sizeof address, AF_INET, m_pHostBuffer, MAXGETHOSTSTRUCT);
    if (!m_hHostLookup) EndHostLookup(false);
}

void CMainFrame::EndHostLookup(bool cancel) {
    if (!m_pHostBuffer) return;
    if (cancel && m_hHostLookup) win32::WSACancelAsyncRequest(m_hHostLookup);
    m_hHostLookup = nullptr;
    delete[] m_pHostBuffer;
    m_pHostBuffer = nullptr;
    win32::WSACleanup();
}

LRESULT CMainFrame::OnHostResolved(WPARAM wParam, LPARAM lParam) {
    if (!m_hHostLookup || reinterpret_cast<HANDLE>(wParam) != m_hHostLookup) return 0;
    CRwdQuorApp* app = QuorApp();
    const auto* host = reinterpret_cast<const win32::hostent*>(m_pHostBuffer);
    CString name = WSAGETASYNCERROR(lParam) == 0 && host && host->h_name ? host->h_name : "";
    // Only a name that gives the address back, and without "@" (the controls split their path there).
    bool confirmed = false;
    if (!name.IsEmpty() && name.Find('@') < 0 && app) {
        const win32::u_long address = win32::inet_addr(app->m_fields.address);
        if (const win32::hostent* forward = win32::gethostbyname(name))
            for (char** a = forward->h_addr_list; a && *a && !confirmed; ++a)
                confirmed = memcmp(*a, &address, sizeof address) == 0;
    }
    if (confirmed) {
        if (app->m_strDisplayName == app->m_fields.name) {
            app->m_strDisplayName = name;
            if (CDocument* doc = GetActiveDocument()) doc->SetTitle(name);
            if (HWND tree = TreeWindow()) {
                const auto root = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
                if (CQuorNode* node = root ? NodeOfTreeItem(tree, root) : nullptr) {
                    node->m_displayName = MakeQuorText(name);
                    ::InvalidateRect(tree, nullptr, TRUE);
                }
            }
        }
        app->m_fields.name = name;
    }
    EndHostLookup(false);
    return 0;
}
