// The setup-script reader of the UnixWare installer: CIniFileContents reads one script whole and
// makes the entries of the seven sections the installer knows; CIniLine splits a line into fields;
// findFile and findNextFile find a file by name in a folder, or every file of an extension in a
// folder and the folders below it. Every file is reached through the uw:: calls, so a script's paths
// are its machine's. Messages go to standard output.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dmi/types.h"

namespace rwd::target_uw {

// Limits of the reader (the format's own limits are the setup library's, which are wider).
constexpr size_t kMaxScriptBytes = 10799;   // a longer script is refused
constexpr size_t kMaxSectionBody = 1800;    // a body this long or longer fails its section
constexpr size_t kMaxLine = 120;            // a line this long or longer fails its section
constexpr size_t kFieldSize = 60;           // a field whose raw text is this long or longer reads empty
constexpr size_t kMaxPath = 200;            // paths of the setup-file list and search results
constexpr size_t kMaxSearchName = 20;       // names searched for, with their terminator
constexpr size_t kMaxSetupFiles = 25;
constexpr size_t kMaxPlatforms = 20;
constexpr size_t kMaxComponents = 10;
constexpr size_t kMaxComponentName = 20;
constexpr size_t kMaxFileCopies = 10;
constexpr size_t kMaxMifs = 10;
constexpr size_t kMaxApps = 5;
constexpr size_t kMaxAppName = 20;
constexpr size_t kMaxSearchDepth = 10;      // folders open at once: the start folder and nine below

// The name of the version component and the group that holds the installed version.
constexpr const char* kVersionComponent = "Orvik Corporation - RWD Version Information";

void trimLeft(std::string& s);
void trimRight(std::string& s);
void myToUpper(std::string& s);
bool equal_no_case(const std::string& a, const std::string& b);

// One line of a section split into comma-separated fields. A field between double quotes ends at
// its closing quote; the next field begins after the next comma that follows it.
class CIniLine {
public:
    CIniLine() = default;
    explicit CIniLine(const std::string& line) { SetIniLine(line); }
    ~CIniLine() = default;
    void SetIniLine(const std::string& line);
    // The first field (from the start of the line when fromStart, else from where the last field
    // ended). False with an empty output when the field cannot be read: its raw text is `size` or
    // more characters (the fields after it keep their places), or its closing quote is missing (the
    // rest of the line is lost, with a message).
    bool GetFirstArgument(std::string& out, size_t size, bool fromStart);
    bool GetNextArgument(std::string& out, size_t size);
    bool Ended() const { return m_bEnded; }

private:
    char m_cPosition = 0;          // the separator that ended the last field (0: none, the line ended)
    std::string m_cOriginalLine;
    std::string m_cCurrentLine;    // the part of the line not yet consumed
    bool m_bEnded = false;
};

class CPlatformInfo {
public:
    virtual ~CPlatformInfo() = default;
    // False when the platform already has ten components or the name is too long.
    bool AddComponent(const std::string& name);
    bool GetComponentAt(size_t index, std::string& out) const;
    size_t ComponentCount() const { return m_arrayComponents.size(); }

    std::string m_cBiosString;
    std::string m_cPlatformType;
    std::vector<std::string> m_arrayComponents;
};

class CFileCopy {
public:
    // Applies the entry: "CopyFile" or "DeleteFile" (without case), below the script's folder.
    bool ApplyFileChanges(const std::string& folder, bool failIfExists);
    bool CopySetupFile(const std::string& folder, bool failIfExists);
    bool DeleteSetupFile(const std::string& folder);

    std::string m_cSourceFile, m_cDestType, m_cDestVal, m_cRelativePath, m_cAction;
};

// A MIF entry; each entry holds its own registration with the local DMI service provider.
class CMifSection {
public:
    CMifSection();
    virtual ~CMifSection();
    CMifSection(const CMifSection&) = delete;
    CMifSection& operator=(const CMifSection&) = delete;

    bool MakeDmiDBChange(const std::string& folder);
    bool InstallMifOnLocalMachine(const std::string& folder);
    bool RemoveComponentOnLocalMachine();

    std::string m_cComponentName, m_cMifFileName, m_cAction;
    DmiHandle m_DmiHandle = 0;
    bool m_bInitialized = false;
};

class CApplLaunch {
public:
    std::string m_cAppName, m_cCmdLineArgs;
};

// The installed agent version, read once per instance from the version component, and whether a
// listed version matched it: class-level state kept for the whole run.
class CTuCompatibleVer {
public:
    CTuCompatibleVer();
    virtual ~CTuCompatibleVer();
    CTuCompatibleVer(const CTuCompatibleVer&) = delete;
    CTuCompatibleVer& operator=(const CTuCompatibleVer&) = delete;

    static bool IsTuVersionCompatible() { return ms_CompatibleVersionFound; }
    bool AnalyseVersion(const std::string& major, const std::string& minor, const std::string& revision);

    // Forgets the class-level state (for tests that run several installs in one process).
    static void ResetForTests();

    static int ms_NumberOfInstances;
    static DmiHandle ms_DmiHandle;
    static bool ms_bInitialized;
    static std::string ms_DmiMajorVer, ms_DmiMinorVer, ms_DmiRevision;
    static bool ms_CompatibleVersionFound;
};

class CIniFileContents {
public:
    CIniFileContents() = default;
    ~CIniFileContents() = default;
    CIniFileContents(const CIniFileContents&) = delete;
    CIniFileContents& operator=(const CIniFileContents&) = delete;

    // 1 read, 0 a section failed, 512 not found, unreadable or too long.
    int ReadFileContents(const std::string& path);
    int OpenSetupFile(const std::string& path);
    // Reads a script's text given in memory, as if read from a file in `root` (tests, fuzzing).
    int ReadText(const std::string& text, const std::string& root);
    bool ReadDefinedFileSections();

    bool FindSection(const std::string& name) const;
    bool GetSectionContents(const std::string& header, std::string& out, size_t size);
    // The next line of `body` (consumed from it). False at the end of the body, and when the line is
    // too long (then m_bLineTooLong is set and the section fails).
    bool GetSectionLine(std::string& body, std::string& out, size_t size);

    bool GetBaseboardSection();
    bool GetPlatformsSection();
    bool GetSetupFileList();
    bool AddToSetupFileList(const std::string& line);
    bool AddFilesFromDir(const std::string& folder);
    bool GetFileCopySection();
    bool GetMifSection();
    bool GetApplLaunchSection();
    bool GetTuCompatibleSection();

    bool CreateBaseBoardObject(const std::string& line);
    bool CreateFileObject(const std::string& line);
    bool CreateMifObject(const std::string& line);
    bool CreateAppsObject(const std::string& line);

    size_t GetNumberOfSetupIni() const { return m_arraySetupFiles.size(); }
    std::string GetSetupIniAt(size_t index) const { return index < m_arraySetupFiles.size() ? m_arraySetupFiles[index] : ""; }

    // The work on a read script (the installer's).
    const CPlatformInfo* GetPlatformType() const;
    bool SetupPlatformFolders();
    bool IsCurrentVersionCompatible() const;
    int CopyAllFiles(const std::string& folder, bool failIfExists);
    int InstallAllMifs(const std::string& folder);
    int LaunchAllApps();

    std::string m_cFileContents;
    std::string m_cIniFileRoot;
    std::unique_ptr<CTuCompatibleVer> m_pTuCompatObject;
    std::string m_cBasebrdName;
    std::vector<std::string> m_arraySetupFiles;
    std::vector<std::unique_ptr<CPlatformInfo>> m_arrayPlatformInfo;
    std::vector<std::unique_ptr<CFileCopy>> m_arrayFileList;
    std::vector<std::unique_ptr<CMifSection>> m_arrayMifList;
    std::vector<std::unique_ptr<CApplLaunch>> m_arrayAppsList;

private:
    template <class List>
    bool ReadEntries(const char* section, List& list, size_t capacity, bool (CIniFileContents::*make)(const std::string&));

    std::string m_currentSection;
    bool m_bLineTooLong = false;
};

// The file search. `pattern` is a path whose last part is a plain name (looked up in its folder
// without case: the output is the folder and the name as found) or "*" and an extension (the files of
// the folder and of every folder below it whose name ends with the extension, without case; the
// search stays open for findNextFile). A call that is not nested ends the previous search. Names of
// 20 characters or more are refused and results of 200 characters or more are passed over, each with
// a message; folders more than nine levels below the start are named in a message, not searched.
bool findFile(const std::string& pattern, std::string& out, size_t size, bool nested = false);
bool findNextFile(std::string& out, size_t size);
// findFile of `pattern` and, when it finds something, an open of it for reading: its result, with
// *fd the open's (-1 when nothing was found or it does not open).
bool findAndOpenFile(const std::string& pattern, std::string& out, size_t size, int* fd);

// The folder part of a path ("." for a bare name) and its last part.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// Start-script variables: the value of NAME in the text of an agent's start script (a line
// "NAME=value" or "export NAME=value", the value ending at white space or ';', double quotes around
// it removed; at most 199 characters). getEnvFromStartScript reads /etc/init.d/rwd of the machine.
bool getEnvFromText(const std::string& text, const std::string& name, std::string& out);
bool getEnvFromStartScript(const std::string& name, std::string& out);

// Between keep_start_script(true) and keep_start_script(false) (a script's file entries applied one
// after the other), getEnvFromStartScript reads the start script once and gives its text to the calls
// after; an entry that may change that file says so first (forget_start_script, or
// forget_start_script_if with the state of a file it writes over), and the next call reads it again.
void keep_start_script(bool keep);
void forget_start_script();
void forget_start_script_if(const struct stat& written);

}  // namespace rwd::target_uw
