// The parsing of data exchange, shared with its fuzz entry point.
#pragma once

#include <string>

#include "ui/ui_types.h"

namespace rwd::afx {

// An integer field: optional blanks, an optional sign (when allow_sign), decimal digits, optional
// blanks, within [min, max]. False for anything else.
bool parse_integer(const std::string& text, bool allow_sign, long long min, long long max, long long& value);
// A number field: strtod's form in the C locale, the whole text used (trailing blanks allowed), finite.
bool parse_real(const std::string& text, double& value);
// The control's text; the control's text set unless it is that already.
std::string control_text(HWND h);
void set_text_if_changed(HWND h, const std::string& text);

}  // namespace rwd::afx
