// The console settings the container reads and writes, and the lost-connection box.
#include "console_settings.h"

#include <atomic>

#include "afx/message_box.h"
#include "app.h"
#include "quor_ids.h"
#include "registry/registry.h"

namespace {

// Reads and writes console settings in the machine's registry, and shows one lost-connection box
// per process. Each settings function opens its key and closes it again, so no handle is shared; a
// failed read gives a default and a failed write is silent. The box works through two flags: the
// first stays set and stops further boxes, the second is set just while the box is up, for code
// that runs from its message loop.
const char kSettingsKey[] = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor";
std::atomic<bool> g_connectionLost{false};
std::atomic<bool> g_lostBoxOpen{false};  // the box is on the screen, waiting for its answer

}  // namespace

int ReadRefreshInterval() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 10;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG rc = RegQueryValueEx(key, "Refresh Interval", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A value of another type or width must not be taken for a number, so it counts as missing.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 10;
    // 0 would fire the timer at every tick, a large value overflows the milliseconds.
    if (value < 5 || value > 3600) return 10;
    return static_cast<int>(value);
}

// The range is not checked here: a stored 2 is read back as 10.
void WriteRefreshInterval(int seconds) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    const DWORD value = static_cast<DWORD>(seconds);
    RegSetValueEx(key, "Refresh Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

bool IsTemperatureFahrenheit() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    char buf[64] = {};
    // One byte is held back, so the zeroed buffer stays terminated when the stored text has no
    // zero of its own.
    DWORD size = sizeof buf - 1, type = 0;
    const LONG rc = RegQueryValueEx(key, "Temperature Type", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ && CString(buf) == "Fahrenheit";
}

void WriteTemperatureType(bool fahrenheit) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    const char* text = fahrenheit ? "Fahrenheit" : "Celsius";
    RegSetValueEx(key, "Temperature Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                  static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
}

CString ReadInstrumentationVersion() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return CString();
    auto text = [&](const char* name) {
        char buf[256] = {};
        DWORD size = sizeof buf - 1, type = 0;
        // A missing value gives an empty string, and the other two are still shown.
        if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS || type != REG_SZ)
            return CString();
        return CString(buf);
    };
    const CString version = text("CurrentVersion"), build = text("Build"), tu = text("Maintenance Release");
    RegCloseKey(key);
    CString format, out;
    format.LoadString(IDS_MI_VERSION);
    // The loaded format must take exactly three strings, in this order.
    out.Format(format, static_cast<LPCSTR>(version), static_cast<LPCSTR>(build), static_cast<LPCSTR>(tu));
    return out;
}

BOOL ShowConnectionLost() {
    // The exchange tests and sets in one step, so of two threads arriving together one shows the
    // box.
    if (g_connectionLost.exchange(true)) return FALSE;
    CString text;
    AfxFormatString1(text, IDS_CONNECTION_LOST, QuorApp() ? static_cast<LPCSTR>(QuorApp()->m_fields.name) : "");
    g_lostBoxOpen = true;
    AfxMessageBox(text, MB_OK | MB_ICONERROR);
    g_lostBoxOpen = false;
    // The frame may have learnt of the loss while the box was up (its loop dispatches): a dialog
    // left under the box is cancelled now, so that the frame's close can come.
    if (auto* frame = QuorApp() ? dynamic_cast<CMainFrame*>(QuorApp()->m_pMainWnd) : nullptr;
        frame && frame->m_bCloseWhenIdle && ::IsWindow(frame->m_hWnd))
        frame->CancelModalAfterLoss();
    return FALSE;
}

bool QuorConnectionLost() { return g_connectionLost.load(); }

bool QuorLostBoxOpen() { return g_lostBoxOpen.load(); }

// Leaves the box-open flag alone; ShowConnectionLost clears that itself.
void QuorResetConnectionLost() { g_connectionLost = false; }
