// The container's command line: "/rpc:dce /net:TCPIP /addr:127.0.0.2 ..." (switches with "/" or "-",
// keys without case, the value after the first ':') and plain parameters (a name, or
// "IP.HOST:ADDRESS[:...]" from a host console), read left to right into the server's fields and the
// host-console context.
#pragma once

#include "afx/afx.h"
#include "afx/app.h"

// The console that started the container: 0 none (a user), 1 "cvhk2", 2 "cvhk3" (also an IP.HOST:
// parameter while 0), 3 "hp", 4 "ca", 5 "tivoli". 1 and 2 end the process by termination.
extern int EmcContext;

// What the command line says of the server.
struct CQuorServerFields {
    CString rpc;         // "dce", "onc", "ti" (lower case)
    CString net;         // "TCPIP", "SPX"
    CString address;
    CString name;
    CString access;      // as given to /access:
    BYTE accessMode = 1; // 1 read_write (default), 0 read
};

class CRwdQuorCommandLineInfo : public CCommandLineInfo {
public:
    explicit CRwdQuorCommandLineInfo(CQuorServerFields& fields) : m_fields(fields) {}
    // One parameter: applies the table; an unknown key, an unaccepted value or a plain parameter
    // that has no place shows 32824 with the parameter as given here and sets the invalid flag.
    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) override;

    BOOL m_bInvalid = FALSE;  // sticky
    UINT m_nMessageId = 0;    // shown instead of 32885 at the end (32833 after /error:e_dmi_comm)

private:
    bool ApplySwitch(const CString& key, const CString& value);
    bool ApplyPlain(const CString& text);
    CQuorServerFields& m_fields;
};
