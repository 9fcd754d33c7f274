// The discovery plug-in TxPlugin.so: the DMI client object (one per process) that probes a managed
// server, reads single attributes and follows its health indications, and the console tool that the
// outside management console loads (platform/hostconsole's IConsoleTool).
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "ui/message.h"

// {66430B51-78EA-11D2-8BE8-00A0C91EEED2} "DMIClient Class", ProgID "TxPlugin.DMIClient.1"
inline constexpr CLSID CLSID_DMIClient{0x66430B51, 0x78EA, 0x11D2, {0x8B, 0xE8, 0x00, 0xA0, 0xC9, 0x1E, 0xEE, 0xD2}};
// {66430B50-78EA-11D2-8BE8-00A0C91EEED2}
inline constexpr IID IID_IDMIClient{0x66430B50, 0x78EA, 0x11D2, {0x8B, 0xE8, 0x00, 0xA0, 0xC9, 0x1E, 0xEE, 0xD2}};
// {66430B50-78EA-11D2-8BE8-00A0C91EEED5}
inline constexpr IID IID_IDMIClientEvents{0x66430B50, 0x78EA, 0x11D2, {0x8B, 0xE8, 0x00, 0xA0, 0xC9, 0x1E, 0xEE, 0xD5}};
// {D62806A1-C518-11D2-B8B7-0080C76A016C} "TxPlugin Class", ProgID "TxPlugin.TxPlugin.1"
inline constexpr CLSID CLSID_TxPlugin{0xD62806A1, 0xC518, 0x11D2, {0xB8, 0xB7, 0x00, 0x80, 0xC7, 0x6A, 0x01, 0x6C}};
// The type library named by the classes' registration (no type library is delivered).
inline constexpr GUID LIBID_TxPluginLib{0xD628068F, 0xC518, 0x11D2, {0xB8, 0xB7, 0x00, 0x80, 0xC7, 0x6A, 0x01, 0x6C}};

#define TXPLUGIN_DMICLIENT_PROGID "TxPlugin.DMIClient.1"
#define TXPLUGIN_TOOL_PROGID "TxPlugin.TxPlugin.1"

// A node's health, from a DMI event severity: 0x01 monitor and 0x02 information 1, 0x04 OK 3,
// 0x08 non-critical 4, 0x10 critical 5, 0x20 non-recoverable 6, anything else (or none) 2.
enum NodeHealthState : LONG {
    NODE_HEALTH_INFORMATION = 1,
    NODE_HEALTH_UNKNOWN = 2,
    NODE_HEALTH_OK = 3,
    NODE_HEALTH_NON_CRITICAL = 4,
    NODE_HEALTH_CRITICAL = 5,
    NODE_HEALTH_NON_RECOVERABLE = 6,
};
inline NodeHealthState NodeHealthStateOf(LONG severity) {
    switch (severity) {
    case 0x01:
    case 0x02: return NODE_HEALTH_INFORMATION;
    case 0x04: return NODE_HEALTH_OK;
    case 0x08: return NODE_HEALTH_NON_CRITICAL;
    case 0x10: return NODE_HEALTH_CRITICAL;
    case 0x20: return NODE_HEALTH_NON_RECOVERABLE;
    default: return NODE_HEALTH_UNKNOWN;
    }
}

// The tool's worker-thread message: lParam the node (IConsoleNode*, one reference).
#define WM_TX_DISCOVER_NODE (WM_USER + 1000)

// The sinks of DMIClient's health indications.
class IDMIClientEvents : public IUnknown {
public:
    // node: the address text as it was advised; state: a NodeHealthState; text "Health Change".
    STDMETHOD(OnEvent)(BSTR node, LONG state, BSTR eventText) = 0;
    STDMETHOD(Shutdown)() = 0;
};

class IDMIClient : public IUnknown {
public:
    // Subscribes to the health indications of the server at `address` (one session per address text)
    // and adds the sink. rpc/net: "dce"/"onc" and "TCPIP"/"SPX", found when not both given.
    STDMETHOD(Advise)(IUnknown* sink, BSTR* rpc, BSTR* net, BSTR address) = 0;
    // Removes the sink; the last one closes every session. E_FAIL for a sink not advised.
    STDMETHOD(Unadvise)(IUnknown* sink) = 0;
    // Resolves the server's RPC type and transport (written to rpc/net, freeing what they held, when
    // not both were given), checks the component (empty: resolve only) and reads an integer attribute
    // of the group of that class (attribute 0: the group only).
    STDMETHOD(GetNodeInfo)(BSTR address, BSTR* rpc, BSTR* net, BSTR component, BSTR groupClass, LONG attribute,
                           LONG* value, LONG* type) = 0;
};
