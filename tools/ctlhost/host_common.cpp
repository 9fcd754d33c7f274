// What the control hosts share (see host_common.h).
#include "host_common.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "com/variant.h"
#include "tools/hresult_text.h"
#include "ui/services.h"

namespace ctlhost {

// Gives the control hosts their line output, their frame and view behaviour, switch parsing,
// failure texts and message loops. The view turns control events into text lines; the frame turns
// its destruction into a WM_QUIT carrying exit_code, which pump_queue() or run_loop() hands back
// to the caller. Both loops offer a message to the class library's pre-translation before
// dispatching it.
Output stdout_output() {
    return [](const std::string& line) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };
}

BOOL HostView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pInfo) {
    // A non-null pInfo only asks who would handle the event, so it goes to the base class and
    // prints nothing.
    if (nCode == CN_EVENT && pExtra && !pInfo) {
        auto* e = static_cast<AFX_EVENT*>(pExtra);
        std::string line = program + ": event " + std::to_string(e->m_dispid) + "(";
        const DISPPARAMS* dp = e->m_pDispParams;
        for (UINT i = 0; dp && i < dp->cArgs; ++i) {
            VARIANT v;
            VariantInit(&v);
            if (i) line += ", ";
            // DISPPARAMS holds its arguments last first: with three, i = 0 reads index 2, so the
            // line shows them in calling order. One that has no text form prints as "?".
            if (SUCCEEDED(VariantChangeType(&v, &dp->rgvarg[dp->cArgs - 1 - i], 0, VT_BSTR)))
                line += static_cast<LPCSTR>(CString(v.bstrVal));
            else
                line += "?";
            VariantClear(&v);
        }
        if (out) out(line + ")");
        return TRUE;
    }
    return CWnd::OnCmdMsg(nID, nCode, pExtra, pInfo);
}

LRESULT HostView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) {
        RECT r;
        ::GetClientRect(m_hWnd, &r);
        HBRUSH b = CreateSolidBrush(kViewBackground);
        FillRect(reinterpret_cast<HDC>(wParam), &r, b);
        DeleteObject(b);
        return 1;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

LRESULT HostFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    // exit_code is read after the base class has handled the message, so a derived frame must not
    // delete itself during that call.
    case WM_NCDESTROY: {
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        PostQuitMessage(exit_code);
        return r;
    }
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

// Destroying the window posts a WM_QUIT. If nobody has taken it, it is removed here, or it would
// end the thread's next message loop at once.
void end_frame(HostFrame* frame, bool quit_taken) {
    if (frame->m_hWnd) frame->DestroyWindow();
    MSG m;
    if (!quit_taken) PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

bool split_switch(const std::string& a, SwitchArg* out) {
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return false;
    const auto colon = a.find(':');
    // Only the first colon splits and only the name is lowered: /PNG:A:b gives "png" and "A:b".
    out->name = lower_text(a.substr(1, colon == std::string::npos ? std::string::npos : colon - 1));
    out->has_value = colon != std::string::npos;
    out->value = out->has_value ? a.substr(colon + 1) : "";
    return true;
}

int common_switch(const SwitchArg& s, CommonOptions* o, std::string* why) {
    if (s.name == "size" && s.has_value) {
        if (parse_size(s.value, &o->width, &o->height)) return 1;
        *why = "/size: takes WxH";
        return 2;
    }
    if (s.name == "png" && s.has_value && !s.value.empty()) {
        o->png = s.value;
        return 1;
    }
    if (s.name == "quit" && !s.has_value) {
        o->quit = true;
        return 1;
    }
    // A shared switch in the wrong form, such as /quit:1, also gives 0, so the caller decides what
    // to report.
    return 0;
}

bool parse_size(const std::string& v, int* w, int* h) {
    const auto x = v.find_first_of("xX");
    if (x == std::string::npos) return false;
    char* end = nullptr;
    long a = std::strtol(v.c_str(), &end, 10);
    // The first number must end exactly at the x, so "800 x600" fails. "x600" passes this test
    // with a = 0 and is refused by the range check. The outputs are written only on success.
    if (end != v.c_str() + x) return false;
    long b = std::strtol(v.c_str() + x + 1, &end, 10);
    if (*end || a < 1 || b < 1 || a > 4096 || b > 4096) return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

std::string lower_text(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex_code(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
    return b;
}

// Drops the ten characters of "0x80040154" and the space after them, as callers print the code
// themselves.
std::string code_text(HRESULT hr) { return rwd::tools::hresult_text(hr).substr(11); }

std::string create_failure_text(const std::string& control, HRESULT hr) {
    return "Failed to create or initialize ActiveX control : " + control + ".\n" + hex_code(hr) + " " + code_text(hr) +
           rwd::tools::class_registration_hint(hr, {});
}

void show_failure(HWND owner, const std::string& program, const std::string& text) {
    // The box is the one word to the person (without a display the window system writes it, and
    // its answer, to standard error: a line of our own beside it would say it twice).
    ::MessageBox(owner, text.c_str(), program.c_str(), MB_OK | MB_ICONSTOP);
}

// Returns when the queue is empty, where run_loop() waits. WM_QUIT is not put back, so the caller
// must keep *quit; once true, further calls do nothing.
void pump_queue(bool* quit, int* code) {
    MSG m;
    while (!*quit && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            *quit = true;
            *code = static_cast<int>(m.wParam);
            break;
        }
        if (AfxPreTranslateMessage(&m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

int run_loop() {
    MSG m{};
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
        if (AfxPreTranslateMessage(&m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    return static_cast<int>(m.wParam);
}

}  // namespace ctlhost
