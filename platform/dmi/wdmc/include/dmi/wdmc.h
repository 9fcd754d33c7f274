// WDMC: the DMI 2.0 management client library, the shared object `WDMC.so` that management programs
// load by name and bind by name or by ordinal.
//
// It exports, as functions of its own (GetProcAddress finds only a module's own exports):
// - the management calls below, which reach the service provider of a node through the client core
//   (dmi/client.h);
// - the utility library's allocators, free functions, DmiGetClientMemDsc and the node-address
//   builders (declared in dmi/util.h), which forward to the utility library, so that what a program
//   allocates or frees through WDMC has the utility library's accounting;
// - the ordinal table RwdOrdinalExports (WDMC_ORDINALS below), through which the programs that import
//   by number find the same functions.
//
// Nodes. A node address {address, rpc, transport} selects a provider:
// - an empty (or null) address is the local provider of the machine the process runs on, whatever the
//   RPC type and transport say: its local socket;
// - otherwise the address names a machine of the current site, by name (any case, "\\NAME" accepted)
//   or by its loopback address, in the form the transport asks for:
//     "ncacn_ip_tcp", "tcp/ip", "tcpip"  the name or address as it is, except that "rap" over "tcpip"
//                                        carries the suffix ":8000";
//     "ncacn_spx"                        "~" followed by the name or address;
//     "ipx"                              the name or address followed by "0000";
//   and the provider is reached over TCP at that machine's loopback address and the site's DMI port.
//   RPC type and transport are compared and handed on in lower case; the provider itself refuses an
//   RPC type it does not answer to (DMIERR_RPC_TYPE_NOT_SUPPORTED) and a transport it does not offer
//   (DMIERR_RPC_TRANSPORT_UNAVAILABLE; SPX and IPX unless a machine setting offers them).
// - Statuses of the library itself: another transport text with a non-empty address (an empty one
//   included) DMIERR_INVALID_RPC_TRANSPORT; an address that is not in its transport's form or names
//   no machine of the site DMIERR_SERVER_UNAVAILABLE (there is no provider at such a node).
//
// Default node. DmiRegister registers with the default node, which is the local provider until
// DmiSetDefaultNode names another. The default node is kept per thread: a thread that never set one
// registers locally, whatever other threads set.
//
// Handles. The library hands out its own handle values (from 1 up, never given out twice in a process)
// and maps each to the connection it registered on and the provider's handle there; a handle stays
// bound to that node whatever the default node is later. A connection is shared by every handle of one
// endpoint and closed when its last handle is released; one that broke (the provider was stopped or
// restarted) keeps answering DMIERR_SERVER_UNAVAILABLE for its handles, and the next DmiRegister makes
// a new one. An unknown handle: DMIERR_ILLEGAL_HANDLE.
//
// Statuses. A provider that is not there or went away: DMIERR_SERVER_UNAVAILABLE (0x503); a
// connection that broke during the call: DMIERR_COMMUNICATION_FAILURE (0x500). No C++ exception leaves
// the library: a failure to allocate answers DMIERR_OUT_OF_MEMORY, any other fault inside it
// DMIERR_RPC_GENERAL_FAILURE.
//
// Memory. What a call returns is allocated under the client descriptor (DmiGetClientMemDsc) and
// belongs to the caller, who frees it with the matching free function and that descriptor. Inputs stay
// the caller's. Outputs are null on failure, except the partial row replies of DmiGetMultiple and the
// error lists of the install calls (dmi/provider.h describes every call's semantics).
//
// Safe for use by any number of threads at once.
#pragma once

#include "dmi/management_calls.h"
#include "dmi/status.h"
#include "dmi/types.h"
#include "dmi/util.h"

// What DmiIndicationListen answers when the process already listens (callers count it as success).
#define DMIERR_ALREADY_LISTENING 0x0809u

extern "C" {

// ---- Registration and the default node -----------------------------------------------------------------

// Registers with the calling thread's default node. Null handle pointer: DMIERR_NO_RESPONSE_BUFFER.
DmiErrorStatus DmiRegister(DmiHandle* handle);
// Registers with the node given (the default node is neither used nor changed).
DmiErrorStatus DmiRegisterWithNode(DmiHandle* handle, const DmiNodeAddress* node);
// Ends a registration. When its connection has broken the handle is released all the same (the
// provider ended it with the connection) and the call answers the connection's status.
DmiErrorStatus DmiUnregister(DmiHandle handle);
// Makes `node` the calling thread's default node (null: the local provider again). The node is checked
// at once (the statuses above); on failure the default node stays. `previous` (may be null) receives
// the default node in force before, as a new node address under the client descriptor (the local
// provider as three empty strings), for DmiFreeNodeAddress.
DmiErrorStatus DmiSetDefaultNode(const DmiNodeAddress* node, DmiNodeAddress** previous);

// ---- The management calls (dmi/provider.h, class Session, describes each) ---------------------------------

#define WDMC_DECLARE_CALL(name, params, args, wire) DmiErrorStatus Dmi##name params;
DMI_MANAGEMENT_HANDLE_CALLS(WDMC_DECLARE_CALL)
#undef WDMC_DECLARE_CALL

// ---- Indications ---------------------------------------------------------------------------------------

// Makes `newTable` the process's callback table (null: none) and copies the table in force before into
// `previous` (may be null) by value; "no table" reads as eight null entries. Always DMIERR_NO_ERROR.
DmiErrorStatus DmiSetIndicationCallbacks(const DmiIndicationCallbackTable* newTable,
                                         DmiIndicationCallbackTable* previous);
// The process's one indication listener (a local socket in the current machine's run folder and a
// thread calling the table in force; README "Indication listener"). Listen: 0, or
// DMIERR_ALREADY_LISTENING while it runs, DMIERR_SP_INACTIVE when the socket cannot be made. Stop:
// always 0 (also when not listening).
DmiErrorStatus DmiIndicationListen(void);
DmiErrorStatus DmiStopIndicationListening(void);
// The listener's endpoint (the socket's path) as a new string under the client descriptor, for any
// RPC type and transport: the same text for the life of the process, listening or not.
// DMIERR_NO_RESPONSE_BUFFER for a null `address`.
DmiErrorStatus DmiGetSubscriptionAddress(const DmiString* rpc, const DmiString* transport, DmiString** address);

}  // extern "C"

// ---- Names the programs bind ------------------------------------------------------------------------------

// The 48 entry points the DMI engine binds by name, in the order of its table: 9 allocators, 12 free
// functions, DmiGetClientMemDsc, 26 status functions. X(name) for each.
#define WDMC_ENGINE_ENTRY_POINTS(X)                                                                           \
    X(DmiNewAttributeIds) X(DmiNewAttributeValues) X(DmiNewOctetString) X(DmiNewTimestamp)                     \
    X(DmiNewMultiRowData) X(DmiNewRowData) X(DmiNewString) X(DmiNewMultiRowRequest) X(DmiNewFileDataList)      \
    X(DmiFreeComponentList) X(DmiFreeGroupList) X(DmiFreeAttributeList) X(DmiFreeRowData)                      \
    X(DmiFreeMultiRowData) X(DmiFreeAttributeValues) X(DmiFreeDataUnion) X(DmiFreeMultiRowRequest)             \
    X(DmiFreeString) X(DmiFreeStringList) X(DmiFreeFileTypeList) X(DmiFreeFileDataList)                        \
    X(DmiGetClientMemDsc)                                                                                      \
    X(DmiListComponents) X(DmiListComponentsByClass) X(DmiListGroups) X(DmiListAttributes) X(DmiListLanguages) \
    X(DmiGetAttribute) X(DmiGetMultiple) X(DmiSetDefaultNode) X(DmiSetMultiple) X(DmiRegister)                 \
    X(DmiUnregister) X(DmiGetVersion) X(DmiGetConfig) X(DmiSetConfig) X(DmiAddComponent) X(DmiAddGroup)        \
    X(DmiAddLanguage) X(DmiDeleteComponent) X(DmiDeleteGroup) X(DmiDeleteLanguage) X(DmiAddRow)                \
    X(DmiDeleteRow) X(DmiGetSubscriptionAddress) X(DmiSetIndicationCallbacks) X(DmiIndicationListen)           \
    X(DmiStopIndicationListening)

// The ordinal table: every number the discovery plug-in and the service-layer library import, with the
// function it stands for. X(ordinal, name) for each. The numbers pair an allocator (even) with its free
// function (odd); 333 is not used in any described call, and is DmiFreeString by that pairing with 332
// DmiNewString and by the plug-in's need to free the subscriber address string that 272 hands out once
// it has copied it into its rows (a decision).
//   380 builds a node address from three texts (address, rpc, transport, descriptor, status) and 381
//   frees it: the utility library's DmiNewNodeAddress and DmiFreeNodeAddress.
//   250 registers with an explicit node: DmiRegisterWithNode (out handle, node address).
//   251 is DmiSetDefaultNode (node, out previous default: may be null).
//   330 is DmiNewTimestamp (the caller copies the 25 date characters in).
#define WDMC_ORDINALS(X)                                                                                       \
    X(200, DmiRegister) X(201, DmiUnregister) X(202, DmiGetVersion) X(205, DmiListComponents)                   \
    X(208, DmiListGroups) X(211, DmiAddComponent) X(214, DmiDeleteComponent) X(217, DmiAddRow)                  \
    X(218, DmiDeleteRow) X(219, DmiGetAttribute) X(250, DmiRegisterWithNode) X(251, DmiSetDefaultNode)          \
    X(252, DmiSetIndicationCallbacks) X(253, DmiIndicationListen) X(254, DmiStopIndicationListening)            \
    X(272, DmiGetSubscriptionAddress) X(330, DmiNewTimestamp) X(332, DmiNewString) X(333, DmiFreeString)        \
    X(334, DmiNewOctetString) X(337, DmiFreeDataUnion) X(354, DmiNewRowData) X(355, DmiFreeRowData)             \
    X(358, DmiNewAttributeValues) X(367, DmiFreeComponentList) X(368, DmiNewFileDataList)                       \
    X(369, DmiFreeFileDataList) X(371, DmiFreeGroupList) X(373, DmiFreeStringList) X(380, DmiNewNodeAddress)    \
    X(381, DmiFreeNodeAddress)
