// The DMI service-layer access library: a connection with one DMI 2.0 service layer (CDmiSL), single
// attribute reads (CDmiCompGroupAttr, first build only) and the RWDDmi_ functions that probe a node,
// install and remove MIFs and build console command lines.
//
// Two modules are built from one source: TU_Dmi (the first build, for the setup support library and
// the reference-count fix-up tool) and RWD_Dmi (the second build, for the discovery service and the
// stand-alone console). Both bind the DMI client library WDMC.dll by ordinal when they load; a missing
// entry fails the load (ERROR_DLL_INIT_FAILED). The start-up is the module's DllMain, which the module
// loader runs on LoadLibrary: a program or library that links a module at build time loads it once by
// name ("TU_Dmi.dll", "RWD_Dmi.dll") before its first call; until then every registration fails.
//
// Ownership across the boundary:
// - CString arguments pass by value; the callee destroys its copies.
// - CDmiSL and CDmiCompGroupAttr are built in the caller's storage, so the layout below is shared by
//   both builds and every caller; do not add members without rebuilding all of them.
// - A registration is shared: the copy constructor, the assignment operator and DuplicateSL make the
//   target name the same registration as the source (handle, address, rpc, transport, version and
//   operating-system type). Each object holds one share; UnregisterWithSL, a new RegisterWithSL and
//   the destructor drop this object's share, and the management handle is released (DmiUnregister)
//   by the last holder only. A copy may therefore outlive its source.
// - CDmiCompGroupAttr::DmiGetAttribute hands the caller the value it delivers into *value; the caller
//   frees it with WDMC's DmiFreeDataUnion(value, DmiGetClientMemDsc(NULL)). Everything else the
//   client library returns is freed by the library.
//
// Failures are false, 0 or the command line's error form; the library shows no message and writes no
// log. Texts that become DMI strings (address, rpc, transport, with the suffixes a registration adds)
// hold at most 255 characters; a longer one fails the registration step without a call.
#pragma once

#include "afx/string.h"
#include "base/types.h"
#include "dmi/types.h"

#define RWDDMI_API __attribute__((visibility("default")))

// Operating-system types the probe functions answer (CDmiSL::GetOsType).
#define RWDDMI_OS_NONE 0u     // no service layer reached, or the component is absent
#define RWDDMI_OS_OTHER 1u
#define RWDDMI_OS_WIN32 2u
#define RWDDMI_OS_NETWARE 3u
#define RWDDMI_OS_UNIXWARE 4u

// Net types of the const char* functions: 0 "TCPIP", 1 "SPX"; any other value an empty transport.
#define RWDDMI_NET_TCPIP 0
#define RWDDMI_NET_SPX 1

// The size of the result buffer of RWDDmi_DiscoverRWD and RWDDmi_DiscoverDmi.
#define RWDDMI_DISCOVERY_BUFFER 1024

struct CDmiSLRegistration;  // the shared registration record (handle and holder count)

// One connection with a local or remote DMI service layer.
//
// RegisterWithSL(address, transport, rpc): an empty address is the local service layer (the local
// registration keeps the rpc and transport of the previous remote one, empty on a new connection).
// Otherwise, with an rpc given: transport "TCPIP" tries "dce" over "ncacn_ip_tcp" when rpc is "dce",
// else "onc" over "ncacn_ip_tcp"; "SPX" tries "~"+address "onc" over "ncacn_spx"; any other
// transport fails without a try. With no rpc the ladder runs, stopping at the first success:
//   1 unless SPX:   address        dce  ncacn_ip_tcp
//   2 unless SPX:   address        onc  ncacn_ip_tcp
//   3 unless TCPIP: "~"+address    onc  ncacn_spx
//   4 unless SPX:   address+":8000" rap tcpip    (second build only)
//   5 unless TCPIP: address+"0000"  rap ipx      (second build only)
// A transport that is neither "TCPIP" nor "SPX" (names without case) runs every rung. A failed rung
// restores the address. After a registration the service layer's version is asked; its description
// gives the operating-system type ("Win32" 2, "Netware" 3, "UnixWare" 4, second build also "This is
// a DMI2.0 based on ONC RPC" 4, else 1: case-sensitive tests in that order). A failed version query
// leaves the registration standing with dmiVersion and osType 0.
class RWDDMI_API CDmiSL {
public:
    CDmiSL();
    CDmiSL(const CDmiSL& other);
    CDmiSL& operator=(const CDmiSL& other);
    virtual ~CDmiSL();

    bool RegisterWithSL(CString address, CString transport, CString rpc);
    // True when nothing was held or this object's share was dropped (the last share: released).
    bool UnregisterWithSL();
    const char* GetRpcType();
    const char* GetAddress();
    DWORD GetOsType();
    // "ncacn_ip_tcp" and "local" give "TCPIP", "ncacn_spx" "SPX"; anything else as stored.
    const char* GetTransType();
    // Makes target name this connection's registration (target's own share is dropped first).
    void DuplicateSL(CDmiSL& target);

protected:
    bool RegisterWithRemoteSL(CString address, CString transport, CString rpc);
    bool RegisterWithRemoteSL(CString address, CString transport);
    bool RegisterWithLocalSL();
    DmiErrorStatus InitializeSLInfo();
    DWORD ExtractDmiVersion(CString specLevel);
    DWORD ExtractOSType(CString description);
    bool RegisterUsing_Rpc_Trans(CString rpc, CString transport);
    // NULL when a text holds more than 255 characters.
    DmiNodeAddress* CreateDmiNodeAddress(CString address, CString rpc, CString transport);
    void DestroyDmiNodeAddress(DmiNodeAddress* node);
    // NULL when the text holds more than 255 characters.
    DmiString* CStringToDmiString(CString text);
    void DeleteDmiString(DmiString* string);

    DWORD m_handle;  // this object's registration; 0 = not registered
    CString m_address;
    CString m_transport;
    CString m_rpc;
    DWORD m_dmiVersion;
    DWORD m_osType;
    CDmiSLRegistration* m_registration;  // the shared record behind m_handle (NULL when none)

private:
    void share(const CDmiSL& other);
    void drop();  // drops this object's share whatever the release answers
};

#ifndef RWD_DMISL_SECOND_BUILD
// Reads one attribute of a component picked by the beginning of its name (first build only).
class RWDDMI_API CDmiCompGroupAttr : public CDmiSL {
public:
    CDmiCompGroupAttr();
    CDmiCompGroupAttr(const CDmiCompGroupAttr& other);
    CDmiCompGroupAttr& operator=(const CDmiCompGroupAttr& other);
    ~CDmiCompGroupAttr() override;

    // Needs a registration (RegisterWithSL) and a componentName of size > 0. The components are
    // listed in order; one matches when the first componentName->size characters of the given name
    // equal its name without case, the compare stopping at a zero in either: pass the text length
    // for a prefix ("Orvik Corporation", 17), or the size with the zero counted for an exact match.
    // A matching component whose read fails does not end the walk. 1 when a value was delivered into
    // *value (the caller's: DmiFreeDataUnion under the client descriptor), else 0.
    int DmiGetAttribute(DmiString* componentName, DWORD groupId, DWORD attributeId, DmiDataUnion** value);
};
#endif

extern "C" {

// A component of exactly that name (any case) is installed on the node ("" = local). An empty name:
// false without a call.
RWDDMI_API bool RWDDmi_IsComponentInstrumented(CString address, CString componentName, CString transport);
// As above; on true the working connection is shared into *connection (NULL: as the plain form).
RWDDMI_API bool RWDDmi_IsComponentInstrumentedEx(CString address, CString componentName, CString transport,
                                                 CDmiSL* connection);
// The console's command line for the node into *commandLine (always written, NULL: 0 and nothing
// done); the operating-system type, 0 when no service layer answered (the line is then the
// "/Error:E_DMI_COMM" form). The program is $RWDPATH + "/MI/RWD.EXE" (or "KDX.EXE" for a second-build
// "rap" registration); values holding a blank, tab, CR, LF or quote are quoted by the platform's
// command-line rules.
RWDDMI_API DWORD RWDDmi_GetCommandLine(CString address, CString name, CString transport, CString* commandLine);
// Adds a component from the MIF file at mifPath, a path in the node's own terms. Empty path: false.
RWDDMI_API bool RWDDmi_InstallMif(CString mifPath, CString address);
// Deletes every component of that name; true also when none is found or the node cannot be reached,
// false when a delete failed (the others are still deleted). Empty name: false without a call.
RWDDMI_API bool RWDDmi_RemoveDmiComponent(CString componentName, CString address);
// The operating-system type of a node holding the baseboard component (string 1), else 0.
RWDDMI_API DWORD RWDDmi_IsRwdPresent(const char* address, int netType);
// As above; on success the connection is shared into *connection (NULL: none). A net type other than
// 0 and 1 answers 0 without a call. reserved is not used.
RWDDMI_API DWORD RWDDmi_IsRwdPresentEx(const char* address, int netType, CDmiSL* connection, int reserved);
// Tool-discovery functions: register with the node over the net type's transport (any other net type:
// every rung) and write "/rpc:RPC /net:NET /addr:ADDRESS" (DiscoverRWD) or "/path RPC|NET|ADDRESS"
// (DiscoverDmi) into result (RWDDMI_DISCOVERY_BUFFER bytes); the operating-system type, 0 with result
// untouched on failure or for a NULL result.
RWDDMI_API DWORD RWDDmi_DiscoverRWD(const char* address, int netType, char* result);
RWDDMI_API DWORD RWDDmi_DiscoverDmi(const char* address, int netType, char* result);
// Whether RegisterWithSL(address, transport, rpc) succeeds on a temporary connection (NULL = "").
RWDDMI_API bool RWDDmi_PingRPCServer(const char* address, const char* transport, const char* rpc);

}  // extern "C"
