// GDI objects (stock objects, brushes, pens, fonts), the DC's state (colours, modes, alignment,
// SaveDC / RestoreDC, the viewport), device capabilities and dialog base units.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/process.h"
#include "base/text_case.h"
#include "gdi_internal.h"

using namespace rwd::ui::detail;
using rwd::ui::DrawRecord;

namespace rwd::ui::detail {

// Keeps one process-wide table of GDI objects and one of device contexts, both keyed by opaque
// handles, and implements the Win32 calls that work on them. Creating a brush, pen or font stores
// a GdiObject and hands back its handle; SelectObject puts that handle into the DC's DcState, and
// the helpers later turn the state into colours, font faces, clip regions and draw records. The
// tables, the handle counter and the records share g.lock, which is not recursive, so helpers that
// take a Gdi& expect the caller to hold it. SaveDC and RestoreDC stack whole copies of DcState.
const COLORREF kSysColors[kSysColorCount] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(192, 192, 192),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(192, 192, 192),  // 25: unused in the classic scheme
    RGB(0, 0, 255),      // COLOR_HOTLIGHT
    RGB(16, 132, 208),   // COLOR_GRADIENTACTIVECAPTION
    RGB(181, 181, 181),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(0, 0, 128),      // COLOR_MENUHILIGHT
    RGB(192, 192, 192),  // COLOR_MENUBAR
};

// Handles come from a counter that steps by 4 and is shared with make_dc, so an object and a DC
// never get the same value. GetObjectType relies on this when it tries one table and then the
// other. The caller holds g.lock, except in the constructor, where nothing else can reach the
// object yet.
void* Gdi::make(GdiObject o) {
    next += 4;
    void* h = reinterpret_cast<void*>(next);
    objects.emplace(h, std::move(o));
    return h;
}

// Builds the stock objects once. Each is marked stock, which makes DeleteObject report success and
// leave it in place, and lets the default bitmap be selected into several DCs at the same time.
Gdi::Gdi() {
    auto brush = [&](COLORREF c, bool null = false) {
        GdiObject o;
        o.type = OBJ_BRUSH;
        o.color = c;
        o.null_brush = null;
        o.stock = true;
        return make(std::move(o));
    };
    auto pen = [&](COLORREF c, int style) {
        GdiObject o;
        o.type = OBJ_PEN;
        o.color = c;
        o.pen_style = style;
        o.stock = true;
        return make(std::move(o));
    };
    auto font = [&](int em) {
        GdiObject o;
        o.type = OBJ_FONT;
        o.stock = true;
        // A negative lfHeight asks for a character (em) height; a positive one would mean the cell
        // height, which includes internal leading.
        o.lf.lfHeight = -em;
        std::strncpy(o.lf.lfFaceName, font_family_name(), LF_FACESIZE - 1);
        o.lf.lfWeight = FW_NORMAL;
        return make(std::move(o));
    };
    stock[WHITE_BRUSH] = brush(RGB(255, 255, 255));
    stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
    stock[GRAY_BRUSH] = brush(RGB(128, 128, 128));
    stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
    stock[BLACK_BRUSH] = brush(RGB(0, 0, 0));
    // The colour 0 is only a filler here: brush_color checks null_brush first and never hands it
    // out.
    stock[NULL_BRUSH] = brush(0, true);
    stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    stock[NULL_PEN] = pen(0, PS_NULL);
    for (int f : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT,
                  DEFAULT_GUI_FONT}) {
        stock[f] = font(kDefaultEm);
    }
    stock[SYSTEM_FONT] = font(kSystemEm);
    // One shared brush per system colour, so GetSysColorBrush can return the same handle each time
    // without creating anything.
    for (int i = 0; i < kSysColorCount; ++i) sys_brushes[i] = brush(kSysColors[i]);
    GdiObject bm;
    bm.type = OBJ_BITMAP;
    bm.stock = true;
    // A 1 x 1 monochrome bitmap, which every new memory DC holds until a real one is selected. Its
    // size matches the 1 x 1 clip set in make_dc.
    bm.bitmap = make_bitmap(1, 1, true);
    default_bitmap = make(std::move(bm));
}

// The object is created on first use and never deleted, so handles keep working in destructors
// that run at process exit.
Gdi& gdi() {
    static Gdi* g = new Gdi;
    return *g;
}

// Sets the last error itself on an unknown handle, so callers just return their failure value. The
// pointer is good only while g.lock is held, because the DC could otherwise be removed.
Dc* dc_locked(Gdi& g, HDC hdc) {
    auto it = g.dcs.find(hdc);
    if (it == g.dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

// Type 0 accepts an object of any kind. Unlike dc_locked this leaves the last error alone, because
// several callers treat a miss as normal and fall back to a default.
GdiObject* object_locked(Gdi& g, HGDIOBJ h, int type) {
    auto it = g.objects.find(h);
    if (it == g.objects.end() || (type && it->second.type != type)) return nullptr;
    return &it->second;
}

// Stores a copy of the given DC under a new handle. Brush, font, pen and, for a memory DC, bitmap
// and clip are overwritten with the defaults, whatever the template held; the other fields carry
// over.
HDC make_dc(Gdi& g, const Dc& dc) {
    g.next += 4;
    HDC h = reinterpret_cast<HDC>(g.next);
    Dc d = dc;
    d.st.brush = g.stock[WHITE_BRUSH];
    d.st.font = g.stock[SYSTEM_FONT];
    d.st.pen = g.stock[BLACK_PEN];
    if (d.memory) {
        // The default bitmap is put in without raising its selected count. That is why
        // SelectObject and RestoreDC check for a count above zero before they lower it.
        d.st.bitmap = g.default_bitmap;
        d.system_clip = Region(RECT{0, 0, 1, 1});
    }
    g.dcs.emplace(h, std::move(d));
    return h;
}

// Accepts a real brush handle or the Win32 shorthand of a colour index plus one: a value of 6
// reads kSysColors[5], the white of COLOR_WINDOW. False has two meanings told apart by the last
// error: ERROR_INVALID_HANDLE for no such brush, ERROR_SUCCESS for a null brush that paints
// nothing. In both cases *color is left unwritten.
bool brush_color(Gdi& g, HBRUSH hbr, COLORREF* color) {
    const auto v = reinterpret_cast<uintptr_t>(hbr);
    if (v >= 1 && v <= static_cast<uintptr_t>(kSysColorCount)) {  // COLOR_x + 1
        *color = kSysColors[v - 1];
        return true;
    }
    GdiObject* o = object_locked(g, hbr, OBJ_BRUSH);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (o->null_brush) {
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    *color = o->color;
    return true;
}

// Null is returned for the colour-index shorthand as well as for an unknown handle, so null alone
// does not mean the brush is invalid; brush_color tells the two apart.
const GdiObject* brush_object(Gdi& g, HBRUSH hbr) {
    const auto v = reinterpret_cast<uintptr_t>(hbr);
    if (v >= 1 && v <= static_cast<uintptr_t>(kSysColorCount)) return nullptr;
    return object_locked(g, hbr, OBJ_BRUSH);
}

// Resolves the face on first use and caches it in the object, so stock fonts cost no lookup until
// they are needed. A handle that is no font, such as one deleted while still selected in a DC,
// gets the system-size face, so text can still be measured.
FontFace* font_object_face(Gdi& g, HGDIOBJ font) {
    GdiObject* o = object_locked(g, font, OBJ_FONT);
    if (!o) return font_face(kSystemEm, false);
    if (!o->face) o->face = face_for_logfont(o->lf);
    return o->face;
}

FontFace* dc_face(Gdi& g, const Dc& d) { return font_object_face(g, d.st.font); }

// The lock covers only the lookup of the face; the measuring itself runs after it is released.
int font_text_width(HGDIOBJ font, std::string_view text) {
    FontFace* f;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        // A handle that is no font leaves a fresh DC's SYSTEM_FONT selected.
        f = font_object_face(g, object_locked(g, font, OBJ_FONT) ? font : g.stock[SYSTEM_FONT]);
    }
    return text_width(f, text);
}

// The drawable area is the system clip, cut down by the application's clip region when one has
// been selected. The system clip itself is not changed, so replacing the application region can
// widen the area again.
Region effective_clip(const Dc& d) {
    Region r = d.system_clip;
    if (d.st.has_app_clip) r.intersect(d.st.app_clip);
    return r;
}

// Avoids copying a region in the common case without an application clip. The result refers either
// to d.system_clip or to the caller's own, so both must outlive it.
const Region& clip_of(const Dc& d, Region& own) {
    if (!d.st.has_app_clip) return d.system_clip;
    own = effective_clip(d);
    return own;
}

RECT clip_bounds(const Dc& d) {
    Region own;
    return clip_of(d, own).bounds();
}

// Copies the DC's current state into the record, so later changes to the DC do not alter what was
// recorded.
DrawRecord record_for(const Dc& d, DrawRecord::Kind kind) {
    DrawRecord r;
    r.kind = kind;
    r.hwnd = d.hwnd;
    Region own;
    const Region& clip = clip_of(d, own);
    r.clip = clip.bounds();
    // A clip of one rectangle is fully described by its bounds, so the list is filled only for a
    // clip made of several.
    if (clip.rects().size() > 1) r.clip_rects = clip.rects();
    r.erase = d.erase;
    r.in_paint = d.in_paint;
    r.color = d.st.text;
    r.back_color = d.st.back;
    r.back_mode = d.st.mode;
    r.font = static_cast<HFONT>(d.st.font);
    r.align = d.st.align;
    return r;
}

void push_record(Gdi& g, const Dc& d, DrawRecord r) {
    if (!recorded(g, d)) return;
    // When the log is full the older half goes in one step. Dropping a single record each time
    // would shift the whole vector on every call.
    if (g.records.size() >= kMaxDrawRecords)
        g.records.erase(g.records.begin(), g.records.begin() + static_cast<std::ptrdiff_t>(kMaxDrawRecords / 2));
    g.records.push_back(std::move(r));
}

}  // namespace rwd::ui::detail

namespace {

// Runs f on the DC under g.lock, or returns fail with the last error set by dc_locked. Since the
// mutex is not recursive, f must not call anything that takes the lock again. The type of fail
// follows from what f returns, so both paths give the same type.
template <class F>
auto with_dc(HDC hdc, F f, decltype(f(std::declval<Dc&>())) fail) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return fail;
    return f(*d);
}

HFONT make_font(const LOGFONT& lf) {
    Gdi& g = gdi();
    GdiObject o;
    o.type = OBJ_FONT;
    o.lf = lf;
    // The caller's structure may hold a name that fills the whole array with no terminator, so the
    // last byte is forced to zero before the name is used.
    o.lf.lfFaceName[LF_FACESIZE - 1] = '\0';
    o.face = face_for_logfont(o.lf);
    std::lock_guard<std::mutex> l(g.lock);
    return static_cast<HFONT>(g.make(std::move(o)));
}

}  // namespace

extern "C" {

// Multiplies in 64 bits, so the product of two ints cannot overflow, then rounds on magnitudes and
// puts the sign back. MulDiv(10, 96, 72) gives (960 + 36) / 72 = 13, and MulDiv(-7, 1, 2) gives
// -4. A zero denominator or a result outside the int range gives -1, which can also be a genuine
// result.
int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    const long long p = static_cast<long long>(nNumber) * nNumerator;
    const long long d = nDenominator;
    // Rounded half away from zero, as the platform does.
    const long long mag = (std::llabs(p) + std::llabs(d) / 2) / std::llabs(d);
    const long long q = (p < 0) != (d < 0) ? -mag : mag;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}

// A null hdc gets the screen's answers, while a non-null handle that is unknown gives 0. Only the
// colour depth depends on the DC: a memory DC holding a monochrome bitmap reports 1 bit and 2
// colours.
int GetDeviceCaps(HDC hdc, int index) {
    bool memory_mono = false;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        Dc* d = hdc ? dc_locked(g, hdc) : nullptr;
        if (hdc && !d) return 0;
        if (d && d->memory) {
            GdiObject* o = object_locked(g, d->st.bitmap, OBJ_BITMAP);
            memory_mono = o && o->bitmap && o->bitmap->mono;
        }
    }
    switch (index) {
        case LOGPIXELSX: case LOGPIXELSY: return 96;
        case HORZRES: return 1024;
        case VERTRES: return 768;
        // Millimetres at 96 dots per inch: 1024 * 254 / 960 gives 270, and the height below gives
        // 203. Integer division drops the fraction.
        case HORZSIZE: return 1024 * 254 / 960;
        case VERTSIZE: return 768 * 254 / 960;
        case BITSPIXEL: return memory_mono ? 1 : 32;
        case PLANES: return 1;
        case NUMCOLORS: return memory_mono ? 2 : -1;
        case TECHNOLOGY: return DT_RASDISPLAY;
        case RASTERCAPS: return 0x0001 | 0x0008 | 0x0800;  // RC_BITBLT | RC_BITMAP64 | RC_STRETCHBLT
        default: return 0;
    }
}

// The width goes in the low word and the height in the high word. No lock is taken here because
// dialog_base_units takes it.
LONG GetDialogBaseUnits() {
    const SIZE s = rwd::ui::dialog_base_units(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    return MAKELONG(s.cx, s.cy);
}

HGDIOBJ GetStockObject(int i) {
    Gdi& g = gdi();
    // DEFAULT_GUI_FONT is the highest index accepted. Some indices below it, such as
    // DEFAULT_PALETTE, are never filled in by the constructor, so the empty slot is checked too.
    if (i < 0 || i > DEFAULT_GUI_FONT || !g.stock[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return g.stock[i];
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject o;
    o.type = OBJ_BRUSH;
    // Keeps the three colour bytes and clears the top one, so GetObject later reports a plain RGB
    // value.
    o.color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(g.make(std::move(o)));
}

HBRUSH CreatePatternBrush(HBITMAP hbm) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* b = object_locked(g, hbm, OBJ_BITMAP);
    if (!b || !b->bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The pattern is the bitmap's top-left 8 x 8 pixels, copied (the bitmap may go).
    const Bitmap& src = *b->bitmap;
    auto pat = make_bitmap(8, 8, src.mono);
    src.begin_access();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The modulo repeats a bitmap smaller than 8 pixels: with a width of 3, x = 7 reads
            // column 1. The mask clears the top byte so only the colour remains.
            pat->row(y)[x] = src.row(y % src.height)[x % src.width] & 0xFFFFFF;
        }
    }
    pat->end_access();
    GdiObject o;
    o.type = OBJ_BRUSH;
    o.pattern = pat;
    return static_cast<HBRUSH>(g.make(std::move(o)));
}

// Takes no lock of its own, since the functions it forwards to lock where they need to. For
// BS_PATTERN the lbHatch field carries the bitmap handle.
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lb->lbStyle == BS_NULL) return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    if (lb->lbStyle == BS_SOLID) return CreateSolidBrush(lb->lbColor);
    if (lb->lbStyle == BS_PATTERN) return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

BOOL UnrealizeObject(HGDIOBJ h) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    if (!object_locked(g, h, 0)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;  // nothing to do: there are no palettes
}

// The brush is shared and marked stock, so a caller that passes it to DeleteObject does no harm to
// other users.
HBRUSH GetSysColorBrush(int nIndex) {
    if (nIndex < 0 || nIndex >= kSysColorCount) return nullptr;
    return static_cast<HBRUSH>(gdi().sys_brushes[nIndex]);
}

COLORREF GetSysColor(int nIndex) { return nIndex < 0 || nIndex >= kSysColorCount ? 0 : kSysColors[nIndex]; }

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
    if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject o;
    o.type = OBJ_PEN;
    // PS_INSIDEFRAME is stored as PS_SOLID, so GetObject reports a solid pen for it. It still
    // keeps the requested width, with 0 or less raised to 1.
    o.pen_style = iStyle == PS_INSIDEFRAME ? PS_SOLID : iStyle;
    // Styled pens are one pixel wide, as on the platform.
    o.pen_width = (iStyle == PS_SOLID || iStyle == PS_INSIDEFRAME) ? std::max(1, cWidth) : 1;
    o.color = color & 0x00FFFFFF;
    return static_cast<HPEN>(g.make(std::move(o)));
}

HPEN CreatePenIndirect(const LOGPEN* p) {
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePen(static_cast<int>(p->lopnStyle), p->lopnWidth.x, p->lopnColor);
}

HFONT CreateFont(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                 DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                 DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
    LOGFONT lf{};
    lf.lfHeight = cHeight;
    lf.lfWidth = cWidth;
    lf.lfEscapement = cEscapement;
    lf.lfOrientation = cOrientation;
    lf.lfWeight = cWeight;
    lf.lfItalic = static_cast<BYTE>(bItalic != 0);
    lf.lfUnderline = static_cast<BYTE>(bUnderline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(iCharSet);
    lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    lf.lfQuality = static_cast<BYTE>(iQuality);
    lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    // At most LF_FACESIZE - 1 characters are copied into a zeroed structure, so a longer name is
    // cut short and stays terminated.
    if (pszFaceName) std::strncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    return make_font(lf);
}

HFONT CreateFontIndirect(const LOGFONT* lplf) {
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return make_font(*lplf);
}

// Brushes, pens and fonts just swap a handle in the DC's state and return the old one. Bitmaps and
// regions also change the drawing surface or clip, so they finish early with reset_cairo. A region
// is copied rather than held, and the return value is then the complexity of the resulting clip,
// not a previous handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return nullptr;
    auto it = g.objects.find(h);
    if (it == g.objects.end()) {
        // A deleted bitmap named again (a picture control that deleted its previous one): the DC
        // draws nothing from it, and its records say so.
        if (d->memory && std::find(g.deleted_bitmaps.begin(), g.deleted_bitmaps.end(), h) != g.deleted_bitmaps.end())
            d->st.dead_bitmap = true;
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (it->second.type) {
        case OBJ_BRUSH: slot = &d->st.brush; break;
        case OBJ_FONT: slot = &d->st.font; break;
        case OBJ_PEN: slot = &d->st.pen; break;
        case OBJ_BITMAP: {
            if (!d->memory) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return HGDI_ERROR;
            }
            // Without this early return, selecting the current bitmap again would fail the test
            // below, because its own selection already counts.
            if (h == d->st.bitmap) return h;
            Bitmap* bm = it->second.bitmap.get();
            // Both refusals come before any change, so a rejected bitmap leaves the DC as it was.
            // The stock default bitmap is exempt, as many memory DCs hold it at once.
            if (bm->selected > 0 && !it->second.stock) {  // one DC at a time
                SetLastError(ERROR_INVALID_PARAMETER);
                return HGDI_ERROR;
            }
            // Releases the outgoing bitmap, which makes it deletable and selectable elsewhere. The
            // count must stay in step with the DCs, since DeleteObject refuses a bitmap whose
            // count is above zero.
            if (GdiObject* old = object_locked(g, d->st.bitmap, OBJ_BITMAP)) {
                if (old->bitmap && old->bitmap->selected > 0) --old->bitmap->selected;
            }
            ++bm->selected;
            d->st.dead_bitmap = false;
            HGDIOBJ previous = d->st.bitmap;
            d->st.bitmap = h;
            // A memory DC's clip always follows the size of its bitmap, so drawing stays inside
            // the pixels.
            d->system_clip = Region(RECT{0, 0, bm->width, bm->height});
            reset_cairo(*d);
            return previous;
        }
        case OBJ_REGION: {
            d->st.has_app_clip = true;
            d->st.app_clip = it->second.region;
            reset_cairo(*d);
            return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(effective_clip(*d).complexity()));
        }
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    HGDIOBJ old = *slot;
    *slot = h;
    return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    return with_dc(hdc, [&](Dc& d) -> HGDIOBJ {
        switch (type) {
            case OBJ_BRUSH: return d.st.brush;
            case OBJ_PEN: return d.st.pen;
            case OBJ_FONT: return d.st.font;
            case OBJ_BITMAP: return d.memory ? d.st.bitmap : nullptr;
            default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
        }
    }, static_cast<HGDIOBJ>(nullptr));
}

// Looks among the objects first and then among the DCs; a handle can be in only one of the two
// tables.
DWORD GetObjectType(HGDIOBJ h) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    if (GdiObject* o = object_locked(g, h, 0)) return static_cast<DWORD>(o->type);
    auto it = g.dcs.find(static_cast<HDC>(h));
    if (it != g.dcs.end()) return it->second.memory ? OBJ_MEMDC : OBJ_DC;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

DWORD GetGuiResources(HANDLE hProcess, DWORD uiFlags) {
    if (hProcess != GetCurrentProcess() || uiFlags != GR_GDIOBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    // The total includes the stock objects and the system colour brushes, so it is above zero even
    // before the program creates anything.
    return static_cast<DWORD>(g.objects.size() + g.dcs.size());
}

// Only a selected bitmap is refused. A brush, pen or font goes even while a DC still names it, and
// later lookups of that handle find nothing and must cope.
BOOL DeleteObject(HGDIOBJ ho) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    auto it = g.objects.find(ho);
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second.stock) return TRUE;
    if (it->second.type == OBJ_BITMAP && it->second.bitmap && it->second.bitmap->selected > 0) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    if (it->second.type == OBJ_BITMAP) {
        // Remembers the handle so SelectObject can tell a deleted bitmap from a value that was
        // never one. The list is capped at 4096 entries and the oldest is forgotten first.
        g.deleted_bitmaps.push_back(ho);
        if (g.deleted_bitmaps.size() > 4096) g.deleted_bitmaps.erase(g.deleted_bitmaps.begin());
    }
    g.objects.erase(it);
    return TRUE;
}

int GetObject(HGDIOBJ h, int c, LPVOID pv) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, h, 0);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A null pv asks only for the size needed. A buffer that is too small is left untouched and
    // yields 0, never a partial copy.
    auto give = [&](const void* data, int size) {
        if (!pv) return size;
        if (c < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(pv, data, static_cast<size_t>(size));
        return size;
    };
    switch (o->type) {
        case OBJ_BITMAP: {
            const Bitmap& b = *o->bitmap;
            // The larger DIBSECTION is given only when the caller's buffer has room for it; a size
            // query with a null pv on the same bitmap returns the size of BITMAP.
            if (b.dib && c >= static_cast<int>(sizeof(DIBSECTION)) && pv) {
                DIBSECTION ds{};
                // DIB rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31)
                // / 32 * 4 gives 16 bytes.
                const LONG stride = ((b.width * b.dib_bits + 31) / 32) * 4;
                ds.dsBm = BITMAP{0, b.width, b.height, stride, 1, b.dib_bits, b.dib_pointer};
                // A negative height marks a top-down DIB, whose first row in memory is the top
                // one.
                ds.dsBmih = BITMAPINFOHEADER{40, b.width, b.dib_top_down ? -b.height : b.height, 1, b.dib_bits,
                                             BI_RGB, static_cast<DWORD>(stride * b.height), 0, 0, 0, 0};
                return give(&ds, sizeof ds);
            }
            // Rows of an ordinary bitmap are padded to 2 bytes instead: 17 pixels at 1 bit give
            // (17 + 15) / 16 * 2 = 4 bytes.
            const LONG stride = b.dib ? ((b.width * b.dib_bits + 31) / 32) * 4 : ((b.width * b.bits + 15) / 16) * 2;
            BITMAP bm{0, b.width, b.height, stride, 1, b.dib ? b.dib_bits : b.bits, b.dib ? b.dib_pointer : nullptr};
            return give(&bm, sizeof bm);
        }
        case OBJ_FONT: {
            LOGFONT lf = o->lf;
            return give(&lf, sizeof lf);
        }
        case OBJ_PEN: {
            LOGPEN p{static_cast<UINT>(o->pen_style), POINT{o->pen_width, 0}, o->color};
            return give(&p, sizeof p);
        }
        case OBJ_BRUSH: {
            // The null flag is tested first, then the pattern. The hatch field is 0 even for a
            // pattern brush, which keeps a copy of the pixels and not the bitmap's handle.
            LOGBRUSH b{static_cast<UINT>(o->null_brush ? BS_NULL : o->pattern ? BS_PATTERN : BS_SOLID), o->color, 0};
            return give(&b, sizeof b);
        }
        default: SetLastError(ERROR_INVALID_HANDLE); return 0;
    }
}

// Returns the previous colour, or CLR_INVALID for an unknown DC. The value is stored as given,
// without the masking that brushes and pens apply.
COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return with_dc(hdc, [&](Dc& d) { return std::exchange(d.st.text, color); }, CLR_INVALID);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return with_dc(hdc, [&](Dc& d) { return std::exchange(d.st.back, color); }, CLR_INVALID);
}

COLORREF GetTextColor(HDC hdc) {
    return with_dc(hdc, [&](Dc& d) { return d.st.text; }, CLR_INVALID);
}

COLORREF GetBkColor(HDC hdc) {
    return with_dc(hdc, [&](Dc& d) { return d.st.back; }, CLR_INVALID);
}

int SetBkMode(HDC hdc, int mode) {
    // The mode is checked before the DC, so a bad mode reports ERROR_INVALID_PARAMETER even when
    // the handle is wrong too.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return with_dc(hdc, [&](Dc& d) { return std::exchange(d.st.mode, mode); }, 0);
}

int GetBkMode(HDC hdc) {
    return with_dc(hdc, [&](Dc& d) { return d.st.mode; }, 0);
}

UINT SetTextAlign(HDC hdc, UINT align) {
    return with_dc(hdc, [&](Dc& d) { return std::exchange(d.st.align, align); }, static_cast<UINT>(GDI_ERROR));
}

UINT GetTextAlign(HDC hdc) {
    return with_dc(hdc, [&](Dc& d) { return d.st.align; }, static_cast<UINT>(GDI_ERROR));
}

int SetStretchBltMode(HDC hdc, int mode) {
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return with_dc(hdc, [&](Dc& d) { return std::exchange(d.st.stretch, mode); }, 0);
}

int GetStretchBltMode(HDC hdc) {
    return with_dc(hdc, [&](Dc& d) { return d.st.stretch; }, 0);
}

// One logical unit is always one pixel. The fixed extents and window origin returned further down
// depend on no other mode being accepted.
int SetMapMode(HDC hdc, int mode) {
    if (mode != MM_TEXT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return with_dc(hdc, [&](Dc&) { return MM_TEXT; }, 0);
}

int GetMapMode(HDC hdc) {
    return with_dc(hdc, [&](Dc&) { return MM_TEXT; }, 0);
}

// Pushes a copy of the state and returns its level, counted from 1, so 0 is free to signal
// failure. The window's or bitmap's system clip is not part of the copy.
int SaveDC(HDC hdc) {
    return with_dc(hdc, [&](Dc& d) {
        d.saved.push_back(d.st);
        return static_cast<int>(d.saved.size());
    }, 0);
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    const int n = static_cast<int>(d->saved.size());
    // A negative argument counts back from the newest level: with 3 saved, -1 gives 3 and -3 gives
    // 1. Zero and anything outside 1 to n is refused.
    const int level = nSavedDC < 0 ? n + nSavedDC + 1 : nSavedDC;
    if (level < 1 || level > n) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The state is copied out before the resize, which discards the restored level together with
    // all newer ones.
    DcState st = d->saved[static_cast<size_t>(level - 1)];
    d->saved.resize(static_cast<size_t>(level - 1));
    // A bitmap selected since keeps its selection count right.
    if (d->memory && st.bitmap != d->st.bitmap) {
        GdiObject* now = object_locked(g, d->st.bitmap, OBJ_BITMAP);
        GdiObject* then = object_locked(g, st.bitmap, OBJ_BITMAP);
        // A saved state does not count as a selection, so its bitmap may have been deleted in the
        // meantime. The default bitmap then takes its place, which keeps the DC on an object that
        // exists.
        if (!then) st.bitmap = g.default_bitmap, then = object_locked(g, st.bitmap, OBJ_BITMAP);
        if (now && now->bitmap->selected > 0) --now->bitmap->selected;
        ++then->bitmap->selected;
        // The system clip is not saved with the state, so it has to be rebuilt from the size of
        // the bitmap that comes back.
        d->system_clip = Region(RECT{0, 0, then->bitmap->width, then->bitmap->height});
    }
    d->st = std::move(st);
    reset_cairo(*d);
    return TRUE;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return with_dc(hdc, [&](Dc& d) {
        // The old origin is written out before the new one is stored. The drawing context is then
        // reset because the origin has moved.
        if (lppt) *lppt = d.st.viewport;
        d.st.viewport = POINT{x, y};
        reset_cairo(d);
        return TRUE;
    }, FALSE);
}

BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return with_dc(hdc, [&](Dc& d) {
        if (lppt) *lppt = d.st.viewport;
        // Offsets add up: an origin of (10, 5) moved by (3, -2) becomes (13, 3).
        d.st.viewport.x += x;
        d.st.viewport.y += y;
        reset_cairo(d);
        return TRUE;
    }, FALSE);
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppoint) {
    if (!lppoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return with_dc(hdc, [&](Dc& d) {
        *lppoint = d.st.viewport;
        return TRUE;
    }, FALSE);
}

// The extents are a constant 1 x 1, but the DC is still looked up, so an unknown handle fails.
BOOL GetViewportExtEx(HDC hdc, LPSIZE lpsize) {
    if (!lpsize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return with_dc(hdc, [&](Dc&) {
        *lpsize = SIZE{1, 1};
        return TRUE;
    }, FALSE);
}

BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppoint) {
    if (!lppoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return with_dc(hdc, [&](Dc&) {
        *lppoint = POINT{0, 0};
        return TRUE;
    }, FALSE);
}

BOOL GetWindowExtEx(HDC hdc, LPSIZE lpsize) {
    if (!lpsize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return with_dc(hdc, [&](Dc&) {
        *lpsize = SIZE{1, 1};
        return TRUE;
    }, FALSE);
}

// The position is part of DcState, so RestoreDC brings it back along with the colours and modes.
BOOL GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
    if (!lppt) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return with_dc(hdc, [&](Dc& d) {
        *lppt = d.st.pos;
        return TRUE;
    }, FALSE);
}

}  // extern "C"

namespace rwd::ui {

// Measures the 52 letters to find an average character width. Dividing by 26 gives twice the
// average, and adding 1 before halving rounds it: a total of 338 gives 13, then 14 / 2 = 7. A null
// or unknown font falls back to the system-size face, and the text is measured after the lock is
// released.
SIZE dialog_base_units(HFONT font) {
    FontFace* face;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        GdiObject* o = object_locked(g, font, OBJ_FONT);
        face = o ? (o->face ? o->face : (o->face = face_for_logfont(o->lf))) : font_face(kSystemEm, false);
    }
    const int w = text_width(face, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return SIZE{(w / 26 + 1) / 2, face->tm.tmHeight};
}

// Switches recording on or off without touching the records already gathered.
void set_recording(bool on) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    g.recording = on;
}

}  // namespace rwd::ui
