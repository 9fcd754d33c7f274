// The process environment with Windows names: variable names compare without case (by the case rule
// of base/text_case.h), values are UTF-8 text. The host environment stays underneath, so children
// inherit what is set here; a variable is set under its existing spelling when one exists (the exact
// spelling wins over another spelling of the same name; among several other spellings the first in
// the host environment's order is used, for reading and writing alike). The functions are safe to
// call from several threads; direct setenv/putenv calls elsewhere in the process are not covered.
#pragma once

#include "base/types.h"

extern "C" {

// Copies the value and returns its length without the terminator. When nSize (in chars, counting the
// terminator) is too small, returns the size needed including the terminator and leaves the buffer
// unchanged. An unknown name returns 0 with ERROR_ENVVAR_NOT_FOUND; a variable set to an empty value
// returns 0 with the last error set to ERROR_SUCCESS.
DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);

// Sets the variable; a NULL value deletes it (deleting a variable that does not exist succeeds).
// An empty name or one containing '=' fails with ERROR_INVALID_PARAMETER.
BOOL SetEnvironmentVariable(LPCSTR lpName, LPCSTR lpValue);

// Replaces each %NAME% by the value of the variable NAME; an unknown name (or "%%") stays as written
// and the scan goes on at its closing '%'; a '%' without a closing one is copied. Returns the size of
// the whole result in chars including the terminator; when that exceeds nSize nothing is written and
// the size is still returned (nSize 0 with a NULL buffer asks for it). 0 with ERROR_INVALID_PARAMETER
// when lpSrc is NULL.
DWORD ExpandEnvironmentStrings(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

}  // extern "C"
