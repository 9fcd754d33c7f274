// FormatMessage: the system's texts for error codes, and message strings with %1..%99 inserts.
// LocalAlloc/LocalFree (fixed blocks only) for the buffers FormatMessage allocates.
//
// Decisions (see notes/modules.md):
// - Sources: FORMAT_MESSAGE_FROM_SYSTEM (the message table of the platform layer's own resources,
//   resources/base.rwr: English texts, each ending in CR LF; a FACILITY_WIN32 HRESULT finds the text
//   of its code) or FORMAT_MESSAGE_FROM_STRING. Module message
//   tables (FORMAT_MESSAGE_FROM_HMODULE) are not supported yet: ERROR_INVALID_PARAMETER.
// - Languages: 0, the neutral/default ids (0x0000, 0x0400, 0x0800) and the English ones (primary
//   language 0x09) give the table's text; any other fails with ERROR_RESOURCE_LANG_NOT_FOUND.
// - Inserts: %n or %n!fmt! with n 1..99 and fmt a printf conversion among d i u x X o c s, with
//   flags, width, precision and the length prefixes h l ll I64 (no '*', no floating point: as on the
//   platform). With a va_list the arguments are taken in order 1..highest used, each with the type
//   its first insert names (a pointer for numbers no insert uses); pass the address of a va_list of
//   your own (va_copy one you were given). With FORMAT_MESSAGE_ARGUMENT_ARRAY, Arguments points to
//   an array of DWORD_PTR.
// - Escapes: %0 ends the text (no trailing line break), %% %. %! and "% " give the character, %n a
//   CR LF, %r a CR, %t a tab. With FORMAT_MESSAGE_IGNORE_INSERTS the inserts are copied as written and
//   the escapes still apply. Inserts without arguments (and not ignored) fail with
//   ERROR_INVALID_PARAMETER.
// - Line width: only 0 (lines as written) and FORMAT_MESSAGE_MAX_WIDTH_MASK (the text's own line
//   breaks become single spaces, a break at the end is dropped; %n still breaks) are supported; other
//   widths fail with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdarg>
#include <string_view>

#include "base/locale.h"  // LANG_*, SUBLANG_*, MAKELANGID
#include "base/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF


#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

using HLOCAL = HANDLE;

extern "C" {

// Returns the number of chars stored without the terminator, 0 on failure (ERROR_MR_MID_NOT_FOUND
// for a code the table does not hold, ERROR_INSUFFICIENT_BUFFER when the text and its terminator do
// not fit in nSize chars, ERROR_INVALID_PARAMETER). With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is
// really an LPSTR* that receives a LocalAlloc'd block of at least nSize chars; free it with
// LocalFree.
DWORD FormatMessage(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                    DWORD nSize, va_list* Arguments);

// LMEM_FIXED blocks, optionally zeroed; LMEM_MOVEABLE fails with ERROR_INVALID_PARAMETER.
// The handle is the block's address.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// NULL on success; the handle itself (with ERROR_INVALID_HANDLE) when it is not a live block of
// LocalAlloc. LocalFree(NULL) does nothing and returns NULL.
HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"

namespace rwd::base {

// The system text for a code (with its closing CR LF), or an empty view when the table has none.
std::string_view system_message_text(DWORD code);

}  // namespace rwd::base
