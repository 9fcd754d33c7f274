// HelpDeploy: names the product's help file in its launch entry of the management console and
// copies the file from the current folder into the console's folder.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "registry/registry.h"
#include "skeleton.h"

namespace {

constexpr const char* kVersions = "SOFTWARE\\Orvik\\Corvane\\Install\\Versions";
constexpr const char* kComponents = "SOFTWARE\\Orvik\\Corvane\\Install\\Components";
// Its presence is also the test for whether the product is registered with the console; the
// program never creates it.
constexpr const char* kLaunchEntry =
    "SOFTWARE\\Orvik\\Corvane\\Management Console\\Launch Guids\\{5cde3320-8928-11d1-86ce-00a0c91abc89}";

class HelpDeployApp : public CFixupApp {
public:
    // The outcome is told once, after the work, whichever way that ended. A new early return in
    // InstallHelpFile therefore has to set outcome_ first, or the last line would be empty.
    BOOL InitInstance() override {
        InstallHelpFile();
        say_outcome("HelpDeploy", outcome_);
        return FALSE;
    }

private:
    void debug_box(const std::string& text) {
        if (debug) show_box(text, "DEBUG");
    }
    // A reason to stop: the trace's box (with -debug) and the outcome line.
    void not_done(const std::string& reason) {
        debug_box("DEBUG: " + reason);
        outcome_ = "nothing done: " + reason;
    }
    // Unlike not_done(), this shows its box without -debug too. It is for a stored console folder
    // that is there but cannot be used; a missing installation is only reported quietly.
    void failed(const std::string& reason) {
        show_box("ERROR: " + reason, "ERROR");
        outcome_ = "nothing done: " + reason;
    }
    std::string outcome_;

    // Checks first, writes last: version, console folder and launch entry are all settled before
    // anything changes. Then the value is written, and after it the file is copied. Each path
    // returns 0, so only outcome_ tells success from failure. A second run overwrites both the
    // value and the file, since CopyFile gets FALSE for its fail-if-exists argument.
    int InstallHelpFile() {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVersions, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            not_done(std::string("CVHK 6 is not installed (Cannot retrieve registry entry ") + kVersions + ")");
            return 0;
        }
        // size goes in as the room available, four bytes. A longer value makes the query fail and
        // is treated like a missing one.
        DWORD version = 0, size = sizeof version;
        const LONG rc = RegQueryValueEx(key, "CVConsole", nullptr, nullptr, reinterpret_cast<BYTE*>(&version), &size);
        // Closed before the result is looked at, so no return below leaves it open and key can be
        // used again for the next one.
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) {
            not_done("CVHK 6 is not installed (Cannot retrieve keyval CVConsole");
            return 0;
        }
        // 600 stands for 6.0, so 599 is refused and 600 passes.
        if (version < 600) {
            not_done("CVHK 6 is not installed (Version is < 6.0)");
            return 0;
        }
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kComponents, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            not_done(std::string("Unable to determine the CVHK installed directory (Cannot retrieve registry entry ") +
                     kComponents + ")");
            return 0;
        }
        char folder[1024] = {};
        // One byte is held back because a registry string need not come with a terminator. The
        // query returns at most 1023 bytes, so the null written at folder[size] below still falls
        // inside the buffer.
        size = sizeof folder - 1;
        const LONG rc2 = RegQueryValueEx(key, "HKConsole", nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &size);
        RegCloseKey(key);
        if (rc2 != ERROR_SUCCESS) {
            not_done("Unable to determine the CVHK installed directory (Cannot retrieve keyval HKConsole)");
            return 0;
        }
        folder[size] = 0;
        const std::string dir = folder;
        if (dir.empty()) {
            failed("Unable to determine the CVHK installed directory (Value is empty)");
            return 0;
        }
        const DWORD attrs = GetFileAttributes(dir.c_str());
        // Has to come before the directory test: INVALID_FILE_ATTRIBUTES has all bits set and
        // would pass for a directory.
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            failed("Unable to locate the stored CVHK installed directory (" + dir + ")");
            return 0;
        }
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            failed("Invalid CVHK directory (" + dir + ") -> NOT a directory");
            return 0;
        }
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kLaunchEntry, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
            not_done("RWD is not installed or not plugged into CVHK");
            return 0;
        }
        // Eight bytes: the seven characters of Rwd.hlp and the terminator.
        const LONG rc3 = RegSetValueEx(key, "HelpFile", 0, REG_SZ, reinterpret_cast<const BYTE*>("Rwd.hlp"), 8);
        RegCloseKey(key);
        if (rc3 != ERROR_SUCCESS) {
            outcome_ = "nothing done: the HelpFile value of the launch entry could not be written (code " +
                       std::to_string(rc3) + ")";
            return 0;
        }
        char cwd[1024];
        const DWORD n = GetCurrentDirectory(sizeof cwd, cwd);
        // On success n is the length without the terminator; when the buffer is too small it is
        // the size needed, and 0 means an error. Past this check cwd is complete and not empty,
        // which the call of back() below relies on.
        if (n == 0 || n >= sizeof cwd) {
            show_box("ERROR: Error getting current directory", "ERROR");
            outcome_ = "Rwd.hlp named in the launch entry, not copied: the current folder cannot be read";
            return 0;
        }
        const std::string from = std::string(cwd) + (std::string(cwd).back() == '\\' ? "" : "\\") + "Rwd.hlp";
        const std::string to = dir + "\\Rwd.hlp";
        // The HelpFile value stays written when the copy fails: nothing is rolled back.
        if (!CopyFile(from.c_str(), to.c_str(), FALSE)) {
            show_box("ERROR: Unable to copy " + from + " into " + to, "ERROR");
            outcome_ = "Rwd.hlp named in the launch entry, not copied: Unable to copy " + from + " into " + to;
        } else {
            debug_box("DEBUG: " + from + " was copied SUCCESSFULLY into " + to);
            outcome_ = "Rwd.hlp named in the launch entry and " + from + " copied into " + to;
        }
        return 0;
    }
};

}  // namespace

// As the usage text says, the exit status is 0 even when nothing was done, so a calling script has
// to read the last output line to know what happened.
int main(int argc, char** argv) {
    static const char kUsage[] =
        "usage: HelpDeploy [-debug]\n"
        "\n"
        "Plugs the product's help file into the management console (Corvane Host Keeper 6 or later) when\n"
        "the product is registered with it: names Rwd.hlp in the product's launch entry and copies the\n"
        "current folder's Rwd.hlp into the console's folder. Its errors are boxes; its last line on\n"
        "standard output says what it did or why it did nothing.\n"
        "\n"
        "  -debug                         show the DEBUG boxes too\n"
        "  -h, --help                     show this text\n"
        "\n"
        "Exit status: 0 (what went wrong is told in its boxes), 2 bad command line.\n";
    HelpDeployApp app;
    return run_fixup(app, argc, argv, "HelpDeploy", kUsage);
}
