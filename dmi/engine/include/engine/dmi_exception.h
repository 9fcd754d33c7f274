// CDmiException: the one exception type of the DMI engine. It carries a single status code, either a
// DMI status returned by the client library or one of the engine's own codes below, and takes its
// message from the engine's string table.
//
// Convention: thrown by pointer (throw new CDmiException(code)); the catcher reads GetErrorCode() and
// calls Delete().
#pragma once

#include "afx/exception.h"
#include "base/types.h"

// The engine's own codes.
#define DMI_ENGINE_SERVICE_UNAVAILABLE 0x30000u  // an exception escaped a client-library call
#define DMI_ENGINE_MEMORY_ERROR 0x30001u         // reserved
#define DMI_ENGINE_REGISTRY_ERROR 0x30002u       // the engine's registry data is missing or unreadable
#define DMI_ENGINE_WRONG_PATH 0x30003u           // a path or row-key text cannot be parsed or resolved
#define DMI_ENGINE_BAD_PROVIDER_DLL 0x30004u     // reserved
#define DMI_ENGINE_CLIENT_NOT_INSTALLED 0x30005u // the client library cannot be loaded or bound
#define DMI_ENGINE_FOREIGN_ROW 0x30006u          // a row of another machine added to a batch
#define DMI_ENGINE_NOT_SUPPORTED 0x30007u        // an operation the collection does not support (or a bad index)

// The string id of every code without an entry in the table: "Unknown DMI Error".
#define IDS_DMI_UNKNOWN_ERROR 4203u

class CDmiException : public CSimpleException {
    DECLARE_DYNAMIC(CDmiException)
public:
    explicit CDmiException(DWORD dwErrorCode);

    DWORD GetErrorCode() const { return m_dwErrorCode; }

    // The table's text for the code, loaded from the engine module's string table. TRUE when the
    // string was loaded; else the buffer is emptied and the result is FALSE.
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    // The string id of the message of a code (IDS_DMI_UNKNOWN_ERROR for a code without an entry).
    static UINT MessageIdOf(DWORD dwErrorCode);

private:
    const DWORD m_dwErrorCode;
};

// One entry of the code-to-message table: string id, then status code.
struct DmiErrorEntry {
    DWORD nStringId;
    DWORD dwCode;
};
// The 87 entries, in table order.
extern const DmiErrorEntry DmiErrorTable[87];

// Raises a CDmiException with the code (thrown by pointer).
[[noreturn]] void DmiThrowException(DWORD dwErrorCode);
