// The agent's peers file.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/path_layer.h"
#include "smux/smux.h"

namespace {

// Guards peers_file, which may be set while another thread looks up a peer.
std::mutex peers_lock;
std::filesystem::path peers_file;  // empty: the default

// Splits one line into fields; false with `error` on a fault.
bool fields_of(std::string_view line, std::vector<std::string>& fields, std::string& error) {
    // `i` is the next unread character. The line: core "a b" 5 # x gives the three fields core, a
    // b and 5.
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // A # ends the line between fields and also directly after a word, as in abc#x, because
        // the word loop below stops at it. Inside quotes it is an ordinary character.
        if (c == '#') break;
        std::string field;
        // Quotes are the only way to write an empty field or one with blanks or a #.
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // Only a quote or a backslash may be escaped, and only inside quotes; in a
                    // bare word a backslash stands for itself. The comma expression sets the
                    // message and returns false.
                    if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) return error = "bad escape", false;
                    d = line[i++];
                }
                field.push_back(d);
            }
            if (!closed) return error = "unterminated quote", false;
            // A closing quote must end the field, so "a"b is an error rather than one field or
            // two.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#')
                return error = "text after a quote", false;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
                if (line[i] == '"') return error = "quote inside a word", false;
                field.push_back(line[i++]);
            }
        }
        fields.push_back(std::move(field));
    }
    return true;
}

}  // namespace

// All or nothing: the first bad line empties `entries` and sets `error` to its number and fault,
// such as "3: bad identity". Blank and comment lines count towards the number, so it matches what
// an editor shows.
bool smux_parse_peers(std::string_view text, std::vector<smuxEntry>& entries, std::string& error) {
    entries.clear();
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack its newline; then the rest of the text is taken and the loop
        // ends.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // One carriage return before the newline is dropped, so CRLF files parse; anywhere else it
        // counts as a control character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string what;
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) what = "control character";
        std::vector<std::string> f;
        // The order matters: a line with a control character is not split at all, and a line
        // without fields leaves `what` empty and is skipped.
        if (what.empty() && fields_of(line, f, what) && !f.empty()) {
            smuxEntry e;
            if (f.size() < 3 || f.size() > 4) {
                what = "expected NAME IDENTITY PASSWORD [PRIORITY]";
            } else if (f[0].empty()) {
                what = "empty name";
            } else if (auto id = text2oid(f[1]); !id || !oid_encodable(*id)) {
                what = "bad identity";
            } else {
                e.se_name = f[0];
                e.se_identity = *id;
                e.se_password = f[2];
                if (f.size() == 4) {
                    long long p = 0;
                    const auto r = std::from_chars(f[3].data(), f[3].data() + f[3].size(), p);
                    // The whole field must be a number: "5x" stops before the end, and an empty
                    // field has no digits. The value is read wide so that the range -1 to
                    // INT32_MAX can be checked; when it fails, the narrowed value below is
                    // discarded with the entry.
                    if (r.ec != std::errc{} || r.ptr != f[3].data() + f[3].size() || p < -1 || p > INT32_MAX)
                        what = "bad priority";
                    e.se_priority = static_cast<int>(p);
                }
            }
            if (what.empty()) entries.push_back(std::move(e));
        }
        if (!what.empty()) {
            error = std::to_string(number) + ": " + what;
            entries.clear();
            return false;
        }
    }
    return true;
}

void smux_set_peers_file(std::filesystem::path path) {
    std::lock_guard g(peers_lock);
    peers_file = std::move(path);
}

// Reads and parses the file anew on each call, so edits take effect at the next lookup. A bad line
// anywhere in the file fails the lookup, even when the wanted entry stands before it. Failures set
// smux_errno and smux_info.
std::optional<smuxEntry> getsmuxEntrybyname(const char* name) {
    std::filesystem::path path;
    {
        std::lock_guard g(peers_lock);
        // Copied so that the lock is not held while the file is read.
        path = peers_file;
    }
    if (path.empty()) {
        const auto host = rwd::base::host_path_for("/etc/netmgt/snmpd.peers");
        path = host ? *host : std::filesystem::path("/etc/netmgt/snmpd.peers");
    }
    auto fail = [&](int code, const std::string& what) -> std::optional<smuxEntry> {
        smux_errno = code;
        std::snprintf(smux_info, sizeof smux_info, "%s: %s", path.c_str(), what.c_str());
        return std::nullopt;
    };
    if (!name) return fail(parameterMissing, "no peer name");
    std::ifstream in(path, std::ios::binary);
    struct stat st {};
    if (!in || ::stat(path.c_str(), &st) != 0) return fail(systemError, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(invalidOperation, "not a regular file");
    // Either write bit is enough to refuse the file: mode 0644 passes, 0664 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail(invalidOperation, "group or others may write it");
    if (st.st_size > 65536) return fail(invalidOperation, "larger than 64 KiB");
    std::string text(static_cast<size_t>(st.st_size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps only what was really read, in case the file became shorter after its size was taken.
    text.resize(static_cast<size_t>(in.gcount()));
    std::vector<smuxEntry> entries;
    std::string error;
    if (!smux_parse_peers(text, entries, error)) return fail(invalidOperation, "line " + error);
    // The parser accepts repeated names; the first entry wins.
    for (const smuxEntry& e : entries)
        if (e.se_name == name) return e;
    return fail(invalidOperation, std::string("no entry \"") + name + "\"");
}
