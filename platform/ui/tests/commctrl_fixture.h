// What the common-control tests share: a parent window that logs every WM_NOTIFY, WM_COMMAND and
// WM_xSCROLL it gets (code, id and the fields the callers read), with a hook that answers a
// notification in place of the default 0, and an edit-like buddy that sends EN_CHANGE when its
// text is set.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace cc_test {

// Lets control tests assert on messages as plain strings. A test creates controls under one parent
// window; parent_proc turns what they send into text lines in the process-wide ParentLog, and
// take() pumps the queue and hands the lines over in arrival order. The log is global because a
// window procedure gets no pointer to the test, so CcTest resets it before and after each test.
// Initialising kHeadless sets RWD_UI_DISPLAY as a side effect, replacing a value already set, and
// the comma operator makes the constant true.
inline const bool kHeadless = (setenv("RWD_UI_DISPLAY", "none", 1), true);

struct ParentLog {
    std::vector<std::string> lines;
    // Answers a WM_NOTIFY (return a value) or lets it be logged and answered 0 (nullopt).
    std::function<std::optional<LRESULT>(NMHDR*)> on_notify;
    std::function<void(WPARAM, LPARAM)> on_command;
};

inline ParentLog& parent_log() {
    // Allocated once and not deleted, so a message handled during static destruction still finds a
    // live log.
    static ParentLog* l = new ParentLog;
    return *l;
}

// The fields of a notification the tests read, by code.
inline std::string describe_notify(NMHDR* h) {
    std::string s;
    // NMHDR is the first member of each larger notification structure, so the code decides which
    // cast is valid; reading fields through the wrong type could run past what the sender passed.
    switch (h->code) {
        case UDN_DELTAPOS: {
            auto* n = reinterpret_cast<NMUPDOWN*>(h);
            s = "UDN_DELTAPOS pos=" + std::to_string(n->iPos) + " delta=" + std::to_string(n->iDelta);
            break;
        }
        case LVN_ITEMCHANGING:
        case LVN_ITEMCHANGED: {
            auto* n = reinterpret_cast<NMLISTVIEW*>(h);
            s = std::string(h->code == LVN_ITEMCHANGED ? "LVN_ITEMCHANGED" : "LVN_ITEMCHANGING") + " i=" +
                std::to_string(n->iItem) + " old=" + std::to_string(n->uOldState) + " new=" + std::to_string(n->uNewState);
            break;
        }
        case LVN_DELETEITEM:
        case LVN_INSERTITEM: {
            auto* n = reinterpret_cast<NMLISTVIEW*>(h);
            s = std::string(h->code == LVN_DELETEITEM ? "LVN_DELETEITEM" : "LVN_INSERTITEM") + " i=" +
                std::to_string(n->iItem) + " data=" + std::to_string(n->lParam);
            break;
        }
        case LVN_DELETEALLITEMS: s = "LVN_DELETEALLITEMS"; break;
        case LVN_COLUMNCLICK: s = "LVN_COLUMNCLICK col=" + std::to_string(reinterpret_cast<NMLISTVIEW*>(h)->iSubItem); break;
        case LVN_KEYDOWN: s = "LVN_KEYDOWN vk=" + std::to_string(reinterpret_cast<NMLVKEYDOWN*>(h)->wVKey); break;
        case LVN_ITEMACTIVATE: s = "LVN_ITEMACTIVATE i=" + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(h)->iItem); break;
        case LVN_GETDISPINFO: {
            auto* n = reinterpret_cast<NMLVDISPINFO*>(h);
            s = "LVN_GETDISPINFO i=" + std::to_string(n->item.iItem) + " sub=" + std::to_string(n->item.iSubItem);
            break;
        }
        case NM_CLICK:
        case NM_DBLCLK:
        case NM_RCLICK: {
            s = h->code == NM_CLICK ? "NM_CLICK" : h->code == NM_DBLCLK ? "NM_DBLCLK" : "NM_RCLICK";
            char cls[32] = {};
            // NM_CLICK and its relatives come from several control classes, and the item fields
            // are read only when a list view sent them. The class name is therefore checked before
            // the cast; from another control the line has just the code and id.
            GetClassName(h->hwndFrom, cls, sizeof cls);
            if (std::string(cls) == WC_LISTVIEW) {
                auto* n = reinterpret_cast<NMITEMACTIVATE*>(h);
                s += " i=" + std::to_string(n->iItem) + " sub=" + std::to_string(n->iSubItem);
            }
            break;
        }
        case TVN_SELCHANGING:
        case TVN_SELCHANGED:
        case TVN_DELETEITEM:
        case TVN_ITEMEXPANDING:
        case TVN_ITEMEXPANDED: {
            // Items are named by their data (the tests give each a distinct one); "-" for none.
            auto* n = reinterpret_cast<NMTREEVIEW*>(h);
            // A null hItem gives "-" while an item whose data is 0 gives "0". Selecting an item
            // with data 7 when none was selected logs "TVN_SELCHANGED ->7", followed by the action
            // and id.
            auto item = [](const TVITEM& it) { return it.hItem ? std::to_string(it.lParam) : std::string("-"); };
            if (h->code == TVN_DELETEITEM) s = "TVN_DELETEITEM " + item(n->itemOld);
            else if (h->code == TVN_ITEMEXPANDING || h->code == TVN_ITEMEXPANDED)
                s = std::string(h->code == TVN_ITEMEXPANDING ? "TVN_ITEMEXPANDING " : "TVN_ITEMEXPANDED ") +
                    item(n->itemNew) + " act=" + std::to_string(n->action);
            else
                s = std::string(h->code == TVN_SELCHANGING ? "TVN_SELCHANGING " : "TVN_SELCHANGED ") +
                    item(n->itemOld) + ">" + item(n->itemNew) + " act=" + std::to_string(n->action);
            break;
        }
        case TVN_GETDISPINFO: {
            auto* n = reinterpret_cast<NMTVDISPINFO*>(h);
            s = "TVN_GETDISPINFO " + std::to_string(n->item.lParam) + " mask=" + std::to_string(n->item.mask);
            break;
        }
        case TVN_KEYDOWN: s = "TVN_KEYDOWN vk=" + std::to_string(reinterpret_cast<NMTVKEYDOWN*>(h)->wVKey); break;
        case TTN_GETDISPINFOA: s = "TTN_NEEDTEXT"; break;
        case TTN_SHOW: s = "TTN_SHOW"; break;
        case TTN_POP: s = "TTN_POP"; break;
        case NM_SETFOCUS: s = "NM_SETFOCUS"; break;
        case NM_KILLFOCUS: s = "NM_KILLFOCUS"; break;
        case TCN_KEYDOWN: s = "TCN_KEYDOWN vk=" + std::to_string(reinterpret_cast<NMTCKEYDOWN*>(h)->wVKey); break;
        case TCN_SELCHANGING: s = "TCN_SELCHANGING"; break;
        case TCN_SELCHANGE: s = "TCN_SELCHANGE"; break;
        // The code is unsigned but notification codes are negative numbers, so the cast makes
        // 0xFFFFFFF0 print as -16.
        default: s = "WM_NOTIFY " + std::to_string(static_cast<int>(h->code));
    }
    return s + " id=" + std::to_string(h->idFrom);
}

inline LRESULT CALLBACK parent_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    ParentLog& log = parent_log();
    switch (m) {
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            // Logged before the hook runs, so lines caused by messages the hook sends come after
            // this one.
            log.lines.push_back(describe_notify(hdr));
            // The hook's value becomes the answer to the sender: returning 1 for UDN_DELTAPOS
            // cancels the step.
            if (log.on_notify)
                if (auto r = log.on_notify(hdr)) return *r;
            return 0;
        }
        case WM_COMMAND:
            log.lines.push_back("WM_COMMAND " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
            if (log.on_command) log.on_command(wp, lp);
            return 0;
        case WM_CONTEXTMENU:
            log.lines.push_back("WM_CONTEXTMENU");
            return 0;
        case WM_MOUSEWHEEL:
            // The wheel delta is signed: without the cast one notch backwards would print as 65416
            // instead of -120.
            log.lines.push_back("WM_MOUSEWHEEL " + std::to_string(static_cast<short>(HIWORD(wp))));
            return 0;
        case WM_VSCROLL:
        case WM_HSCROLL:
            // The low word is the scroll code and the high word a 16-bit position, so a position
            // of 40000 logs as -25536.
            log.lines.push_back(std::string(m == WM_VSCROLL ? "WM_VSCROLL " : "WM_HSCROLL ") +
                                std::to_string(LOWORD(wp)) + " " + std::to_string(static_cast<short>(HIWORD(wp))));
            return 0;
        default: return DefWindowProc(h, m, wp, lp);
    }
}

// An edit-like buddy: keeps its text and tells its parent EN_CHANGE when it is set.
inline LRESULT CALLBACK buddy_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETTEXT) {
        // The text is stored before EN_CHANGE goes out, so a parent that reads the buddy in its
        // handler sees the new text. SendMessage is synchronous, which puts the WM_COMMAND line in
        // the log before the call that set the text returns.
        const LRESULT r = DefWindowProc(h, m, wp, lp);
        SendMessage(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), 0x0300), reinterpret_cast<LPARAM>(h));
        return r;
    }
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        char text[128] = {};
        GetWindowText(h, text, sizeof text);
        RECT rc;
        GetClientRect(h, &rc);
        rc.left += 2;
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, text, -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProc(h, m, wp, lp);
}

inline std::string text_of(HWND h) {
    char buf[512] = {};
    GetWindowText(h, buf, sizeof buf);
    return buf;
}

class CcTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool registered = [] {
            WNDCLASS wc{};
            wc.lpfnWndProc = parent_proc;
            wc.lpszClassName = "RwdCcParent";
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
            RegisterClass(&wc);
            wc.lpfnWndProc = buddy_proc;
            wc.lpszClassName = "RwdCcBuddy";
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
            RegisterClass(&wc);
            return true;
        }();
        (void)registered;
        // Clears lines and hooks before the window exists, so that messages sent during creation
        // are handled without an earlier test's hooks.
        parent_log() = ParentLog{};
        parent_ = CreateWindowEx(0, "RwdCcParent", "controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        driver_.pump();
    }
    // Hooks may capture locals of the test body, which are gone by now; dropping them here keeps
    // messages sent while driver_ is destroyed from calling into them.
    void TearDown() override { parent_log() = ParentLog{}; }

    // The id travels in the menu parameter, as CreateWindowEx expects for child windows, and
    // returns as idFrom in notifications and as the low word of WM_COMMAND.
    HWND child(const char* cls, DWORD style, int id, int x, int y, int w, int h, const char* text = "") {
        return CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    }
    std::vector<std::string> take() {
        // Delivers posted messages first so their lines are included. The swap leaves the log
        // empty but keeps the hooks, so a call whose result is ignored discards the noise of
        // setting up.
        driver_.pump();
        std::vector<std::string> out;
        out.swap(parent_log().lines);
        return out;
    }

    rwd::ui::testing::UiDriver driver_;
    HWND parent_ = nullptr;
};

}  // namespace cc_test
