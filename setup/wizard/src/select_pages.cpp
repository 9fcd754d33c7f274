// The local/remote page and the routines its checks use.
#include "select_pages.h"

#include <cstring>
#include <memory>
#include <unordered_set>

#include "base/sysinfo.h"
#include "form.h"
#include "logon_dialog.h"
#include "ui/controls/listbox.h"
#include "base/winsock.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "pages_intro.h"
#include "registry/registry.h"
#include "texts.h"
#include "utilities.h"

namespace maintu {

// Lets the user choose what to update: this machine, servers on the network, or both. The local
// page ticks its boxes from version checks and the installed folder in the registry. The remote
// page fills a browse tree branch by branch; picking a server logs on, checks versions and maps a
// drive letter before the server enters colServers2Install and the list. Network steps pump
// events, so m_busy and the disabled buttons keep a second action from starting inside the first.
// Closing a page only sets its flags; the remote page's connections last until they are removed or
// CancelConnections runs.
bool ReadRootPath(const std::string& machine, const char* side, std::string& folder) {
    HKEY base = HKEY_LOCAL_MACHINE;
    // An empty machine name means the local registry. A remote one yields a handle of its own,
    // which has to be closed at the end, unlike the predefined root.
    if (!machine.empty() && RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &base) != ERROR_SUCCESS)
        return false;
    const std::string keyPath = std::string("SOFTWARE\\Orvik\\Rackwarden\\") + side;
    HKEY key = nullptr;
    bool ok = false;
    if (RegOpenKeyEx(base, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        folder.assign(256, ' ');
        char buffer[1024] = {};
        // The query may use only 256 bytes of the larger zeroed buffer. A longer value makes it
        // fail, and a value stored without its NUL still ends at a zero.
        DWORD type = 0, size = 256;
        if (RegQueryValueEx(key, "RWDRootPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS) {
            folder.assign(buffer, strnlen(buffer, sizeof buffer));
            ok = true;
        }
        RegCloseKey(key);
    }
    // Reached whether or not the key opened, so a remote connection is released on every path
    // after it was made.
    if (base != HKEY_LOCAL_MACHINE) RegCloseKey(base);
    return ok;
}

// Gives the first IPv4 address of a host as dotted text; an empty host means this machine. The
// address is written only on success, and every path after WSAStartup has succeeded ends with its
// WSACleanup.
bool ResolveIPAddress(const std::string& host, std::string& address) {
    win32::WSADATA data;
    if (win32::WSAStartup(0x0101, &data) != 0) return false;
    std::string name = host;
    if (name.empty()) {
        char buffer[256] = {};
        if (win32::gethostname(buffer, sizeof buffer) != 0) {
            win32::WSACleanup();
            return false;
        }
        name = TrimNulls(buffer);
    }
    bool ok = false;
    if (win32::hostent* h = win32::gethostbyname(name.c_str()); h && h->h_addr_list && h->h_addr_list[0]) {
        std::string text;
        for (int i = 0; i < h->h_length; ++i) {
            if (i) text += '.';
            text += std::to_string(static_cast<unsigned char>(h->h_addr_list[0][i]));
        }
        address = text;
        ok = true;
    }
    win32::WSACleanup();
    return ok;
}

BEGIN_MESSAGE_MAP(LocalRemotePage, CDialog)
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_BACK, OnBack)
    ON_BN_CLICKED(IDC_LOCAL_MACHINE, OnBoxChanged)
    ON_BN_CLICKED(IDC_REMOTE_MACHINE, OnBoxChanged)
END_MESSAGE_MAP()

LocalRemotePage::LocalRemotePage(const TuFunctions& tu, CWnd* owner)
    : CDialog(IDD_LOCAL_REMOTE, owner), m_tu(tu), m_owner(owner) {}

// The window is made on the first showing and used again while it exists, so the checks in
// OnInitDialog do not run again for it. If it cannot be made, all flags stay false, which looks to
// the caller like the close box.
void LocalRemotePage::Show() {
    HitNext = HitBack = HitCancel = false;
    if (!m_hWnd && !Create(IDD_LOCAL_REMOTE, m_owner)) return;
    ShowModal(*this);
}

// Without a window there is nothing ticked, so this may be asked before the first showing.
bool LocalRemotePage::LocalChecked() const {
    return m_hWnd && ::IsDlgButtonChecked(m_hWnd, IDC_LOCAL_MACHINE) == BST_CHECKED;
}
bool LocalRemotePage::RemoteChecked() const {
    return m_hWnd && ::IsDlgButtonChecked(m_hWnd, IDC_REMOTE_MACHINE) == BST_CHECKED;
}

// A change made here notifies like a click, so Next follows every step.
void LocalRemotePage::SetBox(int id, bool checked, bool enabled) {
    ::SendDlgItemMessage(m_hWnd, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, id), enabled ? TRUE : FALSE);
    // BM_SETCHECK sends no BN_CLICKED of its own, hence the direct call.
    OnBoxChanged();
}

// Sets each box from what is found here: the remote box from the presence of a network, the local
// box from the installed parts. Both parts are looked for, since either alone is enough to offer
// the local machine.
BOOL LocalRemotePage::OnInitDialog() {
    CDialog::OnInitDialog();
    rwd::ui::begin_wait_cursor();  // the hourglass until the checks are done
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDOK, T(Text::NextButton).c_str());
    SetDlgItemText(IDC_BACK, T(Text::BackButton).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    SetDlgItemText(IDC_LOCAL_MACHINE, T(Text::LocalBox).c_str());
    SetDlgItemText(IDC_REMOTE_MACHINE, T(Text::RemoteBox).c_str());
    SetDlgItemText(IDC_LOCAL_REMOTE_LABEL, T(Text::LocalRemoteLabel).c_str());
    OnBoxChanged();

    OSVERSIONINFO info{};
    // GetVersionEx fails unless the size is filled in first; the remote box then stays as the
    // template has it.
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionEx(&info)) {
        if (info.dwPlatformId == 1) {
            SetBox(IDC_REMOTE_MACHINE, false, false);
        } else {
            HANDLE e = nullptr;
            // Only a probe: nothing is enumerated, and the handle is closed at once. Whether the
            // network can be opened decides both the tick and whether the box can be used.
            const bool open = WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &e) == NO_ERROR;
            if (open) WNetCloseEnum(e);
            SetBox(IDC_REMOTE_MACHINE, open, open);
        }
    }
    bInstallLocalMI = bInstallLocalCI = false;
    LocalInstalledDir.assign(256, ' ');
    // Starts unticked and disabled, so the box opens only when one of the two checks below
    // succeeds.
    SetBox(IDC_LOCAL_MACHINE, false, false);
    std::string folder;
    // Both conditions are needed: a compatible version without a readable folder does not count as
    // installed.
    if (m_tu.IsRWDMIVerCompatible("MiSetup.ini", nullptr) == 1 && ReadRootPath("", "MI", folder)) {
        LocalInstalledDir = folder;
        bInstallLocalMI = true;
        SetBox(IDC_LOCAL_MACHINE, true, true);
    }
    std::string address;
    // The order matters, as the version check needs the address that ResolveIPAddress has just
    // written.
    if (ResolveIPAddress("", address) &&
        m_tu.IsRWDCIVerCompatible("CiSetup.ini", address.c_str(), "TCPIP", nullptr, "NT") == 1 &&
        ReadRootPath("", "CI", folder)) {
        LocalInstalledDir = folder;  // the agent's folder replaces the console's
        bInstallLocalCI = true;
        SetBox(IDC_LOCAL_MACHINE, true, true);
    }
    rwd::ui::end_wait_cursor();
    // The focus to the first control left enabled (the boxes may have been disabled under it).
    if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE))
        ::SendMessage(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), 1);
    // FALSE keeps the focus set just above.
    return FALSE;
}

void LocalRemotePage::OnBoxChanged() {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), (LocalChecked() || RemoteChecked()) ? TRUE : FALSE);
}

// Writes all three flags together, so nothing is left over from an earlier choice. EndDialog gets
// IDOK for every outcome; only the flags tell them apart.
void LocalRemotePage::Close(bool next, bool back, bool cancel) {
    HitNext = next;
    HitBack = back;
    HitCancel = cancel;
    EndDialog(IDOK);
}

void LocalRemotePage::OnOK() {
    // Next is enabled only while a box is ticked, so this check refuses an empty choice however
    // the command arrives.
    if (::IsWindowEnabled(::GetDlgItem(m_hWnd, IDOK))) Close(true, false, false);
}
void LocalRemotePage::OnBack() { Close(false, true, false); }
void LocalRemotePage::OnCancel() {
    if (AskExitQuestion(m_hWnd)) Close(false, false, true);
}
void LocalRemotePage::OnClose() { Close(false, false, false); }

// --- the remote-machines page ------------------------------------------------------------------

namespace {

// Compared exactly, case included. A pick whose provider is neither this one nor a NetWare one is
// dropped without a message.
constexpr const char kWindowsNetwork[] = "Microsoft Windows Network";

bool IsNetWareProvider(const std::string& provider) {
    return provider == "NetWare Services" || provider == "NetWare or Compatible Network";
}
// Only the first 12 characters count, so whatever follows the name does not matter, and a shorter
// comment does not match.
bool IsVisionFS(const std::string& comment) { return comment.compare(0, 12, "SCO VisionFS") == 0; }

// What a logon refusal is: these codes bring the logon dialog; others are shown as they are.
bool IsLogonFailure(DWORD code) {
    // ERROR_ACCESS_DENIED is left out on purpose of the test: ConnectServer treats it apart and
    // asks before it brings the logon dialog.
    return code == ERROR_LOGON_FAILURE || code == ERROR_INVALID_PASSWORD || code == ERROR_SESSION_CREDENTIAL_CONFLICT;
}

// The refusal of an account that does not administer an NT server.
std::string NoAdminRightsText(const std::string& server) {
    return GetErrorText(ERROR_ACCESS_DENIED) + " The account has no administrative rights on " + server + ".";
}

int Box(HWND owner, const std::string& text, UINT type) {
    return ::MessageBox(owner, text.c_str(), T(Text::FormCaption).c_str(), type);
}

// The image list keys in their order: "domain", "share", "network", "server", "ndscontainer", "tree".
int ImageIndex(const std::string& key) {
    // The places must agree with the colours in MakeTreeImages, and the words with those of
    // NodeImageFor. For example "server" is 3, the grey tile.
    static const char* keys[] = {"domain", "share", "network", "server", "ndscontainer", "tree"};
    for (int i = 0; i < 6; ++i)
        if (key == keys[i]) return i;
    // A key outside the list gives -1, the same value AddNode stores for a node without an image.
    return -1;
}

// The six 16 x 16 images, drawn here: a coloured tile per kind of node.
HIMAGELIST MakeTreeImages() {
    // The caller owns the list; the page destroys it in its destructor. Null when it cannot be
    // made.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 6, 0);
    if (!list) return nullptr;
    const COLORREF colours[] = {RGB(0, 128, 0), RGB(200, 160, 0), RGB(0, 0, 160),
                                RGB(80, 80, 80), RGB(128, 0, 128), RGB(0, 128, 128)};
    HDC screen = ::GetDC(nullptr);
    for (COLORREF c : colours) {
        HDC dc = ::CreateCompatibleDC(screen);
        HBITMAP bmp = ::CreateCompatibleBitmap(screen, 16, 16);
        HGDIOBJ old = ::SelectObject(dc, bmp);
        // The tile leaves a border of 2 pixels on each side, 12 x 12 in the middle; the white
        // border becomes transparent through the mask.
        RECT all{0, 0, 16, 16}, tile{2, 2, 14, 14};
        HBRUSH white = ::CreateSolidBrush(RGB(255, 255, 255)), fill = ::CreateSolidBrush(c);
        ::FillRect(dc, &all, white);
        ::FillRect(dc, &tile, fill);
        ::DeleteObject(white);
        ::DeleteObject(fill);
        ::SelectObject(dc, old);
        // The bitmap must be out of its DC before the list reads it. The list takes a copy, so the
        // bitmap can be deleted right after.
        ImageList_AddMasked(list, bmp, RGB(255, 255, 255));
        ::DeleteObject(bmp);
        ::DeleteDC(dc);
    }
    ::ReleaseDC(nullptr, screen);
    return list;
}

// Builds a record that owns nothing: its pointers lead into r and into the caller's two strings,
// so all three must outlive it. Whoever assigns to remote afterwards must set lpRemoteName again,
// because the assignment can move the characters.
NETRESOURCE RecordOf(const clsNetRsrc& r, std::string& remote, std::string& local) {
    NETRESOURCE n{};
    n.dwScope = r.dwScope;
    n.dwType = r.dwType;
    n.dwDisplayType = r.dwDisplayType;
    n.dwUsage = r.dwUsage;
    remote = r.lpRemotename;
    local = r.lpLocalname;
    n.lpRemoteName = remote.data();
    // A null local name asks for a connection without a drive letter.
    n.lpLocalName = local.empty() ? nullptr : local.data();
    n.lpComment = const_cast<LPSTR>(r.lpComment.c_str());
    n.lpProvider = const_cast<LPSTR>(r.lpProvider.c_str());
    return n;
}

// A string of an enumeration record, at most 255 characters.
std::string AnsiPtrToString(const char* p) {
    if (!p) return std::string();
    return std::string(p, strnlen(p, 255));
}

}  // namespace

BEGIN_MESSAGE_MAP(RemoteMachinesPage, CDialog)
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_BACK, OnBack)
    ON_BN_CLICKED(IDC_ADD, OnAdd)
    ON_BN_CLICKED(IDC_REMOVE, OnRemove)
    ON_NOTIFY(TVN_SELCHANGED, IDC_SERVER_TREE, OnTreeSelChanged)
    ON_NOTIFY(NM_DBLCLK, IDC_SERVER_TREE, OnTreeDblClk)
    ON_LBN_SELCHANGE(IDC_SELECTED_LIST, OnListSelChange)
    ON_LBN_DBLCLK(IDC_SELECTED_LIST, OnListDblClk)
END_MESSAGE_MAP()

RemoteMachinesPage::RemoteMachinesPage(const TuFunctions& tu, CWnd* owner)
    : CDialog(IDD_REMOTE, owner), m_tu(tu), m_owner(owner) {}

// The connections go first, while the list window that CancelConnections empties still exists. The
// images go last, as the tree uses them until its window is destroyed.
RemoteMachinesPage::~RemoteMachinesPage() {
    CancelConnections();
    if (m_hWnd) DestroyWindow();
    if (m_images) ImageList_Destroy(m_images);
}

void RemoteMachinesPage::Show() {
    HitNext = HitBack = HitCancel = false;
    if (!m_hWnd && !Create(IDD_REMOTE, m_owner)) return;
    ShowModal(*this);
}

// Drops every connection the page still holds, lettered ones and those without a letter, and
// forgets the selection. The forced form (TRUE) closes them even when files are open on them.
void RemoteMachinesPage::CancelConnections() {
    for (const auto& [key, target] : colServers2Install)
        if (!target.lpLocalname.empty()) WNetCancelConnection2(target.lpLocalname.c_str(), 0, TRUE);
    // Cleared only after the loop, which needs the letters kept in the collection.
    colServers2Install.Clear();
    for (const auto& remote : m_deviceless) WNetCancelConnection2(remote.c_str(), 0, TRUE);
    m_deviceless.clear();
    if (m_list.m_hWnd) m_list.ResetContent();
}

// Goes from the node to its path, from the path to an index, and from there into m_nodes. The
// pointer is good only until AddNode next grows m_nodes, so copy the resource before anything that
// may add nodes. Null for no node, no window or an unknown path.
const clsNetRsrc* RemoteMachinesPage::NodeResource(HTREEITEM item) const {
    if (!item || !m_hWnd) return nullptr;
    const size_t* index = m_browse.Find(NodePath(item));
    return index ? &m_nodes[*index] : nullptr;
}

namespace {

constexpr size_t kItemTextMax = 300;  // the buffer a node's text is read back into, its NUL included

}  // namespace

std::string RemoteMachinesPage::ItemText(HTREEITEM item) const {
    // Zeroed, so a failed read gives an empty text. At most 299 characters come back.
    char text[kItemTextMax] = {};
    TVITEM tv{TVIF_TEXT | TVIF_HANDLE, item, 0, 0, text, static_cast<int>(sizeof text), 0, 0, 0, 0};
    ::SendMessage(Tree(), TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    return text;
}

// The node's own text comes first and the root's last; a null item gives an empty list. Each step
// sends messages to the tree, which is why AddSelectedServer calls this once per branch.
std::vector<std::string> RemoteMachinesPage::TextsUp(HTREEITEM item) const {
    std::vector<std::string> texts;
    for (HTREEITEM at = item; at; at = reinterpret_cast<HTREEITEM>(
                                      ::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(at))))
        texts.push_back(ItemText(at));
    return texts;
}

namespace {

// A path from the texts of a node and of each node above it: joined by "\" from the root down.
std::string JoinedPath(const std::string& own, const std::vector<std::string>& above) {
    // With own "C" and above {"B", "A"} the size is 1 + 2 + 2 = 5 and the path "A\B\C".
    if (!own.empty()) {  // then every text above goes before it, each with its "\": built in one piece
        size_t size = own.size();
        for (const std::string& text : above) size += text.size() + 1;
        std::string path;
        path.reserve(size);
        for (auto it = above.rbegin(); it != above.rend(); ++it) (path += *it) += '\\';
        path += own;
        return path;
    }
    // An empty own text adds no trailing "\": above {"B", "A"} gives "A\B". Leading empty texts
    // are skipped in the same way.
    std::string path;
    for (const std::string& text : above) path = path.empty() ? text : text + "\\" + path;
    return path;
}

}  // namespace

// This is the key of m_browse, so it must be built just as AddNode builds it, or NodeResource will
// not find the node.
std::string RemoteMachinesPage::NodePath(HTREEITEM item) const {
    const std::vector<std::string> texts = TextsUp(item);
    if (texts.empty()) return {};
    return JoinedPath(texts.front(), std::vector<std::string>(texts.begin() + 1, texts.end()));
}

BOOL RemoteMachinesPage::OnInitDialog() {
    CDialog::OnInitDialog();
    // Attached before anything uses m_list; CancelConnections and UpdateRemoveButton work through
    // it.
    m_list.SubclassDlgItem(IDC_LIST_ID, this);
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDC_TREE_LABEL, T(Text::TreeLabel).c_str());
    SetDlgItemText(IDC_LIST_LABEL, T(Text::ListLabel).c_str());
    SetDlgItemText(IDC_ADD, T(Text::AddButton).c_str());
    SetDlgItemText(IDC_REMOVE, T(Text::RemoveButton).c_str());
    SetDlgItemText(IDOK, T(Text::NextButton).c_str());
    SetDlgItemText(IDC_BACK, T(Text::BackButton).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    // Nothing is picked or selected yet, so only Back and Cancel can be used.
    for (int id : {IDC_ADD, IDC_REMOVE, IDOK}) ::EnableWindow(::GetDlgItem(m_hWnd, id), FALSE);
    m_images = MakeTreeImages();
    ::SendMessage(Tree(), TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_images));
    std::vector<clsNetRsrc> top;
    // A null parent asks for the top of the network. On failure the page stays open with an empty
    // tree, and Back and Cancel still work.
    if (const DWORD rc = EnumNetResources(nullptr, top)) {
        Box(m_hWnd, GetErrorText(rc), MB_OK | MB_ICONWARNING);
        return TRUE;
    }
    KeyedCollection<int> known;
    for (const auto& r : top) {
        // Repeated names, compared without case, are shown once. Top nodes carry the whole remote
        // name, while nodes below them show only its last part.
        if (known.Add(r.lpRemotename, 0)) AddNode(TVI_ROOT, r, r.lpRemotename);
        PumpEvents();
    }
    ::SetFocus(Tree());
    return FALSE;
}

// Appends the resources below parent to out. Only a refused open is returned as an error; a
// failure while reading just ends the loop, and the records gathered so far are kept.
DWORD RemoteMachinesPage::EnumNetResources(const clsNetRsrc* parent, std::vector<clsNetRsrc>& out) {
    rwd::ui::begin_wait_cursor();
    std::string remote, local;
    NETRESOURCE record{};
    if (parent) record = RecordOf(*parent, remote, local);
    HANDLE e = nullptr;
    const DWORD rc = WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, parent ? &record : nullptr, &e);
    if (rc != NO_ERROR) {
        rwd::ui::end_wait_cursor();
        return rc;
    }
    // The records and their strings as a call hands them out: only what the call wrote is read (the
    // records it counts, the strings they point at), so the buffer is neither cleared nor zeroed.
    constexpr DWORD kBuffer = 56000;
    const std::unique_ptr<char[]> buffer(new char[kBuffer]);
    // Every record, not only the first call's: a call hands out what fits in the buffer.
    for (;;) {
        // Both are changed by the call, so they are set anew each time round: as many records as
        // fit, and the whole buffer.
        DWORD count = 0xFFFFFFFFu, size = kBuffer;
        // The normal end is ERROR_NO_MORE_ITEMS, but any other error stops here too.
        if (WNetEnumResource(e, &count, buffer.get(), &size) != NO_ERROR) break;
        const auto* records = reinterpret_cast<const NETRESOURCE*>(buffer.get());
        for (DWORD i = 0; i < count; ++i) {
            clsNetRsrc r;
            r.dwScope = records[i].dwScope;
            r.dwType = records[i].dwType;
            r.dwDisplayType = records[i].dwDisplayType;
            r.dwUsage = records[i].dwUsage;
            // The strings lie in the buffer that the next call overwrites, so each one is copied
            // now.
            r.lpLocalname = AnsiPtrToString(records[i].lpLocalName);
            r.lpRemotename = AnsiPtrToString(records[i].lpRemoteName);
            r.lpComment = AnsiPtrToString(records[i].lpComment);
            r.lpProvider = AnsiPtrToString(records[i].lpProvider);
            out.push_back(std::move(r));
        }
        // The events wait while a call's records, already in memory, are taken (well under a
        // millisecond for a buffer full); the calls, which ask the network, are where the page waits.
        if (count) PumpEvents();
    }
    WNetCloseEnum(e);
    rwd::ui::end_wait_cursor();
    return NO_ERROR;
}

// AddNode comes here only when NodeImageFor knows no image, so from there the call ends at the
// message and leaves the node as it is.
bool RemoteMachinesPage::SetNodeImage(DWORD displayType, HTREEITEM node) {
    const auto key = NodeImageFor(displayType);
    if (!key) {
        Box(m_hWnd, "ERROR: Invalid display type!!!", MB_OK | MB_ICONWARNING);
        return false;
    }
    TVITEM tv{};
    tv.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = node;
    tv.iImage = tv.iSelectedImage = ImageIndex(*key);
    ::SendMessage(Tree(), TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    return true;
}

// Inserts the node, then records it in m_nodes and its path in m_browse; the index kept there must
// match the place in m_nodes. With above given, the path is built from it instead of being read
// from the tree. Null when the insert fails, and then nothing is recorded.
HTREEITEM RemoteMachinesPage::AddNode(HTREEITEM parent, clsNetRsrc r, const std::string& text,
                                      const std::vector<std::string>* above) {
    // A node of a known kind gets its image with the insert; one of another kind is inserted
    // without an image, and then the page says that its type is not valid.
    const auto image = NodeImageFor(r.dwDisplayType);
    TVINSERTSTRUCT ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_SORT;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = const_cast<LPSTR>(text.c_str());
    ins.item.iImage = ins.item.iSelectedImage = image ? ImageIndex(*image) : -1;
    // The place the record is about to take, plus one, so the first node gets 1 and not 0.
    ins.item.lParam = static_cast<LPARAM>(m_nodes.size() + 1);
    auto* item = reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
    if (!item) return nullptr;
    if (!image) SetNodeImage(r.dwDisplayType, item);
    ::SendMessage(Tree(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    m_nodes.push_back(std::move(r));
    if (above) {
        // The tree keeps the text as given: it is read back only where the read would cut it.
        const bool whole = text.size() < kItemTextMax - 1 && text.find('\0') == std::string::npos;
        // The record is already in, so its index is the size less one. When the path is known
        // already, Add refuses and the earlier index stays.
        m_browse.Add(JoinedPath(whole ? text : ItemText(item), *above), m_nodes.size() - 1);
    } else {
        m_browse.Add(NodePath(item), m_nodes.size() - 1);
    }
    return item;
}

// While busy, all five buttons are off. On release the state is worked out again rather than
// restored, because the selection and the list may have changed meanwhile: Next needs a target,
// Add a picked server (display type 2).
void RemoteMachinesPage::SetBusy(bool busy) {
    m_busy = busy;
    for (int id : {IDC_ADD, IDC_REMOVE, IDOK, IDC_BACK, IDCANCEL}) ::EnableWindow(::GetDlgItem(m_hWnd, id), FALSE);
    if (busy) return;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_BACK), TRUE);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDCANCEL), TRUE);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), colServers2Install.Count() > 0 ? TRUE : FALSE);
    UpdateRemoveButton();
    const auto* sel = NodeResource(reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_CARET, 0)));
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ADD), sel && sel->dwDisplayType == 2 ? TRUE : FALSE);
}

void RemoteMachinesPage::OnTreeSelChanged(NMHDR*, LRESULT* result) {
    *result = 0;
    // Skipped while busy, since SetBusy(false) reads the selection again at the end.
    if (m_busy) return;
    const auto* sel = NodeResource(reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_CARET, 0)));
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ADD), sel && sel->dwDisplayType == 2 ? TRUE : FALSE);
}

void RemoteMachinesPage::OnTreeDblClk(NMHDR*, LRESULT* result) {
    *result = 1;  // the page expands the node itself
    // Also works on containers, which it expands; the Add button is enabled for servers only.
    if (!m_busy) AddSelectedServer();
}

void RemoteMachinesPage::OnAdd() {
    if (!m_busy) AddSelectedServer();
}

void RemoteMachinesPage::OnListSelChange() {
    // The user has moved to the list, so Add goes off until the tree selection changes or a busy
    // step ends.
    UpdateRemoveButton();
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ADD), FALSE);
}

void RemoteMachinesPage::OnListDblClk() {
    if (!m_busy) RemoveSelectedServer();
}

void RemoteMachinesPage::OnRemove() {
    if (!m_busy) RemoveSelectedServer();
}

void RemoteMachinesPage::UpdateRemoveButton() {
    // GetCurSel gives a negative value when nothing is selected.
    const bool on = m_list.GetCount() > 0 && m_list.GetCurSel() >= 0;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_REMOVE), on ? TRUE : FALSE);
}

// Searches from Z: down to A: and leaves letter alone when none is free. Nothing is reserved: the
// letter is free only at the moment of the check, so connect soon after.
bool RemoteMachinesPage::FindFreeDriveLetter(std::string& letter) {
    for (char l = 'Z'; l >= 'A'; --l) {
        PumpEvents();
        const std::string name = std::string(1, l) + ":";
        char remote[512];
        DWORD size = sizeof remote;
        // Only ERROR_NOT_CONNECTED means that no network connection holds the letter; every other
        // answer passes it over.
        if (WNetGetConnection(name.c_str(), remote, &size) != ERROR_NOT_CONNECTED) continue;
        const UINT type = GetDriveType((name + "\\").c_str());
        // Local disks are not connected either, so they are ruled out by type. If Z: is mapped and
        // Y: is a CD drive, the result is "X:" when that has neither.
        if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_CDROM || type == DRIVE_RAMDISK) continue;
        letter = name;
        return true;
    }
    return false;
}

// Cancels only a connection that this page made and noted, matched without case. It returns right
// after the erase, which makes the iterator invalid.
void RemoteMachinesPage::CancelDeviceless(const std::string& remote) {
    for (auto it = m_deviceless.begin(); it != m_deviceless.end(); ++it)
        if (SameKey(*it, remote)) {
            WNetCancelConnection2(remote.c_str(), 0, TRUE);
            m_deviceless.erase(it);
            return;
        }
}

// The letter goes in before the copy is stored, as later cancels read it from the collection. The
// list shows the same name that is the key, and RemoveSelectedServer relies on that.
void RemoteMachinesPage::Accept(clsNetRsrc& target, const std::string& letter) {
    target.lpLocalname = letter;
    colServers2Install.Add(target.lpRemotename, target);
    m_list.AddString(target.lpRemotename.c_str());
}

// Connects the record, first with the current account and then through the logon dialog until it
// works or the user gives up. An empty letter makes a connection without a device, which is noted
// in m_deviceless and never accepted as a target. With a letter, the target is accepted only if
// accept is set.
bool RemoteMachinesPage::ConnectServer(NETRESOURCE& record, clsNetRsrc& target, const std::string& letter,
                                       const std::string& defaultUser, bool accept, const std::string& adminRefusal) {
    // The record points into this string, so its local name is valid only during this call; each
    // call sets it again.
    std::string local = letter;
    record.lpLocalName = local.empty() ? nullptr : local.data();
    // Null password and user name mean the account already in use, so no dialog appears when that
    // one is good enough.
    DWORD rc = WNetAddConnection2(&record, nullptr, nullptr, 0);
    if (rc != NO_ERROR && !IsLogonFailure(rc)) {
        // Not a matter of the account: say what the network said; a refused share may be retried
        // with another account.
        if (rc != ERROR_ACCESS_DENIED) {
            Box(m_hWnd, GetErrorText(rc), MB_OK | MB_ICONWARNING);
            return false;
        }
        // Retry falls through to the loop with rc still set, which brings the logon dialog.
        if (Box(m_hWnd, GetErrorText(rc), MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY) return false;
    }
    while (rc != NO_ERROR) {
        LogonDialog logon(this);
        logon.m_sDfltUser = defaultUser;
        logon.ServerName = record.lpRemoteName;
        logon.DoModal();
        PumpEvents();
        if (!logon.HitOK) return false;
        // Taken out of the dialog and wiped right after the one call that needs it, before any
        // message box can keep it waiting in memory.
        std::string password = logon.TakePassword();
        rc = WNetAddConnection2(&record, password.c_str(), logon.Username().c_str(), 0);
        WipeSecret(password);
        if (rc == NO_ERROR) break;
        if (rc == ERROR_ACCESS_DENIED && !adminRefusal.empty()) {
            // The account is good but administers nothing here: say so; nothing to retry.
            Box(m_hWnd, adminRefusal, MB_OK | MB_ICONWARNING);
            return false;
        }
        if (Box(m_hWnd, GetErrorText(rc), MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY) return false;
    }
    // A connection without a letter appears in no target, so this note is the only way to cancel
    // it later.
    if (letter.empty())
        m_deviceless.push_back(record.lpRemoteName);
    else if (accept)
        Accept(target, letter);
    return true;
}

// True means that the connection was made, not that the target was accepted: a server that fails
// the version check gets its message here and still gives true.
bool RemoteMachinesPage::ConnectNetWareServer(NETRESOURCE& record, clsNetRsrc& target, const std::string& letter,
                                              const std::string& defaultUser, const std::string& serverName) {
    // Connected with its letter at once; the target is accepted only after its version check.
    if (!ConnectServer(record, target, letter, defaultUser, false)) return false;
    std::string address, transport;
    if (ResolveIPAddress(serverName, address)) {
        transport = "TCPIP";
    } else {
        char ipx[256] = {};
        // Read from the server through the new letter, which is why the connection comes before
        // the checks. SPX is tried only when the name has no IP address.
        const std::string file = letter + "\\SYSTEM\\AUTOEXEC.NCF";
        if (m_tu.GetIPXAddress(file.c_str(), ipx) == 1) {
            address = TrimNulls(ipx);
            while (!address.empty() && address.front() == ' ') address.erase(address.begin());
            // The fixed end completes the address: " 0A0B0C0D" first loses its blank, then becomes
            // "0A0B0C0D000000000001".
            address += "000000000001";
            transport = "SPX";
        }
    }
    // No transport means that no address was found, and this counts as incompatible without
    // asking.
    if (!transport.empty() &&
        m_tu.IsRWDCIVerCompatible("CiSetup.ini", address.c_str(), transport.c_str(), serverName.c_str(), "NW") == 1) {
        Accept(target, letter);
    } else {
        Box(m_hWnd, T(Text::AgentIncompatible), MB_OK | MB_ICONWARNING);
        // Not added: its letter is not left connected.
        WNetCancelConnection2(letter.c_str(), 0, TRUE);
    }
    return true;
}

// Finds which parts a server has: mi for the console, ci for the agent. One is enough for true,
// and then the message about the other is not shown. The folder is set for use only on true.
bool RemoteMachinesPage::CheckNTServer(const std::string& remote, std::string& folder, bool& ci, bool& mi) {
    rwd::ui::begin_wait_cursor();
    const std::string machine = StripUncPrefix(remote);
    ci = mi = false;
    folder.clear();
    std::string message, found;
    // Comes first, as the checks below read the server's registry; the wait cursor ends before the
    // box.
    if (m_tu.HasAdminRight(machine.c_str()) != 1) {
        rwd::ui::end_wait_cursor();
        Box(m_hWnd, NoAdminRightsText(remote), MB_OK | MB_ICONWARNING);
        return false;
    }
    if (m_tu.IsRWDMIVerCompatible("MiSetup.ini", machine.c_str()) != 1) {
        message = T(Text::ConsoleIncompatible);
    } else if (ReadRootPath(machine, "MI", found)) {
        mi = true;
    }
    std::string address;
    if (ResolveIPAddress(machine, address)) {
        if (m_tu.IsRWDCIVerCompatible("CiSetup.ini", address.c_str(), "TCPIP", machine.c_str(), "NT") == 1) {
            ci = true;
            // The agent's folder is read only when the console gave none, so with both installed
            // the console's folder is used. On the local page the agent's wins.
            if (!mi && !ReadRootPath(machine, "CI", found)) {
                Box(m_hWnd, "Unable to retrieve RWD CI Installed Directory", MB_OK);
                ci = false;
            }
        } else {
            // Joined with ". " only when the console already left a message, so both reasons fit
            // in one box.
            message += (message.empty() ? "" : ". ") + T(Text::AgentIncompatible);
        }
    }
    folder = TrimNulls(found);
    rwd::ui::end_wait_cursor();
    if (ci || mi) return true;
    Box(m_hWnd, message, MB_OK | MB_ICONWARNING);
    return false;
}

// Handles Add and the tree's double click. A container gets its children added and is expanded; a
// server, or a share that can be connected, goes through the checks of its network. Each return
// leaves by way of restore, which frees the buttons and ends the wait cursor.
void RemoteMachinesPage::AddSelectedServer() {
    HTREEITEM node = reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_CARET, 0));
    const clsNetRsrc* found = NodeResource(node);
    if (!found) return;
    // A copy, because the page adds nodes and pumps events below, and m_nodes may move.
    const clsNetRsrc picked = *found;
    rwd::ui::begin_wait_cursor();
    SetBusy(true);
    struct Restore {
        RemoteMachinesPage* page;
        ~Restore() {
            page->SetBusy(false);
            rwd::ui::end_wait_cursor();
        }
    } restore{this};

    // Both bits of 5 must be set for a target: a usage of 2 gives 0 and is a container, while 7
    // gives 5 and is not. Display type 2 is taken as a server whatever its usage.
    const bool container = picked.dwDisplayType != 2 && (picked.dwUsage & 5) != 5;
    if (container) {
        std::vector<clsNetRsrc> children;
        EnumNetResources(&picked, children);
        // The remote names (without case) of the nodes there and of the children taken.
        std::unordered_set<std::string> known;
        known.reserve(m_nodes.size() + children.size());
        // Covers the whole tree and not only this branch, so expanding a node again adds just what
        // is new, and a resource shown elsewhere is not repeated.
        for (const auto& n : m_nodes) known.insert(FoldedKey(n.lpRemotename));
        // The branch is painted once, filled: no repaint per insert while it fills (the pumps stay).
        struct Redraw {
            HWND tree;
            // Runs at the return below, after the expansion and before restore, so painting is on
            // again whichever way the block is left.
            ~Redraw() { ::SendMessage(tree, WM_SETREDRAW, TRUE, 0); }
        } redraw{Tree()};
        ::SendMessage(Tree(), WM_SETREDRAW, FALSE, 0);
        const std::vector<std::string> above = TextsUp(node);  // the branch's path, read once
        m_nodes.reserve(m_nodes.size() + children.size());
        m_browse.Reserve(m_browse.Count() + children.size());
        for (auto& c : children) {
            if (known.insert(FoldedKey(c.lpRemotename)).second) {
                // Taken before the move in the next statement empties the child.
                const std::string text = LastPathPart(c.lpRemotename);
                AddNode(node, std::move(c), text, &above);
            }
            PumpEvents();
        }
        ::SendMessage(Tree(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node));
        return;
    }
    // A NetWare volume stands for its server, whose SYS volume is the target.
    std::string server = picked.lpRemotename;
    if (IsNetWareProvider(picked.lpProvider) && picked.dwDisplayType != 2) {
        const std::string bare = StripUncPrefix(server);
        // A bare name "NW1\VOL1" is cut at 3 and gives "\\NW1". Without a backslash find gives
        // npos, and the whole name stays.
        server = "\\\\" + bare.substr(0, bare.find('\\'));
    }
    // Selected already, so there is nothing to do and nothing to say.
    if (IsInCollection(server, colServers2Install)) return;
    char computer[256] = {};
    DWORD size = sizeof computer;
    ::GetComputerName(computer, &size);
    if (SameKey(StripUncPrefix(server), TrimNulls(computer))) {
        Box(m_hWnd, "This computer is updated through the Local Machine box.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    std::string letter;
    // Asked for early, so that no logon is started when no letter is free.
    if (!FindFreeDriveLetter(letter)) {
        Box(m_hWnd, T(Text::NoDriveLetter), MB_OK | MB_ICONWARNING);
        return;
    }
    clsNetRsrc target = picked;
    target.lpRemotename = server;
    std::string remote, local;
    // Made from the pick, so each branch below must point lpRemoteName at its own path before
    // connecting.
    NETRESOURCE record = RecordOf(picked, remote, local);
    if (IsNetWareProvider(picked.lpProvider)) {
        target.sInstalledDir = "\\SYSTEM";
        target.sUNCname = server + "\\SYS";
        remote = target.sUNCname;
        record.lpRemoteName = remote.data();
        ConnectNetWareServer(record, target, letter, "Admin", StripUncPrefix(server));
        return;
    }
    if (picked.lpProvider != kWindowsNetwork) return;
    const bool unixware = IsVisionFS(picked.lpComment);
    remote = unixware ? server : server + "\\C$";
    record.lpRemoteName = remote.data();
    // Kept apart because remote is given another path below, and CancelDeviceless needs the name
    // that was noted.
    const std::string logonName = remote;
    // First a connection without a letter, so that the account is settled before the checks. From
    // here on, every way out has to cancel it.
    if (!ConnectServer(record, target, "", unixware ? "root" : "Administrator", true,
                       unixware ? std::string() : NoAdminRightsText(server)))
        return;
    if (!unixware) {
        std::string folder;
        bool ci = false, mi = false;
        // Has already told the user why, so only the cancelling is left.
        if (!CheckNTServer(server, folder, ci, mi)) {
            CancelDeviceless(logonName);
            return;
        }
        std::string share, rest;
        if (!SplitInstalledDir(server, folder, share, rest)) {
            Box(m_hWnd, T(Text::InstallInformationError), MB_OK | MB_ICONWARNING);
            CancelDeviceless(logonName);
            return;
        }
        // The letter is asked for after the checks: the agent's check may have used one meanwhile.
        if (!FindFreeDriveLetter(letter)) {
            Box(m_hWnd, T(Text::NoDriveLetter), MB_OK | MB_ICONWARNING);
            CancelDeviceless(logonName);
            return;
        }
        target.sUNCname = share;
        target.sInstalledDir = rest;
        target.bInstallCI = ci;
        target.bInstallMI = mi;
        remote = share;
        record.lpRemoteName = remote.data();
        // The result is not needed: on success ConnectServer deals with the target itself, and the
        // connection without a letter is dropped either way.
        ConnectServer(record, target, letter, "Administrator");
        // Only after the share is connected, so the logon made for the checks is still there while
        // the letter is mapped.
        CancelDeviceless(logonName);
        return;
    }
    const std::string host = StripUncPrefix(server);
    // Share and folder are fixed for this kind of host; no registry is read for them.
    target.sUNCname = server + "\\root";
    target.sInstalledDir = "\\rwd";
    remote = target.sUNCname;
    record.lpRemoteName = remote.data();
    std::string address;
    if (!ResolveIPAddress(host, address)) {
        Box(m_hWnd, GetErrorText(11001), MB_OK | MB_ICONWARNING);  // WSAHOST_NOT_FOUND
    } else if (m_tu.IsRWDCIVerCompatible("CiSetup.ini", address.c_str(), "TCPIP", host.c_str(), "UW") != 1) {
        Box(m_hWnd, T(Text::AgentIncompatible), MB_OK | MB_ICONWARNING);
    } else {
        // Uses the letter found before the logon.
        ConnectServer(record, target, letter, "root");
    }
    // Shared by all three outcomes above.
    CancelDeviceless(logonName);
}

// Takes the selected target out of both the collection and the list and gives its letter back.
void RemoteMachinesPage::RemoveSelectedServer() {
    const int sel = m_list.GetCurSel();
    if (sel < 0) return;
    CString text;
    m_list.GetText(sel, text);
    if (const clsNetRsrc* target = colServers2Install.Find(static_cast<LPCSTR>(text))) {
        // Before Remove, which ends the life of target. Not forced (FALSE): Windows refuses to
        // cancel while files are open, and the entry is removed all the same.
        if (!target->lpLocalname.empty()) WNetCancelConnection2(target->lpLocalname.c_str(), 0, FALSE);
        colServers2Install.Remove(static_cast<LPCSTR>(text));
    }
    m_list.DeleteString(static_cast<UINT>(sel));
    // Deleting the line can leave nothing selected, so the button is worked out again.
    UpdateRemoveButton();
    if (colServers2Install.Count() == 0) ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);
}

void RemoteMachinesPage::Close(bool next, bool back, bool cancel) {
    HitNext = next;
    HitBack = back;
    HitCancel = cancel;
    EndDialog(IDOK);
}

void RemoteMachinesPage::OnOK() {
    // Events are pumped during network steps, so a command can arrive in the middle of one;
    // closing then would pull the page away from under it.
    if (!m_busy && ::IsWindowEnabled(::GetDlgItem(m_hWnd, IDOK))) Close(true, false, false);
}
void RemoteMachinesPage::OnBack() {
    if (!m_busy) Close(false, true, false);
}
void RemoteMachinesPage::OnCancel() {
    if (!m_busy && AskExitQuestion(m_hWnd)) Close(false, true, true);
}
void RemoteMachinesPage::OnClose() {
    // Closes without the exit question, but not in the middle of a network step.
    if (!m_busy) Close(false, false, false);
}

}  // namespace maintu
