// BSTR: UTF-16 text with a 32-bit byte-length prefix stored just before the first character and a
// terminating zero character after the last (two zero bytes). A NULL BSTR is the empty text everywhere.
// Memory is the C heap: the prefix is the start of the block, so SysFreeString frees (bstr - 4 bytes).
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

BSTR SysAllocString(LPCOLESTR text);  // NULL text: NULL
BSTR SysAllocStringLen(const OLECHAR* text, UINT cch);  // NULL text: cch characters left zero
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT cb);  // raw bytes; NULL bytes: cb zero bytes
INT SysReAllocString(BSTR* pbstr, LPCOLESTR text);  // TRUE on success; *pbstr replaced and the old freed
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* text, UINT cch);
void SysFreeString(BSTR bstr);  // NULL: nothing
UINT SysStringLen(BSTR bstr);  // characters (byte length / 2); NULL: 0
UINT SysStringByteLen(BSTR bstr);  // bytes; NULL: 0

namespace rwd::com {
// The text conversions every object uses at its BSTR boundary: UTF-16 in the BSTR, UTF-8 outside.
// bstr_to_utf8 takes the whole length from the prefix (embedded zeros included).
BSTR bstr_from_utf8(std::string_view text);
std::string bstr_to_utf8(BSTR bstr);
std::u16string_view bstr_view(BSTR bstr);
}  // namespace rwd::com
