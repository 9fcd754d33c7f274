// The window tree as text: the test driver's dump and rwdsnap dump print the same lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include <memory>
#include <mutex>

#include "base/sync.h"
#include "internal.h"
#include "ui/controls/edit.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/snapshot.h"
#include "ui/ui.h"

namespace {

std::string screen_point(HWND h, RECT r) {
    // The centre of an item's label on the screen; "at=none" for an item that has no place now
    // (under a collapsed parent, scrolled away).
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(h, &p);
    return " at=" + std::to_string(p.x) + "," + std::to_string(p.y);
}

// The label points of a tree control's items, in the order its inspection model lists them (every
// item, depth first, children in order).
std::vector<std::string> tree_points(HWND h) {
    std::vector<std::string> out;
    std::vector<HTREEITEM> stack;
    auto push_siblings = [&](HTREEITEM first) {
        std::vector<HTREEITEM> row;
        for (HTREEITEM i = first; i; i = reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(i))))
            row.push_back(i);
        for (auto it = row.rbegin(); it != row.rend(); ++it) stack.push_back(*it);
    };
    push_siblings(reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, TVGN_ROOT, 0)));
    while (!stack.empty()) {
        HTREEITEM item = stack.back();
        stack.pop_back();
        RECT r{};
        std::memcpy(&r, &item, sizeof item);  // the item goes in, its rectangle comes out
        out.push_back(SendMessage(h, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)) ? screen_point(h, r) : " at=none");
        push_siblings(reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))));
    }
    return out;
}

std::vector<std::string> list_points(HWND h) {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessage(h, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        RECT r{};
        r.left = LVIR_LABEL;
        out.push_back(SendMessage(h, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) ? screen_point(h, r)
                                                                                                             : " at=none");
    }
    return out;
}

void dump_window(HWND h, int depth, bool screen, std::string& out) {
    char cls[256] = {};
    GetClassName(h, cls, sizeof cls);
    const int len = GetWindowTextLength(h);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowText(h, text.data(), len + 1)));
    // A password edit's text is written as the stars it shows, never in clear.
    if (strcasecmp(cls, "Edit") == 0 && (GetWindowLongPtr(h, GWL_STYLE) & ES_PASSWORD)) {
        size_t chars = 0;
        for (char ch : text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        text.assign(chars, '*');
    }
    RECT r;
    GetWindowRect(h, &r);
    HWND parent = GetAncestor(h, GA_PARENT);
    if (parent && parent != GetDesktopWindow()) {
        POINT o{0, 0};
        ClientToScreen(parent, &o);
        OffsetRect(&r, -o.x, -o.y);
    }
    RECT c;
    GetClientRect(h, &c);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
    const DWORD ex = static_cast<DWORD>(GetWindowLongPtr(h, GWL_EXSTYLE));
    char line[512];
    std::snprintf(line, sizeof line, "%*s\"%s\" id=%d \"%s\" style=0x%08X ex=0x%08X rect=(%d,%d %dx%d) client=%dx%d",
                  depth * 2, "", cls, GetDlgCtrlID(h), rwd::ui::detail::escaped_text(text).c_str(), style, ex, static_cast<int>(r.left),
                  static_cast<int>(r.top), static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top),
                  static_cast<int>(c.right), static_cast<int>(c.bottom));
    out += line;
    out += IsWindowVisible(h) ? " visible" : " hidden";
    if (!IsWindowEnabled(h)) out += " disabled";
    if (GetActiveWindow() == h) out += " active";
    if (GetFocus() == h) out += " focus";
    std::string model = rwd::ui::inspect_control(h);
    std::vector<std::string> points;
    if (screen) {
        if (std::string(cls) == WC_TREEVIEW) points = tree_points(h);
        else if (std::string(cls) == WC_LISTVIEW) points = list_points(h);
    }
    // A control's item lines come indented under its window line; with screen points each item line
    // ends with its label's centre and the window line with its client origin.
    std::string first = model.substr(0, model.find('\n'));
    std::string rest = first.size() < model.size() ? model.substr(first.size()) : std::string();
    if (screen) {
        POINT o{0, 0};
        ClientToScreen(h, &o);
        first += (first.empty() ? "screen=" : " screen=") + std::to_string(o.x) + "," + std::to_string(o.y);
    }
    if (!model.empty() || screen) out += " " + first;
    size_t item = 0;
    for (size_t at = 0; at < rest.size();) {
        const size_t end = rest.find('\n', at + 1);
        std::string l = rest.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' ') + l;
        if (item < points.size()) out += points[item];
        ++item;
        if (end == std::string::npos) break;
        at = end;
    }
    out += '\n';
    for (HWND child = GetWindow(h, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) dump_window(child, depth + 1, screen, out);
}

}  // namespace

namespace rwd::ui {

std::string detail::escaped_text(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string dump_windows(HWND root, bool screen) {
    std::string out;
    if (root) {
        dump_window(root, 0, screen, out);
        return out;
    }
    std::vector<HWND> tops;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM lp) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (HWND h : tops) dump_window(h, 0, screen, out);
    return out;
}

bool dump_process_windows(bool screen, uint32_t timeout_ms, std::string* out) {
    // One window per thread that owns top-level windows, in the order of their first windows.
    std::vector<std::pair<DWORD, HWND>> threads;
    {
        detail::System& s = detail::sys();
        std::lock_guard<std::mutex> l(s.lock);
        for (const detail::Window* w : s.desktop.children) {
            if (w->state != detail::Window::State::alive) continue;
            bool seen = false;
            for (const auto& t : threads) seen = seen || t.first == w->tid;
            if (!seen) threads.emplace_back(w->tid, w->hwnd);
        }
    }
    const uint64_t deadline = rwd::base::deadline_after(timeout_ms);
    std::string text;
    for (const auto& [tid, h] : threads) {
        // The request may still run after a timeout (taken just then): it writes into its own holder.
        auto part = std::make_shared<std::string>();
        bool ok = false;
        const uint64_t now = rwd::base::clock_now();
        const uint32_t left = deadline > now ? static_cast<uint32_t>(deadline - now) : 0;
        detail::run_on_owner_for(h, [part, screen]() -> LRESULT {
            *part = dump_windows(nullptr, screen);
            return 0;
        }, left, &ok);
        if (!ok) {
            // A window that went away meanwhile takes its thread's windows with it only when the
            // thread is gone; a thread that does not answer fails the whole dump.
            if (GetLastError() == ERROR_TIMEOUT) return false;
            continue;
        }
        text += *part;
    }
    *out = std::move(text);
    return true;
}

}  // namespace rwd::ui
