// Reading a setup script: the text, its sections, lines and fields, and the entries they make.
#include "reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "base/uw_files.h"
#include "dmi/ci.h"
#include "dmi/util.h"

namespace rwd::target_uw {

namespace {

// The set is fixed, not taken from the locale. It includes the carriage return, so lines that end
// in CR LF lose the CR when they are trimmed.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void trim(std::string& s) {
    trimRight(s);
    trimLeft(s);
}

// The seven sections, in the order they are read.
struct Section {
    const char* name;
    // Called through `this` by ReadDefinedFileSections. A false result marks the whole script as
    // not properly read but does not keep the later sections from being read.
    bool (CIniFileContents::*read)();
};
// FindSection looks for these names between brackets exactly as written, case included. Each
// reader passes its section's name again to GetSectionContents, so a renamed section has to change
// in both places.
constexpr Section kSections[] = {
    {"BasebrdName", &CIniFileContents::GetBaseboardSection},
    {"Known Platforms", &CIniFileContents::GetPlatformsSection},
    {"RWD SetupFiles", &CIniFileContents::GetSetupFileList},
    {"Copy Files", &CIniFileContents::GetFileCopySection},
    {"Install/Remove Mif", &CIniFileContents::GetMifSection},
    {"Applications Launch", &CIniFileContents::GetApplLaunchSection},
    {"TU Compatible Versions", &CIniFileContents::GetTuCompatibleSection},
};

}  // namespace

void trimLeft(std::string& s) {
    // The blanks are counted first and erased in one go; a string of blanks alone ends up empty.
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    s.erase(0, i);
}

void trimRight(std::string& s) {
    while (!s.empty() && is_blank(s.back())) s.pop_back();
}

void myToUpper(std::string& s) {
    // toupper is undefined for negative values other than EOF, so a byte above 127 has to go
    // through unsigned char where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool equal_no_case(const std::string& a, const std::string& b) {
    // Equal lengths are also what makes indexing `b` by the length of `a` valid below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Works on the text alone, without looking at the disk: "/a/b.ini" gives "/a", "/b.ini" gives "/"
// and "b.ini" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    // A path that ends in a slash has an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- CIniLine ---------------------------------------------------------------------------------------

void CIniLine::SetIniLine(const std::string& line) {
    // Reading a field cuts it off m_cCurrentLine, so this untouched copy is what lets
    // GetFirstArgument start over.
    m_cOriginalLine = line;
    m_cCurrentLine = line;
    m_cPosition = 0;
    m_bEnded = false;
}

// Takes the leading field off m_cCurrentLine and leaves the rest for the next call. The line
// `CopyFile, "a,b" , x` gives CopyFile, then a,b, then x. `size` is an exclusive limit, and `out`
// is empty whenever the result is false.
bool CIniLine::GetFirstArgument(std::string& out, size_t size, bool fromStart) {
    out.clear();
    if (fromStart) {
        m_cCurrentLine = m_cOriginalLine;
        m_bEnded = false;
    }
    // The end is flagged apart from the empty text because a field may be empty: "a," gives "a"
    // and then one empty field before the line counts as ended.
    if (m_bEnded) return false;
    trim(m_cCurrentLine);
    std::string raw;
    std::string value;
    if (!m_cCurrentLine.empty() && m_cCurrentLine[0] == '"') {
        // The next quote closes the field; there is no escape for a quote inside it. Without a
        // closing quote the rest of the line is dropped, and m_bEnded stops callers that loop
        // until the end.
        const size_t close = m_cCurrentLine.find('"', 1);
        if (close == std::string::npos) {
            std::printf("Error: Incomplete Line %s discarded\n", m_cCurrentLine.c_str());
            m_cCurrentLine.clear();
            m_bEnded = true;
            m_cPosition = 0;
            return false;
        }
        // The opening quote counts towards the limit, so a quoted field may hold size - 2
        // characters and an unquoted one size - 1.
        raw = m_cCurrentLine.substr(0, close);  // with its opening quote
        value = m_cCurrentLine.substr(1, close - 1);
        // The search starts behind the closing quote, so commas inside the quotes do not split the
        // field. Text between the closing quote and the comma is skipped.
        const size_t comma = m_cCurrentLine.find(',', close + 1);
        if (comma == std::string::npos) {
            m_cCurrentLine.clear();
            m_bEnded = true;
            m_cPosition = 0;
        } else {
            m_cCurrentLine.erase(0, comma + 1);
            m_cPosition = ',';
        }
    } else {
        const size_t comma = m_cCurrentLine.find(',');
        // With no comma the count is npos, and the field is the whole rest of the line.
        raw = m_cCurrentLine.substr(0, comma);
        value = raw;
        if (comma == std::string::npos) {
            m_cCurrentLine.clear();
            m_bEnded = true;
            m_cPosition = 0;
        } else {
            m_cCurrentLine.erase(0, comma + 1);
            m_cPosition = ',';
        }
    }
    if (raw.size() >= size) return false;  // too long: read empty, the next field keeps its place
    // Trimmed after the length test: blanks before the comma, or inside the quotes, count towards
    // the limit although they are not returned.
    trim(value);
    out = value;
    return true;
}

bool CIniLine::GetNextArgument(std::string& out, size_t size) {
    // Emptied even when no field is left, so a line with too few fields gives empty strings, not
    // values from an earlier read.
    out.clear();
    if (m_bEnded) return false;
    return GetFirstArgument(out, size, false);
}

// ---- CPlatformInfo ----------------------------------------------------------------------------------

bool CPlatformInfo::AddComponent(const std::string& name) {
    // Both limits are checked before anything is stored. CreateBaseBoardObject tests the length
    // itself first, so for that caller false means a full list.
    if (m_arrayComponents.size() >= kMaxComponents || name.size() >= kMaxComponentName) return false;
    m_arrayComponents.push_back(name);
    return true;
}

bool CPlatformInfo::GetComponentAt(size_t index, std::string& out) const {
    if (index >= m_arrayComponents.size()) return false;
    out = m_arrayComponents[index];
    return true;
}

// ---- CTuCompatibleVer -------------------------------------------------------------------------------

int CTuCompatibleVer::ms_NumberOfInstances = 0;
DmiHandle CTuCompatibleVer::ms_DmiHandle = 0;
// Set only when registration worked, the version component was found and its three values are
// display strings; AnalyseVersion matches nothing before that.
bool CTuCompatibleVer::ms_bInitialized = false;
std::string CTuCompatibleVer::ms_DmiMajorVer, CTuCompatibleVer::ms_DmiMinorVer, CTuCompatibleVer::ms_DmiRevision;
// Set by the first matching script line and left as it is by the destructor.
bool CTuCompatibleVer::ms_CompatibleVersionFound = false;

namespace {

// The display-string value of one attribute of the version group; false when it cannot be read or
// is of another type.
bool read_version_attribute(DmiId component, DmiId attribute, std::string& out, bool& display_string) {
    DmiDataUnion* value = nullptr;
    // The version values are attributes 1, 2 and 3 of group 2 of the component.
    if (DmiGetAttribute(CTuCompatibleVer::ms_DmiHandle, component, 2, attribute, nullptr, &value) != 0 || !value)
        return false;
    // Accumulates over the calls: one value of another type turns the flag false for good, while
    // the function still returns true because the value was read.
    display_string = display_string && value->type == MIF_DISPLAYSTRING;
    // The text is copied into `out` before the union that holds it is freed.
    if (value->type == MIF_DISPLAYSTRING) out = std::string(rwd::dmi::text_of(value->value.string));
    DmiFreeDataUnion(value, DmiGetDefaultMemDsc());
    return true;
}

}  // namespace

// Registers with DMI, finds the version component by name and reads its three values into the
// static members. A failure on the way is not thrown: it shows as ms_bInitialized staying unset,
// which makes every version incompatible.
CTuCompatibleVer::CTuCompatibleVer() {
    if (ms_NumberOfInstances != 0) {
        std::printf("Warning: Class CTuCompatibleVer has multiple instances\n");
        return;
    }
    ++ms_NumberOfInstances;
    if (DmiRegister(&ms_DmiHandle) != 0) {
        std::printf("Error: TuCompatibleVer: DmiRegister Failed\n");
        // Zero stands for "not registered"; the destructor tests for it before it unregisters.
        ms_DmiHandle = 0;
        return;
    }
    DmiComponentList* list = nullptr;
    if (DmiListComponents(ms_DmiHandle, DMI_FIRST, 0, false, false, 0, &list) != 0 || !list) return;
    DmiId component = 0;
    bool found = false;
    // The first component of that name is taken, and the loop ends there.
    for (DmiUnsigned i = 0; i < list->size && !found; ++i) {
        if (equal_no_case(std::string(rwd::dmi::text_of(list->list[i].name)), kVersionComponent)) {
            component = list->list[i].id;
            found = true;
        }
    }
    // Freed before `found` is tested, so both outcomes release the list; the id was copied out of
    // it above.
    DmiFreeComponentList(list, DmiGetDefaultMemDsc());
    if (!found) return;
    bool display = true;
    if (!read_version_attribute(component, 1, ms_DmiMajorVer, display)) return;
    if (!read_version_attribute(component, 2, ms_DmiMinorVer, display)) return;
    if (!read_version_attribute(component, 3, ms_DmiRevision, display)) return;
    // Values of another type are no version this update can compare: nothing is compatible.
    if (display) ms_bInitialized = true;
}

CTuCompatibleVer::~CTuCompatibleVer() {
    // Only the instance that was counted holds the class's registration.
    if (ms_NumberOfInstances > 0) --ms_NumberOfInstances;
    if (ms_NumberOfInstances > 0) return;
    if (ms_DmiHandle != 0) {
        if (DmiUnregister(ms_DmiHandle) != 0) std::printf("Error: TuCompatibleVer: DmiUnRegister Failed\n");
        ms_DmiHandle = 0;
        ms_bInitialized = false;
    } else {
        std::printf("Warning: Tucompatible: Dmi already unregistered\n");
    }
}

// Compares as text without regard to case, not as numbers: "01" does not match "1". All three
// parts have to agree.
bool CTuCompatibleVer::AnalyseVersion(const std::string& major, const std::string& minor, const std::string& revision) {
    if (!ms_bInitialized) return false;
    // One matching line is enough, so later lines are not compared and cannot undo the match.
    if (ms_CompatibleVersionFound) return true;
    if (equal_no_case(major, ms_DmiMajorVer) && equal_no_case(minor, ms_DmiMinorVer) &&
        equal_no_case(revision, ms_DmiRevision)) {
        ms_CompatibleVersionFound = true;
        return true;
    }
    return false;
}

// Only resets the members; it does not call DmiUnregister for a handle still held.
void CTuCompatibleVer::ResetForTests() {
    ms_NumberOfInstances = 0;
    ms_DmiHandle = 0;
    ms_bInitialized = false;
    ms_DmiMajorVer.clear();
    ms_DmiMinorVer.clear();
    ms_DmiRevision.clear();
    ms_CompatibleVersionFound = false;
}

// ---- CMifSection (registration) -----------------------------------------------------------------------

CMifSection::CMifSection() {
    if (DmiRegister(&m_DmiHandle) != 0) {
        std::printf(" Error: MifSection: DMI Register failed\n");
        m_DmiHandle = 0;
        return;
    }
    m_bInitialized = true;
}

CMifSection::~CMifSection() {
    if (m_bInitialized) DmiUnregister(m_DmiHandle);
}

// ---- CIniFileContents: the text -------------------------------------------------------------------

int CIniFileContents::ReadFileContents(const std::string& path) {
    // Three results: 512 when the text could not be had, 1 when every section present was read, 0
    // when at least one was refused. Zero is therefore not success, and callers compare with 1.
    if (OpenSetupFile(path) != 0) return 512;
    return ReadDefinedFileSections() ? 1 : 0;
}

int CIniFileContents::OpenSetupFile(const std::string& path) {
    std::string found;
    int fd = -1;
    if (!findAndOpenFile(path, found, kMaxPath, &fd)) return 512;
    m_cIniFileRoot = folder_of(found);
    // A path can be found and still not open for reading; fd is then -1. The script's folder has
    // been recorded by this point all the same.
    if (fd < 0) return 512;
    // Reading stops with the first block that passes the limit, so a huge file takes no more than
    // kMaxScriptBytes plus 4096 bytes here.
    std::string text;
    char block[4096];
    ssize_t n;
    while (text.size() <= kMaxScriptBytes && (n = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
    ::close(fd);
    // The empty text lets at least one read run, so n is set. After a read error the part already
    // read is discarded.
    if (n < 0) return 512;
    if (text.size() > kMaxScriptBytes) {
        // The reader holds 10,799 bytes: a longer script would lose its end without a word.
        std::printf("Error: %s is longer than %zu bytes: not read\n", found.c_str(), kMaxScriptBytes);
        return 512;
    }
    m_cFileContents = text;
    trim(m_cFileContents);
    return 0;
}

// Does the work of ReadFileContents on a text already in memory; `root` stands for the script's
// folder, against which the setup file names are resolved.
int CIniFileContents::ReadText(const std::string& text, const std::string& root) {
    if (text.size() > kMaxScriptBytes) return 512;
    m_cIniFileRoot = root;
    m_cFileContents = text;
    trim(m_cFileContents);
    return ReadDefinedFileSections() ? 1 : 0;
}

bool CIniFileContents::ReadDefinedFileSections() {
    bool ok = true;
    for (const Section& s : kSections) {
        // A section the script does not have is no failure; its reader is not called.
        if (!FindSection(s.name)) continue;
        m_currentSection = s.name;
        // Cleared for each section, or one overlong line would make the sections after it fail as
        // well.
        m_bLineTooLong = false;
        if (!(this->*s.read)()) ok = false;
    }
    m_currentSection.clear();
    return ok;
}

bool CIniFileContents::FindSection(const std::string& name) const {
    return m_cFileContents.find("[" + name + "]") != std::string::npos;
}

// Gives the trimmed text between the first "[header]" and the next '[' or the end of the script.
// That '[' counts anywhere, not only at the start of a line, so no field can contain one.
bool CIniFileContents::GetSectionContents(const std::string& header, std::string& out, size_t size) {
    out.clear();
    const std::string bracketed = "[" + header + "]";
    const size_t at = m_cFileContents.find(bracketed);
    if (at == std::string::npos) return false;
    const size_t start = at + bracketed.size();
    const size_t end = m_cFileContents.find('[', start);
    std::string body = m_cFileContents.substr(start, end == std::string::npos ? std::string::npos : end - start);
    trim(body);
    // An oversized body is refused whole rather than cut, which would lose entries at its end.
    if (body.size() >= size) {
        std::printf("Error: Section %s holds %zu characters, more than %zu: not read\n", header.c_str(), body.size(),
                    size - 1);
        return false;
    }
    out = body;
    return true;
}

// Moves the first line that is not blank from `body` to `out`. False means either that the body is
// used up or that the line is too long; m_bLineTooLong tells the two apart, so callers test it
// after their loop.
bool CIniFileContents::GetSectionLine(std::string& body, std::string& out, size_t size) {
    out.clear();
    // Line feeds are blanks too, so this also skips empty lines.
    trimLeft(body);
    if (body.empty()) return false;
    const size_t lf = body.find('\n');
    std::string line = body.substr(0, lf);
    trim(line);
    if (line.size() >= size) {
        std::printf("Error: Section %s has a line of %zu characters, more than %zu: the section is not read\n",
                    m_currentSection.c_str(), line.size(), size - 1);
        m_bLineTooLong = true;
        return false;
    }
    body.erase(0, lf == std::string::npos ? std::string::npos : lf + 1);
    out = line;
    return true;
}

// ---- CIniFileContents: sections ----------------------------------------------------------------------

bool CIniFileContents::GetBaseboardSection() {
    std::string body, line;
    if (!GetSectionContents("BasebrdName", body, kMaxSectionBody)) return false;
    // The result is not needed: an empty section leaves `line` empty, which reads as an empty name
    // and not as a failure.
    GetSectionLine(body, line, kMaxLine);
    if (m_bLineTooLong) return false;
    CIniLine fields(line);
    return fields.GetFirstArgument(m_cBasebrdName, kFieldSize, true);
}

bool CIniFileContents::GetPlatformsSection() {
    std::string body, line;
    if (!GetSectionContents("Known Platforms", body, kMaxSectionBody)) return false;
    m_arrayPlatformInfo.clear();
    while (GetSectionLine(body, line, kMaxLine)) {
        // Too many platforms is an error, not a cut list: the payload's folders are pruned by the
        // platform picked from it, and a refused script stops that step before it deletes
        // anything.
        if (m_arrayPlatformInfo.size() >= kMaxPlatforms) {
            std::printf("Error: Section Known Platforms lists more than %zu platforms\n", kMaxPlatforms);
            return false;
        }
        if (!CreateBaseBoardObject(line)) return false;
    }
    return !m_bLineTooLong;
}

// A line holds the BIOS string, the platform type and then any number of components. The platform
// joins the list only once its whole line has been accepted.
bool CIniFileContents::CreateBaseBoardObject(const std::string& line) {
    auto p = std::make_unique<CPlatformInfo>();
    CIniLine fields(line);
    fields.GetFirstArgument(p->m_cBiosString, kFieldSize, true);
    fields.GetNextArgument(p->m_cPlatformType, kFieldSize);
    std::string component;
    // Loops on the end of the line, not on the result of the read, because a refused field may
    // still have others behind it.
    while (!fields.Ended()) {
        fields.GetNextArgument(component, kFieldSize);
        // A doubled or trailing comma makes an empty field, which adds no component.
        if (component.empty()) continue;
        // A component left out would have its folder of the payload deleted: refuse the line.
        if (component.size() >= kMaxComponentName) {
            std::printf("Error: Known Platforms: the component name %s is longer than %zu characters\n",
                        component.c_str(), kMaxComponentName - 1);
            return false;
        }
        if (!p->AddComponent(component)) {
            std::printf("Error: Known Platforms: %s lists more than %zu components\n", p->m_cPlatformType.c_str(),
                        kMaxComponents);
            return false;
        }
    }
    m_arrayPlatformInfo.push_back(std::move(p));
    return true;
}

bool CIniFileContents::GetSetupFileList() {
    std::string body, line;
    if (!GetSectionContents("RWD SetupFiles", body, kMaxSectionBody)) return false;
    m_arraySetupFiles.clear();
    // An empty list reads as such: the list step refuses it (BuildIniFileList), after the platform
    // step, which needs the whole script read.
    while (GetSectionLine(body, line, kMaxLine)) {
        trimRight(line);
        // Lines beyond the limit add nothing but are still taken from the body, so an overlong one
        // among them still fails the section.
        if (m_arraySetupFiles.size() < kMaxSetupFiles) AddToSetupFileList(line);
    }
    return !m_bLineTooLong;
}

bool CIniFileContents::AddToSetupFileList(const std::string& line) {
    if (m_arraySetupFiles.size() >= kMaxSetupFiles) return false;
    // A single dot stands for the .ini files of the script's own folder.
    if (line == ".") return AddFilesFromDir(m_cIniFileRoot);
    const std::string path = m_cIniFileRoot + "/" + line;
    std::string found;
    int fd = -1;
    if (!findAndOpenFile(path, found, kMaxPath, &fd)) return false;  // a missing name adds nothing
    // One open tells a folder from a file that opens for reading.
    struct stat st;
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    // The descriptor served only to tell the kind of entry; a listed script is opened again when
    // its turn to be installed comes.
    if (fd >= 0) ::close(fd);
    if (opened && S_ISDIR(st.st_mode)) return AddFilesFromDir(found);
    if (opened) {
        m_arraySetupFiles.push_back(found);
        return true;
    }
    std::printf("Error: FileInfo: Directory/IniFile %s not found\n", path.c_str());
    return false;
}

bool CIniFileContents::AddFilesFromDir(const std::string& folder) {
    std::string found;
    bool more = findFile(folder + "/*.ini", found, kMaxPath);
    while (more && m_arraySetupFiles.size() < kMaxSetupFiles) {
        m_arraySetupFiles.push_back(found);
        more = findNextFile(found, kMaxPath);
    }
    // A folder without .ini files adds nothing and is no failure.
    return true;
}

// Reads the fields of an entry line in order into `out` (null: a field read and left unused).
static void read_fields(const std::string& line, std::initializer_list<std::string*> out) {
    CIniLine fields(line);
    bool first = true;
    for (std::string* o : out) {
        std::string unused;
        // An unwanted field is still read, into a throwaway string, so that the fields after it
        // keep their places.
        std::string& to = o ? *o : unused;
        if (first) fields.GetFirstArgument(to, kFieldSize, true);
        else fields.GetNextArgument(to, kFieldSize);
        first = false;
    }
}

// One entry per line until the list is full; the rest of the section is then ignored.
template <class List>
bool CIniFileContents::ReadEntries(const char* section, List& list, size_t capacity,
                                   bool (CIniFileContents::*make)(const std::string&)) {
    std::string body, line;
    if (!GetSectionContents(section, body, kMaxSectionBody)) return false;
    // Entries replace those of an earlier read. The loop below tests the capacity first, so a full
    // list leaves the remaining lines unread, even an overlong one.
    list.clear();
    while (list.size() < capacity && GetSectionLine(body, line, kMaxLine)) (this->*make)(line);
    return !m_bLineTooLong;
}

bool CIniFileContents::GetFileCopySection() {
    return ReadEntries("Copy Files", m_arrayFileList, kMaxFileCopies, &CIniFileContents::CreateFileObject);
}

bool CIniFileContents::CreateFileObject(const std::string& line) {
    auto f = std::make_unique<CFileCopy>();
    // For `CopyFile,agent.cfg,ENV,RWD_HOME,cfg` the copy goes to cfg/agent.cfg below the value
    // RWD_HOME has in the start script. With a type other than ENV the relative path starts at the
    // root. Nothing is checked here; CFileCopy checks the names when the entry is applied.
    read_fields(line, {&f->m_cAction, &f->m_cSourceFile, &f->m_cDestType, &f->m_cDestVal, &f->m_cRelativePath});
    m_arrayFileList.push_back(std::move(f));
    return true;
}

bool CIniFileContents::GetMifSection() {
    return ReadEntries("Install/Remove Mif", m_arrayMifList, kMaxMifs, &CIniFileContents::CreateMifObject);
}

bool CIniFileContents::CreateMifObject(const std::string& line) {
    // Making the entry registers it with DMI, so merely reading this section holds one
    // registration per line until the list is cleared or destroyed.
    auto m = std::make_unique<CMifSection>();
    read_fields(line, {&m->m_cAction, &m->m_cComponentName, &m->m_cMifFileName});
    m_arrayMifList.push_back(std::move(m));
    return true;
}

bool CIniFileContents::GetApplLaunchSection() {
    return ReadEntries("Applications Launch", m_arrayAppsList, kMaxApps, &CIniFileContents::CreateAppsObject);
}

bool CIniFileContents::CreateAppsObject(const std::string& line) {
    auto a = std::make_unique<CApplLaunch>();
    // Only the fifth and sixth fields are used: `a,b,c,d,setup,-q -f,g` launches setup with the
    // two arguments -q and -f. An argument text that contains a comma needs double quotes around
    // the whole field.
    read_fields(line, {nullptr, nullptr, nullptr, nullptr, &a->m_cAppName, &a->m_cCmdLineArgs, nullptr});
    m_arrayAppsList.push_back(std::move(a));
    return true;
}

bool CIniFileContents::GetTuCompatibleSection() {
    // Made before any line is read, so an empty section still leaves an object:
    // IsCurrentVersionCompatible reports a missing object as an error of its own, distinct from a
    // version that did not match.
    m_pTuCompatObject = std::make_unique<CTuCompatibleVer>();
    std::string body, line;
    if (!GetSectionContents("TU Compatible Versions", body, kMaxSectionBody)) return false;
    if (body.empty()) return true;
    bool first = true;
    while (GetSectionLine(body, line, kMaxLine)) {
        CIniLine fields(line);
        std::string major, minor, revision;
        // An unreadable first field refuses the section only on its first line; on later lines
        // reading goes on with an empty major version.
        if (!fields.GetFirstArgument(major, kFieldSize, true) && first) return false;
        first = false;
        fields.GetNextArgument(minor, kFieldSize);
        fields.GetNextArgument(revision, kFieldSize);
        // The result is not needed, as a match is remembered in ms_CompatibleVersionFound.
        m_pTuCompatObject->AnalyseVersion(major, minor, revision);
    }
    return !m_bLineTooLong;
}

// ---- start-script variables -------------------------------------------------------------------------

bool getEnvFromText(const std::string& text, const std::string& name, std::string& out) {
    out.clear();
    if (name.empty()) return false;
    size_t line_start = 0;
    // A start equal to the size is a last, empty line and still a valid position for compare; the
    // step past line_end then ends the loop.
    while (line_start <= text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        size_t at = line_start;
        while (at < line_end && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (text.compare(at, 7, "export ") == 0) {
            at += 7;
            while (at < line_end && (text[at] == ' ' || text[at] == '\t')) ++at;
        }
        // The length test keeps the look at the character after the name inside the line.
        // Requiring '=' there stops RWD from matching RWD_HOME=.
        if (line_end - at > name.size() && text.compare(at, name.size(), name) == 0 && text[at + name.size()] == '=') {
            size_t v = at + name.size() + 1, e = v;
            while (e < line_end && !is_blank(text[e]) && text[e] != ';') ++e;
            std::string value = text.substr(v, e - v);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            // An overlong value ends the search with `out` empty; a later assignment to the same
            // name is not tried.
            if (value.size() >= kMaxPath) return false;
            out = value;
            return true;
        }
        line_start = line_end + 1;
    }
    return false;
}

namespace {

// The start script as read while it is kept: its text and the file it was read from.
struct KeptStartScript {
    bool keep = false;
    // Whether `text`, `dev` and `ino` are valid; it becomes true only while `keep` is set.
    bool read = false;
    std::string text;
    // Device and inode together identify the file whatever path or link leads to it.
    dev_t dev = 0;
    ino_t ino = 0;
} g_start_script;

}  // namespace

void keep_start_script(bool keep) {
    g_start_script.keep = keep;
    // Dropping the text here makes the next lookup outside the kept stretch read the file afresh.
    if (!keep) forget_start_script();
}

void forget_start_script() {
    // `keep` stays as it is, so the next lookup reads the file again and keeps that new text.
    g_start_script.read = false;
    g_start_script.text.clear();
}

void forget_start_script_if(const struct stat& written) {
    // `dev` and `ino` are not cleared when the text is forgotten, hence the test of `read` first.
    if (g_start_script.read && written.st_dev == g_start_script.dev && written.st_ino == g_start_script.ino)
        forget_start_script();
}

bool getEnvFromStartScript(const std::string& name, std::string& out) {
    out.clear();
    if (g_start_script.read) return getEnvFromText(g_start_script.text, name, out);
    const int fd = uw::open("/etc/init.d/rwd", O_RDONLY);
    if (fd < 0) return false;
    // Only the first 10240 bytes are searched; a variable assigned further down is not found.
    std::string text(10240, '\0');
    size_t got = 0;
    ssize_t n;
    while (got < text.size() && (n = ::read(fd, text.data() + got, text.size() - got)) > 0) got += static_cast<size_t>(n);
    struct stat st;
    // Has to come before the close. If fstat fails the text still serves this lookup but is not
    // kept, since a later write to the file could not be recognised.
    const bool keep = got > 0 && g_start_script.keep && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (got == 0) return false;
    // Cuts off the zero bytes that the read did not fill.
    text.resize(got);
    if (keep) {
        g_start_script.text = text;
        g_start_script.dev = st.st_dev;
        g_start_script.ino = st.st_ino;
        g_start_script.read = true;
    }
    return getEnvFromText(text, name, out);
}

}  // namespace rwd::target_uw
