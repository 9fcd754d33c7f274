// The toolbar: a row of image buttons and separators that press under the mouse and tell their
// parent WM_COMMAND, check and check-group buttons, hot buttons of flat toolbars, and a tooltip with
// one tool per button whose texts the parent gives.
#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common.h"
#include "ui/controls/button.h"
#include "ui/controls/toolbar.h"
#include "ui/controls/tooltip.h"

namespace rwd::ui::detail {

namespace {

// Lays out a row of buttons, follows the mouse over them and reports a completed click to a target
// window as WM_COMMAND. Toolbar::handle changes the button list or state bits; layout() then gives
// each button its rectangle, which hit testing, painting and the tooltip's tools all use. A click
// runs from button down, which sets pressing and takes the capture, to button up, which clears
// both, updates the check state and then sends the command. pressing and hot are indexes into the
// list, so adding and deleting must shift them. The tooltip and the image list are destroyed here
// only while the matching own flag is set.
struct Button {
    // For a separator this is its width in pixels; zero or less means TBSTYLE_SEP_WIDTH.
    int image = 0;
    int id = 0;
    BYTE state = 0;
    BYTE style = 0;
    DWORD_PTR data = 0;
    // Kept for TB_GETBUTTON to give back; paint() draws no text.
    INT_PTR string = 0;
    RECT rect{};  // empty while hidden
    bool sep() const { return (style & TBSTYLE_SEP) != 0; }
};

// struct_size stays 0 until the parent sends TB_BUTTONSTRUCTSIZE with the right size, and until
// then adding buttons fails. pressing and hot are -1 or valid indexes into buttons.
struct Toolbar {
    explicit Toolbar(HWND h) : hwnd(h) {}
    HWND hwnd;
    HFONT font = nullptr;
    HWND owner = nullptr;  // where notifications go (TB_SETPARENT), else the parent
    HWND tooltip = nullptr;
    bool own_tooltip = false;
    HIMAGELIST images = nullptr;
    bool own_images = false;  // made by TB_ADDBITMAP
    size_t struct_size = 0;
    SIZE bitmap{16, 15}, button{24, 22};
    std::vector<Button> buttons;
    int pressing = -1;  // the button held under the left button
    int hot = -1;
    bool tracking = false;  // asked for WM_MOUSELEAVE, not yet had it

    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }
    HWND target() const { return owner ? owner : GetParent(hwnd); }
    // A button is at least 7 pixels larger than its bitmap each way. The defaults give max(24, 16
    // + 7) = 24 by max(22, 15 + 7) = 22; a 32 by 32 bitmap raises that to 39 by 39.
    SIZE button_size() const {
        return SIZE{std::max(button.cx, bitmap.cx + 7), std::max(button.cy, bitmap.cy + 7)};
    }
    int bar_height() const { return TB_TOP_GAP + button_size().cy + 2; }

    // The first match wins and separators are searched too, so command ids should be unique for
    // the messages that name a button by id.
    int index_of(int id) const {
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i].id == id) return static_cast<int>(i);
        return -1;
    }
    Button* by_id(WPARAM id) {
        const int i = index_of(static_cast<int>(id));
        return i < 0 ? nullptr : &buttons[static_cast<size_t>(i)];
    }

    // Adds, moves or deletes a button's tool, depending on msg. The tool is known by this window
    // and the command id, so the id must be the same in all three cases. The text is left as a
    // callback, which makes the tooltip ask for it through WM_NOTIFY. Separators have no tool.
    void tool(const Button& b, UINT msg) {
        if (!tooltip || b.sep()) return;
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = hwnd;
        ti.uId = static_cast<UINT_PTR>(b.id);
        ti.rect = b.rect;
        ti.lpszText = LPSTR_TEXTCALLBACK;
        SendMessage(tooltip, msg, 0, reinterpret_cast<LPARAM>(&ti));
    }

    // Buttons placed from the left; the tooltip's tools follow.
    void layout() {
        const SIZE bs = button_size();
        int x = TB_INDENT;
        for (Button& b : buttons) {
            if (b.state & TBSTATE_HIDDEN) {
                // A hidden button takes no room, and its empty rectangle also leaves its tool with
                // no area to show a tip for.
                b.rect = RECT{};
            } else {
                const int w = b.sep() ? (b.image > 0 ? b.image : TBSTYLE_SEP_WIDTH) : bs.cx;
                b.rect = RECT{x, TB_TOP_GAP, x + w, TB_TOP_GAP + bs.cy};
                x += w;
            }
            tool(b, TTM_NEWTOOLRECTA);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    // Takes the parent's full width at its top, or its bottom with CCS_BOTTOM. Either of
    // CCS_NOPARENTALIGN and CCS_NORESIZE leaves the window wholly to the parent.
    void place() {
        const DWORD s = style();
        HWND parent = GetParent(hwnd);
        if ((s & CCS_NOPARENTALIGN) || (s & CCS_NORESIZE) || !parent) return;
        RECT pc, mine;
        GetClientRect(parent, &pc);
        GetWindowRect(hwnd, &mine);
        POINT at{mine.left, mine.top};
        ScreenToClient(parent, &at);
        const int h = bar_height();
        int y = (s & 3) == CCS_BOTTOM ? pc.bottom - h : 0;
        // CCS_NOMOVEY keeps the present vertical position, which is why the window's screen
        // position was turned into parent coordinates above.
        if ((s & 3) == CCS_NOMOVEY) y = at.y;
        SetWindowPos(hwnd, nullptr, 0, y, pc.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Separators are found as well; callers that want a button to press pass the result through
    // usable(), which also takes the -1 for nothing hit.
    int hit(POINT p) const {
        for (size_t i = 0; i < buttons.size(); ++i)
            if (!(buttons[i].state & TBSTATE_HIDDEN) && PtInRect(&buttons[i].rect, p)) return static_cast<int>(i);
        return -1;
    }
    bool usable(int i) const {
        if (i < 0 || i >= static_cast<int>(buttons.size())) return false;
        const Button& b = buttons[static_cast<size_t>(i)];
        return !b.sep() && (b.state & TBSTATE_ENABLED) && !(b.state & TBSTATE_HIDDEN);
    }

    // An index out of range is ignored, so callers can pass -1 for no button.
    void redraw(int i) {
        if (i >= 0 && i < static_cast<int>(buttons.size())) InvalidateRect(hwnd, &buttons[static_cast<size_t>(i)].rect, TRUE);
    }

    // The run of check-group buttons around i.
    void check_in_group(int i) {
        auto grouped = [&](int k) {
            const Button& b = buttons[static_cast<size_t>(k)];
            return !b.sep() && (b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP;
        };
        // The run ends at a separator or at a button without the full check-group style. With
        // group buttons at 0 and 1, a separator at 2 and a group button at 3, checking 1 clears 0
        // and leaves 3 alone.
        int lo = i, hi = i;
        while (lo > 0 && grouped(lo - 1)) --lo;
        while (hi + 1 < static_cast<int>(buttons.size()) && grouped(hi + 1)) ++hi;
        for (int k = lo; k <= hi; ++k) {
            BYTE& st = buttons[static_cast<size_t>(k)].state;
            const BYTE was = st;
            st = static_cast<BYTE>(k == i ? (st | TBSTATE_CHECKED) : (st & ~TBSTATE_CHECKED));
            // Just the buttons whose state really changed are redrawn.
            if (st != was) redraw(k);
        }
    }

    void set_check(int i, bool on) {
        Button& b = buttons[static_cast<size_t>(i)];
        // TBSTYLE_CHECKGROUP is made of two bits, one of them TBSTYLE_CHECK, so the full mask is
        // compared; a plain bit test would take a simple check button for a group one. Unchecking
        // touches this button alone and may leave a group with none checked.
        if (on && (b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
            check_in_group(i);
            return;
        }
        b.state = static_cast<BYTE>(on ? (b.state | TBSTATE_CHECKED) : (b.state & ~TBSTATE_CHECKED));
        redraw(i);
    }

    // Hands the tooltip a copy of the mouse message. The position words are cast to short because
    // screen coordinates are negative on a monitor left of or above the primary one. The handlers
    // test the window again after this call, as it may have been destroyed meanwhile.
    void relay(UINT msg, WPARAM wp, LPARAM lp) {
        if (!tooltip) return;
        MSG m{hwnd, msg, wp, lp, GetTickCount(), {}};
        const DWORD pos = GetMessagePos();
        m.pt = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
        SendMessage(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }

    // at must lie between 0 and the button count. The new button has an empty rectangle until the
    // caller runs layout(), which then also moves the tool added here.
    bool add(const TBBUTTON* in, int at) {
        Button b;
        b.image = in->iBitmap;
        b.id = in->idCommand;
        b.state = in->fsState;
        b.style = in->fsStyle;
        b.data = in->dwData;
        b.string = in->iString;
        buttons.insert(buttons.begin() + at, b);
        // The pressed and hot buttons stay the same ones although their numbers grow.
        if (pressing >= at) ++pressing;
        if (hot >= at) ++hot;
        tool(buttons[static_cast<size_t>(at)], TTM_ADDTOOLA);
        return true;
    }

    // Draws the opaque pixels as an engraved shape, whatever their colours. The light copy goes
    // first, one pixel right and down, and the dark one over it; the other order would let the
    // highlight cut into the shadow.
    void draw_disabled(HDC dc, int image, int x, int y) {
        std::vector<uint8_t> opaque;
        int cx = 0, cy = 0;
        if (!image_list_opaque(images, image, &opaque, &cx, &cy)) return;
        const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
        for (int pass = 0; pass < 2; ++pass)
            for (int j = 0; j < cy; ++j)
                for (int i = 0; i < cx; ++i)
                    if (opaque[static_cast<size_t>(j) * static_cast<size_t>(cx) + static_cast<size_t>(i)])
                        SetPixel(dc, x + i + (pass ? 0 : 1), y + j + (pass ? 0 : 1), pass ? dark : light);
    }

    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        const DWORD s = style();
        const bool flat = (s & TBSTYLE_FLAT) != 0;
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (!(s & CCS_NODIVIDER)) {
            RECT line{rc.left, 0, rc.right, 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            line = RECT{rc.left, 1, rc.right, 2};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        }
        for (size_t i = 0; i < buttons.size(); ++i) {
            const Button& b = buttons[i];
            RECT r = b.rect, meet;
            if ((b.state & TBSTATE_HIDDEN) || !IntersectRect(&meet, &r, &ps.rcPaint)) continue;
            if (b.sep()) {
                if (flat) {
                    // A two pixel wide strip about the middle: a separator at 100..108 gets
                    // 103..105. Toolbars that are not flat show a plain gap.
                    RECT e{r.left + (r.right - r.left) / 2 - 1, r.top + 1, r.left + (r.right - r.left) / 2 + 1, r.bottom - 1};
                    DrawEdge(dc, &e, EDGE_ETCHED, BF_LEFT);
                }
                continue;
            }
            const bool enabled = (b.state & TBSTATE_ENABLED) != 0;
            // A disabled button does not look pressed even when the bit is set.
            const bool down = enabled && (b.state & TBSTATE_PRESSED);
            const bool checked = (b.state & TBSTATE_CHECKED) != 0;
            if (checked && !down) {
                RECT in = r;
                InflateRect(&in, -1, -1);
                FillRect(dc, &in, GetSysColorBrush(COLOR_3DLIGHT));
            }
            // The order decides the look: pressed or checked wins over the raised edge, and in a
            // flat toolbar only the enabled hot button gets a raised edge at all.
            if (down || checked) DrawEdge(dc, &r, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
            else if (!flat) DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
            else if (enabled && static_cast<int>(i) == hot) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
            int cx = bitmap.cx, cy = bitmap.cy;
            if (images) ImageList_GetIconSize(images, &cx, &cy);
            // The image moves with the button face: a 16 wide image in a 24 wide button starts at
            // 4, and at 5 when pressed or checked.
            const int shift = (down || checked) ? 1 : 0;
            const int x = r.left + (r.right - r.left - cx) / 2 + shift, y = r.top + (r.bottom - r.top - cy) / 2 + shift;
            if (!images) continue;
            if (enabled) ImageList_Draw(images, b.image, dc, x, y, ILD_TRANSPARENT);
            else draw_disabled(dc, b.image, x, y);
        }
        EndPaint(hwnd, &ps);
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT Toolbar::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            if (style() & TBSTYLE_TOOLTIPS) {
                tooltip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
                // Remembered so that WM_DESTROY and TB_SETTOOLTIPS destroy this window but leave
                // alone one given by the parent.
                own_tooltip = tooltip != nullptr;
            }
            place();
            return 0;
        case WM_DESTROY:
            // The tooltip is a popup owned by this window and may already have been destroyed with
            // it. Clearing both handles keeps later messages from using them.
            if (own_tooltip && IsWindow(tooltip)) DestroyWindow(tooltip);
            tooltip = nullptr;
            if (own_images) ImageList_Destroy(images);
            images = nullptr;
            return 0;
        case WM_SIZE:
            // The parent's WM_SIZE, forwarded (placing again changes nothing, so it ends there).
            place();
            return 0;
        case WM_SETFONT:
            font = reinterpret_cast<HFONT>(wp);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_NOTIFY: {
            // The tooltip's questions and news go on to our parent as they are (idFrom the command id).
            auto* h = reinterpret_cast<NMHDR*>(lp);
            // Only the tooltip's notifications are passed on. The target's result goes back to the
            // tooltip, and any text it fills in stays in the same structure.
            if (!h || h->hwndFrom != tooltip) return 0;
            HWND to = target();
            return to ? SendMessage(to, WM_NOTIFY, wp, lp) : 0;
        }
        case TB_BUTTONSTRUCTSIZE:
            if (wp != sizeof(TBBUTTON)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            struct_size = wp;
            return 0;
        case TB_ADDBUTTONSA:
        case TB_INSERTBUTTONA: {
            const auto* in = reinterpret_cast<const TBBUTTON*>(lp);
            if (!struct_size || !in) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            if (msg == TB_ADDBUTTONSA) {
                // layout() runs once after the loop and not per button, which also sends the tools
                // their rectangles.
                for (WPARAM k = 0; k < wp; ++k) add(in + k, static_cast<int>(buttons.size()));
            } else {
                const int at = static_cast<int>(wp);
                // An index out of range, such as -1, appends the button.
                add(in, at < 0 || at > static_cast<int>(buttons.size()) ? static_cast<int>(buttons.size()) : at);
            }
            layout();
            return TRUE;
        }
        case TB_DELETEBUTTON: {
            const int i = static_cast<int>(wp);
            if (i < 0 || i >= static_cast<int>(buttons.size())) return FALSE;
            // The tool has to go before the button is erased, because its command id is read from
            // the button.
            tool(buttons[static_cast<size_t>(i)], TTM_DELTOOLA);
            buttons.erase(buttons.begin() + i);
            if (pressing == i) {
                // pressing is cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at
                // once; that handler would otherwise clear the pressed bit of the button that has
                // just moved into this index.
                pressing = -1;
                if (GetCapture() == hwnd) ReleaseCapture();
            } else if (pressing > i) {
                --pressing;
            }
            // With hot = 3, deleting button 1 makes it 2 and deleting button 3 makes it -1.
            hot = hot == i ? -1 : hot > i ? hot - 1 : hot;
            layout();
            return TRUE;
        }
        case TB_GETBUTTON: {
            auto* out = reinterpret_cast<TBBUTTON*>(lp);
            const int i = static_cast<int>(wp);
            if (!out || i < 0 || i >= static_cast<int>(buttons.size())) return FALSE;
            const Button& b = buttons[static_cast<size_t>(i)];
            *out = TBBUTTON{};
            out->iBitmap = b.image;
            out->idCommand = b.id;
            out->fsState = b.state;
            out->fsStyle = b.style;
            out->dwData = b.data;
            out->iString = b.string;
            return TRUE;
        }
        case TB_BUTTONCOUNT: return static_cast<LRESULT>(buttons.size());
        case TB_COMMANDTOINDEX: return index_of(static_cast<int>(wp));
        case TB_ENABLEBUTTON:
        case TB_CHECKBUTTON:
        case TB_PRESSBUTTON:
        case TB_HIDEBUTTON:
        case TB_INDETERMINATE: {
            const int i = index_of(static_cast<int>(wp));
            if (i < 0) return FALSE;
            Button& b = buttons[static_cast<size_t>(i)];
            const bool on = LOWORD(lp) != 0;
            // Checking goes its own way since it may change the other buttons of a group.
            if (msg == TB_CHECKBUTTON) {
                set_check(i, on);
                return TRUE;
            }
            const BYTE bit = msg == TB_ENABLEBUTTON ? TBSTATE_ENABLED : msg == TB_PRESSBUTTON ? TBSTATE_PRESSED
                             : msg == TB_HIDEBUTTON ? TBSTATE_HIDDEN : TBSTATE_INDETERMINATE;
            b.state = static_cast<BYTE>(on ? (b.state | bit) : (b.state & ~bit));
            // A button that is disabled or hidden while held down loses the press, so letting the
            // mouse go sends no command for it.
            if ((msg == TB_ENABLEBUTTON && !on) || (msg == TB_HIDEBUTTON && on)) {
                if (pressing == i) {
                    b.state &= static_cast<BYTE>(~TBSTATE_PRESSED);
                    pressing = -1;
                    if (GetCapture() == hwnd) ReleaseCapture();
                }
                if (hot == i) hot = -1;
            }
            // Hiding or showing moves the buttons after it, while the other bits change just this
            // button's look.
            if (msg == TB_HIDEBUTTON) layout();
            else redraw(i);
            return TRUE;
        }
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_ISBUTTONPRESSED:
        case TB_ISBUTTONHIDDEN:
        case TB_ISBUTTONINDETERMINATE: {
            const Button* b = by_id(wp);
            if (!b) return 0;
            const BYTE bit = msg == TB_ISBUTTONENABLED ? TBSTATE_ENABLED : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                             : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED : msg == TB_ISBUTTONHIDDEN ? TBSTATE_HIDDEN
                                                                               : TBSTATE_INDETERMINATE;
            return (b->state & bit) ? TRUE : FALSE;
        }
        case TB_SETSTATE: {
            Button* b = by_id(wp);
            if (!b) return FALSE;
            // The exclusive or leaves the hidden bit set just when it differs: old state 0x04 and
            // new state 0x0C give 0x08, so the row is laid out again. The whole state is replaced,
            // and the other buttons of a check group are not touched.
            const bool relayout = ((b->state ^ LOWORD(lp)) & TBSTATE_HIDDEN) != 0;
            b->state = static_cast<BYTE>(LOWORD(lp));
            if (relayout) layout();
            else redraw(index_of(static_cast<int>(wp)));
            return TRUE;
        }
        case TB_GETSTATE: {
            const Button* b = by_id(wp);
            // An unknown id gives -1, which differs from 0, the state of a button with no bits
            // set.
            return b ? b->state : -1;
        }
        case TB_GETITEMRECT:
        case TB_GETRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            // TB_GETRECT names the button by command id, TB_GETITEMRECT by index. Hidden buttons
            // have no rectangle to give.
            const int i = msg == TB_GETRECT ? index_of(static_cast<int>(wp)) : static_cast<int>(wp);
            if (!r || i < 0 || i >= static_cast<int>(buttons.size()) || (buttons[static_cast<size_t>(i)].state & TBSTATE_HIDDEN))
                return FALSE;
            *r = buttons[static_cast<size_t>(i)].rect;
            return TRUE;
        }
        case TB_SETBUTTONSIZE:
            // Changes the buttons but not the window's height; that follows with TB_AUTOSIZE or
            // the next WM_SIZE.
            if (static_cast<short>(LOWORD(lp)) <= 0 || static_cast<short>(HIWORD(lp)) <= 0) return FALSE;
            button = SIZE{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            layout();
            return TRUE;
        case TB_GETBUTTONSIZE: {
            const SIZE bs = button_size();
            return MAKELONG(bs.cx, bs.cy);
        }
        case TB_SETBITMAPSIZE:
            // Only before the first bitmap (the images keep their size).
            if (images || static_cast<short>(LOWORD(lp)) <= 0 || static_cast<short>(HIWORD(lp)) <= 0) return FALSE;
            bitmap = SIZE{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            layout();
            return TRUE;
        case TB_ADDBITMAP: {
            const auto* ab = reinterpret_cast<const TBADDBITMAP*>(lp);
            if (!ab || ab->hInst == HINST_COMMCTRL) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return -1;
            }
            // With a module, nID is a resource id and the bitmap is loaded here; without one, nID
            // is the caller's bitmap handle. That is why only the loaded one is deleted below,
            // once the image list has its copy.
            HBITMAP bm = ab->hInst ? LoadBitmap(ab->hInst, MAKEINTRESOURCE(ab->nID)) : reinterpret_cast<HBITMAP>(ab->nID);
            if (!bm) return -1;
            // The list is made at the first bitmap, with the bitmap size valid then. A list set by
            // TB_SETIMAGELIST is extended instead.
            if (!images) {
                images = ImageList_Create(bitmap.cx, bitmap.cy, ILC_COLOR32 | ILC_MASK, static_cast<int>(wp), 4);
                own_images = images != nullptr;
            }
            // The strip's button-face grey shows the toolbar's face.
            const int first = images ? ImageList_AddMasked(images, bm, RGB(192, 192, 192)) : -1;
            if (ab->hInst) DeleteObject(bm);
            InvalidateRect(hwnd, nullptr, TRUE);
            return first;
        }
        case TB_SETIMAGELIST: {
            HIMAGELIST was = images;
            // A list made here is destroyed and null is returned, as its handle is no longer
            // valid. A list the caller gave is handed back to the caller.
            if (own_images && images) {
                ImageList_Destroy(images);
                was = nullptr;
            }
            images = reinterpret_cast<HIMAGELIST>(lp);
            own_images = false;
            if (images) {
                int cx = 0, cy = 0;
                // The bitmap size follows the images, so button_size() grows with larger ones.
                if (ImageList_GetIconSize(images, &cx, &cy)) bitmap = SIZE{cx, cy};
            }
            layout();
            return reinterpret_cast<LRESULT>(was);
        }
        case TB_GETIMAGELIST: return reinterpret_cast<LRESULT>(images);
        case TB_AUTOSIZE: place(); return 0;
        case TB_SETTOOLTIPS: {
            // Setting the present tooltip again must not destroy it. From here on the window
            // belongs to the caller, whichever it is.
            if (own_tooltip && IsWindow(tooltip) && tooltip != reinterpret_cast<HWND>(wp)) DestroyWindow(tooltip);
            tooltip = reinterpret_cast<HWND>(wp);
            own_tooltip = false;
            // A new tooltip knows none of the buttons yet; with a null tooltip tool() does
            // nothing.
            for (const Button& b : buttons) tool(b, TTM_ADDTOOLA);
            return 0;
        }
        case TB_GETTOOLTIPS: return reinterpret_cast<LRESULT>(tooltip);
        case TB_SETPARENT: {
            // Only the receiver of notifications changes: place() still uses the real parent
            // window. The answer is the window that received them until now.
            HWND was = target();
            owner = reinterpret_cast<HWND>(wp);
            return reinterpret_cast<LRESULT>(was);
        }
        case TB_HITTEST: {
            const auto* p = reinterpret_cast<const POINT*>(lp);
            if (!p) return -1;
            const int i = hit(*p);
            // On a button the answer is its index; on a separator it is the negated index, so a
            // separator at 3 gives -3.
            if (i >= 0 && !buttons[static_cast<size_t>(i)].sep()) return i;
            int k = i;
            if (k < 0) {
                // The nearest visible button by horizontal distance.
                int best = -1;
                LONG dist = 0;
                for (size_t j = 0; j < buttons.size(); ++j) {
                    const RECT& r = buttons[j].rect;
                    if ((buttons[j].state & TBSTATE_HIDDEN) || buttons[j].sep()) continue;
                    // Zero when the point is above or below the button. With x = 50, a button at
                    // 60..84 is 10 away and one at 0..24 is 50 - 24 + 1 = 27 away. On a tie the
                    // earlier button is kept.
                    const LONG d = p->x < r.left ? r.left - p->x : p->x >= r.right ? p->x - r.right + 1 : 0;
                    if (best < 0 || d < dist) {
                        best = static_cast<int>(j);
                        dist = d;
                    }
                }
                k = best;
            }
            // Index 0 has no negative form, so it gives -1, the same as index 1 or no button at
            // all.
            return k > 0 ? -k : -1;
        }
        case TB_GETHOTITEM: return hot;
        case WM_MOUSEMOVE: {
            relay(msg, wp, lp);
            if (!IsWindow(hwnd)) return 0;
            const int i = hit(point_of(lp));
            if (pressing >= 0) {
                Button& b = buttons[static_cast<size_t>(pressing)];
                const BYTE was = b.state;
                // While held, the button springs up when the pointer leaves it and goes down again
                // on return; pressing itself stays set.
                b.state = static_cast<BYTE>(i == pressing ? (b.state | TBSTATE_PRESSED) : (b.state & ~TBSTATE_PRESSED));
                if (b.state != was) redraw(pressing);
            }
            const int now_hot = usable(i) ? i : -1;
            // hot is tracked for each toolbar, but only flat ones show it and need the redraw.
            if (now_hot != hot && (style() & TBSTYLE_FLAT)) {
                redraw(hot);
                redraw(now_hot);
            }
            hot = now_hot;
            if (!tracking) {  // told when the pointer leaves, to clear the hot button and the tip
                TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
                tracking = TrackMouseEvent(&tme) != FALSE;
            }
            return 0;
        }
        case WM_MOUSELEAVE: {
            tracking = false;
            relay(msg, wp, lp);
            if (!IsWindow(hwnd)) return 0;
            if (hot >= 0 && (style() & TBSTYLE_FLAT)) redraw(hot);
            hot = -1;
            return 0;
        }
        case WM_LBUTTONDOWN:
        // A double click counts as another press, so the second of two quick clicks sends its
        // command as well.
        case WM_LBUTTONDBLCLK: {
            relay(msg, wp, lp);
            if (!IsWindow(hwnd)) return 0;
            const int i = hit(point_of(lp));
            if (!usable(i)) return 0;
            pressing = i;
            buttons[static_cast<size_t>(i)].state |= TBSTATE_PRESSED;
            redraw(i);
            // With the capture the release arrives here even when the pointer has left the window.
            SetCapture(hwnd);
            return 0;
        }
        case WM_LBUTTONUP: {
            relay(msg, wp, lp);
            if (!IsWindow(hwnd) || pressing < 0) return 0;
            const int i = pressing;
            // Cleared before the capture is released, so that the WM_CAPTURECHANGED this causes
            // finds no press to cancel.
            pressing = -1;
            buttons[static_cast<size_t>(i)].state &= static_cast<BYTE>(~TBSTATE_PRESSED);
            redraw(i);
            if (GetCapture() == hwnd) ReleaseCapture();
            // Letting go elsewhere cancels the click.
            if (hit(point_of(lp)) != i || !usable(i)) return 0;
            Button& b = buttons[static_cast<size_t>(i)];
            // The group test comes first because a group button has the TBSTYLE_CHECK bit too and
            // would otherwise be switched off by a second click.
            if ((b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) set_check(i, true);
            else if (b.style & TBSTYLE_CHECK) set_check(i, !(b.state & TBSTATE_CHECKED));
            HWND to = target();
            // The check state is already updated, so the parent can ask for it while handling the
            // command. No member is used afterwards, as the handler may destroy the toolbar.
            if (to) SendMessage(to, WM_COMMAND, MAKEWPARAM(b.id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            relay(msg, wp, lp);
            return 0;
        case WM_CAPTURECHANGED:
            // The capture was lost to something else during a press: the button comes up and no
            // command is sent.
            if (pressing >= 0 && pressing < static_cast<int>(buttons.size())) {
                buttons[static_cast<size_t>(pressing)].state &= static_cast<BYTE>(~TBSTATE_PRESSED);
                redraw(pressing);
            }
            pressing = -1;
            return 0;
        case WM_ERASEBKGND: return erase_with(hwnd, wp, COLOR_BTNFACE);
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK toolbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<Toolbar>(h, msg, wp, lp); }

// A push button, a separator and a checked, disabled check button give buttons=[100 img=0 enabled
// | sep | 101 img=1 disabled checked check].
std::string toolbar_inspect(HWND h) {
    Toolbar* t = control_of<Toolbar>(h);
    if (!t) return {};
    std::string out = "buttons=[";
    for (size_t i = 0; i < t->buttons.size(); ++i) {
        const Button& b = t->buttons[i];
        out += i ? " | " : "";
        if (b.sep()) {
            out += "sep";
            if (b.state & TBSTATE_HIDDEN) out += " hidden";
            continue;
        }
        out += std::to_string(b.id) + " img=" + std::to_string(b.image);
        out += (b.state & TBSTATE_ENABLED) ? " enabled" : " disabled";
        if (b.state & TBSTATE_CHECKED) out += " checked";
        if (b.state & TBSTATE_PRESSED) out += " pressed";
        if (b.state & TBSTATE_HIDDEN) out += " hidden";
        if (b.state & TBSTATE_INDETERMINATE) out += " indeterminate";
        if ((b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) out += " checkgroup";
        else if (b.style & TBSTYLE_CHECK) out += " check";
    }
    out += "]";
    // Prints the command id, not the index, and just for flat toolbars, where the hot button is
    // visible.
    if (t->hot >= 0 && (t->style() & TBSTYLE_FLAT)) out += " hot=" + std::to_string(t->buttons[static_cast<size_t>(t->hot)].id);
    if (t->tooltip) out += " tooltips";
    return out;
}

}  // namespace rwd::ui::detail
