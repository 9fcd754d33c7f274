// Initialization files: GetPrivateProfileString and WritePrivateProfileString over text files of
// "[section]" headers and "key=value" lines, read and written through the path layer.
//
// Decisions where the platform leaves things open:
// - A file name without a folder names a file in the machine's Windows folder, as on the platform.
// - Sections and keys compare without case (base/text_case.h); the first section and the first key
//   of that name count. Values and keys are trimmed of blanks and tabs; a value wholly in one pair of
//   double quotes loses them on reading. Lines without '=' inside a section are kept but are no keys;
//   comments (';') are kept and skipped.
// - Writing keeps every other line as it was and writes CR LF line ends; a new key goes after the
//   last key of its section, a new section at the end. A read-only file refuses with
//   ERROR_ACCESS_DENIED; a missing folder gives ERROR_PATH_NOT_FOUND.
// - GetPrivateProfileString returns the characters copied without the terminator; a value cut to fit
//   returns nSize - 1, a cut list (lpAppName or lpKeyName NULL: names, each ended by NUL, the list by
//   another) nSize - 2. A missing file, section or key copies lpDefault (trailing blanks removed).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/types.h"

extern "C" {
DWORD GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                              DWORD nSize, LPCSTR lpFileName);
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
// The key's value read as an integer from its start: blanks, an optional sign, then decimal digits up
// to the first other character ("12abc" is 12, "-3" gives (UINT)-3); no digit (or a missing file,
// section or key) gives nDefault. A value beyond the 32-bit signed range stops at its end of the
// range (a decision: the platform leaves overflow open).
UINT GetPrivateProfileInt(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// Replaces every key line of the section with lpString's lines ("key=value" texts, each ended by NUL,
// the list by another NUL), written as given right after the header; the section's other lines
// (comments) follow them. A missing section is made at the end; lpString NULL removes the section.
// Failures as WritePrivateProfileString's.
BOOL WritePrivateProfileSection(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName);
}

namespace rwd::base {

// A profile file read once, answering as the profile functions answer on the file as it was then
// (the same rules: the first section of a name and its first key count, without case; values
// trimmed and unquoted). For a reader of many keys of one file: each profile call reads the whole
// file again.
class ProfileFile {
public:
    // One section as the file keeps it: the first section of its name.
    struct Section {
        std::string list;                                        // the keys, each ended by NUL
        std::vector<std::pair<std::string, std::string>> first;  // upper-cased key -> value, first of each
    };
    // Nothing when the file cannot be read (where the functions see a missing file).
    static std::optional<ProfileFile> read(const std::string& file);
    // What GetPrivateProfileString lists: section NULL, every header's name in file order; else the
    // keys of that section. Each name ended by NUL.
    std::string names(const char* section) const;
    // The value GetPrivateProfileString gives (whole; the caller cuts it to its buffer), or nothing for
    // a missing section or key.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // The same value as this file keeps it (valid while the file lives), or null.
    const std::string* find_value(const std::string& section, const std::string& key) const;
    // What GetPrivateProfileInt gives.
    INT integer(const std::string& section, const std::string& key, INT def) const;
    // The section of that name (without case), or null: for a reader of many keys of one section,
    // which then asks the calls below without looking the section up again.
    const Section* section(const std::string& name) const;
    static const std::string* find_value(const Section& section, const std::string& key);
    static INT integer(const Section& section, const std::string& key, INT def);

private:
    std::string headers_;                             // every header's name, each ended by NUL
    std::vector<Section> sections_;                   // the first section of each name, in file order
    std::unordered_map<std::string, size_t> index_;  // upper-cased name -> its place in sections_
};

// The integer rule of GetPrivateProfileInt on a value's text.
INT profile_integer(const std::string& text, INT def);

// The key=value lines of one section in file order (keys and values trimmed, every line kept, also
// a key that repeats), or nothing when the file or the section is missing. For readers that need the
// order, such as the restart's [Rename] of WININIT.INI.
std::optional<std::vector<std::pair<std::string, std::string>>> profile_section(const std::string& file,
                                                                                const std::string& section);

}  // namespace rwd::base
