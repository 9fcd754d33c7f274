// The REGEDIT4 text format: rwdreg's export and import, and the format of the registry fixtures in
// data/.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Orvik]
//   @="the default value"
//   "Name"="text with \\ and \""
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,00
//   "List"=hex(7):61,00,00
//
// "name"="text" is a REG_SZ of the text and its terminating zero; dword: is a 4-byte REG_DWORD; hex:
// is REG_BINARY; hex(T): any type T (hexadecimal) with the bytes given. Inside quotes only \\ and \"
// are escapes. A line ending in "\" continues on the next one. Lines starting with ";" are comments.
// Deletions ("[-KEY]", "name"=-) are not part of this format here and are refused.
// Export writes each value in the form that gives back exactly its type and bytes: a REG_SZ that is not
// one zero-terminated line of text, or a REG_DWORD that is not 4 bytes, is written as hex(T):.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"

namespace rwd::registry {

struct Regedit4Value {
    std::string name;  // "" for the default value (written @)
    DWORD type = REG_SZ;
    std::string data;  // the bytes stored
};

struct Regedit4Key {
    std::string path;  // full path with its root name, as written between the brackets
    std::vector<Regedit4Value> values;
};

class Regedit4Error : public std::runtime_error {
public:
    Regedit4Error(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

// Throws Regedit4Error ("line N: ...") for anything that is not this format.
std::vector<Regedit4Key> parse_regedit4(std::string_view text);
std::string format_regedit4(const std::vector<Regedit4Key>& keys);

// Reads the key `path` (with its root name) and everything below it, parents before children and
// subkeys in enumeration order, from `machine` (NULL or "" for the local one).
LONG export_regedit4(const char* machine, std::string_view path, std::vector<Regedit4Key>* keys);

struct ImportCounts {
    size_t keys = 0;
    size_t values = 0;
};
// Parses the whole text first (nothing is written when it is not valid: ERROR_INVALID_DATA with the
// message in *error), then creates each key and sets its values through the registry API on `machine`.
// Stops at the first failing call, with its code and a message naming the key or value.
LONG import_regedit4(const char* machine, std::string_view text, std::string* error, ImportCounts* counts = nullptr);

}  // namespace rwd::registry
