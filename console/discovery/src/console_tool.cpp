// The console tool: discovery of a console's nodes on node threads (at most as many at once as the
// machine-wide throttle allows), their state and the container's command line reported to the site,
// health events forwarded to it, and the container started for a reported node.
#include "console_tool.h"

#include <cctype>
#include <ctime>

#include "base/process.h"
#include "base/resource.h"
#include "base/sync.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "registry/registry.h"
#include "throttle.h"
#include "ui/image.h"
#include "ui/message.h"
#include "ui/ui_constants.h"

namespace txplugin {
namespace {

using rwd::com::bstr_from_utf8;
using rwd::com::bstr_to_utf8;

// Finds out whether a console's nodes are managed servers, reports each one's health and container
// command line to the console's site, and starts the container on request. DiscoverNode posts a
// node to the worker thread, which waits for a discovery slot and then runs DiscoverOne on a
// thread of its own. That thread probes through the shared client, advises the tool as a sink and
// calls Report, whose remembered line is the one Launch accepts. Later health changes arrive
// through OnEvent. Initialize must come first, since it makes the client and the worker. m_lock
// guards the site, the client, the thread list and the reported lines.
constexpr const char* kBaseboard = "Orvik Corporation, Baseboard";
constexpr const char* kServerHealth = "Orvik Corporation, Server Health";
// The class of the group whose attribute 2 DiscoverOne reads as a severity value.
constexpr const char* kHealthStatus = "Orvik|Server Health Status|001";

// COM promises one IUnknown pointer per object, so two interface pointers to the same node give
// the same key in m_reported. If the query yields nothing, the pointer itself serves as the key.
IUnknown* identity_of(IUnknown* p) {
    IUnknown* id = nullptr;
    if (p) p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
    if (id) id->Release();  // the object stays: only its identity is kept
    return id ? id : p;
}

}  // namespace

// For "dce", "TCPIP" and "server1" the line is "rwdquor.exe /rpc:dce /net:TCPIP /addr:server1".
// Nothing is quoted here, so DiscoverOne lets an address through only after ReportableAddress has
// accepted it.
std::string ContainerCommandLine(const std::string& rpc, const std::string& net, const std::string& address) {
    return "rwdquor.exe /rpc:" + rpc + " /net:" + net + " /addr:" + address;
}

bool ReportableAddress(const std::string& address) {
    std::string a = address;
    // One "~" is dropped before the other checks, so "~server1" passes, while "~" alone and "~-x"
    // are refused. The text reported later still carries the "~".
    if (!a.empty() && a[0] == '~') a.erase(0, 1);
    if (a.empty() || a[0] == '-') return false;
    for (char c : a)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

HRESULT TxPlugin::UpdateRegistry(BOOL bRegister) {
    if (!_pAtlModule) return E_UNEXPECTED;
    // The resource script runs first. If the time cannot be written afterwards, the registration
    // answers a failure although the script's entries are already made.
    const HRESULT hr = _pAtlModule->UpdateRegistryFromResource(103, bRegister);
    if (FAILED(hr) || !bRegister) return hr;  // the install time stays when unregistered
    // INSTALLTIME: plain seconds since 1970 (UTC).
    const DWORD now = static_cast<DWORD>(std::time(nullptr));
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console", 0, nullptr, 0, KEY_WRITE, nullptr,
                             &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueEx(key, "MostRecentInstall", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&now), sizeof now);
        RegCloseKey(key);
    }
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

// The order matters: the worker is joined before the node threads because it is the one that adds
// to their list, and the site and client are released last because node threads still use them. A
// thread cannot join itself, so if the last release happens on one of these threads, that one is
// detached.
void TxPlugin::FinalRelease() {
    // Set before WM_QUIT is posted, because the worker may be inside TakeDiscoverySlot, which is
    // handed this flag, and not in GetMessage.
    m_stop = true;
    if (m_workerId) PostThreadMessage(m_workerId, WM_QUIT, 0, 0);
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id()) m_worker.detach();
        else m_worker.join();
    }
    std::vector<std::thread> nodes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The list is moved out so that the joins run without m_lock; a node thread needs that
        // lock in Report and could not finish otherwise.
        nodes.swap(m_nodeThreads);
    }
    for (std::thread& t : nodes) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    if (m_icon) DestroyIcon(m_icon);
    if (m_client) m_client->Release();
    if (m_site) m_site->Release();
    m_icon = nullptr;
    m_client = nullptr;
    m_site = nullptr;
}

// May be called again: the client and the site are replaced, while a worker that already runs is
// kept.
STDMETHODIMP TxPlugin::Initialize(IConsoleToolSite* site) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IDMIClient* client = nullptr;
    // Any failure to make the client fails: the node threads cannot work without one.
    if (FAILED(CoCreateInstance(CLSID_DMIClient, nullptr, CLSCTX_ALL, IID_IDMIClient, reinterpret_cast<void**>(&client))) ||
        !client)
        return E_FAIL;
    if (m_client) m_client->Release();
    m_client = client;
    if (!m_workerId) {
        // The worker's queue exists before it says it is ready, so the first post finds it.
        HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        try {
            m_worker = std::thread([this, ready] {
                MSG m;
                // A thread gets its message queue with its first message call, and
                // PostThreadMessage fails before that.
                PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
                m_workerId = GetCurrentThreadId();
                SetEvent(ready);
                WorkerLoop();
            });
        } catch (...) {
            CloseHandle(ready);
            m_client->Release();
            m_client = nullptr;
            return E_FAIL;
        }
        // The wait happens with m_lock held. That works because the worker takes the lock only in
        // WorkerLoop, after it has set the event.
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    // The new site is counted before the old one is released, so passing the same site twice does
    // not drop its last reference.
    if (site) site->AddRef();
    if (m_site) m_site->Release();
    m_site = site;
    return S_OK;
}

void TxPlugin::WorkerLoop() {
    MSG m;
    // GetMessage answers 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
        if (m.message != WM_TX_DISCOVER_NODE) continue;
        auto* node = reinterpret_cast<IConsoleNode*>(m.lParam);
        // The slot is taken here and not on the node thread, so while none is free the remaining
        // nodes wait in the message queue and no threads are made for them.
        if (!txplugin::TakeDiscoverySlot(m_stop)) {
            node->Release();
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        IDMIClient* client = m_client;
        // Counted under the lock, so a Shutdown that clears m_client meanwhile cannot take the
        // client away from the node thread.
        if (client) client->AddRef();
        try {
            // The tool waits for its node threads when it goes (they hold no reference to it).
            m_nodeThreads.emplace_back([this, node, client] {
                // DiscoverOne gives back the node's reference and the slot; only the client's
                // reference is left for the thread to release.
                DiscoverOne(node, client);
                if (client) client->Release();
            });
        } catch (...) {
            // No thread was started, so everything it would have given back is given back here:
            // the node, the client and the slot.
            node->Release();
            if (client) client->Release();
            txplugin::GiveDiscoverySlot();
        }
    }
    // Nodes still queued when the tool goes are released.
    while (PeekMessage(&m, nullptr, WM_TX_DISCOVER_NODE, WM_TX_DISCOVER_NODE, PM_REMOVE))
        reinterpret_cast<IConsoleNode*>(m.lParam)->Release();
}

void TxPlugin::DiscoverOne(IConsoleNode* node, IDMIClient* client) {
    BSTR rpc = nullptr, net = nullptr;
    // An exception that left the thread's function would end the whole process, so it is swallowed
    // and the node goes unreported.
    try {
        BSTR address = nullptr;
        if (client && SUCCEEDED(node->GetAddress(&address))) {
            const std::string where = bstr_to_utf8(address);
            BSTR baseboard = bstr_from_utf8(kBaseboard);
            // With no group class this call only resolves rpc and net and checks that the
            // component exists. The later calls receive both texts filled in and need not search
            // again.
            const HRESULT found = client->GetNodeInfo(address, &rpc, &net, baseboard, nullptr, 0, nullptr, nullptr);
            SysFreeString(baseboard);
            if (SUCCEEDED(found) && ReportableAddress(where)) {
                BSTR health = bstr_from_utf8(kServerHealth);
                BSTR status = bstr_from_utf8(kHealthStatus);
                LONG value = 0, type = 0;
                LONG state = NODE_HEALTH_UNKNOWN;
                bool report = true;
                // If the health group cannot be read, the node is still reported, with state 2
                // (unknown). If it can be read but Advise fails, nothing is reported. A value of
                // 0x08 becomes state 4.
                if (SUCCEEDED(client->GetNodeInfo(address, &rpc, &net, health, status, 2, &value, &type))) {
                    IUnknown* sink = static_cast<IDMIClientEvents*>(this);
                    if (SUCCEEDED(client->Advise(sink, &rpc, &net, address))) state = NodeHealthStateOf(value);
                    else report = false;
                }
                SysFreeString(health);
                SysFreeString(status);
                if (report) Report(node, bstr_to_utf8(rpc), bstr_to_utf8(net), state);
            }
        }
        SysFreeString(address);
    } catch (...) {
    }
    node->Release();
    SysFreeString(rpc);
    SysFreeString(net);
    txplugin::GiveDiscoverySlot();
}

HRESULT TxPlugin::Report(IConsoleNode* node, const std::string& rpc, const std::string& net, LONG state) {
    IConsoleToolSite* site = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        site = m_site;
        // The site gets a reference of its own, so it can be called without m_lock even if
        // Shutdown drops m_site in the meantime.
        if (site) site->AddRef();
    }
    if (!site) return E_POINTER;
    BSTR address = nullptr;
    HRESULT hr = node->GetAddress(&address);
    if (SUCCEEDED(hr)) {
        const std::string line = ContainerCommandLine(rpc, net, bstr_to_utf8(address));
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            // Stored before the site sees the line, so a Launch that follows at once finds it. A
            // later report for the same node replaces the line.
            m_reported[identity_of(node)] = line;
        }
        // The console hands the line back with FreeString; one it refused stays the tool's. The
        // state is reported either way: the report answers what SetNodeState answers.
        BSTR command = bstr_from_utf8(line);
        if (FAILED(site->SetNodeCommand(node, command))) SysFreeString(command);
        hr = site->SetNodeState(node, state);
    }
    SysFreeString(address);
    site->Release();
    return hr;
}

STDMETHODIMP TxPlugin::DiscoverNode(IConsoleNode* node) {
    if (!node) return E_POINTER;
    // This reference travels with the message. WorkerLoop or DiscoverOne releases it, or this
    // method does when the post fails.
    node->AddRef();
    if (!m_workerId || !PostThreadMessage(m_workerId, WM_TX_DISCOVER_NODE, 0, reinterpret_cast<LPARAM>(node))) {
        node->Release();
        return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP TxPlugin::Launch(IConsoleNode* node, BSTR commandLine, LONG, LONG* result) {
    if (!result) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Only the line reported for this node: a caller cannot name another program or switch.
    auto it = m_reported.find(identity_of(node));
    std::string line = bstr_to_utf8(commandLine);
    if (it == m_reported.end() || it->second != line) return E_FAIL;
    STARTUPINFO si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // With no application name, the program is the line's first word. CreateProcess may write into
    // the command line, so it gets the buffer of the local copy.
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return E_FAIL;
    // Closing the handles does not end the process; it runs on without being watched here.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    *result = 0;
    return S_OK;
}

STDMETHODIMP TxPlugin::FreeString(IConsoleNode*, BSTR text) {
    SysFreeString(text);
    return S_OK;
}

STDMETHODIMP TxPlugin::GetName(BSTR* name) {
    if (!name) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_nameLoaded) {
        char text[261] = {};
        const int n = LoadString(_pAtlModule->GetModuleInstance(), 101, text, sizeof text);
        // "~" marks a name that could not be loaded. It is remembered like a real name, so later
        // calls fail without trying the resource again.
        m_name = n > 0 ? std::string(text, static_cast<size_t>(n)) : "~";
        m_nameLoaded = true;
    }
    if (m_name == "~") return E_FAIL;
    *name = bstr_from_utf8(m_name);
    return S_OK;
}

STDMETHODIMP TxPlugin::GetIcon(HICON* icon) {
    if (!icon) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_icon)
        m_icon = static_cast<HICON>(LoadImage(_pAtlModule->GetModuleInstance(), MAKEINTRESOURCE(201), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    *icon = m_icon;
    // The tool keeps the icon and destroys it in FinalRelease, so the caller must not. A failed
    // load leaves m_icon null, and the next call tries again.
    return m_icon ? S_OK : E_FAIL;
}

// Called by the client for each delivery it matches to a session. The node text is the address as
// advised, which the site maps back to its node. If the site succeeds without a node, no state is
// set and its answer is returned.
STDMETHODIMP TxPlugin::OnEvent(BSTR node, LONG state, BSTR) {
    IConsoleToolSite* site = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        site = m_site;
        if (site) site->AddRef();
    }
    if (!site) return E_POINTER;
    IConsoleNode* found = nullptr;
    HRESULT hr = site->FindNode(node, &found);
    if (SUCCEEDED(hr) && found) {
        hr = site->SetNodeState(found, state);
        found->Release();
    }
    site->Release();
    return hr;
}

// Both pointers are taken out under the lock and used after it, since Unadvise takes the client's
// own lock and releases a reference to this tool. A second call finds null pointers and answers
// S_OK.
STDMETHODIMP TxPlugin::Shutdown() {
    IConsoleToolSite* site = nullptr;
    IDMIClient* client = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        site = m_site;
        client = m_client;
        m_site = nullptr;
        m_client = nullptr;
    }
    if (site) site->Release();
    if (client) {
        client->Unadvise(static_cast<IDMIClientEvents*>(this));
        client->Release();
    }
    return S_OK;
}

}  // namespace txplugin
