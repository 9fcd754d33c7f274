// The HRESULTs of the object runtime and of automation, beside the common ones of base/errors.h.
#pragma once

#include "base/errors.h"
#include "base/types.h"

using SCODE = int32_t;

// The unsigned literal has its top bit set, so the cast makes a negative HRESULT, which is what
// FAILED tests. 0x80040110 splits into the failure bit, facility 4 (interface-specific) and code
// 0x110.
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define REGDB_E_READREGDB static_cast<HRESULT>(0x80040150u)
#define REGDB_E_WRITEREGDB static_cast<HRESULT>(0x80040151u)
#define REGDB_E_IIDNOTREG static_cast<HRESULT>(0x80040155u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define CO_E_ALREADYINITIALIZED static_cast<HRESULT>(0x800401F1u)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8u)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9u)
#define CO_E_OBJNOTCONNECTED static_cast<HRESULT>(0x800401FDu)
// Facility 4 codes take their meaning from the interface or function that returned them. This
// value and the next equal SELFREG_E_TYPELIB and SELFREG_E_CLASS below, so one switch cannot have
// cases for both names of a pair.
#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200u)
#define CONNECT_E_ADVISELIMIT static_cast<HRESULT>(0x80040201u)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202u)
#define SELFREG_E_TYPELIB static_cast<HRESULT>(0x80040200u)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201u)
// CoInitializeEx answers this when the thread already has a different concurrency model. That call
// took no initialization count, so it must not be paired with CoUninitialize.
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define RPC_E_SERVERFAULT static_cast<HRESULT>(0x80010105u)
#define RPC_E_WRONG_THREAD static_cast<HRESULT>(0x8001010Eu)
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802Bu)
#define TYPE_E_LIBNOTREGISTERED static_cast<HRESULT>(0x8002801Du)
#define TYPE_E_CANTLOADLIBRARY static_cast<HRESULT>(0x80029C4Au)

#define DISP_E_UNKNOWNINTERFACE static_cast<HRESULT>(0x80020001u)
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003u)
// Also used as data: a VT_ERROR variant holding this code stands for an omitted optional argument.
#define DISP_E_PARAMNOTFOUND static_cast<HRESULT>(0x80020004u)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_UNKNOWNNAME static_cast<HRESULT>(0x80020006u)
#define DISP_E_NONAMEDARGS static_cast<HRESULT>(0x80020007u)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
// The callee raised an error of its own; the details are in the EXCEPINFO passed to Invoke, not in
// this code.
#define DISP_E_EXCEPTION static_cast<HRESULT>(0x80020009u)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000Au)
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000Bu)
#define DISP_E_UNKNOWNLCID static_cast<HRESULT>(0x8002000Cu)
#define DISP_E_ARRAYISLOCKED static_cast<HRESULT>(0x8002000Du)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL static_cast<HRESULT>(0x8002000Fu)
#define DISP_E_NOTACOLLECTION static_cast<HRESULT>(0x80020011u)
