// Identity of classes and interfaces: the 16-byte GUID, its text form and comparison.
#pragma once

#include "base/types.h"

#include <cstring>
#include <string>
#include <string_view>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;
using LPCLSID = CLSID*;
using LPIID = IID*;
static_assert(sizeof(GUID) == 16);

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL{};
inline constexpr GUID IID_NULL{};
inline constexpr GUID CLSID_NULL{};

// Writes the braced upper-case form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator into
// buf. Returns the characters written including the terminator (39), or 0 when cchMax is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cchMax);

// Parse the braced form (either case of hex digits). A bad text answers CO_E_CLASSSTRING for a CLSID
// and E_INVALIDARG for an IID; a NULL text gives GUID_NULL; a NULL out-pointer E_POINTER.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

namespace rwd::com {
// The same text form as UTF-8, for the registry and logs; parse_guid accepts it with or without braces.
std::string guid_to_string(REFGUID guid);
bool parse_guid(std::string_view text, GUID* out);
// A GUID literal for the system's own constants: make_guid("{...}") at start-up; aborts on a bad literal.
GUID make_guid(const char* text);
}  // namespace rwd::com
