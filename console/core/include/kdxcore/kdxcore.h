// The core services' creatable class and its dual interface: every console component reads and
// changes a managed server's instrumentation through IKdxCore, naming each item by its DMI path
// ("rpc|transport|address[|component[|group][|rowkey]]") and each attribute by its KdxAttributeId.
//
// Create with CoCreateInstance(CLSID_KdxCore, NULL, CLSCTX_INPROC_SERVER, IID_IKdxCore, ...) on a
// thread with an apartment, and call the object on that thread only (another thread's call answers
// RPC_E_WRONG_THREAD). The caller owns what it passes in; outputs are new and the caller frees them.
// Outputs are written without clearing them first (pass empty VARIANTs) and only on success.
//
// Array arguments: ids are a one-dimensional SAFEARRAY of VT_I2 (VT_I4, VT_UI2 and VT_VARIANT
// elements are taken when each fits 16 bits); texts a one-dimensional SAFEARRAY of VT_BSTR or
// VT_VARIANT holding texts; a VT_BYREF VARIANT is looked through. Anything else answers E_INVALIDARG.
// Output arrays are one-dimensional VT_ARRAY|VT_BSTR with lower bound 0. BOOL outputs are
// VARIANT_BOOL (VARIANT_TRUE -1, VARIANT_FALSE 0).
#pragma once

#include "com/dispatch.h"
#include "kdxcore/kdxcore_defs.h"

// {47B68B65-E10A-11D0-88AE-00A0C936CFB8} "KdxCore Class", ProgID "KdxCore.KdxCore.1" ("KdxCore.KdxCore")
inline constexpr CLSID CLSID_KdxCore{0x47B68B65, 0xE10A, 0x11D0, {0x88, 0xAE, 0x00, 0xA0, 0xC9, 0x36, 0xCF, 0xB8}};
// {47B68B64-E10A-11D0-88AE-00A0C936CFB8} "IKdxCore Interface", dual
inline constexpr IID IID_IKdxCore{0x47B68B64, 0xE10A, 0x11D0, {0x88, 0xAE, 0x00, 0xA0, 0xC9, 0x36, 0xCF, 0xB8}};
// {47B68B57-E10A-11D0-88AE-00A0C936CFB8} KDXCORELib 1.0, "KdxCore 1.0 Type Library"
inline constexpr GUID LIBID_KDXCORELib{0x47B68B57, 0xE10A, 0x11D0, {0x88, 0xAE, 0x00, 0xA0, 0xC9, 0x36, 0xCF, 0xB8}};

#define KDX_CORE_PROGID "KdxCore.KdxCore.1"
#define KDX_CORE_VERSION_INDEPENDENT_PROGID "KdxCore.KdxCore"

// Dispatch ids (8 is not used).
enum KdxCoreDispId : DISPID {
    KDX_DISPID_GET_ATTRIBUTES = 1,
    KDX_DISPID_SET_ATTRIBUTES = 2,
    KDX_DISPID_IS_GROUP_INSTRUMENTED = 3,
    KDX_DISPID_ENUMERATE_INSTANCE = 4,
    KDX_DISPID_BUILD_XHWB_SERVER_LIST = 5,
    KDX_DISPID_IS_FRU_ITEM = 6,
    KDX_DISPID_GET_DMI_LANGUAGE = 7,
    KDX_DISPID_GET_HVN_PATHS = 9,
    KDX_DISPID_IS_HVN_ITEM = 10,
    KDX_DISPID_ENUMERATE_COMPONENT = 11,
    KDX_DISPID_GET_ROW_ATTRIBUTES = 12,
    KDX_DISPID_ENUMERATE_GROUPS = 13,
};

struct IKdxCore : IDispatch {
    // The texts of the ids (pKey) of the item's row, one BSTR each in *pbstrValue. E_FAIL once the
    // connection is lost or when the item's group has no adapter; E_KDX_NOT_HANDLED when one id is not
    // mapped (the output is then untouched).
    virtual HRESULT GetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT* pbstrValue) = 0;
    // Writes each text to its id, every pair tried in order; the first failure other than
    // E_KDX_NOT_HANDLED is the result. E_FAIL for unequal counts (nothing written).
    virtual HRESULT SetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT pbstrValue) = 0;
    // Whether the component (or, without one, any component) holds the group, with a row if a table.
    virtual HRESULT IsGroupInstrumented(BSTR bstrPath, BSTR bstrClassName, VARIANT_BOOL* pbRetVal) = 0;
    virtual HRESULT EnumerateInstance(BSTR bstrPath, BSTR bstrClassName, VARIANT* vsaRowPath, VARIANT* vsaDispName) = 0;
    virtual HRESULT BuildXHWBServerList(BSTR bstrPath, VARIANT* vsaCompId, VARIANT* vsaVisible, VARIANT* vsaServerName) = 0;
    // Whether the item has an inventory row with a known description.
    virtual HRESULT IsFRUItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) = 0;
    // The node's DMI language shortened to three characters ("en|US|iso8859-1" gives "enU"); NULL when
    // shorter than four.
    virtual HRESULT GetDMILanguage(BSTR bstrPath, BSTR* pbstrLang) = 0;
    virtual HRESULT GetHVNPaths(BSTR bstrPath, LONG lValue, LONG lSeverity, LONG lEvent, LONG lEventSub,
                                VARIANT* pbstrHVNPath) = 0;
    // Whether the item can have alert actions (its group has an adapter).
    virtual HRESULT IsHVNItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) = 0;
    virtual HRESULT EnumerateComponent(BSTR bstrPath, LONG lCompStrId, VARIANT* vsaRowPath, BSTR* pbstrDispName) = 0;
    virtual HRESULT GetRowAttributes(BSTR bstrPath, BSTR bstrClassName, BSTR bstrPrevRowPath, VARIANT pKey,
                                     VARIANT* pbstrValue, BSTR* pbstrCurrRowPath) = 0;
    virtual HRESULT EnumerateGroups(BSTR bstrPath, VARIANT* vsaClassName, VARIANT* vsaDispName, VARIANT* vsaGroupPath) = 0;
};
