// The management-bus driver interface (the module "hwbapi.dll", file hwbapi.so): the two calls a
// client imports by ordinal to reach the baseboard management controller (BMC), the satellite
// controllers behind it and the EEPROMs on its private buses.
//
// Decisions where the callers leave things open:
// - The request blocks are packed as the callers lay them out; the data pointer is a native pointer
//   (8 bytes on x86-64), so the blocks are 13 bytes here.
// - Both calls return 0 when the request was carried out (a response arrived), otherwise a Win32 error
//   code: ERROR_INVALID_PARAMETER (a NULL argument, data length without data), ERROR_SEM_TIMEOUT (no
//   answer within the time-out), ERROR_INSUFFICIENT_BUFFER (the response does not fit: *responseLength
//   then holds the size needed and nothing is copied), ERROR_NOT_READY (no controller or driver set up),
//   ERROR_GEN_FAILURE (the bus failed the request), ERROR_ACCESS_DENIED (the driver's settings or
//   secret could not be used).
// - Ordinal 1: the response buffer receives the response data without the completion code, which goes
//   to *completionCode. A completion code other than 0 is still a request carried out.
// - Ordinal 2: the data bytes are written to the device, then bytesToRead bytes are read from it into
//   the response buffer; *status is 0 when the device acknowledged both, else non-zero (and the call
//   still returns 0: the bus carried the request out).
#pragma once

#include "base/types.h"

#pragma pack(push, 1)
// Ordinal 1: one IPMI request. rsSa is the responder's slave address (0x20 the BMC), busType 0 the IPMB
// and 1 the second (private) IPMB of the controller, rsLun the responder's LUN (0..3).
struct HWB_REQUEST {
    BYTE cmd;
    BYTE rsSa;
    BYTE busType;
    BYTE netFn;
    BYTE rsLun;
    BYTE* data;
    DWORD dataLength;
};
// Ordinal 2: a write-read on a private bus. rsSa is the device's slave address, busType the bus byte
// (bus number and type as the controller's Master Write-Read names them).
struct HWB_PRIVATE_BUS_REQUEST {
    BYTE rsSa;
    BYTE busType;
    BYTE bytesToRead;
    BYTE* data;
    DWORD dataLength;
};
#pragma pack(pop)
static_assert(sizeof(HWB_REQUEST) == 5 + sizeof(void*) + 4, "HWB_REQUEST is packed");
static_assert(sizeof(HWB_PRIVATE_BUS_REQUEST) == 3 + sizeof(void*) + 4, "HWB_PRIVATE_BUS_REQUEST is packed");

#define HWBAPI_ORDINAL_SEND_REQUEST 1
#define HWBAPI_ORDINAL_PRIVATE_BUS 2

typedef DWORD (*PFN_HWB_SEND_REQUEST)(const HWB_REQUEST* request, DWORD timeoutMs, BYTE* response,
                                      DWORD* responseLength, BYTE* completionCode);
typedef DWORD (*PFN_HWB_PRIVATE_BUS_REQUEST)(const HWB_PRIVATE_BUS_REQUEST* request, DWORD timeoutMs,
                                             BYTE* response, DWORD* responseLength, BYTE* status);
