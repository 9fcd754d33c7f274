// What the GDI sources share (not a public header): objects, device contexts, surfaces, fonts.
//
// Locks: Gdi::lock guards every object, DC, surface and the records. Order: System::lock, then
// Gdi::lock (never System::lock while Gdi::lock is held). The font cache has its own lock, taken
// with or without Gdi::lock held, never the other way round.
#pragma once

#include <cairo/cairo.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "ui/image.h"

namespace rwd::ui::detail {

// ---- Fonts (fonts.cpp) ----
struct FontFace {
    bool bold = false;
    int em = 11;
    TEXTMETRIC tm{};
    cairo_scaled_font_t* scaled = nullptr;
};
// The face for an em size in pixels (cached for the life of the process; never null).
FontFace* font_face(int em, bool bold);
// The face a LOGFONT maps to.
FontFace* face_for_logfont(const LOGFONT& lf);
// Sum of the hinted advances of the UTF-8 text (no kerning).
int text_width(FontFace* f, std::string_view utf8);
// Appends the glyphs of the text with its baseline at (x, y); returns the advance.
int text_glyphs(FontFace* f, std::string_view utf8, double x, double y, std::vector<cairo_glyph_t>& out);
// The default em and the SYSTEM_FONT em.
inline constexpr int kDefaultEm = 11;
inline constexpr int kSystemEm = 14;
const char* font_family_name();

// ---- Bitmaps ----
struct Bitmap {
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();
    int width = 0, height = 0;
    bool mono = false;  // pixels only black (0x000000) or white (0xFFFFFF)
    WORD bits = 32;     // bits per pixel as reported (1 for mono)
    cairo_surface_t* surface = nullptr;  // CAIRO_FORMAT_RGB24
    int selected = 0;                    // DCs it is selected into (0 or 1)
    // A DIB section: bits the caller reads and writes directly.
    bool dib = false;
    WORD dib_bits = 32;
    bool dib_top_down = false;
    std::vector<uint8_t> dib_buffer;  // 24 bits: the caller's bits (kept in step with the surface)
    std::vector<uint8_t> buffer32;    // 32 bits: the pixels the surface is made over
    void* dib_pointer = nullptr;
    uint32_t* row(int y) const;
    int stride() const;
    void begin_access() const;  // flush (and take the caller's 24-bit bits in)
    void end_access() const;    // mark dirty (and give the caller's 24-bit bits back)
};
std::shared_ptr<Bitmap> make_bitmap(int width, int height, bool mono);
// A 32-bit colour bitmap over a DIB section's memory (bottom-up when !top_down).
std::shared_ptr<Bitmap> make_dib_bitmap(int width, int height, WORD bits, bool top_down);
// A bitmap object for a decoded picture (takes the GDI lock).
HBITMAP bitmap_handle_from(const rwd::ui::DecodedImage& img, bool mono);
// The internal raster operation that blends a source whose high byte is its alpha.
inline constexpr DWORD kRopAlphaBlend = 0x01000000u;

struct GdiObject {
    int type = OBJ_BRUSH;
    bool stock = false;
    // Brush.
    COLORREF color = 0;
    bool null_brush = false;
    std::shared_ptr<Bitmap> pattern;  // an 8 x 8 monochrome pattern brush
    // Pen.
    int pen_style = PS_SOLID;
    int pen_width = 1;
    // Font.
    LOGFONT lf{};
    FontFace* face = nullptr;
    // Bitmap.
    std::shared_ptr<Bitmap> bitmap;
    // Region.
    Region region;
};

// ---- Surfaces: one per visible top-level window, its window rectangle ----
struct Surface {
    ~Surface();
    HWND top = nullptr;
    int width = 0, height = 0;
    cairo_surface_t* s = nullptr;
    bool painted = false;  // drawn into since it was made
    RECT dirty{};          // changed since the last presentation (surface coordinates)
};

// ---- Device contexts ----
struct DcState {
    HGDIOBJ brush = nullptr, font = nullptr, pen = nullptr, bitmap = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(255, 255, 255);
    int mode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    int stretch = COLORONCOLOR;
    POINT viewport{};
    POINT pos{};
    bool dead_bitmap = false;  // a deleted bitmap was selected: blits from the DC draw nothing
    bool has_app_clip = false;
    Region app_clip;  // device coordinates
};

struct Dc {
    HWND hwnd = nullptr;  // the window drawn on (the desktop for the screen); null for a memory DC
    bool memory = false;
    bool in_paint = false;
    bool erase = false;
    bool quiet = false;   // draws without records (the system's non-client drawing)
    POINT origin{};       // device (client) coordinates to surface coordinates
    Region system_clip;   // device coordinates: the visible part (and the update region in a paint)
    std::shared_ptr<Surface> surface;  // window DCs of a visible top-level window
    DcState st;
    std::vector<DcState> saved;
    cairo_t* cr = nullptr;  // made on first use; reset when the clip, viewport or target changes
    cairo_surface_t* cr_target = nullptr;
    cairo_scaled_font_t* cr_font = nullptr;  // the face last set on cr
    RECT drawn{};  // what was drawn into the surface (surface coordinates)
};

constexpr int kSysColorCount = 31;
extern const COLORREF kSysColors[kSysColorCount];

struct Gdi {
    std::mutex lock;
    std::unordered_map<void*, GdiObject> objects;
    std::unordered_map<HDC, Dc> dcs;
    std::unordered_map<HWND, std::shared_ptr<Surface>> surfaces;
    uintptr_t next = 0x40000000;
    HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
    HGDIOBJ default_bitmap = nullptr;
    HGDIOBJ sys_brushes[kSysColorCount] = {};
    std::deque<DrawRecord> records;  // the oldest half goes at the limit: nothing else moves
    bool recording = true;
    std::vector<void*> deleted_bitmaps;
    std::unordered_map<HICON, std::shared_ptr<struct Icon>> icons;  // handles of bitmaps deleted (a few kept, for the records)
    std::vector<uint32_t> blit_pixels;  // a blit's source rectangle (kept between blits: no allocation each)

    void* make(GdiObject o);
    Gdi();
};
Gdi& gdi();

// Under the GDI lock.
Dc* dc_locked(Gdi& g, HDC hdc);           // ERROR_INVALID_HANDLE when it is none
GdiObject* object_locked(Gdi& g, HGDIOBJ h, int type);  // of that type (0: any), else null
Region effective_clip(const Dc& d);       // device coordinates
// The same clip without a copy: the system clip itself when the program set none, else `own`
// filled with the intersection.
const Region& clip_of(const Dc& d, Region& own);
RECT clip_bounds(const Dc& d);
DrawRecord record_for(const Dc& d, DrawRecord::Kind kind);
void push_record(Gdi& g, const Dc& d, DrawRecord r);
// Whether push_record keeps what d draws (a record need not be built otherwise).
inline bool recorded(const Gdi& g, const Dc& d) { return g.recording && !d.quiet; }
bool brush_color(Gdi& g, HBRUSH hbr, COLORREF* color);  // false for a null brush (ERROR_SUCCESS) or a bad one
const GdiObject* brush_object(Gdi& g, HBRUSH hbr);     // null for COLOR_x + 1 and bad handles
FontFace* dc_face(Gdi& g, const Dc& d);
FontFace* font_object_face(Gdi& g, HGDIOBJ font);  // a font object's face (none: SYSTEM_FONT's em)
// What GetTextExtentPoint32 gives on a fresh DC with `font` selected, without the DC (takes the lock).
int font_text_width(HGDIOBJ font, std::string_view text);
// A copy of a region object's rectangles (takes the GDI lock); false with ERROR_INVALID_HANDLE.
bool region_of(HRGN h, Region* out);
HDC make_dc(Gdi& g, const Dc& dc);

// ---- The raster (raster.cpp), under the GDI lock ----
// Where a DC draws: the surface, the offset of device coordinates in it, and whether it is mono.
struct Target {
    cairo_surface_t* s = nullptr;
    int width = 0, height = 0;
    POINT origin{};
    bool mono = false;
    Bitmap* bitmap = nullptr;  // memory DCs
};
Target target_of(Gdi& g, Dc& d);
// The DC's cairo context (clip set, logical coordinates), or null when it draws no pixels.
cairo_t* dc_cairo(Gdi& g, Dc& d);
void reset_cairo(Dc& d);
// Marks a logical rectangle as drawn (for the live display and mono bitmaps' clean-up).
void mark_drawn(Gdi& g, Dc& d, RECT logical);
COLORREF target_color(const Target& t, COLORREF c);  // black or white on a mono target
void set_source(cairo_t* cr, COLORREF c);
// Fills with a brush object or a colour (pattern brushes tile from the device origin).
void raster_fill(Gdi& g, Dc& d, const RECT& logical, COLORREF color, const GdiObject* brush);
// A raster operation over device pixels: dst = op(S, D, P) inside the clip. src: a function giving
// the (converted) source pixel for a destination pixel, or null.
using SourceFn = uint32_t (*)(void* ctx, int x, int y);
bool raster_rop(Gdi& g, Dc& d, RECT logical, DWORD rop, SourceFn src, void* ctx, const GdiObject* brush);
// The same with a source of the rectangle's own size, its pixels row by row (`width` a row): read
// directly, with no source function to call per pixel.
bool raster_rop_pixels(Gdi& g, Dc& d, RECT logical, DWORD rop, const uint32_t* pixels, int width);
bool rop_known(DWORD rop);
bool rop_uses_source(DWORD rop);
// Text with the DC's font at a logical point, baseline at y (underline: byte offsets to underline).
void raster_text(Gdi& g, Dc& d, FontFace* f, int x, int baseline, std::string_view text, COLORREF color,
                 const std::vector<std::pair<int, int>>& underline_spans, const RECT* clip_to);
// Present a surface to the live display (with no lock held).
void present_surface(HWND top, const RECT& r);

// ---- Icons (images.cpp) ----
struct Icon {
    std::shared_ptr<Bitmap> color;  // colour pixels (null for a monochrome cursor)
    std::shared_ptr<Bitmap> mask;   // the AND mask (for a monochrome icon: twice the height)
    std::vector<uint8_t> alpha;     // 32-bit images: one byte a pixel (empty: no alpha)
    bool icon = true;
    POINT hotspot{};
    bool shared = false;
    int width = 0, height = 0;
};
std::shared_ptr<Icon> find_icon(HICON h);  // takes the GDI lock itself

// ---- Non-client drawing (nonclient.cpp), with no lock held ----
void draw_nonclient(HWND top);

// ---- Surfaces ----
// The pixels of a top-level window's surface (after drawing its non-client area), or nothing.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};
// out null: only makes the surface ready (made, non-client area drawn).
bool copy_surface(HWND top, const RECT* part, Pixels* out);
// Under System::lock: a visible top-level window's surface size; with no lock: made on demand.
std::shared_ptr<Surface> surface_for_locked(Gdi& g, HWND top, int width, int height);
void drop_surface(HWND top);

// ---- The service log ----
void log_image_error(const std::string& what);
void log_dialog_error(const std::string& what);

// ---- The live display (display_x11.cpp), with no lock held ----
void display_window_changed(HWND top);
// True when top-level windows are real X windows (a display was found and RWD_UI_DISPLAY is not
// "none"); connects on the first call that needs it.
bool display_live();
// A message box as a real modal window on the live display (message_box.cpp): its answer.
int live_message_box(const rwd::ui::MessageBoxRequest& box);
void display_present(HWND top, const RECT& r);

}  // namespace rwd::ui::detail
