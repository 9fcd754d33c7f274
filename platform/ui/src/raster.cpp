// The cairo half of a DC: where it draws, its clip, fills, raster operations, text, lines, shapes,
// edges and frame controls. Geometry is drawn without antialiasing on the pixel grid (a 1-pixel line
// at x covers column x); text with gray antialiasing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "gdi_internal.h"

using namespace rwd::ui::detail;
using rwd::ui::DrawRecord;

namespace rwd::ui::detail {

// ---- Bitmaps ----

Bitmap::~Bitmap() {
    // The body runs before the members go, so a surface lying on buffer32 is destroyed while that
    // memory still exists.
    if (surface) cairo_surface_destroy(surface);
}

uint32_t* Bitmap::row(int y) const {
    // The product is signed: the stride is negative for a bottom-up bitmap whose surface starts at
    // its last row.
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) + static_cast<ptrdiff_t>(y) * stride());
}

int Bitmap::stride() const { return cairo_image_surface_get_stride(surface); }

void Bitmap::begin_access() const {
    // Brings cairo's pending drawing into memory before the pixels are touched directly. Code that
    // writes them calls end_access afterwards; code that just reads can stop here.
    cairo_surface_flush(surface);
    // A 24-bit DIB has two copies: the program's buffer and a 32-bit surface. The program may have
    // written to its buffer, so it is loaded into the surface first.
    if (dib && dib_bits == 24) {
        // Rows are padded to 4 bytes: width 5 needs 15 bytes, and (120 + 31) / 32 * 4 gives 16.
        const int src_stride = ((width * 24 + 31) / 32) * 4;
        for (int y = 0; y < height; ++y) {
            // In a bottom-up DIB the first row in memory is the lowest one, so y counts from the
            // end.
            const uint8_t* s = dib_buffer.data() + static_cast<size_t>(dib_top_down ? y : height - 1 - y) * src_stride;
            uint32_t* d = row(y);
            // Bytes lie blue, green, red, and become one 0xRRGGBB pixel.
            for (int x = 0; x < width; ++x) d[x] = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
        }
    }
}

void Bitmap::end_access() const {
    if (mono) {
        for (int y = 0; y < height; ++y) {
            uint32_t* d = row(y);
            // Monochrome bitmaps are kept in 32-bit pixels, so any drawing is brought back to two
            // values here: pure white stays white and everything else becomes black.
            for (int x = 0; x < width; ++x) d[x] = (d[x] & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0;
        }
    }
    if (dib && dib_bits == 24) {
        // The buffer is written from a const method because it is a second form of the same
        // picture, brought back in step after the surface changed.
        auto& buf = const_cast<std::vector<uint8_t>&>(dib_buffer);
        const int dst_stride = ((width * 24 + 31) / 32) * 4;
        for (int y = 0; y < height; ++y) {
            uint8_t* o = buf.data() + static_cast<size_t>(dib_top_down ? y : height - 1 - y) * dst_stride;
            const uint32_t* s = row(y);
            for (int x = 0; x < width; ++x) {
                o[3 * x] = static_cast<uint8_t>(s[x]);
                o[3 * x + 1] = static_cast<uint8_t>(s[x] >> 8);
                o[3 * x + 2] = static_cast<uint8_t>(s[x] >> 16);
            }
        }
    }
    // Tells cairo the pixels were changed behind its back; it comes last, after the monochrome
    // pass has rewritten them.
    cairo_surface_mark_dirty(surface);
}

std::shared_ptr<Bitmap> make_bitmap(int width, int height, bool mono) {
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->mono = mono;
    // What the bitmap reports as its depth; the surface holds 32-bit pixels either way.
    b->bits = mono ? 1 : 32;
    b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // New bitmaps are black (cairo clears to 0), as on the platform.
    return b;
}

std::shared_ptr<Bitmap> make_dib_bitmap(int width, int height, WORD bits, bool top_down) {
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bits = 32;
    b->dib = true;
    b->dib_bits = bits;
    b->dib_top_down = top_down;
    const int stride = width * 4;
    // At 32 bits the surface lies directly on the buffer the program gets, so drawing and the
    // program's own writes meet in the same memory without copying.
    if (bits == 32) {
        b->buffer32.assign(static_cast<size_t>(stride) * height, 0);
        if (top_down) {
            b->surface = cairo_image_surface_create_for_data(b->buffer32.data(), CAIRO_FORMAT_RGB24, width, height, stride);
        } else {
            // Bottom-up rows: the surface starts at the last row and walks back.
            b->surface = cairo_image_surface_create_for_data(
                b->buffer32.data() + static_cast<size_t>(stride) * (height - 1), CAIRO_FORMAT_RGB24, width, height, -stride);
        }
        // The start of the buffer in both directions: for a bottom-up bitmap that is the lowest
        // row, while the surface begins at the other end.
        b->dib_pointer = b->buffer32.data();
    } else {
        // At 24 bits cairo gets a surface of its own, and begin_access and end_access copy between
        // it and this buffer.
        b->dib_buffer.assign(static_cast<size_t>(((width * 24 + 31) / 32) * 4) * height, 0);
        b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        b->dib_pointer = b->dib_buffer.data();
    }
    if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
        // Negative strides unsupported: keep a separate surface in step, as for 24 bits.
        cairo_surface_destroy(b->surface);
        b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    return b;
}

Surface::~Surface() {
    if (s) cairo_surface_destroy(s);
}

// ---- Targets and contexts ----

Target target_of(Gdi& g, Dc& d) {
    // Says where a DC's drawing lands. A null `s` in the result means there is nowhere to draw,
    // which callers test first. The pointers are borrowed from the bitmap or surface, so the
    // result is to be used under the GDI lock and not kept.
    Target t;
    if (d.memory) {
        GdiObject* o = object_locked(g, d.st.bitmap, OBJ_BITMAP);
        if (!o || !o->bitmap) return t;
        t.bitmap = o->bitmap.get();
        t.s = t.bitmap->surface;
        t.width = t.bitmap->width;
        t.height = t.bitmap->height;
        t.mono = t.bitmap->mono;
        return t;
    }
    if (!d.surface) return t;
    t.s = d.surface->s;
    t.width = d.surface->width;
    t.height = d.surface->height;
    // The DC's place inside a larger surface: device point plus origin is the surface pixel. A
    // memory DC leaves the origin at its default.
    t.origin = d.origin;
    return t;
}

void reset_cairo(Dc& d) {
    // Forgets target and font along with the context. The next dc_cairo then builds a new one, and
    // raster_text sets its face again.
    if (d.cr) cairo_destroy(d.cr);
    d.cr = nullptr;
    d.cr_target = nullptr;
    d.cr_font = nullptr;
}

cairo_t* dc_cairo(Gdi& g, Dc& d) {
    Target t = target_of(g, d);
    if (!t.s) return nullptr;
    // Clip and viewport go into the context when it is built, so a change to either takes effect
    // here only after reset_cairo. A different bitmap or surface is noticed by this comparison.
    if (d.cr && d.cr_target == t.s) {
        // A path left over from earlier use would otherwise join the next fill.
        cairo_new_path(d.cr);
        return d.cr;
    }
    reset_cairo(d);
    cairo_t* cr = cairo_create(t.s);
    d.cr = cr;
    d.cr_target = t.s;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // The order matters: the clip is given in device coordinates, so it is set after the origin
    // and before the viewport. Moving the viewport first would shift the clip with it.
    cairo_translate(cr, t.origin.x, t.origin.y);
    Region own;
    const Region& clip = clip_of(d, own);
    for (const RECT& r : clip.rects()) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // An empty clip gets a path of no area, and clipping to it lets nothing through.
    if (clip.empty()) cairo_rectangle(cr, 0, 0, 0, 0);
    cairo_clip(cr);
    cairo_translate(cr, d.st.viewport.x, d.st.viewport.y);
    return cr;
}

void mark_drawn(Gdi& g, Dc& d, RECT r) {
    Target t = target_of(g, d);
    if (!t.s) return;
    // r comes in logical coordinates and passes through three steps: viewport to device, cut to
    // the clip's bounds, then origin to surface.
    OffsetRect(&r, d.st.viewport.x, d.st.viewport.y);
    RECT c = clip_bounds(d);
    if (!IntersectRect(&r, &r, &c)) return;
    OffsetRect(&r, t.origin.x, t.origin.y);
    // Bitmaps are not tracked; what follows collects the area of a surface that has changed.
    if (t.bitmap) return;
    if (d.surface) {
        d.surface->painted = true;
        UnionRect(&d.drawn, &d.drawn, &r);
    }
}

COLORREF target_color(const Target& t, COLORREF c) {
    c &= 0xFFFFFF;
    if (!t.mono) return c;
    // The weights add up to 100, hence the limit 128 * 100. Pure red gives 255 * 30 = 7650 and
    // turns black; pure green gives 15045 and turns white.
    const int lum = GetRValue(c) * 30 + GetGValue(c) * 59 + GetBValue(c) * 11;
    return lum >= 128 * 100 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

void set_source(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

namespace {

// A COLORREF has red in its lowest byte, a pixel has it above green and blue: RGB(255, 0, 0),
// 0x0000FF, becomes 0xFF0000.
inline uint32_t to_pixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
inline COLORREF to_color(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// The pattern colour (as a pixel) at a device point.
struct PatternSource {
    const GdiObject* brush = nullptr;
    // The colour for a brush without a pattern, already reduced for a monochrome target.
    uint32_t solid = 0;
    uint32_t fore = 0, back = 0;  // mono pattern: 0 bits, 1 bits
    uint32_t at(int x, int y) const {
        if (!brush || !brush->pattern) return solid;
        const Bitmap& p = *brush->pattern;
        // Patterns repeat every 8 pixels from the DC's device origin, so neighbouring fills join
        // up. The second remainder keeps negative points inside the tile: -3 gives -3 + 8 = 5.
        const uint32_t v = p.row(((y % 8) + 8) % 8)[((x % 8) + 8) % 8] & 0xFFFFFF;
        if (p.mono) return v ? back : fore;
        return v;
    }
};

PatternSource pattern_for(Gdi& g, Dc& d, const Target& t, const GdiObject* brush) {
    PatternSource p;
    // No brush given means the one selected in the DC. If that is missing too, the source stays a
    // solid 0.
    if (!brush) {
        if (GdiObject* o = object_locked(g, d.st.brush, OBJ_BRUSH)) brush = o;
    }
    p.brush = brush;
    if (brush) p.solid = to_pixel(target_color(t, brush->color));
    // A monochrome pattern has no colours of its own and takes the DC's text and background
    // colours at the time of drawing.
    p.fore = to_pixel(target_color(t, d.st.text));
    p.back = to_pixel(target_color(t, d.st.back));
    return p;
}

// Combines one pixel. The inverting operations also set bits above the colour, so callers mask the
// result to 24 bits.
inline uint32_t apply_rop(DWORD rop, uint32_t s, uint32_t dst, uint32_t p) {
    switch (rop) {
        case SRCCOPY: return s;
        case SRCAND: return s & dst;
        case SRCPAINT: return s | dst;
        case SRCINVERT: return s ^ dst;
        case SRCERASE: return s & ~dst;
        case NOTSRCCOPY: return ~s;
        case MERGEPAINT: return ~s | dst;
        case PATCOPY: return p;
        case PATINVERT: return p ^ dst;
        case DSTINVERT: return ~dst;
        case BLACKNESS: return 0;
        case WHITENESS: return 0xFFFFFF;
        // An operation without a case leaves the destination unchanged, so one added to rop_known
        // needs a case above as well.
        default: return dst;
    }
}

}  // namespace

bool rop_known(DWORD rop) {
    switch (rop) {
        case SRCCOPY: case SRCAND: case SRCPAINT: case SRCINVERT: case SRCERASE: case NOTSRCCOPY: case MERGEPAINT:
        case PATCOPY: case PATINVERT: case DSTINVERT: case BLACKNESS: case WHITENESS: return true;
        default: return false;
    }
}

// PatBlt uses this to refuse operations that would need a source it does not have.
bool rop_uses_source(DWORD rop) {
    switch (rop) {
        case SRCCOPY: case SRCAND: case SRCPAINT: case SRCINVERT: case SRCERASE: case NOTSRCCOPY: case MERGEPAINT: return true;
        default: return false;
    }
}

namespace {

// Operations that are not listed here can take the row-by-row path in rop_over, which passes 0 as
// the pattern.
bool rop_uses_pattern(DWORD rop) { return rop == PATCOPY || rop == PATINVERT; }

// What a line leaves on the target: a rectangle of pixels, whole (step 1) or every other pixel along
// its long side from its first one (step 2). Logical coordinates.
struct LineRun {
    RECT r;
    int step;
};

// n pixels of one value from p on, eight at a time (each block one wide copy).
void fill_pixels(uint32_t* p, size_t n, uint32_t v) {
    const uint32_t block[8] = {v, v, v, v, v, v, v, v};
    size_t i = 0;
    // Whole blocks first, then up to seven single pixels: 19 pixels are two blocks and three
    // singles.
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, block, sizeof block);
    for (; i < n; ++i) p[i] = v;
}

// Writes the runs in one pixel value straight into the target's pixels, inside the DC's clip.
void write_runs(Gdi& g, Dc& d, const LineRun* runs, size_t count, uint32_t px) {
    // The pixel value comes ready made for the target, and the changed area is not recorded here:
    // both callers do that with mark_drawn.
    Target t = target_of(g, d);
    if (!t.s || count == 0) return;
    Region own;
    const Region& clip = clip_of(d, own);
    if (clip.empty()) return;
    if (t.bitmap) t.bitmap->begin_access();
    else cairo_surface_flush(t.s);
    unsigned char* data = cairo_image_surface_get_data(t.s);
    const int stride = cairo_image_surface_get_stride(t.s);
    // The target's own area in device coordinates. Cutting each run to it keeps the direct writes
    // below inside the surface's memory. With origin (10, 20) and a width of 100, x runs from -10
    // to 90.
    const RECT bounds{-t.origin.x, -t.origin.y, t.width - t.origin.x, t.height - t.origin.y};  // device
    for (const LineRun& run : std::span(runs, count)) {
        RECT r = run.r;
        OffsetRect(&r, d.st.viewport.x, d.st.viewport.y);
        // A dotted run is one pixel thick, so a height of 1 tells a horizontal one from a vertical
        // one.
        const bool across = r.bottom - r.top == 1 && run.step == 2;
        for (const RECT& c : clip.rects()) {
            RECT x;
            if (!IntersectRect(&x, &r, &c) || !IntersectRect(&x, &x, &bounds)) continue;
            int x0 = x.left, y0 = x.top;
            if (run.step == 2) {  // start on a kept point: an even distance from the run's first
                // Keeps the dots in place where a clip rectangle cuts the run: a run from 10 cut
                // at 13 is an odd 3 away, so writing starts at 14. Dots in neighbouring clip
                // rectangles then line up.
                if (across) x0 += (x0 - r.left) & 1;
                else y0 += (y0 - r.top) & 1;
            }
            const int xs = across ? run.step : 1, ys = across ? 1 : run.step;
            for (int y = y0; y < x.bottom; y += ys) {
                auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y + t.origin.y) * stride);
                // Unbroken stretches go through the block writer; a horizontal dotted run writes
                // pixel by pixel.
                if (xs == 1) fill_pixels(row + x0 + t.origin.x, static_cast<size_t>(x.right - x0), px);
                else
                    for (int xx = x0; xx < x.right; xx += xs) row[xx + t.origin.x] = px;
            }
        }
    }
    if (t.bitmap) t.bitmap->end_access();
    else cairo_surface_mark_dirty(t.s);
}

// One row of a source of the rectangle's own size through a raster operation that needs no pattern.
[[gnu::always_inline]] inline void rop_row(DWORD rop, uint32_t* row, const uint32_t* from, int x0, int x1, int shift) {
    for (int x = x0; x < x1; ++x) {
        // `shift` is the surface column of the source's first pixel, so x - shift is the column in
        // the source.
        const uint32_t s = from[x - shift];
        if (s >> 24) continue;  // a transparent source pixel: the destination stays
        row[x] = apply_rop(rop, s, row[x] & 0xFFFFFF, 0) & 0xFFFFFF;
    }
}

// The same with the operation chosen once a row: the common ones run as plain loops.
void rop_row_any(DWORD rop, uint32_t* row, const uint32_t* from, int x0, int x1, int shift) {
    switch (rop) {
        // Passing the operation as a constant into the inlined row lets the switch in apply_rop be
        // resolved once, outside the pixel loop. The default case gives the same result with the
        // switch left inside.
        case SRCCOPY: return rop_row(SRCCOPY, row, from, x0, x1, shift);
        case SRCAND: return rop_row(SRCAND, row, from, x0, x1, shift);
        case SRCPAINT: return rop_row(SRCPAINT, row, from, x0, x1, shift);
        case SRCINVERT: return rop_row(SRCINVERT, row, from, x0, x1, shift);
        default: return rop_row(rop, row, from, x0, x1, shift);
    }
}

// Both forms of a raster operation; `pixels` (when set, in place of src) is a source of the
// rectangle's own size.
bool rop_over(Gdi& g, Dc& d, RECT r, DWORD rop, SourceFn src, void* ctx, const uint32_t* pixels, int width,
              const GdiObject* brush) {
    Target t = target_of(g, d);
    if (!t.s) return false;
    // Kept unshifted because mark_drawn adds the viewport itself.
    const RECT logical = r;
    OffsetRect(&r, d.st.viewport.x, d.st.viewport.y);
    // The device point where the source's pixel (0, 0) lies; clipping moves where writing begins
    // but not this.
    const POINT dev_origin{r.left, r.top};
    Region own;
    const Region& clip = clip_of(d, own);
    // The parts of the clip inside the rectangle.
    bool meets = false;
    // A quick pass before the surface is prepared. A rectangle wholly outside the clip is a
    // success with nothing drawn.
    for (const RECT& c : clip.rects()) {
        RECT x;
        if (IntersectRect(&x, &c, &r)) {
            meets = true;
            break;
        }
    }
    if (!meets) return true;
    // A source of the rectangle's size through an operation without a pattern: row by row below.
    const bool rows = pixels && rop != kRopAlphaBlend && !rop_uses_pattern(rop);
    // The row path needs no pattern, so the brush is not even looked up.
    const PatternSource pat = rows ? PatternSource{} : pattern_for(g, d, t, brush);
    if (t.bitmap) t.bitmap->begin_access();
    else cairo_surface_flush(t.s);
    unsigned char* data = cairo_image_surface_get_data(t.s);
    const int stride = cairo_image_surface_get_stride(t.s);
    for (const RECT& part : clip.rects()) {
        RECT c;
        if (!IntersectRect(&c, &part, &r)) continue;
        // The clip is cut to the target's size as well, since the loops below write straight into
        // memory.
        const int x0 = std::max<int>(c.left + t.origin.x, 0), x1 = std::min<int>(c.right + t.origin.x, t.width);
        const int y0 = std::max<int>(c.top + t.origin.y, 0), y1 = std::min<int>(c.bottom + t.origin.y, t.height);
        for (int y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
            // The row in the source, counted from the rectangle's top even where the clip starts
            // lower down.
            const int dy = y - t.origin.y - dev_origin.y;
            if (rows) {
                rop_row_any(rop, row, pixels + static_cast<ptrdiff_t>(dy) * width, x0, x1, t.origin.x + dev_origin.x);
                continue;
            }
            for (int x = x0; x < x1; ++x) {
                const int dx = x - t.origin.x - dev_origin.x;
                // The source is a pixel array with `width` pixels to a row, or a function asked
                // point by point, or 0 for operations that use none.
                const uint32_t s = pixels ? pixels[static_cast<ptrdiff_t>(dy) * width + dx] : src ? src(ctx, dx, dy) : 0;
                if (rop == kRopAlphaBlend) {
                    // Here the top byte is the opacity, so this branch must come before the test
                    // that reads it as a transparency mark.
                    const uint32_t a = s >> 24, dv = row[x];
                    uint32_t out = 0;
                    for (int sh = 0; sh <= 16; sh += 8) {
                        const uint32_t sc = (s >> sh) & 0xFF, dc = (dv >> sh) & 0xFF;
                        // Source and destination are mixed per channel and rounded: source 200 at
                        // alpha 128 over 100 gives (25600 + 12700 + 127) / 255 = 150. Alpha 0
                        // keeps the destination's value, 255 takes the source's.
                        out |= ((sc * a + dc * (255 - a) + 127) / 255) << sh;
                    }
                    row[x] = out;
                    continue;
                }
                if (s >> 24) continue;  // a transparent source pixel: the destination stays
                // Taken at the device point, not relative to the rectangle, so the pattern does
                // not move with the rectangle's corner.
                const uint32_t p = pat.at(x - t.origin.x, y - t.origin.y);
                row[x] = apply_rop(rop, s, row[x] & 0xFFFFFF, p) & 0xFFFFFF;
            }
        }
    }
    if (t.bitmap) t.bitmap->end_access();
    else cairo_surface_mark_dirty(t.s);
    // Done after the pixels are written, and with the whole rectangle: mark_drawn cuts it to the
    // clip's bounds.
    mark_drawn(g, d, logical);
    return true;
}

}  // namespace

bool raster_rop(Gdi& g, Dc& d, RECT r, DWORD rop, SourceFn src, void* ctx, const GdiObject* brush) {
    return rop_over(g, d, r, rop, src, ctx, nullptr, 0, brush);
}

bool raster_rop_pixels(Gdi& g, Dc& d, RECT r, DWORD rop, const uint32_t* pixels, int width) {
    return rop_over(g, d, r, rop, nullptr, nullptr, pixels, width, nullptr);
}

void raster_fill(Gdi& g, Dc& d, const RECT& r, COLORREF color, const GdiObject* brush) {
    // Nothing to fill, and nothing is marked as drawn.
    if (IsRectEmpty(&r)) return;
    if (brush && brush->pattern) {
        // A patterned brush needs a value per pixel and goes through the raster operation; that
        // call marks the area itself.
        raster_rop(g, d, r, PATCOPY, nullptr, nullptr, brush);
        return;
    }
    Target t = target_of(g, d);
    if (!t.s) return;
    // One colour over whole pixels, written straight into the target inside the clip: what cairo's
    // fill of an opaque colour writes (its alpha byte full).
    const LineRun whole{r, 1};
    // The colour is reduced for the target first, because write_runs stores the value as it is.
    write_runs(g, d, &whole, 1, 0xFF000000u | to_pixel(target_color(t, color)));
    mark_drawn(g, d, r);
}

namespace {

// Texts drawn again where they were drawn before (a list's rows repainted, a label refreshed): over
// a background of one pixel value, what cairo's glyphs leave in a block around their ink depends
// only on the face, the text, the colour and that value, so the block is rendered once into a
// surface of its own (the same format, the glyphs on the same pixel grid) and copied afterwards.
// Used only where every pixel of the block is the background value, lies in the target and in the
// clip, and the context adds nothing but a whole-pixel translation; anywhere else cairo draws.
struct TextBlock {
    int left = 0, top = 0, width = 0, height = 0;  // device pixels, from the first glyph's origin
    uint32_t back = 0;                              // the background value the block was drawn over
    std::vector<uint32_t> pixels;                   // width * height; empty: not rendered yet
    bool refused = false;                           // its ink is not known to lie inside: cairo draws it
};

struct TextBlocks {
    std::unordered_map<std::string, TextBlock> blocks;
    // Bytes of pixels held by all blocks; draw_from_block keeps it in step whenever a block is
    // rendered anew.
    size_t bytes = 0;
    std::vector<uint32_t> plain;  // a row of one background value, to compare the target's rows with
};

constexpr size_t kTextBlockBytes = 8u << 20;  // beyond this (or kTextBlocks texts) the blocks are
constexpr size_t kTextBlocks = 4096;          // dropped and made again
constexpr int kTextBlockMargin = 2;           // pixels around the ink's extents

TextBlocks& text_blocks() {  // used under the GDI lock only
    // Made at first use and not freed, so it is still there for drawing that happens while the
    // process ends.
    static TextBlocks* b = new TextBlocks;
    return *b;
}

// The block's pixels rendered over `back`; false when the ink is not known to lie inside the block
// with a clear edge (its outer ring untouched and some pixel drawn).
bool render_block(TextBlock& b, cairo_format_t format, FontFace* f, const std::vector<cairo_glyph_t>& glyphs,
                  double dx, double dy, COLORREF color) {
    // The format is the target's own, so that the finished rows can be compared and copied byte
    // for byte.
    cairo_surface_t* s = cairo_image_surface_create(format, b.width, b.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // The background has to be in place before the glyphs: their soft edges are mixed with it,
    // which is why a block is good for one background value only.
    for (int y = 0; y < b.height; ++y) fill_pixels(reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride),
                                                   static_cast<size_t>(b.width), b.back);
    cairo_surface_mark_dirty(s);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_scaled_font(cr, f->scaled);
    set_source(cr, color);
    // A shifted copy: the caller still needs the glyphs at their own places if cairo is to draw
    // them after all.
    std::vector<cairo_glyph_t> moved(glyphs);
    for (cairo_glyph_t& g : moved) {
        g.x += dx;
        g.y += dy;
    }
    cairo_show_glyphs(cr, moved.data(), static_cast<int>(moved.size()));
    cairo_destroy(cr);
    cairo_surface_flush(s);
    b.pixels.resize(static_cast<size_t>(b.width) * static_cast<size_t>(b.height));
    bool drawn = false, edge_clear = true;
    for (int y = 0; y < b.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        std::memcpy(&b.pixels[static_cast<size_t>(y) * static_cast<size_t>(b.width)], row, static_cast<size_t>(b.width) * 4);
        for (int x = 0; x < b.width; ++x) {
            // A pixel that differs from the background is ink. Ink on the outer ring may continue
            // beyond the block, and no ink at all proves nothing about where it lies, so either
            // way the block is given up.
            if (row[x] == b.back) continue;
            drawn = true;
            if (y == 0 || y == b.height - 1 || x == 0 || x == b.width - 1) edge_clear = false;
        }
    }
    cairo_surface_destroy(s);
    if (drawn && edge_clear) return true;
    b.pixels.clear();
    return false;
}

// Draws the glyphs from their block when the block can stand for cairo's drawing (above); false
// when cairo is to draw them.
bool draw_from_block(Dc& d, const Target& t, cairo_t* cr, FontFace* f, std::string_view text,
                     const std::vector<cairo_glyph_t>& glyphs, COLORREF color, const RECT* clip_to) {
    // These tests rule out the cases where a stored copy could differ from cairo's own drawing.
    // Returning false is not an error: raster_text then shows the glyphs through cairo.
    if (t.mono || glyphs.empty() || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
    const cairo_format_t format = cairo_image_surface_get_format(t.s);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return false;
    double offset_x = 0, offset_y = 0;
    cairo_surface_get_device_offset(t.s, &offset_x, &offset_y);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // No scaling, rotation or offset of the surface: a whole-pixel shift is the one transformation
    // under which the copied pixels stay right.
    if (offset_x != 0 || offset_y != 0 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
    const double ox = glyphs[0].x + m.x0, oy = glyphs[0].y + m.y0;  // the first glyph's origin, device
    // A fractional origin would give different edge pixels. The limit of a million keeps the
    // conversion to int and the sums after it in range.
    if (ox != std::floor(ox) || oy != std::floor(oy) || std::abs(ox) > 1e6 || std::abs(oy) > 1e6) return false;
    const int gx = static_cast<int>(ox), gy = static_cast<int>(oy);

    TextBlocks& all = text_blocks();
    std::string key;
    key.reserve(text.size() + sizeof f + sizeof color);
    // The key is the face's address, the colour and the text. Position and background are not part
    // of it: the block is relative to the first glyph, and the background is kept with the block
    // and compared later.
    key.append(reinterpret_cast<const char*>(&f), sizeof f);
    key.append(reinterpret_cast<const char*>(&color), sizeof color);
    key.append(text);
    auto it = all.blocks.find(key);
    if (it == all.blocks.end()) {
        cairo_text_extents_t e;
        cairo_scaled_font_glyph_extents(f->scaled, glyphs.data(), static_cast<int>(glyphs.size()), &e);
        // Text without ink, such as spaces, has nothing worth keeping.
        if (e.width <= 0 || e.height <= 0) return false;
        TextBlock b;
        // Bounds are rounded outwards and widened by the margin: ink from 0.4 to 20.7 gives left
        // -2 and right 23, a width of 25. The margin provides the clear ring that render_block
        // looks for.
        b.left = static_cast<int>(std::floor(e.x_bearing)) - kTextBlockMargin;
        b.top = static_cast<int>(std::floor(e.y_bearing)) - kTextBlockMargin;
        b.width = static_cast<int>(std::ceil(e.x_bearing + e.width)) + kTextBlockMargin - b.left;
        b.height = static_cast<int>(std::ceil(e.y_bearing + e.height)) + kTextBlockMargin - b.top;
        if (b.width <= 0 || b.height <= 0 || b.width > 4096 || b.height > 1024) return false;
        // The whole store is dropped instead of single entries. It happens before the new entry is
        // added, so the iterator used below stays valid.
        if (all.bytes > kTextBlockBytes || all.blocks.size() >= kTextBlocks) {
            all.blocks.clear();
            all.bytes = 0;
        }
        it = all.blocks.emplace(std::move(key), std::move(b)).first;
    }
    TextBlock& b = it->second;
    // Cairo goes on drawing this text until the store is dropped.
    if (b.refused) return false;
    // The parts of the block that cairo would draw: in the target, in the clip and in the text's
    // own clip (cairo's drawing clipped is its drawing unclipped, restricted to the clip).
    const RECT dev{gx + b.left, gy + b.top, gx + b.left + b.width, gy + b.top + b.height};
    RECT inside{0, 0, t.width, t.height};
    if (!IntersectRect(&inside, &inside, &dev)) return false;
    if (clip_to) {
        RECT own_clip = *clip_to;
        // The text's clip is in logical coordinates; the matrix's shift holds viewport and origin
        // together and brings it to surface pixels.
        OffsetRect(&own_clip, static_cast<int>(m.x0), static_cast<int>(m.y0));
        if (!IntersectRect(&inside, &inside, &own_clip)) return false;
    }
    Region own;
    const Region& clip = clip_of(d, own);
    std::vector<RECT> parts;
    for (RECT r : clip.rects()) {
        // The DC's clip is in device coordinates, so it needs just the origin.
        OffsetRect(&r, t.origin.x, t.origin.y);
        if (IntersectRect(&r, &r, &inside)) parts.push_back(r);
    }
    if (parts.empty()) return false;
    // One background value under every part.
    if (!t.bitmap) cairo_surface_flush(t.s);
    unsigned char* data = cairo_image_surface_get_data(t.s);
    const int stride = cairo_image_surface_get_stride(t.s);
    auto row_at = [&](int y) { return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride); };
    // One pixel stands for the background; the comparison below then requires the same value in
    // every pixel of the parts to be drawn.
    const uint32_t back = row_at(parts[0].top)[parts[0].left];
    // The comparison row is kept from call to call and rebuilt when it is too short or of another
    // value.
    if (all.plain.size() < static_cast<size_t>(b.width) || all.plain.front() != back) all.plain.assign(static_cast<size_t>(b.width), back);
    // One differing pixel sends the text to cairo. This is also what stops text drawn on top of
    // other ink from wiping that ink out.
    for (const RECT& r : parts)
        for (int y = r.top; y < r.bottom; ++y)
            if (std::memcmp(row_at(y) + r.left, all.plain.data(), static_cast<size_t>(r.right - r.left) * 4) != 0) return false;
    // A new background means rendering again: the entry holds one version, so a text alternating
    // between two backgrounds is rendered at each change.
    if (b.pixels.empty() || b.back != back) {
        const size_t had = b.pixels.size() * 4;
        b.back = back;
        // The shift takes the first glyph to -left in the block. With the glyph at 30, a matrix
        // shift of 100 and left -2, dx is -128 + 100 = -28, and the glyph lands at 2.
        const bool ok = render_block(b, format, f, glyphs, -(gx + b.left) + m.x0, -(gy + b.top) + m.y0, color);
        // The old size goes out and the new one in; a failed rendering has emptied the pixels and
        // so counts as 0.
        all.bytes = all.bytes - had + b.pixels.size() * 4;
        if (!ok) {
            b.refused = true;
            return false;
        }
    }
    for (const RECT& r : parts) {
        for (int y = r.top; y < r.bottom; ++y)
            std::memcpy(row_at(y) + r.left,
                        &b.pixels[static_cast<size_t>(y - dev.top) * static_cast<size_t>(b.width) + static_cast<size_t>(r.left - dev.left)],
                        static_cast<size_t>(r.right - r.left) * 4);
        // Bitmaps are marked as a whole by end_access in the caller.
        if (!t.bitmap) cairo_surface_mark_dirty_rectangle(t.s, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    return true;
}

}  // namespace

void raster_text(Gdi& g, Dc& d, FontFace* f, int x, int baseline, std::string_view text, COLORREF color,
                 const std::vector<std::pair<int, int>>& underline, const RECT* clip_to) {
    cairo_t* cr = dc_cairo(g, d);
    if (!cr) return;
    Target t = target_of(g, d);
    // Done before any drawing, so that a 24-bit DIB's latest contents are in the surface when text
    // is mixed with them; end_access below writes the result back.
    if (t.bitmap) t.bitmap->begin_access();
    // The face set once per context (outside the save below, so that the restore keeps it): setting
    // it again drops the context's font, which cairo then looks up afresh for every text.
    if (d.cr_font != f->scaled) {
        cairo_set_scaled_font(cr, f->scaled);
        d.cr_font = f->scaled;
    }
    if (clip_to) {
        // The extra clip is undone by the restore at the end, since the context is kept for later
        // calls.
        cairo_save(cr);
        cairo_rectangle(cr, clip_to->left, clip_to->top, clip_to->right - clip_to->left, clip_to->bottom - clip_to->top);
        cairo_clip(cr);
    }
    std::vector<cairo_glyph_t> glyphs;
    const int w = text_glyphs(f, text, x, baseline, glyphs);
    // Reduced before drawing, and the same value goes into the block's key.
    const COLORREF c = target_color(t, color);
    set_source(cr, c);
    if (!draw_from_block(d, t, cr, f, text, glyphs, c, clip_to))
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    for (const auto& [from, to] : underline) {
        // Underline pieces are pixel offsets from x, one pixel high, leaving the row at the
        // baseline itself free.
        cairo_rectangle(cr, x + from, baseline + 1, to - from, 1);
        cairo_fill(cr);
    }
    if (clip_to) cairo_restore(cr);
    if (t.bitmap) t.bitmap->end_access();
    // One column more than the text's width, from the face's ascent above the baseline to its
    // descent below.
    mark_drawn(g, d, RECT{x, baseline - f->tm.tmAscent, x + w + 1, baseline + f->tm.tmDescent});
}

}  // namespace rwd::ui::detail

// ---- Drawing calls ----

namespace {

struct PenInfo {
    bool null = false;
    COLORREF color = 0;
    int width = 1;
    int style = PS_SOLID;
};

PenInfo pen_of(Gdi& g, const Dc& d) {
    PenInfo p;
    // Without a pen object the defaults stand: a solid black pen one pixel wide.
    if (const GdiObject* o = object_locked(g, d.st.pen, OBJ_PEN)) {
        p.null = o->pen_style == PS_NULL;
        p.color = o->color;
        p.width = o->pen_width;
        p.style = o->pen_style;
    }
    return p;
}

// The brush of the DC: false for a null brush.
bool dc_brush(Gdi& g, const Dc& d, COLORREF* color, const GdiObject** obj) {
    const GdiObject* o = object_locked(g, d.st.brush, OBJ_BRUSH);
    // On false neither output is written, so callers must test the result before they use them.
    if (!o || o->null_brush) return false;
    *color = o->color;
    *obj = o;
    return true;
}

bool styled(const PenInfo& pen) {
    // The four dash styles are drawn alike, as every other point; other styles count as solid
    // here.
    return pen.style == PS_DOT || pen.style == PS_DASH || pen.style == PS_DASHDOT || pen.style == PS_DASHDOTDOT;
}

// The pixels of a line from a to b, the last point left out unless `last`: pen.width-wide squares
// at each point of the line; styled pens skip every other point. A straight line (horizontal or
// vertical) gives one run, a slanted one a square per point.
void line_runs(POINT a, POINT b, const PenInfo& pen, bool last, std::vector<LineRun>* out) {
    // A square of the pen's width around a point: width 3 gives half 1, so a point at 10 covers 9
    // to 11. Even widths reach one pixel further up and left.
    const int half = pen.width / 2;
    const bool dotted = styled(pen);
    if (a.x == b.x || a.y == b.y) {
        const bool across = a.y == b.y;  // horizontal
        const int from = across ? a.x : a.y, to = across ? b.x : b.y;
        const int dir = to >= from ? 1 : -1;
        // Counted in points, so the direction does not matter. Equal ends without the last point
        // give 0 and draw nothing.
        const int count = std::abs(to - from) + (last ? 1 : 0);  // points from `from` in dir
        if (count <= 0) return;
        int lo = from, hi = from + dir * (count - 1);
        // Pulls the end back to a point that is drawn: from 0 to 10 without the last there are 10
        // points, (9 / 2) * 2 = 8, and the dots are 0, 2, 4, 6, 8.
        if (dotted) hi = from + dir * (((count - 1) / 2) * 2);  // the last point kept
        // For a line drawn backwards both ends are kept points, so the dots still count from the
        // line's own start after the swap.
        if (lo > hi) std::swap(lo, hi);
        // Squares of width 2 or more at every other point still join up.
        const int step = dotted && pen.width == 1 && hi > lo ? 2 : 1;
        const int other = across ? a.y : a.x;
        RECT r = across ? RECT{lo - half, other - half, hi - half + pen.width, other - half + pen.width}
                        : RECT{other - half, lo - half, other - half + pen.width, hi - half + pen.width};
        out->push_back(LineRun{r, step});
        return;
    }
    // The integer line walk (Bresenham): err holds the distance from the true line, dy is kept
    // negative, and a step may move in x, in y or in both.
    int x0 = a.x, y0 = a.y;
    const int x1 = b.x, y1 = b.y;
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int n = 0;
    for (;;) {
        // Tested before the step, so the end point can be left out or drawn exactly once.
        const bool at_end = x0 == x1 && y0 == y1;
        if (at_end && !last) break;
        if (!dotted || (n % 2) == 0) {
            // Squares of neighbouring points overlap with wider pens; that does no harm, as they
            // write the same value.
            out->push_back(LineRun{RECT{x0 - half, y0 - half, x0 - half + pen.width, y0 - half + pen.width}, 1});
        }
        ++n;
        if (at_end) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void stroke_lines(Gdi& g, Dc& d, const std::vector<POINT>& pts, bool closed, const PenInfo& pen, bool last_point) {
    if (pen.null || pts.size() < 2) return;
    Target t = target_of(g, d);
    if (!t.s) return;
    std::vector<LineRun> runs;
    // Each segment leaves out its last point, which the next one draws as its first. Dots start
    // afresh at each corner.
    for (size_t i = 0; i + 1 < pts.size(); ++i) line_runs(pts[i], pts[i + 1], pen, false, &runs);
    // A closed figure gets the segment back to its start. An open one ends without its last point
    // unless last_point asks for it, which is then drawn as a line of one point.
    if (closed) line_runs(pts.back(), pts.front(), pen, false, &runs);
    else if (last_point) line_runs(pts.back(), pts.back(), pen, true, &runs);
    write_runs(g, d, runs.data(), runs.size(), to_pixel(target_color(t, pen.color)));
    RECT b{pts[0].x, pts[0].y, pts[0].x + 1, pts[0].y + 1};
    for (const POINT& p : pts) {
        // Each point is widened by the full pen width, more than the squares need, so the marked
        // area covers the whole stroke.
        RECT q{p.x - pen.width, p.y - pen.width, p.x + pen.width + 1, p.y + pen.width + 1};
        UnionRect(&b, &b, &q);
    }
    mark_drawn(g, d, b);
}

void fill_rect_color(cairo_t* cr, const Target& t, int l, int tp, int r, int b, COLORREF c) {
    if (r <= l || b <= tp) return;
    set_source(cr, target_color(t, c));
    cairo_rectangle(cr, l, tp, r - l, b - tp);
    cairo_fill(cr);
}

template <class F>
auto locked_dc(HDC hdc, F f) {
    Gdi& g = gdi();
    // Held while f runs. The lock is not recursive, so f must not call drawing functions that take
    // it again. An unknown DC reaches f as null, and f has to answer for it.
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    return f(g, d);
}

DrawRecord shape_record(Gdi& g, const Dc& d, DrawRecord::Kind kind, const RECT& r) {
    DrawRecord rec = record_for(d, kind);
    rec.rect = r;
    const PenInfo pen = pen_of(g, d);
    rec.pen_color = pen.color;
    rec.pen_style = pen.null ? PS_NULL : pen.style;
    rec.pen_width = pen.width;
    COLORREF bc;
    const GdiObject* bo;
    // A null brush is recorded as no brush with colour 0. Line calls clear both fields again,
    // because a line has no inside.
    rec.brush = dc_brush(g, d, &bc, &bo);
    rec.color = rec.brush ? bc : 0;
    return rec;
}

COLORREF sys(int i) { return kSysColors[i]; }

// One ring of an edge: top-left colour on the left and top, bottom-right colour on the right and
// bottom, as the BF_ sides ask; each side one fill(left, top, right, bottom, colour).
template <class Fill>
void edge_ring(Fill&& fill, const RECT& r, COLORREF tl, COLORREF br, UINT sides) {
    // The sides meet without overlapping in the two-coloured corners: the top stops before the
    // right side's column and the left before the bottom's row. In a 10 x 10 ring the top covers
    // columns 0 to 8 and the right side all ten rows.
    if (sides & BF_TOP) fill(r.left, r.top, r.right - ((sides & BF_RIGHT) ? 1 : 0), r.top + 1, tl);
    if (sides & BF_LEFT) fill(r.left, r.top, r.left + 1, r.bottom - ((sides & BF_BOTTOM) ? 1 : 0), tl);
    if (sides & BF_BOTTOM) fill(r.left, r.bottom - 1, r.right, r.bottom, br);
    if (sides & BF_RIGHT) fill(r.right - 1, r.top, r.right, r.bottom, br);
}

// The fills of an edge in their order (the rings, then the middle when asked for), each through
// fill(left, top, right, bottom, colour); returns the rectangle inside the edge.
template <class Fill>
RECT edge_fills(Fill&& fill, RECT r, UINT edge, UINT flags) {
    const UINT outer = edge & BDR_OUTER, inner = edge & BDR_INNER;
    COLORREF otl = 0, obr = 0, itl = 0, ibr = 0;
    // BF_MONO wins over BF_FLAT, and both replace the raised and sunken colours with one colour
    // per ring.
    if (flags & BF_MONO) {
        otl = obr = sys(COLOR_WINDOWFRAME);
        itl = ibr = sys(COLOR_WINDOW);
    } else if (flags & BF_FLAT) {
        otl = obr = sys(COLOR_BTNSHADOW);
        itl = ibr = sys(COLOR_BTNFACE);
    } else {
        if (outer == BDR_RAISEDOUTER) otl = sys(COLOR_3DLIGHT), obr = sys(COLOR_3DDKSHADOW);
        if (outer == BDR_SUNKENOUTER) otl = sys(COLOR_BTNSHADOW), obr = sys(COLOR_BTNHIGHLIGHT);
        if (inner == BDR_RAISEDINNER) itl = sys(COLOR_BTNHIGHLIGHT), ibr = sys(COLOR_BTNSHADOW);
        if (inner == BDR_SUNKENINNER) itl = sys(COLOR_3DDKSHADOW), ibr = sys(COLOR_3DLIGHT);
        // Only the light sides trade places between the outer and the inner ring; the bottom and
        // right colours stay.
        if (flags & BF_SOFT) std::swap(otl, itl);
    }
    const UINT sides = flags & BF_RECT;
    // Moves in just the sides that were drawn, so an edge with a bottom line alone costs one row
    // and no columns.
    auto shrink = [&](RECT& x) {
        if (sides & BF_LEFT) ++x.left;
        if (sides & BF_TOP) ++x.top;
        if (sides & BF_RIGHT) --x.right;
        if (sides & BF_BOTTOM) --x.bottom;
    };
    // Both bits of a pair set is neither raised nor sunken and draws no ring; the rectangle does
    // not shrink for it either.
    if (outer && outer != BDR_OUTER) {
        edge_ring(fill, r, otl, obr, sides);
        shrink(r);
    }
    if (inner && inner != BDR_INNER) {
        edge_ring(fill, r, itl, ibr, sides);
        shrink(r);
    }
    // Filled after both rings have shrunk the rectangle, so it does not paint over them.
    if (flags & BF_MIDDLE) fill(r.left, r.top, r.right, r.bottom, sys((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
    return r;
}

// Draws through cairo (cr may be null: nothing is drawn) and returns the rectangle inside the edge.
RECT draw_edge(cairo_t* cr, const Target& t, RECT r, UINT edge, UINT flags) {
    return edge_fills(
        [&](int l, int tp, int rt, int b, COLORREF c) {
            if (cr) fill_rect_color(cr, t, l, tp, rt, b, c);
        },
        r, edge, flags);
}

void triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void draw_frame_control(cairo_t* cr, const Target& t, const RECT& rc, UINT type, UINT state) {
    const bool pushed = state & DFCS_PUSHED, inactive = state & DFCS_INACTIVE, checked = state & DFCS_CHECKED;
    const bool flat = state & DFCS_FLAT, mono = state & DFCS_MONO;
    const UINT face = (flat ? BF_FLAT : 0) | (mono ? BF_MONO : 0);
    auto button_face = [&](const RECT& r) {
        // Pushing swaps the raised edge for the sunken one; the rectangle returned is the room
        // left for a glyph.
        RECT in = draw_edge(cr, t, r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_SOFT | BF_MIDDLE | face);
        return in;
    };
    const COLORREF glyph = inactive ? sys(COLOR_GRAYTEXT) : sys(COLOR_BTNTEXT);
    if (type == DFC_BUTTON) {
        const UINT kind = state & 0xFF;
        // Tested before the box kinds: a push button is just its face and has no mark.
        if (kind & DFCS_BUTTONPUSH) {
            button_face(rc);
            return;
        }
        // Check boxes and radio buttons: a 13 x 13 box at the left, centred vertically.
        const int size = std::min<int>(13, std::min(rc.right - rc.left, rc.bottom - rc.top));
        // Small rectangles shrink the box. In one 100 wide and 21 high the box is 13 and starts
        // (21 - 13) / 2 = 4 below the top.
        const int top = rc.top + (rc.bottom - rc.top - size) / 2;
        RECT box{rc.left, top, rc.left + size, top + size};
        const COLORREF back = (pushed || inactive) ? sys(COLOR_BTNFACE) : sys(COLOR_WINDOW);
        if (kind & (DFCS_BUTTONRADIO | DFCS_BUTTONRADIOIMAGE | DFCS_BUTTONRADIOMASK)) {
            const double cx = box.left + size / 2.0, cy = box.top + size / 2.0, rad = size / 2.0;
            // A ring one pixel wide, built as the outer arc forwards and the inner arc back, then
            // filled.
            auto arc = [&](double r, COLORREF c, double a0, double a1) {
                set_source(cr, target_color(t, c));
                cairo_new_path(cr);
                cairo_arc(cr, cx, cy, r, a0, a1);
                cairo_arc_negative(cr, cx, cy, r - 1, a1, a0);
                cairo_close_path(cr);
                cairo_fill(cr);
            };
            set_source(cr, target_color(t, back));
            cairo_arc(cr, cx, cy, rad - 1, 0, 2 * M_PI);
            cairo_fill(cr);
            // Cairo's angles grow from the right through the bottom, so 0.75 pi is the lower left
            // and 1.75 pi the upper right: this arc is the upper left half, the next one the lower
            // right.
            arc(rad, sys(COLOR_BTNSHADOW), M_PI * 0.75, M_PI * 1.75);
            arc(rad, sys(COLOR_BTNHIGHLIGHT), M_PI * 1.75, M_PI * 2.75);
            arc(rad - 1, sys(COLOR_3DDKSHADOW), M_PI * 0.75, M_PI * 1.75);
            arc(rad - 1, sys(COLOR_3DLIGHT), M_PI * 1.75, M_PI * 2.75);
            if (checked) {
                set_source(cr, target_color(t, glyph));
                cairo_arc(cr, cx, cy, 2.5, 0, 2 * M_PI);
                cairo_fill(cr);
            }
            return;
        }
        RECT in = draw_edge(cr, t, box, EDGE_SUNKEN, BF_RECT | face);
        fill_rect_color(cr, t, in.left, in.top, in.right, in.bottom, back);
        if (checked) {
            // The check mark: 7 columns, 3 pixels high, from (2, 4) down to (4, 6) and up to (8, 2).
            set_source(cr, target_color(t, glyph));
            const int x = in.left + 1, y = in.top + 1;
            static const int ys[7] = {2, 3, 4, 3, 2, 1, 0};
            for (int i = 0; i < 7; ++i) cairo_rectangle(cr, x + i, y + ys[i], 1, 3);
            cairo_fill(cr);
        }
        return;
    }
    if (type == DFC_SCROLL || type == DFC_CAPTION) {
        RECT in = button_face(rc);
        // The glyph moves one pixel down and right with the pressed face.
        if (pushed) OffsetRect(&in, 1, 1);
        const double w = in.right - in.left, h = in.bottom - in.top;
        const double cx = in.left + w / 2.0, cy = in.top + h / 2.0;
        // Half the arrow's base, at least 2: a 12 x 12 inside gives 4, so the arrow is 8 wide and
        // 4 high.
        const double s = std::max(2.0, std::floor(std::min(w, h) / 3.0));
        set_source(cr, target_color(t, glyph));
        if (type == DFC_CAPTION) {
            // Leaves about 3 pixels on each side: a 14-pixel inside gives a glyph of 8.
            const int n = static_cast<int>(std::min(w, h)) - 6;
            const int x0 = static_cast<int>(cx) - n / 2, y0 = static_cast<int>(cy) - n / 2;
            switch (state & 0xFF) {
                case DFCS_CAPTIONMIN:  // a bar at the bottom
                    cairo_rectangle(cr, x0, y0 + n - 2, n - 1, 2);
                    break;
                case DFCS_CAPTIONMAX:  // a window with a thick top
                    cairo_rectangle(cr, x0, y0, n, 2);
                    cairo_rectangle(cr, x0, y0, 1, n);
                    cairo_rectangle(cr, x0 + n - 1, y0, 1, n);
                    cairo_rectangle(cr, x0, y0 + n - 1, n, 1);
                    break;
                case DFCS_CAPTIONRESTORE: {  // two windows, the front one lower left
                    const int m = n - 3;
                    cairo_rectangle(cr, x0 + 3, y0, m, 2);
                    cairo_rectangle(cr, x0 + 3 + m - 1, y0, 1, m);
                    cairo_rectangle(cr, x0, y0 + 3, m, 2);
                    cairo_rectangle(cr, x0, y0 + 3, 1, m);
                    cairo_rectangle(cr, x0 + m - 1, y0 + 3, 1, m);
                    cairo_rectangle(cr, x0, y0 + 3 + m - 1, m, 1);
                    break;
                }
                default:  // the close box's cross: two 2-pixel diagonals
                    for (int i = 0; i < n; ++i) {
                        // One diagonal runs right and the other left from n - 2, each a 2-pixel
                        // piece per row, so both stay within the n columns.
                        cairo_rectangle(cr, x0 + i, y0 + i, 2, 1);
                        cairo_rectangle(cr, x0 + n - 1 - i - 1, y0 + i, 2, 1);
                    }
                    break;
            }
            cairo_fill(cr);
            return;
        }
        switch (state & 0xFF) {
            case DFCS_SCROLLUP: triangle(cr, cx - s, cy + s / 2, cx + s, cy + s / 2, cx, cy - s / 2); break;
            case DFCS_SCROLLDOWN:
            case DFCS_SCROLLCOMBOBOX: triangle(cr, cx - s, cy - s / 2, cx + s, cy - s / 2, cx, cy + s / 2); break;
            case DFCS_SCROLLLEFT: triangle(cr, cx + s / 2, cy - s, cx + s / 2, cy + s, cx - s / 2, cy); break;
            case DFCS_SCROLLRIGHT: triangle(cr, cx - s / 2, cy - s, cx - s / 2, cy + s, cx + s / 2, cy); break;
            // An unknown arrow kind leaves the plain button face.
            default: break;
        }
    }
}

}  // namespace

extern "C" {

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hDC);
    if (!d) return 0;
    COLORREF color;
    if (!brush_color(g, hbr, &color)) return GetLastError() == ERROR_SUCCESS;  // a null brush paints nothing
    DrawRecord r = record_for(*d, DrawRecord::Kind::fill);
    r.rect = *lprc;
    r.color = color;
    // The record is made before painting and also for an empty rectangle, where raster_fill then
    // draws nothing.
    push_record(g, *d, std::move(r));
    raster_fill(g, *d, *lprc, color, brush_object(g, hbr));
    return 1;
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    Region rects;
    if (!region_of(hrgn, &rects)) return FALSE;
    for (const RECT& r : rects.rects()) {
        // FillRect takes the GDI lock itself, so it is not held here, and each rectangle gives its
        // own record. A failure part way leaves the earlier ones painted.
        if (!FillRect(hdc, &r, hbr)) return FALSE;
    }
    return TRUE;
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hDC);
    if (!d) return 0;
    COLORREF color;
    if (!brush_color(g, hbr, &color)) return GetLastError() == ERROR_SUCCESS;
    DrawRecord r = record_for(*d, DrawRecord::Kind::frame);
    r.rect = *lprc;
    r.color = color;
    push_record(g, *d, std::move(r));
    const RECT& x = *lprc;
    // Recorded as a success, but the one-pixel strips below would fall outside an empty rectangle.
    if (x.right <= x.left || x.bottom <= x.top) return 1;
    const GdiObject* bo = brush_object(g, hbr);
    // Four strips that share their corners. Painting a corner twice is harmless because the fill
    // overwrites; an inverting operation could not be done this way.
    raster_fill(g, *d, RECT{x.left, x.top, x.right, x.top + 1}, color, bo);
    raster_fill(g, *d, RECT{x.left, x.bottom - 1, x.right, x.bottom}, color, bo);
    raster_fill(g, *d, RECT{x.left, x.top, x.left + 1, x.bottom}, color, bo);
    raster_fill(g, *d, RECT{x.right - 1, x.top, x.right, x.bottom}, color, bo);
    return 1;
}

BOOL InvertRect(HDC hDC, const RECT* lprc) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hDC, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        DrawRecord r = record_for(*d, DrawRecord::Kind::invert);
        r.rect = *lprc;
        push_record(g, *d, std::move(r));
        raster_rop(g, *d, *lprc, DSTINVERT, nullptr, nullptr, nullptr);
        return TRUE;
    });
}

BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hDC, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        DrawRecord rec = record_for(*d, DrawRecord::Kind::focus);
        rec.rect = *lprc;
        push_record(g, *d, std::move(rec));
        const RECT& r = *lprc;
        if (r.right <= r.left || r.bottom <= r.top) return TRUE;
        // Every other pixel of the one-pixel frame, inverted; each pixel once so twice restores.
        struct Ctx {
            RECT r;
        } ctx{r};
        // A function without captures, as the raster call takes a plain pointer; the rectangle's
        // size reaches it through ctx.
        auto dots = [](void* c, int dx, int dy) -> uint32_t {
            const RECT& q = static_cast<Ctx*>(c)->r;
            const int w = q.right - q.left, h = q.bottom - q.top;
            const bool edge = dx == 0 || dy == 0 || dx == w - 1 || dy == h - 1;
            // XOR with white inverts a pixel and with 0 leaves it. The dots count from the
            // rectangle's own corner, so a second call with the same rectangle hits the same
            // pixels.
            return edge && ((dx + dy) % 2 == 0) ? 0xFFFFFF : 0;
        };
        raster_rop(g, *d, r, SRCINVERT, dots, &ctx, nullptr);
        return TRUE;
    });
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return locked_dc(hdc, [&](Gdi&, Dc* d) -> BOOL {
        if (!d) return FALSE;
        // The old position is handed out before it is replaced.
        if (lppt) *lppt = d->st.pos;
        d->st.pos = POINT{x, y};
        return TRUE;
    });
}

BOOL LineTo(HDC hdc, int x, int y) {
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        const POINT from = d->st.pos;
        // Asked first so that the record and its point list are not built for nothing.
        if (recorded(g, *d)) {
            DrawRecord rec = shape_record(g, *d, DrawRecord::Kind::line, RECT{from.x, from.y, x, y});
            rec.points = {from, POINT{x, y}};
            rec.brush = false;
            rec.color = 0;
            push_record(g, *d, std::move(rec));
        }
        // The end point is left out; a following LineTo starts there and draws it, which keeps
        // joined lines from drawing it twice.
        stroke_lines(g, *d, {from, POINT{x, y}}, false, pen_of(g, *d), false);
        // Moves on even with a null pen, since later lines start from here.
        d->st.pos = POINT{x, y};
        return TRUE;
    });
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) {
    if (!apt || cpt < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        // Copied once for the record and the stroke. The DC's current position is neither used nor
        // moved.
        std::vector<POINT> pts(apt, apt + cpt);
        DrawRecord rec = shape_record(g, *d, DrawRecord::Kind::polyline, RECT{});
        rec.points = pts;
        rec.brush = false;
        rec.color = 0;
        push_record(g, *d, std::move(rec));
        stroke_lines(g, *d, pts, false, pen_of(g, *d), false);
        return TRUE;
    });
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
    if (!apt || cpt < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        std::vector<POINT> pts(apt, apt + cpt);
        DrawRecord rec = shape_record(g, *d, DrawRecord::Kind::polygon, RECT{});
        rec.points = pts;
        // Taken out before the record is moved away in the next lines.
        const bool filled = rec.brush;
        const COLORREF bc = rec.color;
        push_record(g, *d, std::move(rec));
        if (filled) {
            if (cairo_t* cr = dc_cairo(g, *d)) {
                Target t = target_of(g, *d);
                if (t.bitmap) t.bitmap->begin_access();
                // Overlapping parts of the figure alternate between filled and empty. The context
                // is kept between calls, so the usual rule is put back afterwards.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                // Points name pixels, and half a pixel more puts the corners at the pixels'
                // centres.
                cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
                for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
                cairo_close_path(cr);
                set_source(cr, target_color(t, bc));
                cairo_fill(cr);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                if (t.bitmap) t.bitmap->end_access();
                RECT b{pts[0].x, pts[0].y, pts[0].x + 1, pts[0].y + 1};
                for (const POINT& p : pts) {
                    RECT q{p.x, p.y, p.x + 1, p.y + 1};
                    UnionRect(&b, &b, &q);
                }
                mark_drawn(g, *d, b);
            }
        }
        // The outline comes last and covers the ragged border of the fill; it is drawn with a null
        // brush too.
        stroke_lines(g, *d, pts, true, pen_of(g, *d), false);
        return TRUE;
    });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
        DrawRecord rec = shape_record(g, *d, DrawRecord::Kind::rectangle, r);
        push_record(g, *d, rec);
        const PenInfo pen = pen_of(g, *d);
        COLORREF bc;
        const GdiObject* bo;
        // A null pen takes no room, so the fill then reaches the rectangle's edges.
        const int w = pen.null ? 0 : pen.width;
        // The fill stays inside the outline: corners 0 and 10 with a pen of 1 fill 1 to 9.
        if (dc_brush(g, *d, &bc, &bo)) raster_fill(g, *d, RECT{r.left + w, r.top + w, r.right - w, r.bottom - w}, bc, bo);
        if (!pen.null && r.right > r.left && r.bottom > r.top) {
            if (pen.style == PS_SOLID) {
                // A solid outline lies wholly inside the rectangle as four strips of the pen's
                // width, unlike a stroke, which would straddle the edge.
                for (const RECT& s : {RECT{r.left, r.top, r.right, r.top + w}, RECT{r.left, r.bottom - w, r.right, r.bottom},
                                      RECT{r.left, r.top, r.left + w, r.bottom}, RECT{r.right - w, r.top, r.right, r.bottom}}) {
                    raster_fill(g, *d, s, pen.color, nullptr);
                }
            } else {
                // Right and bottom are exclusive, so the outline runs through the last pixels
                // inside, one less on both.
                stroke_lines(g, *d, {POINT{r.left, r.top}, POINT{r.right - 1, r.top}, POINT{r.right - 1, r.bottom - 1},
                                     POINT{r.left, r.bottom - 1}}, true, pen, false);
            }
        }
        return TRUE;
    });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
        DrawRecord rec = shape_record(g, *d, DrawRecord::Kind::ellipse, r);
        push_record(g, *d, rec);
        if (r.right - r.left < 1 || r.bottom - r.top < 1) return TRUE;
        cairo_t* cr = dc_cairo(g, *d);
        if (!cr) return TRUE;
        Target t = target_of(g, *d);
        if (t.bitmap) t.bitmap->begin_access();
        const PenInfo pen = pen_of(g, *d);
        const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
        const double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
        auto path = [&](double inset) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            // A unit circle scaled to the ellipse. The floor of 0.01 keeps the scale from reaching
            // 0, which would put the cairo context into an error state. The restore comes before
            // stroking, so the pen is not scaled with the circle.
            cairo_scale(cr, std::max(rx - inset, 0.01), std::max(ry - inset, 0.01));
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);
        };
        if (rec.brush) {
            path(0);
            set_source(cr, target_color(t, rec.color));
            cairo_fill(cr);
        }
        if (!pen.null) {
            // Drawn half a pen width inwards so that the stroke ends at the rectangle: 20 wide
            // with a pen of 2 gives a radius of 9, and the line covers 8 to 10.
            path(pen.width / 2.0);
            cairo_set_line_width(cr, pen.width);
            set_source(cr, target_color(t, pen.color));
            cairo_stroke(cr);
        }
        if (t.bitmap) t.bitmap->end_access();
        mark_drawn(g, *d, r);
        return TRUE;
    });
}

BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) {
    if (!qrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        DrawRecord rec = record_for(*d, DrawRecord::Kind::edge);
        rec.rect = *qrc;
        rec.edge = edge;
        rec.flags = grfFlags;
        push_record(g, *d, std::move(rec));
        // Each side is one colour over whole pixels: written straight into the target inside the
        // clip, as a solid fill is (what cairo's fill of the rectangle wrote).
        const RECT in = edge_fills(
            [&](int l, int tp, int rt, int b, COLORREF c) { raster_fill(g, *d, RECT{l, tp, rt, b}, c, nullptr); },
            *qrc, edge, grfFlags);
        if (target_of(g, *d).s) mark_drawn(g, *d, *qrc);
        // The caller's rectangle changes just when asked to; until here it is still the full one
        // that was recorded and marked.
        if (grfFlags & BF_ADJUST) *qrc = in;
        return TRUE;
    });
}

BOOL DrawFrameControl(HDC hdc, LPRECT lprc, UINT uType, UINT uState) {
    // What passes is caption, scroll and button; the menu kind lies between them and is turned
    // away by name.
    if (!lprc || uType < DFC_CAPTION || uType > DFC_BUTTON || uType == DFC_MENU) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        DrawRecord rec = record_for(*d, DrawRecord::Kind::frame_control);
        rec.rect = *lprc;
        rec.edge = uType;
        rec.flags = uState;
        push_record(g, *d, std::move(rec));
        if (cairo_t* cr = dc_cairo(g, *d)) {
            Target t = target_of(g, *d);
            if (t.bitmap) t.bitmap->begin_access();
            draw_frame_control(cr, t, *lprc, uType, uState);
            if (t.bitmap) t.bitmap->end_access();
            mark_drawn(g, *d, *lprc);
        }
        // Steps inside the push button's two edge rings, one pixel each. It applies even when
        // there was no target to draw on.
        if ((uState & DFCS_ADJUSTRECT) && uType == DFC_BUTTON && (uState & DFCS_BUTTONPUSH)) InflateRect(lprc, -2, -2);
        return TRUE;
    });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> COLORREF {
        if (!d) return CLR_INVALID;
        DrawRecord rec = record_for(*d, DrawRecord::Kind::pixel);
        rec.rect = RECT{x, y, x + 1, y + 1};
        rec.color = color & 0xFFFFFF;
        push_record(g, *d, std::move(rec));
        raster_fill(g, *d, RECT{x, y, x + 1, y + 1}, color & 0xFFFFFF, nullptr);
        // The colour as the target can hold it: on a monochrome bitmap that is black or white. A
        // pixel outside the clip gives the same answer.
        return target_color(target_of(g, *d), color);
    });
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> COLORREF {
        if (!d) return CLR_INVALID;
        Target t = target_of(g, *d);
        const int dx = x + d->st.viewport.x, dy = y + d->st.viewport.y;
        // The clip is tested in device coordinates, the surface's bounds below in surface
        // coordinates; outside either there is no pixel to report.
        if (!t.s || !effective_clip(*d).contains(dx, dy)) return CLR_INVALID;
        const int sx = dx + t.origin.x, sy = dy + t.origin.y;
        if (sx < 0 || sy < 0 || sx >= t.width || sy >= t.height) return CLR_INVALID;
        // Brings the latest drawing, or a 24-bit DIB's own buffer, into the surface. Nothing is
        // written, so no end_access follows.
        if (t.bitmap) t.bitmap->begin_access();
        else cairo_surface_flush(t.s);
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(t.s) +
                                                            static_cast<ptrdiff_t>(sy) * cairo_image_surface_get_stride(t.s));
        return to_color(row[sx]);
    });
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    // Leaves the operations that need no source: the two pattern ones, inverting, black and white.
    if (!rop_known(rop) || rop_uses_source(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return locked_dc(hdc, [&](Gdi& g, Dc* d) -> BOOL {
        if (!d) return FALSE;
        // Negative sizes extend to the left or upwards: x 10 with w -4 covers 6 to 10.
        RECT r{std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)};
        DrawRecord rec = record_for(*d, DrawRecord::Kind::pattern);
        rec.rect = r;
        rec.rop = rop;
        COLORREF bc;
        const GdiObject* bo;
        if (dc_brush(g, *d, &bc, &bo)) rec.color = bc;
        push_record(g, *d, std::move(rec));
        // No brush is passed, which makes pattern_for use the one selected in the DC.
        raster_rop(g, *d, r, rop, nullptr, nullptr, nullptr);
        return TRUE;
    });
}

}  // extern "C"
