// DmiEngineRegistry: the defaults of the engine's registry key, written by the module's registration
// and removed by its unregistration (the engine reads them: the local machine and the RPC types and
// transports of the tree).
//
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvik\Pyx Toolkit\PyxDmiEngine\1.0
//   Local Machine              "Address" = "", "Rpc Type" = "dce", "Rpc Transport" = "ncalrpc"
//                              (REG_SZ, each stored with its terminating zero)
//   Remoting\DCE, ONC          Local, Spx, Tcp/ip, Tcpip  each "Transport" = ncalrpc, ncacn_spx,
//                                                         ncacn_ip_tcp, ncacn_ip_tcp
//   Remoting\RAP               Local, Ipx, Tcpip, Tcp/ip  each "Transport" = ncalrpc, ipx, tcpip, tcp/ip
//                              (REG_SZ, stored without the terminating zero)
// Keys are created with the class "Application Global Data", non-volatile, with full access, in the
// order above. Machine lists added later live in <transport>\Machines and survive removal.
#pragma once

#include "base/types.h"

#define DMI_ENGINE_REGISTRY_KEY "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine"
// The failure of the first key (DllRegisterServer answers SELFREG_E_CLASS for it).
#define DMI_ENGINE_REGISTRY_E_FIRST_KEY static_cast<HRESULT>(0x80040204u)

class DmiEngineRegistry {
public:
    // Writes the defaults. Only the failure to create the first key ("Local Machine") is reported
    // (DMI_ENGINE_REGISTRY_E_FIRST_KEY); every later failure is passed over.
    static HRESULT Write();
    // Deletes the keys written, leaves every key that still has subkeys (a machine list), and
    // ignores every failure.
    static void Remove();
};
