// DMIClient: the one DMI client object of a process (its class factory is a singleton), and the node
// sessions it keeps per advised address.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/atl.h"
#include "dmi/types.h"
#include "dmi/util.h"
#include "txplugin/txplugin.h"

namespace txplugin {

// The client library's entry points, bound by ordinal from WDMC.dll once per process. False when the
// library or one of its numbers is missing.
struct WdmcImports {
    DmiErrorStatus (*Unregister)(DmiHandle);                                                        // 201
    DmiErrorStatus (*ListComponents)(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId,
                                     DmiComponentList**);                                           // 205
    DmiErrorStatus (*ListGroups)(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId, DmiId,
                                 DmiGroupList**);                                                   // 208
    DmiErrorStatus (*AddRow)(DmiHandle, const DmiRowData*);                                         // 217
    DmiErrorStatus (*DeleteRow)(DmiHandle, const DmiRowData*);                                      // 218
    DmiErrorStatus (*GetAttribute)(DmiHandle, DmiId, DmiId, DmiId, const DmiAttributeValues*, DmiDataUnion**);  // 219
    DmiErrorStatus (*RegisterWithNode)(DmiHandle*, const DmiNodeAddress*);                          // 250
    DmiErrorStatus (*SetIndicationCallbacks)(const DmiIndicationCallbackTable*, DmiIndicationCallbackTable*);  // 252
    DmiErrorStatus (*IndicationListen)();                                                           // 253
    DmiErrorStatus (*StopIndicationListening)();                                                    // 254
    DmiErrorStatus (*GetSubscriptionAddress)(const DmiString*, const DmiString*, DmiString**);      // 272
    DmiTimestamp* (*NewTimestamp)(DmiMemDsc, DmiErrorStatus*);                                      // 330
    DmiString* (*NewString)(const char*, DmiMemDsc, DmiErrorStatus*);                               // 332
    void (*FreeString)(DmiString*, DmiMemDsc);                                                      // 333
    void (*FreeDataUnion)(DmiDataUnion*, DmiMemDsc);                                                // 337
    DmiRowData* (*NewRowData)(DmiMemDsc, DmiErrorStatus*);                                          // 354
    void (*FreeRowData)(DmiRowData*, DmiMemDsc);                                                    // 355
    DmiAttributeValues* (*NewAttributeValues)(DmiUnsigned, DmiMemDsc, DmiErrorStatus*);             // 358
    void (*FreeComponentList)(DmiComponentList*, DmiMemDsc);                                        // 367
    void (*FreeGroupList)(DmiGroupList*, DmiMemDsc);                                                // 371
    DmiNodeAddress* (*NewNodeAddress)(const char*, const char*, const char*, DmiMemDsc, DmiErrorStatus*);  // 380
    void (*FreeNodeAddress)(DmiNodeAddress*, DmiMemDsc);                                            // 381
    DmiMemDsc (*GetClientMemDsc)(DmiErrorStatus*);  // by name: the descriptor replies are freed under
};
const WdmcImports* wdmc();

// "TCPIP" -> "ncacn_ip_tcp", "SPX" -> "ncacn_spx" (any case), other texts as they are; and back.
std::string TransportToRpcForm(const std::string& net);
std::string TransportFromRpcForm(const std::string& transport);

// One registration with a server, and the subscription made through it.
class CDmiNodeSession {
public:
    explicit CDmiNodeSession(std::string advised) : m_advised(std::move(advised)) {}
    ~CDmiNodeSession() { Close(); }
    CDmiNodeSession(const CDmiNodeSession&) = delete;
    CDmiNodeSession& operator=(const CDmiNodeSession&) = delete;

    // The connection order: with both rpc and net given one registration; else dce and onc over TCP,
    // then onc over SPX ("~" + address).
    bool Open(const std::string& rpc, const std::string& net);
    // Adds the subscription row and the filter row for the server-health component.
    bool Subscribe();
    // Removes the rows (filter first), frees the node and unregisters.
    void Close();

    // The component's id when its name matches (any case) and its verify status is 7; 0 otherwise.
    DmiId FindComponent(const std::string& name, bool verified);
    // The group of that class (any case) in the component; 0 when there is none.
    DmiId FindGroup(DmiId component, const std::string& cls);
    bool ReadAttribute(DmiId component, DmiId group, DmiId attribute, DmiDataUnion** value);

    const std::string& Advised() const { return m_advised; }
    const std::string& Rpc() const { return m_rpc; }
    const std::string& Transport() const { return m_transport; }  // in RPC form
    // The loopback address of the session's machine (the provider's sender address), empty when the
    // site has no such machine.
    const std::string& SenderAddress() const { return m_sender; }
    bool Subscribed() const { return m_subscribed; }

private:
    bool Register(const std::string& address, const std::string& rpc, const std::string& transport);
    void ReleaseRegistration();
    DmiRowData* BuildRow(bool filter);

    std::string m_advised;
    bool m_subscribed = false;   // the subscription row is on the server
    bool m_filterAdded = false;  // ... and the filter row
    DmiHandle m_handle = 0;
    DmiNodeAddress* m_node = nullptr;
    std::string m_rpc, m_transport, m_address, m_sender;
    DmiId m_subscriptionGroup = 0, m_filterGroup = 0, m_healthComponent = 0;
    std::string m_subscriberAddress;
};

class DMIClient : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<DMIClient, &CLSID_DMIClient>,
                  public IDMIClient {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_CLASSFACTORY_SINGLETON(DMIClient)
    BEGIN_COM_MAP(DMIClient)
    COM_INTERFACE_ENTRY(IDMIClient)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(Advise)(IUnknown* sink, BSTR* rpc, BSTR* net, BSTR address) override;
    STDMETHOD(Unadvise)(IUnknown* sink) override;
    STDMETHOD(GetNodeInfo)(BSTR address, BSTR* rpc, BSTR* net, BSTR component, BSTR groupClass, LONG attribute,
                           LONG* value, LONG* type) override;

    // Hands the health state to every sink, outside the lock (the sinks are copied, counted, under it).
    void FireEvent(const std::string& node, LONG state);
    // The indication's own session: its advised address, or empty when the delivery is not ours
    // (another handle, a sender that is no subscribed session's machine).
    std::string SessionFor(DmiHandle handle, const std::string& sender);

private:
    // Guarded by the process-wide lock of the indication state (one object per process).
    std::vector<IUnknown*> m_sinks;  // counted, in the order of Advise
    std::vector<std::unique_ptr<CDmiNodeSession>> m_sessions;
};

// True once this process's DMIClient installed its callback table (the module then stays loaded).
bool CallbacksEverInstalled();

}  // namespace txplugin
