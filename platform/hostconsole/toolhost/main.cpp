// toolhost: a stand-in for the outside management console that loads console tools, for tests and
// the demo (see platform/hostconsole/README.md).
//
//   toolhost [/tool:PROGID] NODE...
//
// Creates each tool of the console's tool list (HKLM SOFTWARE\Orvik\Rackwarden\Console\Tools, value
// names = program identifiers; or the one given), initialises it with a site, asks its name and icon
// once and hands it one node per NODE (a node whose address is that text). Every call of the site is
// one line on standard output; commands come on standard input. Exit 0 at the end of input or "quit",
// 1 when no tool could be created or initialised, 2 for a bad command line.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "hostconsole/console_tool.h"
#include "registry/registry.h"
#include "ui/image.h"
#include "ui/paint.h"

// The events interface a tool may answer besides IConsoleTool (the discovery plug-in's
// IDMIClientEvents: OnEvent, then Shutdown, after IUnknown). The console calls Shutdown at its end by
// the interface's IID and slot, as a binary client does: the platform includes no system header, and
// the tool's C++ type is not the console's to know.
// {66430B50-78EA-11D2-8BE8-00A0C91EEED5}
constexpr IID IID_IToolEvents{0x66430B50, 0x78EA, 0x11D2, {0x8B, 0xE8, 0x00, 0xA0, 0xC9, 0x1E, 0xEE, 0xD5}};
constexpr size_t kShutdownSlot = 4;  // QueryInterface, AddRef, Release, OnEvent, Shutdown

HRESULT call_shutdown(IUnknown* events) {
    using Shutdown = HRESULT (*)(IUnknown*);
    void** table = *reinterpret_cast<void***>(events);
    return reinterpret_cast<Shutdown>(table[kShutdownSlot])(events);
}

namespace {

using rwd::com::bstr_from_utf8;
using rwd::com::bstr_to_utf8;

std::mutex g_out;
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fwrite((line + "\n").data(), 1, line.size() + 1, stdout);
    std::fflush(stdout);
}

std::string hex(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
    return b;
}

int usage() {
    std::fprintf(stderr, "usage: toolhost [/tool:PROGID] NODE...\n");
    return 2;
}

// A node of the console: its address, and the command line the tool set for it.
class Node final : public IConsoleNode {
public:
    explicit Node(std::string address) : m_address(std::move(address)) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IConsoleNode)) {
            *ppv = static_cast<IConsoleNode*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    STDMETHOD(Reserved1)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved2)() override { return E_NOTIMPL; }
    STDMETHOD(GetAddress)(BSTR* address) override {
        if (!address) return E_POINTER;
        say("getaddress " + m_address);
        *address = bstr_from_utf8(m_address);
        return S_OK;
    }

    const std::string& Address() const { return m_address; }
    std::string m_command;         // as text, for "launch NODE"
    BSTR m_commandString = nullptr;  // the tool's string, handed back with FreeString

private:
    std::atomic<ULONG> m_refs{1};
    const std::string m_address;
};

// The console's site: its nodes, and one line per call the tool makes.
class Site : public IConsoleToolSite {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IConsoleToolSite)) {
            *ppv = static_cast<IConsoleToolSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The site lives as long as the program.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }

    STDMETHOD(FindNode)(BSTR name, IConsoleNode** node) override {
        if (!node) return E_POINTER;
        *node = nullptr;
        const std::string n = bstr_to_utf8(name);
        Node* found = Find(n);
        say("find " + n + (found ? " found" : " none"));
        if (!found) return E_FAIL;
        found->AddRef();
        *node = found;
        return S_OK;
    }
    STDMETHOD(SetNodeCommand)(IConsoleNode* node, BSTR commandLine) override {
        Node* n = Own(node);
        if (!n) return E_INVALIDARG;
        if (m_refuseCommands) {  // a console that cannot keep the line: the string stays the tool's
            say("command! " + n->Address() + " " + hex(E_FAIL));
            return E_FAIL;
        }
        BSTR old = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            old = n->m_commandString;
            n->m_commandString = commandLine;
            n->m_command = bstr_to_utf8(commandLine);
        }
        say("command " + n->Address() + " " + bstr_to_utf8(commandLine));
        if (old && m_tool) m_tool->FreeString(n, old);
        return S_OK;
    }
    STDMETHOD(Reserved3)() override { return E_NOTIMPL; }
    STDMETHOD(SetNodeState)(IConsoleNode* node, LONG state) override {
        Node* n = Own(node);
        if (!n) return E_INVALIDARG;
        say("state " + n->Address() + " " + std::to_string(state));
        return S_OK;
    }

    Node* Add(const std::string& address) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nodes.push_back(new Node(address));
        return m_nodes.back();
    }
    Node* Find(const std::string& address) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Node* n : m_nodes)
            if (n->Address() == address) return n;
        return nullptr;
    }
    // Hands every kept command string back and lets the nodes go.
    void Clear() {
        std::vector<Node*> nodes;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            nodes.swap(m_nodes);
        }
        for (Node* n : nodes) {
            if (n->m_commandString && m_tool) m_tool->FreeString(n, n->m_commandString);
            n->m_commandString = nullptr;
            n->Release();
        }
    }
    IConsoleTool* m_tool = nullptr;  // the tool whose strings the nodes keep
    std::atomic<bool> m_refuseCommands{false};  // "refuse commands": SetNodeCommand answers E_FAIL

private:
    Node* Own(IConsoleNode* node) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Node* n : m_nodes)
            if (static_cast<IConsoleNode*>(n) == node) return n;
        return nullptr;
    }
    std::mutex m_lock;
    std::vector<Node*> m_nodes;
};

std::vector<std::string> listed_tools() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\Tools", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD len = sizeof name;
        if (RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, len);
    }
    RegCloseKey(key);
    return out;
}

struct Tool {
    std::string progid;
    IConsoleTool* tool = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    std::vector<std::string> nodes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("/tool:", 0) == 0 && only.empty() && a.size() > 6) only = a.substr(6);
        else if (a.empty() || a[0] == '/' || a[0] == '-') return usage();
        else nodes.push_back(a);
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "toolhost: no apartment\n");
        return 1;
    }
    Site site;
    std::vector<Tool> tools;
    for (const std::string& progid : only.empty() ? listed_tools() : std::vector<std::string>{only}) {
        CLSID clsid{};
        const std::u16string wide = rwd::utf8_to_utf16(progid);
        HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(wide.c_str()), &clsid);
        IConsoleTool* tool = nullptr;
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IConsoleTool, reinterpret_cast<void**>(&tool));
        if (SUCCEEDED(hr) && tool) hr = tool->Initialize(&site);
        if (FAILED(hr) || !tool) {
            std::fprintf(stderr, "toolhost: %s: %s\n", progid.c_str(), hex(FAILED(hr) ? hr : E_FAIL).c_str());
            if (tool) tool->Release();
            continue;
        }
        tools.push_back({progid, tool});
    }
    if (tools.empty()) {
        if (only.empty() && listed_tools().empty()) std::fprintf(stderr, "toolhost: no tool is listed\n");
        CoUninitialize();
        return 1;
    }
    // One tool serves the nodes (the first); the others are named and shown only.
    IConsoleTool* tool = tools[0].tool;
    site.m_tool = tool;
    auto name = [](IConsoleTool* t) {
        BSTR n = nullptr;
        const HRESULT hr = t->GetName(&n);
        say(SUCCEEDED(hr) ? "name " + bstr_to_utf8(n) : "name! " + hex(hr));
        SysFreeString(n);
    };
    for (const Tool& t : tools) {
        name(t.tool);
        HICON icon = nullptr;
        const HRESULT hr = t.tool->GetIcon(&icon);
        ICONINFO info{};
        BITMAP bm{};
        if (SUCCEEDED(hr) && icon && GetIconInfo(icon, &info)) {
            GetObject(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            const LONG h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
            say("icon " + std::to_string(bm.bmWidth) + " " + std::to_string(h));
            if (info.hbmColor) DeleteObject(info.hbmColor);
            if (info.hbmMask) DeleteObject(info.hbmMask);
        } else {
            say("icon! " + hex(FAILED(hr) ? hr : E_FAIL));
        }
    }
    for (const std::string& n : nodes) tool->DiscoverNode(site.Add(n));
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line == "name") {
            name(tool);
        } else if (line == "refuse commands") {
            site.m_refuseCommands = true;
        } else if (line.rfind("discover ", 0) == 0 && line.size() > 9) {
            tool->DiscoverNode(site.Add(line.substr(9)));
        } else if (line.rfind("launch ", 0) == 0 && line.size() > 7) {
            const std::string rest = line.substr(7);
            const size_t blank = rest.find(' ');
            const std::string address = rest.substr(0, blank);
            Node* n = site.Find(address);
            std::string command = blank == std::string::npos ? (n ? n->m_command : std::string()) : rest.substr(blank + 1);
            BSTR text = bstr_from_utf8(command);
            LONG result = -1;
            Node* stranger = n ? nullptr : site.Add(address);  // a node the console never handed over
            const HRESULT hr = tool->Launch(n ? n : stranger, text, 0, &result);
            SysFreeString(text);
            say("launch " + address + " " + hex(hr) + " result " + std::to_string(result));
        } else {
            say("error: unknown command");
        }
    }
    // The end: the tool's subscriptions go with its Shutdown, then the tools.
    for (const Tool& t : tools) {
        IUnknown* events = nullptr;
        if (SUCCEEDED(t.tool->QueryInterface(IID_IToolEvents, reinterpret_cast<void**>(&events))) && events) {
            call_shutdown(events);
            events->Release();
        }
    }
    site.Clear();
    for (const Tool& t : tools) t.tool->Release();
    CoUninitialize();
    return 0;
}
