// What the framework's pages share inside the module: number texts, the core's reads and strings.
#pragma once

#include "afx/afx.h"
#include "kdxfw/kdx_ole_control.h"

namespace kdxfw {

// The decimal value at the start of a text (C locale, optional blanks and sign); false when it
// holds no number.
bool leading_number(const CString& text, long long* value);
// The whole number at the very start of a text (an optional sign, then digits; no blanks), stopped far
// outside any range a page takes so that it never overflows; false when the text starts otherwise.
bool leading_integer(const CString& text, long long* value);
// The text of an unsupported value (KDX_VALUE_UNSUPPORTED, -2147483648).
bool is_unsupported(const CString& text);
// GetAttributes for the control's path and `count` ids; the answer unpacked into *values when the
// call succeeds. A failure is written to the service log (method, path, HRESULT).
HRESULT read_attributes(CKdxOleControl* control, int* ids, int count, CStringArray* values);
// The same for another path (a row of another group) through the control's core object.
HRESULT read_attributes(CKdxOleControl* control, const CString& path, int* ids, int count, CStringArray* values);
CString load_string(UINT id);
// A message box of a page: the string under caption 30001 with OK and the icon.
void page_box(CWnd* page, UINT text, UINT icon);
// SetAttributes of ids and texts (as many ids as texts) for the control's path; nothing is called for
// no texts (S_OK). A failure is written to the service log.
HRESULT write_attributes(CKdxOleControl* control, int* ids, CStringArray& texts);
HRESULT write_attributes(CKdxOleControl* control, const CString& path, int* ids, CStringArray& texts);

}  // namespace kdxfw
