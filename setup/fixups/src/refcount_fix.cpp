// RefcountFix: raises by one the shared-library counts of the DMI service provider's files on an
// agent machine at version 1.6 without a maintenance release.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "base/env.h"
#include "base/files.h"
#include "registry/registry.h"
#include "setup/provider_files.h"
#include "skeleton.h"
#include "version_component.h"

namespace {

// CREATE_ALWAYS empties this file at the start of each -debug run, so it holds the trace of the
// latest such run alone.
constexpr const char* kLog = "C:\\RefcountFix.log";
constexpr const char* kSharedDlls = rwd::setup::kSharedDllsKey;
// Bound as a reference to the array, not as a pointer, so that the range-for and std::size in
// ApplyCIFixes still know its length.
constexpr const auto& kFiles = rwd::setup::kProviderFiles;

// Formats into a fixed buffer: vsnprintf cuts longer text at 2047 characters and still ends it
// with a NUL, so the conversion to std::string is well defined.
std::string format(const char* f, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Runs as a chain of gates: InitInstance opens the log, RunSpecialFix asks IsCIInstalled and then
// CheckVersion, and ApplyCIFixes touches the registry when both agree. Each way through the chain
// leaves its reason or result in outcome_, which InitInstance prints once at the end. The int
// results of the steps do not reach the exit status.
class RefcountFixApp : public CFixupApp {
public:
    BOOL InitInstance() override {
        if (debug) {
            log_ = CreateFile(kLog, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            // CreateFile reports failure as INVALID_HANDLE_VALUE, which is not null; turning it
            // into null lets the other methods test log_ alone.
            if (log_ == INVALID_HANDLE_VALUE) log_ = nullptr;
        }
        RunSpecialFix();
        say_outcome("RefcountFix", outcome_);
        if (log_ && !CloseHandle(log_)) show_box(format("Error in closing file %s", kLog), "ERROR");
        log_ = nullptr;
        return FALSE;
    }

private:
    // Needs an open log_. A short write counts as a failure too, and the failure goes to a box
    // because the log itself is what failed.
    void write_log(const std::string& line) {
        DWORD done = 0;
        const std::string text = line + "\r\n";
        if (!WriteFile(log_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) || done != text.size())
            show_box(format("Error in writing debug message to file (%s)", kLog), "ERROR");
    }
    // Silent without -debug. With it, the text goes to the log, or to a box for each line when the
    // log could not be opened.
    int DebugMessage(const std::string& text) {
        if (!debug) return 0;
        const std::string line = "DEBUG: " + text;
        if (log_) write_log(line);
        else show_box(line, "DEBUG");
        return 0;
    }
    // Shows the box with or without -debug; the log gets a copy only when it is open.
    int ErrorMessage(const std::string& text) {
        show_box(text, "ERROR");
        if (debug && log_) write_log("ERROR: " + text);
        return 0;
    }

    // A missing key, a missing value and a stored 0 all count as not installed. The value's type
    // is not asked for, but data longer than four bytes makes the query fail and gives false as
    // well.
    bool IsCIInstalled() {
        HKEY key = nullptr;
        bool installed = false;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\CI", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            DWORD v = 0, size = sizeof v;
            installed = RegQueryValueEx(key, "SuccessFull", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) ==
                            ERROR_SUCCESS &&
                        v != 0;
            RegCloseKey(key);
        }
        DebugMessage(installed ? "RWD CI is installed" : "RWD CI is NOI installed");
        return installed;
    }

    // Returns 0 when the fix applies and 1 when it does not, the reverse of a boolean;
    // RunSpecialFix compares with 0.
    int CheckVersion() {
        std::string major, minor, release;
        if (rwd::fixups::read_version_component(major, minor, release)) {
            // atol gives 0 for text that does not start with a number, so an empty release reads
            // as no maintenance release.
            const long ma = std::atol(major.c_str()), re = std::atol(release.c_str());
            const unsigned long mi = static_cast<unsigned long>(std::atol(minor.c_str()));
            // 1.6.0 passes; 1.6.1 fails on the release and 2.0.0 on the major number. The minor
            // number is a lower bound, not an exact match.
            if (ma == 1 && mi >= 6 && re == 0) {
                DebugMessage(format("No TU for\tCI has been installed on this machine (TU %ld)", re));
                return 0;
            }
        }
        DebugMessage("No TU for\tCI has been installed on this machine");
        return 1;
    }

    // Returns 1 when at least one count was written, otherwise 0. The caller drops this value;
    // outcome_ carries the result.
    int ApplyCIFixes() {
        DebugMessage("Applying CI Fixes");
        char dmi[1024];
        const DWORD n = GetEnvironmentVariable("WIN32DMIPATH", dmi, sizeof dmi);
        // GetEnvironmentVariable returns 0 on failure and, when the buffer is too small, the size
        // it needs; in both cases dmi holds no usable path.
        if (n == 0 || n >= sizeof dmi) {
            // Codes are printed as high word and low word, so an error 5 appears as "0 5".
            const DWORD e = GetLastError();
            const std::string why = format("Unable to retrieve environment variable %s (code %d %d)", "WIN32DMIPATH",
                                           static_cast<int>(e >> 16), static_cast<int>(e & 0xFFFF));
            ErrorMessage(why);
            outcome_ = "nothing done: " + why;
            return 0;
        }
        HKEY key = nullptr;
        LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSharedDlls, 0, KEY_ALL_ACCESS, &key);
        if (rc != ERROR_SUCCESS) {
            const std::string why = format("Registry %s was NOT opened CORRECTLY (code %d %d)", kSharedDlls,
                                           static_cast<int>(static_cast<DWORD>(rc) >> 16), static_cast<int>(rc & 0xFFFF));
            DebugMessage(why);
            outcome_ = "nothing done: " + why;
            return 0;
        }
        int result = 0, raised = 0;
        for (const char* file : kFiles) {
            DebugMessage(format("Processing %s", file));
            // The value name is the full path: C:\DMI and BIN\WSSVP.DLL give C:\DMI\BIN\WSSVP.DLL.
            const std::string name = format("%s\\%s", dmi, file);
            // Declared inside the loop because the query overwrites size and type; each file must
            // start again with a four-byte size.
            DWORD count = 0, type = 0, size = sizeof count;
            rc = RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
            if (rc == ERROR_SUCCESS) {
                DebugMessage(format("Original shared count value %d", static_cast<int>(count)));
                ++count;
                DebugMessage(format("Setting new shared count value %d", static_cast<int>(count)));
            } else if (rc == ERROR_FILE_NOT_FOUND) {
                // A file without a count gets its first one.
                count = 1;
                type = REG_DWORD;
            } else {
                // One unreadable count is reported and left as it is; the remaining files are
                // still processed.
                ErrorMessage(format("shared count value %s was NOT retrieved CORRECTLY (code %d %d)", name.c_str(),
                                    static_cast<int>(static_cast<DWORD>(rc) >> 16), static_cast<int>(rc & 0xFFFF)));
                continue;
            }
            // Writes back the type that was read, so an existing value keeps it. A stored 3
            // becomes 4, a missing one becomes 1.
            rc = RegSetValueEx(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(&count), sizeof count);
            if (rc == ERROR_SUCCESS) {
                DebugMessage(format("new shared count value %s was set SUCCESSFULLY to %d", name.c_str(), static_cast<int>(count)));
                result = 1;
                ++raised;
            } else {
                ErrorMessage(format("new shared count value %s was NOT set CORRECTLY (code %d %d)", name.c_str(),
                                    static_cast<int>(static_cast<DWORD>(rc) >> 16), static_cast<int>(rc & 0xFFFF)));
            }
        }
        RegCloseKey(key);
        outcome_ = format("raised the shared counts of %d of the %d provider files below %s", raised,
                          static_cast<int>(std::size(kFiles)), dmi);
        return result;
    }

    int RunSpecialFix() {
        if (!IsCIInstalled())
            outcome_ = "nothing done: the agent (RWD CI) is not installed on this machine";
        else if (CheckVersion() != 0)
            outcome_ = "nothing done: the agent's version is not 1.6 without a maintenance release";
        else
            ApplyCIFixes();
        return 0;
    }

    // Null means no log is open, either without -debug or after a failed open.
    HANDLE log_ = nullptr;
    std::string outcome_;
};

}  // namespace

int main(int argc, char** argv) {
    static const char kUsage[] =
        "usage: RefcountFix [-debug]\n"
        "\n"
        "On an agent machine at version 1.6 without a maintenance release: raises by one the shared-library\n"
        "counts of the DMI service provider's files in the registry, reading the installed version from\n"
        "the DMI version component. Its errors are boxes; its last line on standard output says what it\n"
        "did or why it did nothing.\n"
        "\n"
        "  -debug                         write the trace C:\\RefcountFix.log\n"
        "  -h, --help                     show this text\n"
        "\n"
        "Exit status: 0 (what went wrong is told in its boxes), 2 bad command line.\n";
    RefcountFixApp app;
    // run_fixup sets app.debug before it calls InitInstance, so the switch cannot be read in a
    // constructor.
    return run_fixup(app, argc, argv, "RefcountFix", kUsage);
}
