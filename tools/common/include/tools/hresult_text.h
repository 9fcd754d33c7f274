// The text a command-line tool prints for an HRESULT it reports: the code's name where it has one,
// then what it means.
//
//   0x80004007 E_KDX_NOT_HANDLED: the item's adapter does not handle this attribute id
//   0x80040203 DMI_ENGINE_WRONG_PATH: Wrong DMI Path
//   0x8004030A DMIERR_ROW_NOT_FOUND: Row not found
//   0x80040154 REGDB_E_CLASSNOTREG: Class not registered
//
// The product's own codes are named here: those of the core services (console/core), and the DMI
// automation control's 0x80040200 + code, where the code is the engine's own (0x30000 to 0x30007, the
// low 16 bits 0 to 7) or a DMI status (its standard name and text; a module-level status
// 0x10008 to 0x1000C by its low bits 8 to 0xC). Every other code gets the
// platform's message text (FormatMessage), with its name for the codes a tool meets most.
#pragma once

#include <string>

#include "base/types.h"

namespace rwd::tools {

// "0xXXXXXXXX NAME: text", "0xXXXXXXXX text" for a code without a name. `automation`: the code
// comes from the automation control or the objects above it, so 0x80040200 + n is the engine's or
// a DMI status; otherwise (a module's registration entry) that range holds the self-registration
// codes.
std::string hresult_text(HRESULT hr, bool automation = true);

// What a tool adds when a class it creates is not registered (REGDB_E_CLASSNOTREG): which module to
// register, "; register its module: regsvr MODULE" (a generic line for an empty module: the tool
// does not know it). Empty for every other code.
std::string class_registration_hint(HRESULT hr, const std::string& module);

}  // namespace rwd::tools
