// The setup-script reader: the file, its sections, the field rules and the entries of each section.
#include "setup/script.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/env.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_layer.h"
#include "base/text_case.h"
#include "registry/registry.h"

namespace rwd::setup {

// Reads a setup script into lists of typed entries, one list for each kind, and rejects the whole
// script at the first broken rule. Load fetches the bytes and the script's folder, and LoadText
// cuts and trims the text and starts a Parse, which takes the sections in a fixed order and fills
// the script's lists directly. Most sections split their lines with CScriptTokenizer. After an
// error LoadText empties the lists again, so a failed script leaves only its error and names. The
// section functions at the end work on the kept text.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Decides from the text alone whether a relative path remains below its starting folder. Absolute
// paths and those with a colon are refused, and an empty path is the folder itself.
bool stays_inside(std::string_view relative) {
    if (relative.empty()) return true;
    if (relative[0] == '\\' || relative[0] == '/' || relative.find(':') != std::string_view::npos) return false;
    int depth = 0;
    size_t at = 0;
    while (at <= relative.size()) {
        size_t end = relative.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(at, end - at);
        if (part == "..") {
            // The count may not drop below zero at any point, even if later parts would lead back.
            // "a\..\b" counts 1, 0, 1 and passes; "a\..\..\b" reaches -1 and fails.
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace rwd::setup

using rwd::setup::trim;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Only A to Z change, so the result does not depend on the locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same_no_case(std::string_view a, std::string_view b) { return rwd::compare_no_case(a, b) == 0; }

struct Keyword {
    const char* name;
    DWORD value;
};
constexpr Keyword kStartTypes[] = {{"SERVICE_BOOT_START", 0}, {"SERVICE_SYSTEM_START", 1}, {"SERVICE_AUTO_START", 2},
                                   {"SERVICE_DEMAND_START", 3}, {"SERVICE_DISABLED", 4}};
constexpr Keyword kErrorControls[] = {{"SERVICE_ERROR_IGNORE", 0}, {"SERVICE_ERROR_NORMAL", 1},
                                      {"SERVICE_ERROR_SEVERE", 2}, {"SERVICE_ERROR_CRITICAL", 3}};

// Finds a keyword without regard to case. When none matches, out keeps its value and the caller
// reports the word.
template <size_t N>
bool lookup(const Keyword (&table)[N], std::string_view word, DWORD* out) {
    for (const Keyword& k : table)
        if (same_no_case(k.name, word)) {
            *out = k.value;
            return true;
        }
    return false;
}

// Root names must match exactly, in capitals and in full; the null for another name becomes a
// parse error in reg_changes.
HKEY root_of(std::string_view name) {
    if (name == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (name == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (name == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (name == "HKEY_USERS") return HKEY_USERS;
    return nullptr;
}

DWORD decimal(std::string_view text) {
    // The copy supplies the closing NUL that strtoul needs and a string_view does not promise.
    // "12abc" gives 12, and text without a leading number gives 0.
    const std::string t(text);
    return static_cast<DWORD>(std::strtoul(t.c_str(), nullptr, 10));
}

// Load reports this for a script that does not exist and kUnreadable for one that cannot be read;
// rules broken inside the text give kMalformed unless the check names another code.
constexpr DWORD kNotFound = 512;
constexpr DWORD kUnreadable = 1392;  // ERROR_FILE_CORRUPT
constexpr DWORD kMalformed = ERROR_INVALID_DATA;

}  // namespace

// ---- Values, tokenizer, entries ------------------------------------------------------------------

CRegValue::CRegValue(std::string_view type_keyword, std::string_view text) {
    const std::string kw = lower(type_keyword);
    // The length is tested before the type, so text that is too long is invalid for numbers as
    // well. The parser's error messages tell the two causes apart by this same limit.
    if (text.size() >= kTextCapacity) {
        invalid_ = true;
        return;
    }
    // No keyword at all is valid and gives REG_NONE, whose text is dropped; only an unknown
    // keyword is invalid.
    if (kw.empty()) type_ = REG_NONE;
    else if (kw == "reg_sz") type_ = REG_SZ;
    else if (kw == "reg_expand_sz") type_ = REG_EXPAND_SZ;
    else if (kw == "reg_multi_sz") type_ = REG_MULTI_SZ;
    else if (kw == "reg_dword") type_ = REG_DWORD;
    else if (kw == "reg_binary") type_ = REG_BINARY;
    else {
        invalid_ = true;
        return;
    }
    // REG_BINARY is read like REG_DWORD, as one decimal number.
    if (type_ == REG_DWORD || type_ == REG_BINARY) number_ = decimal(text);
    else if (type_ != REG_NONE) text_ = std::string(text);
}

// The pointer leads into this object, so it holds only as long as the value lives unchanged.
const BYTE* CRegValue::Data() const {
    if (type_ == REG_DWORD || type_ == REG_BINARY) return reinterpret_cast<const BYTE*>(&number_);
    return reinterpret_cast<const BYTE*>(text_.c_str());
}

// Matches what Data points to: 4 for a number, and for text the length with its NUL, so "abc"
// gives 4. REG_NONE gives 0 although Data is not null.
DWORD CRegValue::Size() const {
    if (type_ == REG_NONE) return 0;
    if (type_ == REG_DWORD || type_ == REG_BINARY) return 4;
    return static_cast<DWORD>(text_.size() + 1);
}

std::string CScriptTokenizer::First(std::string_view line) {
    // Both members are set anew, so one tokenizer can be used for several lines.
    rest_ = std::string(line);
    ended_ = false;
    return Next();
}

// Cuts the next field off the rest of the line; "a, "b c" ,d" gives a, then b c, then d. Past the
// end it keeps returning an empty string, so missing trailing fields read as empty ones.
std::string CScriptTokenizer::Next() {
    if (ended_) return std::string();
    const std::string t = trim(rest_);
    if (t.empty()) {
        ended_ = true;
        return std::string();
    }
    const size_t comma = t.find(',');
    std::string field;
    if (t[0] == '"') {
        const size_t close = t.find('"', 1);
        // A quote that is never closed takes the remainder of the line as the last field.
        if (close == std::string::npos) {
            ended_ = true;
            return t.substr(1);
        }
        field = t.substr(1, close - 1);
    } else {
        // Without a comma the length is npos and the whole rest is the field. Between two adjacent
        // commas the field is empty, and reading goes on.
        field = trim(t.substr(0, comma));
    }
    if (comma == std::string::npos) {
        ended_ = true;
        rest_.clear();
    } else {
        rest_ = t.substr(comma + 1);
    }
    return field;
}

// The default does nothing and reports false, for entry types that bring no action of their own.
bool CSetupEntry::Execute(int, const std::string&, bool) { return false; }


// ---- The script -----------------------------------------------------------------------------------

// One parse: the text, where its lines start in the file, and the first error.
struct CSetupScript::Parse {
    CSetupScript& s;
    const std::string& raw;  // the text as read, up to its first NUL
    size_t lead;             // bytes trimmed off the front
    std::string error;
    DWORD code = 0;

    int line_at(size_t pos_in_text) const {
        const size_t end = std::min(raw.size(), lead + pos_in_text);
        return 1 + static_cast<int>(std::count(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    }
    bool fail(size_t pos, const std::string& what, DWORD c = kMalformed) {
        // Only the first error is kept, as it is the one that stopped the parse. The result is
        // false in every case, so callers can return the call directly.
        if (error.empty()) {
            error = s.name_ + ":" + std::to_string(line_at(pos)) + ": " + what;
            code = c;
        }
        return false;
    }

    struct Line {
        std::string text;
        // Offset in the script's trimmed text where the line begins, as line_at expects it.
        size_t pos;
    };
    // The non-blank lines of a section's body, trimmed; `header` is where the header stands.
    bool body_lines(const std::string& name, std::vector<Line>& out, size_t* header) const {
        const std::string head = "[" + name + "]";
        // The name must match exactly, including case, and the first such header counts. A missing
        // section leaves lines and header untouched.
        const size_t at = s.text_.find(head);
        if (at == std::string::npos) return false;
        *header = at;
        size_t pos = at + head.size();
        // The next '[' ends the body, which holds only because check_brackets has already refused
        // a '[' inside an entry. In the last section find gives npos, and min turns it into the
        // end of the text.
        const size_t end = std::min(s.text_.find('[', pos), s.text_.size());
        while (pos < end) {
            size_t nl = s.text_.find('\n', pos);
            if (nl == std::string::npos || nl > end) nl = end;
            // Trimming also removes the '\r' of a CRLF line end. Text behind the header on its own
            // line counts as the first line of the body.
            std::string t = trim(std::string_view(s.text_).substr(pos, nl - pos));
            if (!t.empty()) out.push_back({t, pos});
            pos = nl + 1;
        }
        return true;
    }

    // Every '[' must begin a header line "[name]".
    bool check_brackets() {
        const std::string& t = s.text_;
        for (size_t at = t.find('['); at != std::string::npos; at = t.find('[', at + 1)) {
            size_t start = t.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            // Only blanks may stand between the start of the line and the bracket.
            if (!trim(std::string_view(t).substr(start, at - start)).empty())
                return fail(at, "'[' inside an entry (only a section header may hold it)");
            const size_t nl = t.find('\n', at);
            const size_t close = t.find(']', at);
            // The closing bracket has to be on the same line; one found further down belongs to
            // another header.
            if (close == std::string::npos || (nl != std::string::npos && close > nl))
                return fail(at, "section header without its closing ']'");
        }
        return true;
    }

    bool required(const std::string& name, std::vector<Line>& lines, bool* present) {
        size_t header = 0;
        *present = body_lines(name, lines, &header);
        // A section may be missing altogether, which is reported through present; what fails is a
        // header with nothing under it.
        if (*present && lines.empty()) return fail(header, "empty section [" + name + "]");
        return true;
    }

    bool services(const std::string& section, ServiceKind kind) {
        std::vector<Line> lines;
        bool present = false;
        // Covers two outcomes: a missing section leaves no error and gives true, an empty one has
        // set the error and gives false.
        if (!required(section, lines, &present) || !present) return error.empty();
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CServiceEntry>();
            e->kind = kind;
            e->display_name = tok.First(l.text);
            e->service_name = tok.Next();
            // The fields are read strictly in line order, and the two calls in this declaration
            // run from left to right. Moving one of them would shift every field after it.
            const std::string start = tok.Next(), control = tok.Next();
            e->binary = tok.Next();
            e->group = tok.Next();
            const std::string deps = tok.Next();
            if (!lookup(kStartTypes, start, &e->start_type)) return fail(l.pos, "unknown start type '" + start + "'");
            if (!lookup(kErrorControls, control, &e->error_control))
                return fail(l.pos, "unknown error control '" + control + "'");
            if (deps.size() >= CServiceEntry::kDependencyCapacity)
                return fail(l.pos, "dependency list longer than 1023 bytes");
            // Each blank becomes a NUL below, and two NULs in a row would end the list early.
            if (deps.find("  ") != std::string::npos) return fail(l.pos, "two blanks in a row in the dependency list");
            e->dependencies = deps;
            // Builds the double-terminated list that Windows expects for dependencies: "RpcSs
            // Tcpip" becomes "RpcSs\0Tcpip\0\0", 13 bytes. An empty list is a single NUL.
            std::replace(e->dependencies.begin(), e->dependencies.end(), ' ', '\0');
            if (!e->dependencies.empty()) e->dependencies += '\0';
            e->dependencies += '\0';
            // The rest of the line holds groups of name, type and value, in any number. An empty
            // name, which is also what the tokenizer returns at the end, stops the loop.
            for (std::string name = tok.Next(); !name.empty(); name = tok.Next()) {
                const std::string type = tok.Next(), value = tok.Next();
                CRegValue v(type, value);
                if (v.Invalid())
                    return fail(l.pos, value.size() >= CRegValue::kTextCapacity ? "value longer than 1023 bytes"
                                                                                 : "unknown value type '" + type + "'");
                // A name given twice keeps its last value.
                e->values[name] = v;
            }
            s.services.push_back(std::move(e));
        }
        return true;
    }

    bool reg_changes() {
        std::vector<Line> lines;
        bool present = false;
        if (!required("NTRegChanges", lines, &present) || !present) return error.empty();
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CRegChangeEntry>();
            const std::string action = tok.First(l.text);
            e->root_name = tok.Next();
            e->key_path = tok.Next();
            e->value_name = tok.Next();
            // Both may be missing: a DelReg needs neither, and an AddReg without them has type
            // REG_NONE.
            const std::string type = tok.Next(), data = tok.Next();
            if (same_no_case(action, "AddReg")) e->action = RegAction::AddReg;
            else if (same_no_case(action, "DelReg")) e->action = RegAction::DelReg;
            else return fail(l.pos, "unknown registry action '" + action + "'");
            e->root = root_of(e->root_name);
            if (!e->root) return fail(l.pos, "unknown root key '" + e->root_name + "'");
            // An empty path would mean the root itself, and a DelReg without a value name deletes
            // the whole key it is given.
            if (e->key_path.empty()) return fail(l.pos, "empty key path");
            e->value = CRegValue(type, data);
            if (e->value.Invalid())
                return fail(l.pos, data.size() >= CRegValue::kTextCapacity ? "value longer than 1023 bytes"
                                                                            : "unknown value type '" + type + "'");
            s.reg_changes.push_back(std::move(e));
        }
        return true;
    }

    bool platforms() {
        std::vector<Line> lines;
        bool present = false;
        if (!required("Known Platforms", lines, &present) || !present) return error.empty();
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CPlatformEntry>();
            // A pattern and a name come first; whatever fields follow are the platform's
            // components, in any number.
            e->bios_pattern = tok.First(l.text);
            e->platform_name = tok.Next();
            while (!tok.AtEnd()) e->components.push_back(tok.Next());
            s.platforms.push_back(std::move(e));
        }
        return true;
    }

    bool com() {
        std::vector<Line> lines;
        size_t header = 0;
        if (!body_lines("COM/OCX", lines, &header)) return true;
        // The same rule as in required: the section may be missing but not empty.
        if (lines.empty()) return fail(header, "empty section [COM/OCX]");
        for (const Line& l : lines) {
            std::string text = l.text;
            char expanded[1024];
            // Variables are replaced over the whole line before it is split, so a comma inside a
            // variable's value counts too. A result that does not fit leaves the line as written.
            const DWORD n = ExpandEnvironmentStrings(text.c_str(), expanded, sizeof expanded);
            if (n > 0 && n <= sizeof expanded) text = expanded;
            const size_t comma = text.find(',');
            if (comma == std::string::npos) return fail(l.pos, "COM/OCX line without a comma");
            auto e = std::make_unique<CComEntry>();
            e->file = trim(text.substr(0, comma));
            // Only the first comma separates. Later ones stay in the value name, and quotes are
            // kept, as the tokenizer is not used here.
            e->value_name = trim(text.substr(comma + 1));
            s.com_entries.push_back(std::move(e));
        }
        return true;
    }

    // The walk of RWD SetupFiles folders. Links inside the machine are followed by the path layer, so
    // a folder is walked once, by the host folder it resolves to (links to "." or ".." would otherwise
    // lead round for ever), and the walk is bounded in depth and size.
    static constexpr int kMaxWalkDepth = 16;
    static constexpr size_t kMaxWalkFolders = 1024;
    // Compared with the script's whole list, so the files found through earlier lines count as
    // well.
    static constexpr size_t kMaxWalkFiles = 4096;
    // Shared by all lines of the section: a folder reached from two of them is listed once, under
    // the path that came first.
    std::set<std::string> walked;

    // Only plain files are listed (a FIFO named *.ini would block its reader).
    static bool plain_file(const std::filesystem::path& host) {
        // With an error code the test returns false for a file it cannot look at, instead of
        // throwing.
        std::error_code ec;
        return std::filesystem::is_regular_file(host, ec);
    }

    bool add_setup_files(const std::string& path, const Line& l, int depth) {
        auto r = rwd::base::resolve_path(path);
        if (!r || !r->exists) return true;  // a missing path is dropped
        std::error_code ec;
        if (!std::filesystem::is_directory(r->host, ec)) {
            // A file named by the script itself is taken whatever its extension; the .ini rule
            // applies only to files found in a folder.
            if (depth == 0 && plain_file(r->host)) s.setup_files.push_back(path);
            return true;
        }
        if (!walked.insert(r->host.string()).second) return true;  // reached again through a link
        // The folder named on the line has depth 0, so depth 16 is still walked and 17 is refused.
        if (depth > kMaxWalkDepth) return fail(l.pos, "RWD SetupFiles folders nest deeper than " +
                                                          std::to_string(kMaxWalkDepth) + " levels: " + l.text);
        if (walked.size() > kMaxWalkFolders)
            return fail(l.pos, "RWD SetupFiles names more than " + std::to_string(kMaxWalkFolders) + " folders: " + l.text);
        // Names are collected first and used after the search is closed, so the recursion holds no
        // open searches. It also puts a folder's own files before those of its subfolders.
        std::vector<std::string> files, folders;
        WIN32_FIND_DATA fd{};
        HANDLE h = FindFirstFile((path + "\\*").c_str(), &fd);
        // A folder that cannot be listed is passed over like a missing one.
        if (h == INVALID_HANDLE_VALUE) return true;
        do {
            const std::string n = fd.cFileName;
            if (n == "." || n == "..") continue;
            // Folders are followed whatever their name. Files need something before the extension:
            // "a.ini" is taken, ".ini" is not.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(n);
            else if (n.size() > 4 && same_no_case(n.substr(n.size() - 4), ".ini") && plain_file(r->host / n))
                files.push_back(n);
        } while (FindNextFile(h, &fd));
        FindClose(h);
        for (const std::string& f : files) {
            if (s.setup_files.size() >= kMaxWalkFiles)
                return fail(l.pos, "RWD SetupFiles lists more than " + std::to_string(kMaxWalkFiles) + " files: " + l.text);
            s.setup_files.push_back(path + "\\" + f);
        }
        for (const std::string& f : folders)
            if (!add_setup_files(path + "\\" + f, l, depth + 1)) return false;
        return true;
    }

    bool setup_files() {
        std::vector<Line> lines;
        bool present = false;
        if (!required("RWD SetupFiles", lines, &present) || !present) return error.empty();
        for (const Line& l : lines) {
            // Runs before the path is joined to the folder, and for a script loaded without one
            // too. In that case the lines are only checked and nothing is listed.
            if (!rwd::setup::stays_inside(l.text))
                return fail(l.pos, "path leaves the script's folder: " + l.text, ERROR_ACCESS_DENIED);
            if (!s.folder_.empty() && !add_setup_files(s.folder_ + "\\" + l.text, l, 0)) return false;
        }
        return true;
    }

    bool emc() {
        std::vector<Line> lines;
        size_t header = 0;
        // Unlike the sections read through required, this one may be present and empty.
        if (!body_lines("EMC Consoles", lines, &header)) return true;
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CEmcEntry>();
            e->console_name = tok.First(l.text);
            e->kind = tok.Next();
            e->key_or_variable = tok.Next();
            s.emc_entries.push_back(std::move(e));
        }
        return true;
    }

    bool copies() {
        std::vector<Line> lines;
        size_t header = 0;
        if (!body_lines("Copy Files", lines, &header)) return true;
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CCopyEntry>();
            e->action = tok.First(l.text);
            e->file_name = tok.Next();
            e->base_kind = tok.Next();
            e->key_or_variable = tok.Next();
            // The extra field exists only for REG, so it must be read exactly here: after REG come
            // key, value name and sub-folder, after other kinds the sub-folder follows directly.
            if (same_no_case(e->base_kind, "REG")) e->value_name = tok.Next();
            e->sub_folder = tok.Next();
            if (same_no_case(e->action, "CopyRename")) e->new_name = tok.Next();
            // A new name that was not read is empty and passes. The base folder is not known yet,
            // so only the parts to be joined to it are tested.
            for (const std::string* p : {&e->file_name, &e->sub_folder, &e->new_name})
                if (!rwd::setup::stays_inside(*p))
                    return fail(l.pos, "path leaves its base folder: " + *p, ERROR_ACCESS_DENIED);
            s.copy_entries.push_back(std::move(e));
        }
        return true;
    }

    bool mifs() {
        std::vector<Line> lines;
        size_t header = 0;
        if (!body_lines("Install/Remove Mif", lines, &header)) return true;
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CMifEntry>();
            // The action word is stored as written; an unknown one is not an error at this point.
            e->action = tok.First(l.text);
            e->component_name = tok.Next();
            e->mif_file = tok.Next();
            s.mif_entries.push_back(std::move(e));
        }
        return true;
    }

    bool launches() {
        std::vector<Line> lines;
        size_t header = 0;
        if (!body_lines("Applications Launch", lines, &header)) return true;
        for (const Line& l : lines) {
            CScriptTokenizer tok;
            auto e = std::make_unique<CLaunchEntry>();
            e->text = l.text;
            e->fields.push_back(tok.First(l.text));
            // Always yields the full field count, with empty strings for those the line lacks, so
            // the fields can be indexed without a length test. Further text remains only in the
            // entry's text.
            for (int i = 1; i < e->GetFieldCount(); ++i) e->fields.push_back(tok.Next());
            s.launch_entries.push_back(std::move(e));
        }
        return true;
    }

    bool run() {
        // The bracket check must come first, as body_lines relies on it to find the end of a
        // section. The chain stops at the first failure, so later sections are then not read.
        return check_brackets() && services("NTServices", ServiceKind::Service) &&
               services("NTDrivers", ServiceKind::Driver) && reg_changes() && platforms() && com() && setup_files() &&
               emc() && copies() && mifs() && launches();
    }
};

// Empties text and entries but leaves the name, the folder and the error alone.
void CSetupScript::clear() {
    text_.clear();
    services.clear();
    reg_changes.clear();
    com_entries.clear();
    setup_files.clear();
    platforms.clear();
    emc_entries.clear();
    copy_entries.clear();
    mif_entries.clear();
    launch_entries.clear();
}

bool CSetupScript::LoadText(std::string_view bytes, const std::string& name, const std::string& folder) {
    clear();
    name_ = name;
    folder_ = folder;
    error_.clear();
    error_code_ = 0;
    // Everything from the first NUL on is ignored, and the length limit applies to what is left.
    const std::string raw(bytes.substr(0, bytes.find('\0')));
    if (raw.size() > kMaxBytes) {
        // Counts line ends up to the limit, so the error names the line on which the script became
        // too long.
        const int line = 1 + static_cast<int>(std::count(raw.begin(), raw.begin() + kMaxBytes, '\n'));
        error_ = name + ":" + std::to_string(line) + ": the script is longer than 65535 bytes (" +
                 std::to_string(raw.size()) + " bytes)";
        error_code_ = kMalformed;
        return false;
    }
    // Skips the same four characters as trim does. If the two sets differed, the line numbers in
    // error messages would be off.
    size_t lead = 0;
    while (lead < raw.size() && (raw[lead] == ' ' || raw[lead] == '\t' || raw[lead] == '\r' || raw[lead] == '\n')) ++lead;
    text_ = trim(raw);
    // The initialisers follow the order of Parse's members, the last being the empty set of walked
    // folders; a new member has to be added here in its place.
    Parse p{*this, raw, lead, {}, 0, {}};
    if (!p.run()) {
        error_ = p.error;
        error_code_ = p.code;
        const std::string keep = error_;
        const DWORD keep_code = error_code_;
        clear();
        error_ = keep;
        error_code_ = keep_code;
        return false;
    }
    return true;
}

bool CSetupScript::Load(const std::string& path) {
    clear();
    name_ = path;
    // Only a plain file is opened: a FIFO (or a device) named as the script would hold the reader.
    if (auto r = rwd::base::resolve_path(path); r && r->exists) {
        std::error_code ec;
        const auto kind = std::filesystem::status(r->host, ec).type();
        // A path that cannot be examined, and a folder too, goes on to CreateFile, whose error
        // then decides the message.
        if (!ec && kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::directory) {
            error_code_ = kUnreadable;
            error_ = path + ": not a plain file";
            return false;
        }
    }
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // Only these codes mean that the script is absent; any other, such as denied access, is
        // reported as unreadable with its number.
        const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_NETPATH ||
                             e == ERROR_BAD_NET_NAME;
        error_code_ = missing ? kNotFound : kUnreadable;
        error_ = path + ": " + (missing ? "no such script" : "cannot read the script (error " + std::to_string(e) + ")");
        return false;
    }
    // One byte more than the limit, to see a file that is too long.
    std::string bytes(kMaxBytes + 1, '\0');
    DWORD got = 0, total = 0;
    bool ok = true;
    // One call may return less than was asked for, so reading goes on until the buffer is full or
    // a read gives 0 bytes, the end of the file.
    while (total < bytes.size()) {
        if (!ReadFile(h, bytes.data() + total, static_cast<DWORD>(bytes.size() - total), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        total += got;
    }
    CloseHandle(h);
    if (!ok) {
        error_code_ = kUnreadable;
        error_ = path + ": cannot read the script";
        return false;
    }
    bytes.resize(total);
    // The folder the script was found in, with its names as stored.
    std::string folder;
    if (auto r = rwd::base::resolve_path(path)) {
        const std::string full = r->disk.text();
        // "D:\pkg\setup.ini" gives the folder "D:\pkg". Without a separator the folder stays
        // empty.
        const size_t cut = full.find_last_of("\\/");
        folder = cut == std::string::npos ? std::string() : full.substr(0, cut);
    }
    return LoadText(bytes, path, folder);
}

// Cuts a section out by the same rule as body_lines, but as one trimmed text. A missing section
// and an empty one both give an empty string; HasSection tells them apart.
std::string CSetupScript::SectionBody(std::string_view name) const {
    const std::string head = "[" + std::string(name) + "]";
    const size_t at = text_.find(head);
    if (at == std::string::npos) return std::string();
    const size_t start = at + head.size();
    const size_t end = std::min(text_.find('[', start), text_.size());
    return trim(std::string_view(text_).substr(start, end - start));
}

bool CSetupScript::HasSection(std::string_view name) const {
    return text_.find("[" + std::string(name) + "]") != std::string::npos;
}

// Takes the first line off body and returns it trimmed. The remainder is trimmed too, which skips
// blank lines: "a\n\n b" returns "a" and leaves "b". Callers can go on until body is empty.
std::string CSetupScript::NextLine(std::string& body) {
    const size_t nl = body.find('\n');
    std::string line = trim(std::string_view(body).substr(0, nl));
    body = nl == std::string::npos ? std::string() : trim(std::string_view(body).substr(nl + 1));
    return line;
}
