// Initialization files (see base/profile.h).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_layer.h"
#include "base/profile.h"
#include "base/text_case.h"
#include "site/site.h"

namespace rwd::base {
namespace {

// Reads and writes initialization files as lists of section headers, key lines and other lines.
// Reading goes through read_text, each_line and classify, so the same line rules hold for single
// lookups and for ProfileFile. The GetPrivateProfile functions read the file anew on each call,
// and the write functions change the list of lines and replace the file whole. ProfileFile instead
// reads once and answers later lookups from memory, so it does not notice later changes to the
// file.
std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// A bare name such as "app.ini" belongs to the Windows folder of a Windows machine. Names with a
// separator or drive stay as given, and so do bare names when the machine is of another kind or
// cannot be determined.
std::string full_name(const std::string& file) {
    if (file.find_first_of("\\/:") != std::string::npos) return file;
    try {
        const site::Machine m = site::current_machine();
        if (site::is_windows(m.kind)) return windows_folder(m) + "\\" + file;
    } catch (const std::exception&) {
    }
    return file;
}

// An owning copy of a line, needed by the writers, which edit and reorder lines after the file's
// text is gone. text has no line ending; write_lines adds it.
struct Line {
    std::string text;
    std::string section;  // a header line: its name
    std::string key;      // a key line: its key
    bool header = false, is_key = false;
};

// One line as the rules read it, in views of the file's text.
struct LineView {
    // These views point into the buffer passed to each_line and die with it, so callbacks must
    // copy what they keep.
    std::string_view text, section, key;
    bool header = false, is_key = false;
};

// Sorts a line into header, key line or neither. text keeps the original spacing so that untouched
// lines are written back as they were; only the names are trimmed.
LineView classify(std::string_view raw) {
    LineView l;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    l.text = raw;
    const std::string_view t = trimmed(raw);
    // What follows the closing bracket is ignored, so "  [Fonts] x" is the header "Fonts". Without
    // a closing bracket the line falls to the next test, where "[a=b" is a key line with key "[a".
    if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string_view::npos) {
        l.header = true;
        l.section = trimmed(t.substr(1, t.find(']') - 1));
    } else if (!t.empty() && t.front() != ';' && t.find('=') != std::string_view::npos) {
        l.is_key = true;
        l.key = trimmed(t.substr(0, t.find('=')));
    }
    return l;
}

// The file in one read; nothing when it cannot be opened.
std::optional<std::string> read_text(const std::string& file) {
    auto host = host_path_for(full_name(file));
    if (!host) return std::nullopt;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    char chunk[65536];
    for (std::streamsize n; (n = in.rdbuf()->sgetn(chunk, sizeof chunk)) > 0;) data.append(chunk, size_t(n));
    return data;
}

// Each line of the text, split at its LFs (a last line without one counts too).
template <class F>
void each_line(const std::string& data, F&& f) {
    for (size_t at = 0; at < data.size();) {
        size_t lf = data.find('\n', at);
        // A final LF adds no empty line after it: "a", LF, "b" gives two lines with or without a
        // closing LF, and empty text gives none.
        if (lf == std::string::npos) lf = data.size();
        f(classify(std::string_view(data.data() + at, lf - at)));
        at = lf + 1;
    }
}

// Nothing means the file could not be opened; an empty list means it was opened and held no text.
std::optional<std::vector<Line>> read_lines(const std::string& file) {
    const std::optional<std::string> data = read_text(file);
    if (!data) return std::nullopt;
    std::vector<Line> out;
    // One line for each LF plus a possible unterminated last one is the upper bound, so the vector
    // does not grow while filling.
    out.reserve(static_cast<size_t>(std::count(data->begin(), data->end(), '\n')) + 1);
    each_line(*data, [&out](const LineView& v) {
        out.push_back(Line{std::string(v.text), std::string(v.section), std::string(v.key), v.header, v.is_key});
    });
    return out;
}

// A key line's value: trimmed, and without one pair of double quotes around it all.
std::string_view value_view(std::string_view text) {
    // Cut at the first '=', so "k=a=b" has the value "a=b".
    std::string_view v = trimmed(text.substr(text.find('=') + 1));
    // Blanks inside the quotes survive because trimming came first. The size test leaves a value
    // that is a single quote character alone.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

std::string value_of(const Line& l) { return std::string(value_view(l.text)); }

// Copies a value (or a list of names) into the caller's buffer with the platform's cutting rule.
DWORD copy_out(const std::string& text, bool list, LPSTR out, DWORD size) {
    // The returned count leaves out the final NUL, and a missing or zero-sized buffer is not
    // touched.
    if (!out || size == 0) return 0;
    if (!list) {
        // A value that is too long is cut to leave room for its NUL: "hello" in a buffer of 4
        // becomes "hel" and returns 3.
        const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = 0;
        return n;
    }
    // A cut list needs two closing NULs, so a one-byte buffer can only hold an empty string.
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    // Each name in text already carries its NUL, so one more byte closes the list. The names "ab"
    // and "cd" take 6 bytes, need a buffer of 7 and return 5.
    if (text.size() + 1 <= size) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = 0;
        return static_cast<DWORD>(text.size() ? text.size() - 1 : 0);
    }
    // A list that does not fit is cut in the middle of a name if need be and closed by two NULs.
    // "ab" and "cd" in a buffer of 6 become "ab" and "c", and the result is 4, that is size - 2,
    // by which callers can tell it was cut.
    std::memcpy(out, text.data(), size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

// Writes the lines whole through a temporary file beside the target, renamed into place.
bool write_lines(const std::filesystem::path& host, const std::vector<Line>& lines) {
    std::string text;
    // Each line is written with CR LF, so a file that used bare LFs comes out converted.
    for (const Line& l : lines) text += l.text + "\r\n";
    // Being in the same folder keeps the rename within one file system, where it replaces the
    // target in a single step.
    const std::filesystem::path tmp = host.string() + ".rwdtmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        out << text;
        // Flushed and checked before the rename, so a failed write, such as on a full disk, leaves
        // the old file in place.
        if (!out.flush()) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, host, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The lines of a file about to be written (none when it is new) and its host path; nothing, with
// the last error set, when the arguments are missing, the folder does not resolve, or the file is
// read-only or a folder.
std::optional<std::vector<Line>> open_for_write(LPCSTR section, LPCSTR file, std::filesystem::path* host) {
    if (!section || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    const std::string name = full_name(file);
    auto resolved = resolve_path(name);
    if (!resolved) return std::nullopt;
    // A file that does not exist yet has no attributes and passes this test, which is how new
    // files get created.
    const DWORD attrs = GetFileAttributes(name.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    *host = resolved->host;
    return read_lines(name).value_or(std::vector<Line>{});
}

// Where section `name` starts (its header) and ends (the next header), or (size, size).
std::pair<size_t, size_t> find_section(const std::vector<Line>& lines, const char* name) {
    // Both values start at the size, which means "not found" for the header and "runs to the last
    // line" for the end. For the lines [A], x=1, [B], section A is (0, 2) and B is (2, 3). When a
    // name occurs twice only its first section is found.
    size_t header = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].header) {
            if (header != lines.size()) {
                end = i;
                break;
            }
            if (rwd::compare_no_case(lines[i].section, name) == 0) header = i;
        }
    }
    return {header, end};
}

}  // namespace

// Returns the key lines of the first section with this name, in file order and with repeated keys
// kept. A section without keys gives an empty list; a missing file or section gives nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> profile_section(const std::string& file,
                                                                                const std::string& section) {
    auto lines = read_lines(file);
    if (!lines) return std::nullopt;
    std::optional<std::vector<std::pair<std::string, std::string>>> out;
    bool in = false;
    for (const Line& l : *lines) {
        if (l.header) {
            // out is set once the section has been entered, so the next header of any name ends
            // it.
            if (out) break;
            in = rwd::compare_no_case(l.section, section) == 0;
            if (in) out.emplace();
        } else if (in && l.is_key) {
            out->emplace_back(l.key, value_of(l));
        }
    }
    return out;
}

// Reads leading decimal digits after blanks and one optional sign, and ignores the rest: "12abc"
// gives 12. Text with no digit at that place, such as "" or "abc", gives the default.
INT profile_integer(const std::string& text, INT def) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return def;
    long long value = 0;
    // The negative range reaches one further than the positive one.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamped after each digit, so the sum cannot overflow however long the text is:
        // "99999999999" ends as 2147483647, and with a minus sign as -2147483648.
        if (value > limit) value = limit;
    }
    return static_cast<INT>(negative ? -value : value);
}

// Builds the in-memory form in one pass. Lookups use the first section of a name and the first
// value of a key, as GetPrivateProfileString does, while the name lists keep repeats.
std::optional<ProfileFile> ProfileFile::read(const std::string& file) {
    const std::optional<std::string> data = read_text(file);
    if (!data) return std::nullopt;
    ProfileFile f;
    Section* cur = nullptr;  // the section being read when it is the first of its name
    each_line(*data, [&](const LineView& l) {
        if (l.header) {
            // Appended before the duplicate test, so a repeated section name is listed again even
            // though its keys are skipped.
            f.headers_.append(l.section);
            f.headers_ += '\0';
            // The index maps the upper-cased name to a position in sections_. try_emplace changes
            // nothing when the name is known; cur then becomes null and the keys up to the next
            // header are dropped.
            if (!f.index_.try_emplace(rwd::upper_case(l.section), f.sections_.size()).second) {
                cur = nullptr;
            } else {
                f.sections_.emplace_back();
                // Growing the vector may move its elements, so the pointer is taken again after
                // each insertion.
                cur = &f.sections_.back();
            }
        } else if (cur && l.is_key) {
            cur->list.append(l.key);
            cur->list += '\0';
            std::string up = rwd::upper_case(l.key);
            bool known = false;
            // A linear search, because the entries are still in file order here; they are sorted
            // only after the whole file has been read.
            for (const auto& k : cur->first) known = known || k.first == up;
            if (!known) cur->first.emplace_back(std::move(up), std::string(value_view(l.text)));
        }
    });
    // Each section's keys sorted once read, for the lookups.
    for (Section& s : f.sections_) std::sort(s.first.begin(), s.first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return f;
}

// The result points into this object and must not outlive it; null means there is no such section.
const ProfileFile::Section* ProfileFile::section(const std::string& name) const {
    const auto it = index_.find(rwd::upper_case(name));
    return it != index_.end() ? &sections_[it->second] : nullptr;
}

// Null asks for the section names, otherwise for the keys of one section. Each name ends in a NUL,
// and an unknown section gives an empty string.
std::string ProfileFile::names(const char* section) const {
    if (!section) return headers_;
    const Section* s = this->section(section);
    return s ? s->list : std::string();
}

const std::string* ProfileFile::find_value(const Section& section, const std::string& key) {
    const std::string up = rwd::upper_case(key);
    // The binary search relies on read having upper-cased the keys and sorted them by that form,
    // so the key sought is upper-cased the same way.
    auto it = std::lower_bound(section.first.begin(), section.first.end(), up,
                               [](const auto& a, const std::string& b) { return a.first < b; });
    if (it == section.first.end() || it->first != up) return nullptr;
    return &it->second;
}

const std::string* ProfileFile::find_value(const std::string& section, const std::string& key) const {
    const Section* s = this->section(section);
    return s ? find_value(*s, key) : nullptr;
}

std::optional<std::string> ProfileFile::value(const std::string& section, const std::string& key) const {
    const std::string* v = find_value(section, key);
    if (!v) return std::nullopt;
    // A copy, so unlike the pointer from find_value it may outlive the object.
    return *v;
}

INT ProfileFile::integer(const Section& section, const std::string& key, INT def) {
    const std::string* v = find_value(section, key);
    if (!v) return def;
    // Only the first 4095 characters count, matching GetPrivateProfileInt, whose 4096-byte buffer
    // holds that many and a NUL.
    return v->size() <= 4095 ? profile_integer(*v, def) : profile_integer(v->substr(0, 4095), def);
}

INT ProfileFile::integer(const std::string& section, const std::string& key, INT def) const {
    const Section* s = this->section(section);
    return s ? integer(*s, key, def) : def;
}

}  // namespace rwd::base

using namespace rwd::base;

extern "C" {

// Three requests in one: a null section lists the section names, a null key lists the keys of a
// section, and otherwise one value is looked up. Names compare without case.
DWORD GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                              DWORD nSize, LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto lines = read_lines(lpFileName);
    std::string def;
    if (lpDefault) {
        // Only trailing spaces are removed from the default; leading ones and tabs stay.
        def = lpDefault;
        while (!def.empty() && def.back() == ' ') def.pop_back();
    }
    if (!lines) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        // A list request has no use for the default and gets an empty list when the file cannot be
        // read; a value request gets the default.
        if (!lpAppName || !lpKeyName) return copy_out(std::string(), true, lpReturnedString, nSize);
        return copy_out(def, false, lpReturnedString, nSize);
    }
    if (!lpAppName) {
        std::string list;
        for (const Line& l : *lines)
            if (l.header) list += l.section + '\0';
        return copy_out(list, true, lpReturnedString, nSize);
    }
    bool in = false, seen = false;
    std::string list;
    for (const Line& l : *lines) {
        if (l.header) {
            // Only the first section of the name is searched. A key that appears only in a later
            // section of the same name counts as missing.
            if (seen) break;
            in = rwd::compare_no_case(l.section, lpAppName) == 0;
            seen = in;
            continue;
        }
        if (!in || !l.is_key) continue;
        if (!lpKeyName) {
            list += l.key + '\0';
        } else if (rwd::compare_no_case(l.key, lpKeyName) == 0) {
            SetLastError(ERROR_SUCCESS);
            // The first match wins, so a repeated key has no effect on the result.
            return copy_out(value_of(l), false, lpReturnedString, nSize);
        }
    }
    if (!lpKeyName) return copy_out(list, true, lpReturnedString, nSize);
    // The default is still copied out; the error tells the caller that it did not come from the
    // file.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return copy_out(def, false, lpReturnedString, nSize);
}

// Sets, removes or adds one key. A null value removes the key, and a null key removes the whole
// section. The file is read, changed in memory and written back whole.
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    std::filesystem::path host;
    auto read = open_for_write(lpAppName, lpFileName, &host);
    if (!read) return FALSE;
    std::vector<Line> lines = std::move(*read);
    // Where the section starts and ends (one past its last key line).
    const auto [header, end] = find_section(lines, lpAppName);
    if (header != lines.size()) {
        // Starts at the header, so in a section without keys a new one lands directly below it.
        size_t last_key = header;
        for (size_t i = header + 1; i < end; ++i)
            if (lines[i].is_key) last_key = i;
        if (!lpKeyName) {
            // Removes everything up to the next header, comments and blank lines included.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header), lines.begin() + static_cast<std::ptrdiff_t>(end));
        } else {
            bool done = false;
            for (size_t i = header + 1; i < end; ++i) {
                if (!lines[i].is_key || rwd::compare_no_case(lines[i].key, lpKeyName) != 0) continue;
                // The key keeps the spelling it has in the file, but blanks around '=' are not
                // kept: setting "Size = 10" to 12 writes "Size=12".
                if (lpString) lines[i].text = lines[i].key + "=" + lpString;
                else lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                done = true;
                // Only the first match is changed. Stopping here is also needed after the erase,
                // because end still counts the removed line.
                break;
            }
            if (!done && lpString) {
                Line l;
                l.text = std::string(lpKeyName) + "=" + lpString;
                l.is_key = true;
                l.key = lpKeyName;
                // Placed after the last key line rather than at the section's end, so blank lines
                // and comments before the next header stay below the new key.
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_key + 1), l);
            }
        }
    } else if (lpKeyName && lpString) {
        // The flags and names are left unset on these two lines, as write_lines uses only the
        // text.
        Line h;
        h.text = "[" + std::string(lpAppName) + "]";
        lines.push_back(h);
        Line l;
        l.text = std::string(lpKeyName) + "=" + lpString;
        lines.push_back(l);
    } else {
        // Removing something from a section that does not exist succeeds without writing, so no
        // file is created for it.
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!write_lines(host, lines)) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

UINT GetPrivateProfileInt(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    const DWORD size = 4096;
    // Zero-filled, so a call that fails without writing to it leaves an empty text, which
    // profile_integer turns into the default. The empty default string works the same way for a
    // missing key.
    std::string buf(size, '\0');
    GetPrivateProfileString(lpAppName, lpKeyName, "", buf.data(), size, lpFileName);
    // A negative number comes back as its unsigned bit pattern; the caller casts it to see the
    // sign.
    return static_cast<UINT>(profile_integer(buf.c_str(), nDefault));
}

// Replaces the key lines of a section with the strings of a list closed by an empty string, or
// removes the section when the list is null.
BOOL WritePrivateProfileSection(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName) {
    std::filesystem::path host;
    auto read = open_for_write(lpAppName, lpFileName, &host);
    if (!read) return FALSE;
    std::vector<Line> lines = std::move(*read);
    auto [header, end] = find_section(lines, lpAppName);
    if (!lpString) {
        if (header == lines.size()) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header), lines.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
        if (header == lines.size()) {
            Line h;
            h.text = "[" + std::string(lpAppName) + "]";
            h.header = true;
            lines.push_back(h);
            // Describes the new header as a section without lines, so the steps below serve new
            // and existing sections alike.
            header = lines.size() - 1;
            end = lines.size();
        }
        // The section's key lines go; its other lines (comments) stay; the new lines follow the header.
        std::vector<Line> fresh;
        // An empty list runs no turn, which leaves the section with its header and non-key lines
        // only.
        for (const char* p = lpString; *p; p += std::strlen(p) + 1) {
            Line l;
            l.text = p;
            l.is_key = std::strchr(p, '=') != nullptr;
            fresh.push_back(l);
        }
        std::vector<Line> kept;
        for (size_t i = header + 1; i < end; ++i)
            if (!lines[i].is_key) kept.push_back(lines[i]);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), lines.begin() + static_cast<std::ptrdiff_t>(end));
        fresh.insert(fresh.end(), kept.begin(), kept.end());
        // The old range went first, so the header's index is still right. The order becomes
        // header, new lines, then the kept comments and blank lines.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), fresh.begin(), fresh.end());
    }
    if (!write_lines(host, lines)) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
