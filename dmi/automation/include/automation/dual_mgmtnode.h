// IDualMgmtNode, the dual interface of DMIMgmtNode, the id of its dispinterface IMgmtNode, and the
// dispatch ids the two share.
//
// Slots after IDispatch (7 = first member): RPC get 7 / put 8, Transport get 9 / put 10,
// NetWorkAddress get 11 / put 12, Path get 13, _Path get 14, Components get 15 / putref 16,
// EventFilter get 17 / putref 18, Description get 19, Version get 20, IsConnected get 21,
// Language get 22 / put 23, Disconnect 24, Read 25, Write 26, Connect 27,
// GetComponentByClassString 28.
//
// Decisions:
// - The order inside each property pair was open: the get comes before its put (or putref), as the
//   members are listed, and as the event filter's and the row's pairs are laid out.
// - The dispinterface id of DMIMgmtNode was open: IMgmtNode is {165125A0-DFC2-11CF-8844-00AA006B21BF},
//   the class id with the first field one lower, the relation every other dispatch class of the module
//   has between its dispinterface and its class id (IRow 3AB30761 / DMIRow 3AB30762, IGroup DA6FAB60 /
//   DMIGroup DA6FAB61 ...).
// - BOOL results travel as VARIANT_BOOL (VARIANT_TRUE / VARIANT_FALSE); Read, Write and Disconnect
//   answer S_OK for TRUE and FALSE alike. The optional mask of Read and Write is a VARIANT that a
//   caller without one passes as VT_ERROR / DISP_E_PARAMNOTFOUND (or VT_EMPTY).
// - Connect and GetComponentByClassString take their text by reference (BSTR*), as their callers
//   pass it; the text stays the caller's (read, never freed or kept).
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

struct IDualColComponents;
struct IDualEventFilter;

inline constexpr IID IID_IDualMgmtNode{0xDDAE04C0, 0xE3C7, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IMgmtNode{0x165125A0, 0xDFC2, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

// Dispatch ids (the dispatch map's positions; Path is also the default member).
struct DispidMgmtNode {
    static constexpr DISPID RPC = 1;
    static constexpr DISPID Transport = 2;
    static constexpr DISPID NetWorkAddress = 3;
    static constexpr DISPID Path = 4;
    static constexpr DISPID Components = 5;
    static constexpr DISPID EventFilter = 6;
    static constexpr DISPID Description = 7;
    static constexpr DISPID Version = 8;
    static constexpr DISPID IsConnected = 9;
    static constexpr DISPID Language = 10;
    static constexpr DISPID Disconnect = 11;
    static constexpr DISPID GetComponentByClassString = 12;
    static constexpr DISPID Connect = 13;
    static constexpr DISPID Read = 14;
    static constexpr DISPID Write = 15;
    static constexpr DISPID _Path = DISPID_VALUE;
};

struct IDualMgmtNode : IDispatch {
    STDMETHOD(get_RPC)(BSTR* pRpc) = 0;
    STDMETHOD(put_RPC)(BSTR rpc) = 0;
    STDMETHOD(get_Transport)(BSTR* pTransport) = 0;
    STDMETHOD(put_Transport)(BSTR transport) = 0;
    STDMETHOD(get_NetWorkAddress)(BSTR* pAddress) = 0;
    STDMETHOD(put_NetWorkAddress)(BSTR address) = 0;
    STDMETHOD(get_Path)(BSTR* pPath) = 0;
    STDMETHOD(get__Path)(BSTR* pPath) = 0;
    STDMETHOD(get_Components)(IDualColComponents** ppComponents) = 0;
    STDMETHOD(putref_Components)(IDualColComponents* pComponents) = 0;
    STDMETHOD(get_EventFilter)(IDualEventFilter** ppFilter) = 0;
    STDMETHOD(putref_EventFilter)(IDualEventFilter* pFilter) = 0;
    STDMETHOD(get_Description)(BSTR* pDescription) = 0;
    STDMETHOD(get_Version)(BSTR* pVersion) = 0;
    STDMETHOD(get_IsConnected)(VARIANT_BOOL* pConnected) = 0;
    STDMETHOD(get_Language)(BSTR* pLanguage) = 0;
    STDMETHOD(put_Language)(BSTR language) = 0;
    STDMETHOD(Disconnect)(VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Connect)(BSTR* pbstrPath, VARIANT_BOOL* pResult) = 0;
    // Nothing found (an empty class string, a node not connected, a refused query): NULL and E_FAIL.
    STDMETHOD(GetComponentByClassString)(BSTR* pbstrClassString, IDualColComponents** ppComponents) = 0;
};
