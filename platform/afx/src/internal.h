// What the parts of the class library share and do not publish.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "afx/string.h"
#include "base/types.h"

namespace rwd::afx {

// The program's string nID from module hInstance, as the platform's LoadString gives it: the number
// of bytes copied (at most cchBufferMax - 1, terminated), 0 when there is no such string.
int load_string(HINSTANCE hInstance, UINT nID, LPSTR lpBuffer, int cchBufferMax);

// The string of module hInstance, whole; false when it has none.
bool load_module_string(HINSTANCE hInstance, UINT nID, std::string& out);

// The class library's own message nID (afx/resource_ids.h); an empty view when there is none.
std::string_view framework_string(UINT nID);

// String nID through the resource chain: the current module state's resource handle and its
// extension links (module_state.cpp), then the class library's own strings.
bool load_chain_string(UINT nID, std::string& out);

// Copies src into dst (size bytes with the terminator): cut to fit, never inside a UTF-8 sequence,
// always terminated. Nothing happens when dst is NULL or size is 0.
void copy_truncated(char* dst, size_t size, std::string_view src);

// The length of the character at text[pos]: a well-formed UTF-8 sequence, or 1 for a byte that
// starts none.
size_t utf8_char_len(std::string_view text, size_t pos);

// The longest prefix of text of at most max bytes that does not end inside a UTF-8 sequence.
size_t utf8_prefix(std::string_view text, size_t max);

// The platform's printf rules in the C locale (see afx/string.h), appended to out. Throws
// CInvalidArgException for a format it does not accept.
void append_format(std::string& out, const char* format, va_list* args);

}  // namespace rwd::afx
