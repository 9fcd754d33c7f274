// QALUI.so: the stand-in of the host console's alert library. Each entry point appends one line to
// QALUI.log in the current machine's run folder; the alert configuration call shows its own modal box.
#include <fstream>
#include <mutex>
#include <string>

#include "hostconsole/qalui.h"
#include "registry/registry.h"
#include "site/site.h"
#include "ui/services.h"
#include "ui/window.h"

namespace {

std::mutex s_lock;

void log_line(const std::string& line) {
    std::lock_guard<std::mutex> hold(s_lock);
    std::ofstream(rwd::site::current_machine().run() / "QALUI.log", std::ios::app) << line << "\n";
}

// True for a well-formed UTF-8 text (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned c = *s++;
        int more = 0;
        unsigned min = 0;
        if (c < 0x80) continue;
        if ((c & 0xE0) == 0xC0) more = 1, c &= 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) more = 2, c &= 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) more = 3, c &= 0x07, min = 0x10000;
        else return false;
        for (int i = 0; i < more; ++i) {
            if ((*s & 0xC0) != 0x80) return false;
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

// Why a request is refused ("" when it is sound).
std::string refusal(const QalRequest* r) {
    if (!r) return "no-request";
    if (!r->server || !r->originator || !r->event) return "null-text";
    if (!valid_utf8(r->server) || !valid_utf8(r->originator) || !valid_utf8(r->event)) return "not-utf8";
    const uint16_t length = static_cast<uint16_t>(r->address[kQalBlockLengthOffset] |
                                                  (r->address[kQalBlockLengthOffset + 1] << 8));
    if (length != kQalBlockLength) return "block-length";
    const uint8_t type = r->address[kQalTypeOffset];
    if (type != kQalTypeTcpip && type != kQalTypeIpx) return "address-type";
    return "";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void QALUIManageAlerts(QalRequest* request) {
    const std::string why = refusal(request);
    if (!why.empty()) {
        log_line("manage refused " + why);
        return;
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : request->address) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    log_line(std::string("manage ") + request->server + " " + request->originator + " " + request->event + " " + hex);
    const std::string text = std::string("QAL alert configuration for ") + request->event + " on " + request->server + ".";
    MessageBox(GetActiveWindow(), text.c_str(), "QAL Alerts", MB_OK);
}

// The test variant QALUI_noinit.so leaves this entry point out (a library that cannot initialise).
#ifndef QALUI_WITHOUT_INITIALIZE
extern "C" __attribute__((visibility("default"))) int QALUIInitializeConsole() {
    DWORD value = 1;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\QALUI", 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
        DWORD type = 0, stored = 0, size = sizeof stored;
        if (RegQueryValueEx(key, "Initialize", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            value = stored;
        RegCloseKey(key);
    }
    log_line("initialize " + std::to_string(value));
    return static_cast<int>(value);
}
#endif

extern "C" __attribute__((visibility("default"))) void QALUIDestroyConsole() { log_line("destroy"); }
