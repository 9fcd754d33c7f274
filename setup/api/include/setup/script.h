// Setup scripts: the INI-like files that say what a setup installs, removes, copies, registers and
// launches on a machine, and their parser.
//
// A script is read whole (at most 65,535 bytes, up to its first NUL), cut into the known sections
// and parsed into typed entries; the operations run over those lists. Nothing is cached: every user
// loads its script afresh.
//
// Decisions where the format leaves things open (see setup/api/README.md):
// - Texts are UTF-8 std::strings; lists are std::vectors. Entries are owned by the script.
// - Load refuses (false, LastError() "<file>:<line>: <what>", no list filled) a file over 65,535 bytes,
//   a '[' that does not begin a header line, an unknown start-type or error-control keyword, a
//   dependency list or value text over 1,023 bytes, two blanks in a row in a dependency list, a
//   malformed registry-change line, an empty NTServices, NTDrivers, NTRegChanges, Known Platforms or
//   RWD SetupFiles section, a COM/OCX line without a comma, and a Copy Files or RWD SetupFiles path
//   that would leave its base folder (LastErrorCode() ERROR_ACCESS_DENIED).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "setup/registry_access.h"


// One registry value of a script line: its type and data.
class CRegValue {
public:
    static constexpr size_t kTextCapacity = 1024;  // with the terminator
    CRegValue() = default;
    // From a type keyword ("reg_sz", "reg_expand_sz", "reg_multi_sz", "reg_dword", "reg_binary" after
    // lower-casing; empty: REG_NONE without data) and the value text. Invalid() when the keyword is
    // unknown or the text is longer than 1,023 bytes.
    CRegValue(std::string_view type_keyword, std::string_view text);

    bool Invalid() const { return invalid_; }
    DWORD Type() const { return type_; }
    DWORD Number() const { return number_; }
    const std::string& Text() const { return text_; }
    // The bytes to store: the 4-byte number for REG_DWORD and REG_BINARY, else the text with its NUL
    // (REG_NONE: nothing).
    const BYTE* Data() const;
    DWORD Size() const;

private:
    bool invalid_ = false;
    DWORD type_ = 0;
    DWORD number_ = 0;
    std::string text_;
};

// The field rules of a script line. First(line) gives the first field, Next() each following one
// (empty beyond the end):
//   the remaining text is trimmed; a field that begins with '"' runs to the next '"' unchanged (no
//   closing quote: the rest of the line); otherwise it runs to the next comma, trimmed; the next field
//   starts after the first comma of the remaining text, counted from its start (which may lie inside
//   the quotes: "a,b",c gives a,b / b" / c).
class CScriptTokenizer {
public:
    std::string First(std::string_view line);
    std::string Next();
    bool AtEnd() const { return ended_; }

private:
    std::string rest_;
    bool ended_ = true;
};

// The common base of the launch entries: its text and fields; Execute and GetFieldCount are what the
// launch operation overrides.
class CSetupEntry {
public:
    virtual ~CSetupEntry() = default;
    virtual bool Execute(int mode, const std::string& folder, bool flag);
    virtual int GetFieldCount() const { return 0; }

    std::string text;
    std::vector<std::string> fields;
};

enum class ServiceKind : DWORD { Driver = 1, Service = 16 };

class CServiceEntry : public CRegisteryAccess {
public:
    static constexpr size_t kDependencyCapacity = 1024;
    std::string display_name, service_name, binary, group;
    std::string dependencies;  // NUL-separated names, ended by a second NUL ("" + "\0" when none)
    DWORD start_type = 0, error_control = 0;
    ServiceKind kind = ServiceKind::Service;
    std::map<std::string, CRegValue> values;  // the trailing triples, kept and not applied
};

enum class RegAction { DelReg = 0, AddReg = 1 };

class CRegChangeEntry : public CRegisteryAccess {
public:
    RegAction action = RegAction::AddReg;
    HKEY root = nullptr;
    std::string root_name, key_path, value_name;  // value "Default" names the default value
    CRegValue value;
};

class CPlatformEntry {
public:
    virtual ~CPlatformEntry() = default;
    std::string bios_pattern, platform_name;
    std::vector<std::string> components;
};

class CComEntry : public CRegisteryAccess {
public:
    std::string file, value_name;
};

class CEmcEntry {
public:
    virtual ~CEmcEntry() = default;
    std::string console_name, kind, key_or_variable;
};

class CCopyEntry {
public:
    virtual ~CCopyEntry() = default;
    std::string action, file_name, new_name, base_kind, key_or_variable, value_name, sub_folder;
};

class CMifEntry {
public:
    virtual ~CMifEntry() = default;
    std::string action, component_name, mif_file;
    void* dmi_library = nullptr;  // the DMI service-layer library while an operation runs
};

class CLaunchEntry : public CSetupEntry {
public:
    ~CLaunchEntry() override = default;
    bool Execute(int mode, const std::string& folder, bool flag) override;
    int GetFieldCount() const override { return 7; }
    // Fields: mode, folder source ("REG", "ENV", else the payload folder), key or variable, value
    // name, program, arguments, show flag ("TRUE" shows the window).
};

class CSetupScript {
public:
    static constexpr size_t kMaxBytes = 65535;

    CSetupScript() = default;
    CSetupScript(const CSetupScript&) = delete;
    CSetupScript& operator=(const CSetupScript&) = delete;

    // Reads and parses the script at `path` (through the path layer). False when it is missing
    // (LastErrorCode() 512), unreadable (1392) or malformed (13, or 5 for a path leaving its folder),
    // with LastError() saying where and why; then no list is filled.
    bool Load(const std::string& path);
    // The same over a text in memory (`name` stands for the file in messages; `folder` is the folder
    // setup files are relative to, empty: none are looked up).
    bool LoadText(std::string_view bytes, const std::string& name, const std::string& folder = "");

    const std::string& LastError() const { return error_; }
    DWORD LastErrorCode() const { return error_code_; }

    // The section queries.
    std::string SectionBody(std::string_view name) const;
    bool HasSection(std::string_view name) const;
    static std::string NextLine(std::string& body);

    const std::string& Text() const { return text_; }
    const std::string& Folder() const { return folder_; }

    std::vector<std::unique_ptr<CServiceEntry>> services;  // NTServices and NTDrivers, in file order
    std::vector<std::unique_ptr<CRegChangeEntry>> reg_changes;
    std::vector<std::unique_ptr<CComEntry>> com_entries;
    std::vector<std::string> setup_files;  // RWD SetupFiles, as paths of the machine
    std::vector<std::unique_ptr<CPlatformEntry>> platforms;
    std::vector<std::unique_ptr<CEmcEntry>> emc_entries;
    std::vector<std::unique_ptr<CCopyEntry>> copy_entries;
    std::vector<std::unique_ptr<CMifEntry>> mif_entries;
    std::vector<std::unique_ptr<CLaunchEntry>> launch_entries;

private:
    struct Parse;
    void clear();

    std::string text_, folder_, name_, error_;
    DWORD error_code_ = 0;
};

namespace rwd::setup {

// Trims blanks, tabs, CR and LF at both ends.
std::string trim(std::string_view s);

// Whether `relative` stays inside its base folder: no absolute, drive, UNC or host path and no ".."
// that climbs above the start.
bool stays_inside(std::string_view relative);

}  // namespace rwd::setup
