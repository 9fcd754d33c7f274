// Error information: the description, source and help reference an object leaves for its caller beside
// a failing HRESULT. One slot per thread: SetErrorInfo puts a record there (replacing the one before),
// GetErrorInfo takes it out (the slot is empty afterwards, so a second call answers S_FALSE with NULL).
// No apartment is needed. An object tells which of its interfaces leave such records through
// ISupportErrorInfo.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"

#include <initializer_list>
#include <string_view>
#include <vector>

inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// The reading side. Every Get* hands out a new BSTR (NULL when the text was never set) that the
// caller frees; NULL out-pointers answer E_POINTER.
struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) = 0;  // the interface that failed; GUID_NULL when unset
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};

// The writing side of the same record (CreateErrorInfo gives it; QueryInterface gives IErrorInfo).
// Texts are copied; NULL clears one.
struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    // S_OK when failures of interface riid leave error information, S_FALSE otherwise.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

using LPERRORINFO = IErrorInfo*;
using LPCREATEERRORINFO = ICreateErrorInfo*;

// A new, empty record (reference count 1). E_POINTER for NULL, E_OUTOFMEMORY.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// dwReserved must be 0 (else E_INVALIDARG). perrinfo NULL empties the slot. The slot takes its own
// reference; the record it replaces is released.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes the thread's record: S_OK and the record (its reference passes to the caller), or S_FALSE and
// NULL when the slot is empty. dwReserved must be 0.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

namespace rwd::com {

// The usual sequence in one call: a record with these fields, set as the thread's error information.
// Returns hr, or the HRESULT of a failed creation in its place.
HRESULT set_error_info(HRESULT hr, REFGUID iid, std::u16string_view description, std::u16string_view source = {},
                       std::u16string_view help_file = {}, DWORD help_context = 0);

// An ISupportErrorInfo answer for the objects that support it on a fixed list of interfaces.
class SupportErrorInfoList {
public:
    SupportErrorInfoList(std::initializer_list<IID> iids) : iids_(iids) {}
    HRESULT answer(REFIID riid) const {
        for (const IID& iid : iids_)
            if (IsEqualIID(iid, riid)) return S_OK;
        return S_FALSE;
    }

private:
    std::vector<IID> iids_;
};

}  // namespace rwd::com
