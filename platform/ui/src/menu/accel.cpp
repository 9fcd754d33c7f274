// Accelerator tables: handles never reused, loading from accelerator data, and TranslateAccelerator.
#include <map>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "menu_internal.h"

namespace {

// The mutex guards both the map and the counter. Handles are plain numbers used as map keys and
// are not pointers to anything.
struct Tables {
    std::mutex m;
    std::map<HACCEL, std::vector<ACCEL>> all;
    // Grows by 4 with each table: the first handle is 0x40010, the second 0x40014. A handle kept
    // after its table is destroyed therefore finds nothing, not a newer table.
    uintptr_t next = 0x40010;
};

Tables& tables() {
    static Tables* t = new Tables;
    return *t;
}

HACCEL add(std::vector<ACCEL> entries) {
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.m);
    auto h = reinterpret_cast<HACCEL>(t.next);
    t.next += 4;
    t.all[h] = std::move(entries);
    return h;
}

// Copies the entries out under the lock, so callers can go on to use them, or send messages,
// without holding it.
bool lookup(HACCEL h, std::vector<ACCEL>* out) {
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.all.find(h);
    if (it == t.all.end()) return false;
    *out = it->second;
    return true;
}

// GetKeyState returns a signed value whose high bit means the key is down, hence the test for a
// negative result.
bool down(int vk) { return GetKeyState(vk) < 0; }

// The entry a message matches, if any.
const ACCEL* match(const std::vector<ACCEL>& table, const MSG& m) {
    const bool key = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    const bool sys = m.message == WM_SYSKEYDOWN || m.message == WM_SYSCHAR;
    // Bit 29 of lParam is the context code of a key message, set while Alt is held. For character
    // messages, WM_SYSCHAR itself says so.
    const bool alt = key ? (down(VK_MENU) || (m.lParam & (1 << 29))) : sys;
    for (const ACCEL& a : table) {
        const WORD k = a.key;
        // Virtual-key entries match only key-down messages and character entries only WM_CHAR or
        // WM_SYSCHAR, so the message kind decides which entries are considered.
        if (key && (a.fVirt & FVIRTKEY)) {
            if (k != m.wParam) continue;
            // Modifiers must agree exactly: an entry with FCONTROL alone is skipped while Shift is
            // also down.
            if (((a.fVirt & FSHIFT) != 0) != down(VK_SHIFT)) continue;
            if (((a.fVirt & FCONTROL) != 0) != down(VK_CONTROL)) continue;
            if (((a.fVirt & FALT) != 0) != alt) continue;
            return &a;
        }
        if (!key && !(a.fVirt & FVIRTKEY)) {
            if (k != m.wParam) continue;
            // Only FALT counts here, since Shift and Ctrl have already shaped the character.
            if (((a.fVirt & FALT) != 0) != sys) continue;
            return &a;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

HACCEL LoadAccelerators(HINSTANCE hInstance, LPCSTR lpTableName) {
    auto data = rwd::base::load_accelerator_data(reinterpret_cast<HMODULE>(hInstance), lpTableName);
    if (!data) return nullptr;  // the loader set the error
    return add(std::move(*data));
}

HACCEL CreateAcceleratorTable(LPACCEL paccel, int cAccel) {
    if (!paccel || cAccel <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return add(std::vector<ACCEL>(paccel, paccel + cAccel));
}

BOOL DestroyAcceleratorTable(HACCEL hAccel) {
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.m);
    if (!t.all.erase(hAccel)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int CopyAcceleratorTable(HACCEL hAccelSrc, LPACCEL lpAccelDst, int cAccelEntries) {
    std::vector<ACCEL> table;
    if (!lookup(hAccelSrc, &table)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A null destination asks for the entry count, so the caller can size its buffer.
    if (!lpAccelDst) return static_cast<int>(table.size());
    // A negative count is raised to 0 and copies nothing.
    const int n = std::min(static_cast<int>(table.size()), std::max(0, cAccelEntries));
    for (int i = 0; i < n; ++i) lpAccelDst[i] = table[static_cast<size_t>(i)];
    return n;
}

int TranslateAccelerator(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg) {
    if (!lpMsg) return 0;
    const UINT msg = lpMsg->message;
    // Other messages leave before the handle is looked at, so they set no error.
    if (msg != WM_KEYDOWN && msg != WM_SYSKEYDOWN && msg != WM_CHAR && msg != WM_SYSCHAR) return 0;
    std::vector<ACCEL> table;
    if (!lookup(hAccTable, &table)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (rwd::ui::detail::menu_tracking()) return 0;  // the menu has the keys
    // The match points into the local copy, which has to outlive it.
    const ACCEL* a = match(table, *lpMsg);
    if (!a) return 0;
    const WORD cmd = a->cmd;
    // Taken from here on: the key is used up even when the command is withheld.
    if (!IsWindowEnabled(hWnd) || GetCapture()) return 1;
    HMENU menu = GetMenu(hWnd);
    // The window may update its menu before the command is judged, just as if the user had opened
    // it.
    if (menu && rwd::ui::detail::menu_item(menu, cmd, false)) {
        SendMessage(hWnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
        if (auto popup = rwd::ui::detail::popup_holding(menu, cmd))
            SendMessage(hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup->first), MAKELPARAM(popup->second, FALSE));
        // Looked up again because menu_item returns a copy and the handlers may have changed the
        // item.
        auto item = rwd::ui::detail::menu_item(menu, cmd, false);
        // The handlers may also have destroyed the window. The key still counts as taken.
        if (!IsWindow(hWnd) || (item && (item->state & (MF_GRAYED | MF_DISABLED)))) return 1;
    }
    // A high word of 1 marks the command as coming from an accelerator; a menu choice has 0.
    SendMessage(hWnd, WM_COMMAND, MAKEWPARAM(cmd, 1), 0);
    return 1;
}

}  // extern "C"
