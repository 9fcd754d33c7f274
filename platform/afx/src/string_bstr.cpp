// CString's BSTR members: the text as UTF-16, for the automation boundary.
#include <string>

#include "afx/exception.h"
#include "afx/string.h"
#include "base/text.h"

// Converts the string's UTF-8 text to a BSTR, either freshly allocated or reallocated into the
// caller's own, and throws when the target is null or allocation fails.
BSTR CString::AllocSysString() const {
    BSTR b = rwd::com::bstr_from_utf8(std::string_view(m_str));
    if (b == nullptr) AfxThrowMemoryException();
    return b;
}

BSTR CString::SetSysString(BSTR* pbstr) const {
    if (pbstr == nullptr) AfxThrowInvalidArgException();
    std::u16string text = rwd::utf8_to_utf16(std::string_view(m_str));
    // The cap keeps the UTF-16 byte count, 0x3FFFFFF0 * 2 = 0x7FFFFFE0, below 2 GB.
    if (text.size() > 0x3FFFFFF0u || !SysReAllocStringLen(pbstr, text.data(), static_cast<UINT>(text.size())))
        AfxThrowMemoryException();
    return *pbstr;
}
