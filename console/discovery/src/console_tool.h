// TxPlugin: the console tool that the outside management console loads from its tool list.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/atl.h"
#include "hostconsole/console_tool.h"
#include "txplugin/txplugin.h"

namespace txplugin {

class TxPlugin : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<TxPlugin, &CLSID_TxPlugin>,
                 public IConsoleTool,
                 public IDMIClientEvents {
public:
    // Script 103 with INSTALLTIME, the seconds since 1970 (UTC) at registration.
    static HRESULT UpdateRegistry(BOOL bRegister);
    BEGIN_COM_MAP(TxPlugin)
    COM_INTERFACE_ENTRY(IConsoleTool)
    COM_INTERFACE_ENTRY(IDMIClientEvents)
    END_COM_MAP()

    void FinalRelease();

    STDMETHOD(Initialize)(IConsoleToolSite* site) override;
    STDMETHOD(DiscoverNode)(IConsoleNode* node) override;
    STDMETHOD(Launch)(IConsoleNode* node, BSTR commandLine, LONG reserved, LONG* result) override;
    STDMETHOD(FreeString)(IConsoleNode* node, BSTR text) override;
    STDMETHOD(GetName)(BSTR* name) override;
    STDMETHOD(GetIcon)(HICON* icon) override;
    STDMETHOD(OnEvent)(BSTR node, LONG state, BSTR eventText) override;
    STDMETHOD(Shutdown)() override;

    // One node's discovery (on its own thread; the node, the tool and the client each counted).
    void DiscoverOne(IConsoleNode* node, IDMIClient* client);

private:
    void WorkerLoop();
    HRESULT Report(IConsoleNode* node, const std::string& rpc, const std::string& net, LONG state);

    std::recursive_mutex m_lock;
    IConsoleToolSite* m_site = nullptr;  // counted
    IDMIClient* m_client = nullptr;      // counted
    std::thread m_worker;
    std::vector<std::thread> m_nodeThreads;
    std::atomic<DWORD> m_workerId{0};
    std::atomic<bool> m_stop{false};
    HICON m_icon = nullptr;
    bool m_nameLoaded = false;
    std::string m_name;
    // The command line reported for each node (by its identity): Launch starts nothing else.
    std::map<IUnknown*, std::string> m_reported;
};

// The container's command line for a server: "rwdquor.exe /rpc:%s /net:%s /addr:%s".
std::string ContainerCommandLine(const std::string& rpc, const std::string& net, const std::string& address);
// A host name or dotted address, optionally after "~": letters, digits, '.', '-', '_' only, not
// beginning with '-' (anything else would become switches of the container's command line).
bool ReportableAddress(const std::string& address);

}  // namespace txplugin
