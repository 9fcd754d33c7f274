// AfxMessageBox, the report hook and the application facts the class library reads.
#include "afx/message_box.h"

#include <atomic>
#include <string>

#include "afx/exception.h"
#include "afx/string.h"
#include "base/module.h"
#include "ui/services.h"
#include "ui/window.h"

namespace {

std::atomic<rwd::afx::AppFactsSource> g_app_facts{nullptr};
thread_local DWORD t_help_context = 0;

DWORD help_context_of(UINT nIDHelp) {
    if (nIDHelp == 0) return 0;
    return nIDHelp < 0x10000u ? HID_BASE_PROMPT + nIDHelp : nIDHelp;
}

UINT with_default_icon(UINT nType) {
    if ((nType & MB_ICONMASK) != 0) return nType;
    switch (nType & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL: return nType | MB_ICONEXCLAMATION;
    case MB_YESNO:
    case MB_YESNOCANCEL: return nType | MB_ICONQUESTION;
    default: return nType;
    }
}

// The window system's message box, the default of the report hook.
int show_box(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
    rwd::afx::AppFacts facts;
    rwd::afx::app_facts(facts);
    HWND owner = facts.main_window != nullptr && IsWindow(facts.main_window) ? facts.main_window : nullptr;
    // Inside a dialog: the thread's active window when it is the main window or owned by it (the
    // modal dialog that is up), or when there is no main window at all.
    if (HWND active = GetActiveWindow()) {
        HWND top = GetAncestor(active, GA_ROOT);
        bool owned = owner == nullptr || top == owner;
        for (HWND o = GetWindow(top, GW_OWNER); !owned && o; o = GetWindow(o, GW_OWNER)) owned = o == owner;
        if (owned && IsWindowEnabled(top)) owner = top;
    }
    std::string caption = rwd::afx::app_title();
    DWORD outer = t_help_context;
    t_help_context = help_context_of(nIDHelp);
    struct Restore {
        DWORD value;
        ~Restore() { t_help_context = value; }
    } restore{outer};
    return ::MessageBox(owner, lpszText != nullptr ? lpszText : "", caption.empty() ? nullptr : caption.c_str(),
                        with_default_icon(nType));
}

std::atomic<AFX_REPORT_ERROR_HOOK> g_report_hook{&show_box};

}  // namespace

AFX_REPORT_ERROR_HOOK AfxSetReportErrorHook(AFX_REPORT_ERROR_HOOK hook) {
    return g_report_hook.exchange(hook != nullptr ? hook : &show_box);
}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
    AFX_REPORT_ERROR_HOOK hook = g_report_hook.load();
    return hook(lpszText, nType, nIDHelp);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString text;
    text.LoadString(nIDPrompt);  // a missing string: an empty text
    if (nIDHelp == static_cast<UINT>(-1)) nIDHelp = nIDPrompt;
    return AfxMessageBox(text, nType, nIDHelp);
}

namespace rwd::afx {

AppFactsSource set_app_facts_source(AppFactsSource source) { return g_app_facts.exchange(source); }

bool app_facts(AppFacts& facts) {
    facts = AppFacts{};
    AppFactsSource source = g_app_facts.load();
    if (source == nullptr) return false;
    if (source(facts)) return true;
    facts = AppFacts{};
    return false;
}

std::string app_title() {
    AppFacts facts;
    if (app_facts(facts) && !facts.name.empty()) return facts.name;
    char path[4096];  // a host path may be longer than MAX_PATH
    DWORD n = GetModuleFileName(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    std::string name(path, n);
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

DWORD message_box_help_context() { return t_help_context; }

}  // namespace rwd::afx
