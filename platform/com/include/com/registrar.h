// The registrar: runs a module's registration script to write its keys (registration) or to remove
// exactly what that writing put there (unregistration).
//
// The script format (UTF-8 text, a leading byte-order mark allowed; a module carries it as a resource of type "REGISTRY", written
// `script <id> file "x.rgs"` in its resource file):
//
//   # comment to the end of the line
//   HKCR {                                   # a root: HKCR, HKLM, HKCU, HKU or their long names
//       key 'RwdTest.Widget.1' = 'Widget' {  # a key, its default value, then what is inside it
//           key CLSID = '%CLSID%'
//       }
//       noremove key CLSID {                 # never removed by unregistration
//           forceremove key '%CLSID%' = 'Widget' {   # its old tree is deleted before it is written
//               key InprocServer32 = '%MODULE%' {
//                   value ThreadingModel = 'Apartment'   # a named value of the enclosing key
//               }
//               key Programmable
//               value Flags = dword 0x20491
//           }
//       }
//   }
//
// - Names are bare words (letters, digits and `_ . - $`) or quoted texts; texts are in single quotes,
//   `''` standing for one quote. Keywords (key, value, noremove, forceremove, dword, expand, binary)
//   and root names compare without case.
// - Values: 'text' (REG_SZ, stored with its terminator), expand 'text' (REG_EXPAND_SZ), dword N
//   (decimal or 0x hex, REG_DWORD), binary 'hex digits' (REG_BINARY, blanks allowed between bytes).
// - Markers `%NAME%` in names and texts are replaced by the caller's values (names compare without
//   case; `%%` is one `%`). A marker without a value is an error, so nothing is written with it. The
//   replacement is made inside a token, so a value can never change the script's structure.
//
// Registration creates each key (forceremove first deletes the key's whole tree) and sets the values
// given. When a step fails, what the run wrote is undone (new keys deleted, values set back or
// removed; a tree deleted by forceremove is not brought back) and the failure returned.
//
// Unregistration, for each key of the script, inner keys first: the named values the script lists
// are deleted; a forceremove key is deleted with its whole tree; a noremove key stays with its default
// value; any other key loses the default value the script gives it and is deleted when nothing else
// is left in it (so a key another module also uses stays). Keys that are not there are passed over.
#pragma once

#include "base/types.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rwd::com {

struct RegistrarMarker {
    std::string name;   // without the percent signs
    std::string value;
};

class RegistrarError : public std::runtime_error {
public:
    RegistrarError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

// The HRESULT of a script that does not parse or names a marker without a value.
inline constexpr HRESULT kRegistrarBadScript = static_cast<HRESULT>(0x8007000Du);  // ERROR_INVALID_DATA

class RegistrarScript {
public:
    // Throws RegistrarError ("line N: ...") when the text is not a script.
    static RegistrarScript parse(std::string_view text);
    RegistrarScript(RegistrarScript&&) noexcept;
    RegistrarScript& operator=(RegistrarScript&&) noexcept;
    ~RegistrarScript();

    // S_OK, kRegistrarBadScript for a marker without a value, or HRESULT_FROM_WIN32 of the registry's
    // refusal; *error (when given) says which key or value.
    HRESULT register_keys(const std::vector<RegistrarMarker>& markers, std::string* error = nullptr) const;
    HRESULT unregister_keys(const std::vector<RegistrarMarker>& markers, std::string* error = nullptr) const;

    struct Node;

private:
    RegistrarScript();
    std::vector<std::unique_ptr<Node>> roots_;
};

// Parses and runs a script text.
HRESULT run_registrar_script(std::string_view text, bool do_register, const std::vector<RegistrarMarker>& markers,
                             std::string* error = nullptr);
// Runs the module's script resource `id` (type "REGISTRY"); the marker MODULE is the module's file
// path (GetModuleFileName) unless the caller gives one. A missing resource:
// HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND / ..._NAME_NOT_FOUND) as FindResource tells.
HRESULT run_registrar_resource(HMODULE module, UINT id, bool do_register, std::vector<RegistrarMarker> markers,
                               std::string* error = nullptr);

}  // namespace rwd::com
