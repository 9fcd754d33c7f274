// What the library's sources share: the component finder of the exported functions and the names of
// the texts and transports.
#pragma once

#include "afx/collections.h"
#include "dmisl/dmisl.h"
#include "dmisl/testing.h"
#include "dmi/status.h"

// String ids of the library's string table.
#define IDS_DMISL_BASEBOARD 1u  // "Orvik Corporation, Baseboard"
#define IDS_DMISL_NETWARE 2u    // "Netware"
#define IDS_DMISL_WIN32 3u      // "Win32"
#define IDS_DMISL_UNIXWARE 4u   // "UnixWare"

namespace rwd::dmisl {

// The client descriptor, under which every reply of the client library is freed.
DmiMemDsc client_memory();

// The transport text of a net type ("TCPIP", "SPX", or "").
const char* net_type_text(int netType);

}  // namespace rwd::dmisl

// Finds the components of one name on a node and installs and removes components; one per call of
// the exported functions.
class CDmiComponentFinder : public CDmiSL {
public:
    CDmiComponentFinder() = default;
    ~CDmiComponentFinder() override;

    // An empty address while a registration is held reuses it; otherwise RegisterWithSL(address,
    // transport, "").
    bool Connect(CString address, CString transport);
    // True when at least one component of exactly that name (any case) was found; the ids are kept.
    bool FindComponents(CString name, CString address, CString transport);
    bool InstallMif(CString mifPath, CString address);
    bool RemoveComponents(CString name, CString address);

    const CDWordArray& ids() const { return m_ids; }

private:
    CDWordArray m_ids;
};
