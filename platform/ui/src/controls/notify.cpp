// What the common controls share: notifications, fonts and text buffers, InitCommonControls(Ex)
// and window subclass chains.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "../gdi_internal.h"
#include "../internal.h"
#include "base/sync.h"
#include "common.h"

namespace rwd::ui::detail {

LRESULT send_notify(HWND control, NMHDR* header, UINT code) {
    header->hwndFrom = control;
    header->code = code;
    return notify_parent(control, header);  // the id and the parent from one look-up of the control
}

LRESULT send_notify(HWND control, UINT code) {
    NMHDR h{};
    return send_notify(control, &h, code);
}

void send_command(HWND control, WORD id, WORD code) {
    HWND parent = GetParent(control);
    if (parent) SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

LRESULT erase_with(HWND h, WPARAM dc, int sys_color) {
    RECT rc;
    GetClientRect(h, &rc);
    FillRect(reinterpret_cast<HDC>(dc), &rc, GetSysColorBrush(sys_color));
    return TRUE;
}

void sync_scroll_bar(HWND h, int bar, int count, int page, int top) {
    SCROLLINFO now{sizeof now, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(h, bar, &now);
    const DWORD bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    const bool shown = (GetWindowLongPtr(h, GWL_STYLE) & bit) != 0;
    const bool needed = count > page;
    if (shown == needed && (!needed || (now.nMin == 0 && now.nMax == count - 1 && now.nPage == static_cast<UINT>(page) && now.nPos == top)))
        return;
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, count - 1), static_cast<UINT>(std::max(page, 0)), top, 0};
    SetScrollInfo(h, bar, &si, TRUE);
}

void scroll_by_wheel(HWND h, WPARAM wheel_wparam, UINT scroll_message) {
    const int lines = 3 * static_cast<short>(HIWORD(wheel_wparam)) / 120;
    for (int i = 0; i < std::abs(lines); ++i) SendMessage(h, scroll_message, lines > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
}

HFONT font_or_default(HFONT f) { return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

TEXTMETRIC font_metrics(HWND h, HFONT f) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, font_or_default(f));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm;
}

int text_extent(HWND h, HFONT f, std::string_view text) {
    // As measured on the window's DC with the font selected, without making the DC.
    if (h && !IsWindow(h)) return 0;
    return font_text_width(font_or_default(f), text);
}

std::string_view cut_utf8(std::string_view s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    // Back over continuation bytes to the lead byte of the character that does not fit whole.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string callback_text(const char* buffer, size_t size) {
    if (!buffer || size == 0) return {};
    size_t len = 0;
    while (len + 1 < size && buffer[len]) ++len;
    std::string_view s(buffer, len);
    // Drop a sequence cut at the end: find the last lead byte and check its length.
    size_t i = len;
    size_t cont = 0;
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80 && cont < 4) {
        --i;
        ++cont;
    }
    if (i > 0) {
        const auto lead = static_cast<unsigned char>(s[i - 1]);
        size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (lead >= 0x80 && cont < need) s = s.substr(0, i - 1);
    }
    return std::string(s);
}

int copy_text(std::string_view s, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const std::string_view part = cut_utf8(s, static_cast<size_t>(size - 1));
    std::copy(part.begin(), part.end(), buffer);
    buffer[part.size()] = '\0';
    return static_cast<int>(part.size());
}

namespace {

// One window's subclass chain. Links are shared so that a running call keeps the ones it walks.
struct Link {
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR data;
    bool removed = false;
};
struct Chain {
    WNDPROC original = nullptr;
    std::vector<std::shared_ptr<Link>> links;  // the last set first
};
// A call running through a chain: the links as they were when the message arrived, and where it is.
struct Frame {
    HWND hwnd;
    std::shared_ptr<Chain> chain;
    std::vector<std::shared_ptr<Link>> links;
    size_t next;
};

// Windows belong to one thread and the chain runs there, so the tables are the thread's own.
thread_local std::unordered_map<HWND, std::shared_ptr<Chain>> t_chains;
thread_local std::vector<Frame*> t_frames;

// From frame position `from` on: the next link still in the chain, else the original procedure.
LRESULT call_from(Frame& f, UINT msg, WPARAM wp, LPARAM lp) {
    while (f.next < f.links.size() && f.links[f.next]->removed) ++f.next;
    if (f.next >= f.links.size()) return CallWindowProc(f.chain->original, f.hwnd, msg, wp, lp);
    const std::shared_ptr<Link> link = f.links[f.next++];
    return link->proc(f.hwnd, msg, wp, lp, link->id, link->data);
}

LRESULT CALLBACK chain_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto it = t_chains.find(h);
    if (it == t_chains.end()) return DefWindowProc(h, msg, wp, lp);
    Frame f{h, it->second, it->second->links, 0};
    t_frames.push_back(&f);
    struct Pop {
        ~Pop() { t_frames.pop_back(); }
    } pop;
    const LRESULT r = call_from(f, msg, wp, lp);
    if (msg == WM_NCDESTROY) t_chains.erase(h);
    return r;
}

bool usable(HWND h) {
    if (!IsWindow(h)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return false;
    }
    return true;
}

// The chain of a window of this thread for a call naming proc; null (with the last error) when
// the call is bad or the window has none.
std::shared_ptr<Chain> chain_for(HWND h, SUBCLASSPROC proc) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!usable(h)) return nullptr;
    auto it = t_chains.find(h);
    return it == t_chains.end() ? nullptr : it->second;
}

}  // namespace

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" void InitCommonControls() {}

extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* p) {
    if (!p || p->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL SetWindowSubclass(HWND h, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!usable(h)) return FALSE;
    std::shared_ptr<Chain>& chain = t_chains[h];
    if (!chain) {
        chain = std::make_shared<Chain>();
        chain->original = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chain_proc)));
    }
    for (auto& l : chain->links) {
        if (l->proc == proc && l->id == id) {
            l->data = data;
            return TRUE;
        }
    }
    chain->links.insert(chain->links.begin(), std::make_shared<Link>(Link{proc, id, data}));
    return TRUE;
}

extern "C" BOOL GetWindowSubclass(HWND h, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* data) {
    if (data) *data = 0;
    const std::shared_ptr<Chain> chain = chain_for(h, proc);
    if (!chain) return FALSE;
    for (auto& l : chain->links) {
        if (l->proc == proc && l->id == id) {
            if (data) *data = l->data;
            return TRUE;
        }
    }
    return FALSE;
}

extern "C" BOOL RemoveWindowSubclass(HWND h, SUBCLASSPROC proc, UINT_PTR id) {
    const std::shared_ptr<Chain> chain = chain_for(h, proc);
    if (!chain) return FALSE;
    auto& links = chain->links;
    auto l = std::find_if(links.begin(), links.end(), [&](const auto& k) { return k->proc == proc && k->id == id; });
    if (l == links.end()) return FALSE;
    (*l)->removed = true;
    links.erase(l);
    // The last link gone and nobody subclassed over the chain: the window gets its procedure back.
    const bool running = std::any_of(t_frames.begin(), t_frames.end(), [h](Frame* f) { return f->hwnd == h; });
    if (links.empty() && !running &&
        GetWindowLongPtr(h, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(chain_proc)) {
        SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chain->original));
        t_chains.erase(h);
    }
    return TRUE;
}

extern "C" LRESULT DefSubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    for (auto f = t_frames.rbegin(); f != t_frames.rend(); ++f) {
        if ((*f)->hwnd != h) continue;
        Frame& fr = **f;
        const size_t here = fr.next;
        const LRESULT r = call_from(fr, msg, wp, lp);
        fr.next = here;
        return r;
    }
    return DefWindowProc(h, msg, wp, lp);
}
