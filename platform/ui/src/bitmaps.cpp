// Bitmaps with pixels (device bitmaps, DIBs, DIB sections) and blits between DCs with the raster
// operations and the platform's colour <-> monochrome conversion.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"

using namespace rwd::ui::detail;
using rwd::ui::DrawRecord;

namespace {

// Upper limit for either side of a bitmap made here. With both sides at the limit, 32-bit pixels
// need 16384 * 16384 * 4 = 1 GiB, more than an int holds, which is why byte sizes are worked out
// in size_t or uint64_t.
constexpr int kMaxSide = 16384;

// A COLORREF keeps red in its low byte, a pixel keeps blue there. RGB(255, 128, 0) is 0x000080FF
// and becomes 0xFF8000; the top byte stays 0.
inline uint32_t to_pixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// Takes the GDI lock itself, and a std::mutex cannot be locked twice by one thread, so callers
// must have released it before they come here.
HBITMAP add_bitmap(const std::shared_ptr<Bitmap>& b) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject o;
    o.type = OBJ_BITMAP;
    o.bitmap = b;
    return static_cast<HBITMAP>(g.make(std::move(o)));
}

// A bitmap from a decoded picture (colour, or mono when the picture is black and white and asked so).
std::shared_ptr<Bitmap> bitmap_from(const rwd::ui::DecodedImage& img, bool mono) {
    auto b = make_bitmap(img.width, img.height, mono);
    for (int y = 0; y < img.height; ++y) {
        // Copied row by row because only the picture's rows are known to be packed; the bitmap's
        // rows are reached through row().
        std::memcpy(b->row(y), img.pixels.data() + static_cast<size_t>(y) * img.width, static_cast<size_t>(img.width) * 4);
    }
    b->end_access();
    return b;
}

// The DIB bytes (header, colour table, pixels) a BITMAPINFO and its bits describe; false when the
// header is unusable.
bool gather_dib(const BITMAPINFO* bmi, const void* bits, std::vector<BYTE>* out, std::string* why) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < 40 && h.biSize != 12) {
        *why = "unknown bitmap header size";
        return false;
    }
    // The table and the pixels are looked for 40 bytes into the structure, so no other header size
    // may pass this point.
    if (h.biSize != 40) {
        *why = "only 40-byte headers are taken from memory";
        return false;
    }
    // A negative height means top-down rows and is allowed down to -kMaxSide; zero is refused
    // because it describes no rows.
    if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight < -kMaxSide || h.biHeight > kMaxSide) {
        *why = "bitmap size out of range";
        return false;
    }
    DWORD colors = h.biClrUsed;
    // A count of 0 stands for the full palette of the depth: 16 entries at 4 bits, 256 at 8 bits.
    // Above 8 bits it stays 0 and no table is copied.
    if (!colors && h.biBitCount <= 8) colors = 1u << h.biBitCount;
    if (colors > 256) {
        *why = "colour table too large";
        return false;
    }
    // With BI_BITFIELDS three 4-byte colour masks sit between the header and the colour table, so
    // they are counted into the block copied with it.
    const size_t masks = h.biCompression == BI_BITFIELDS ? 12 : 0;
    const size_t table = masks + static_cast<size_t>(colors) * 4;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 units, 16
    // bytes. The 64-bit arithmetic keeps a large width times depth from wrapping.
    const uint64_t stride = ((static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
    // The length of run-length data cannot be derived from width and height, so biSizeImage is
    // believed for it. For other formats that field is ignored.
    uint64_t size = (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) ? h.biSizeImage : stride * rows;
    // Refuses empty pixel data, such as a run-length picture with biSizeImage 0, and caps the
    // allocation below at 256 MiB of pixels.
    if (size == 0 || size > (uint64_t{256} << 20)) {
        *why = "pixel size out of range";
        return false;
    }
    out->resize(40 + table + size);
    std::memcpy(out->data(), &h, 40);
    std::memcpy(out->data() + 40, reinterpret_cast<const BYTE*>(bmi) + 40, table);
    // No length comes with bits, so the caller must have the whole computed size readable. Without
    // bits the pixels stay zero from the resize.
    if (bits) std::memcpy(out->data() + 40 + table, bits, static_cast<size_t>(size));
    return true;
}

// Up to this many pixels of a blit's source stay allocated for the next blit.
constexpr size_t kKeptBlitPixels = size_t{1} << 20;

// Context handed to the sampling callbacks as a void pointer. It only refers to the pixel buffer,
// which belongs to the shared Gdi state, so it may be used only while the GDI lock is held.
struct BlitSource {
    explicit BlitSource(std::vector<uint32_t>& buffer) : pixels(buffer) {}
    std::vector<uint32_t>& pixels;  // the source rectangle, converted for the destination
    int width = 0, height = 0;     // of the source rectangle
    int dw = 1, dh = 1;            // of the destination rectangle
    uint32_t key = 0;
    bool transparent = false;
};

// Nearest-pixel lookup by truncation: a source 3 wide drawn 6 wide maps dx 0 to 5 onto columns 0,
// 0, 1, 1, 2, 2. The product is taken as long long so that it cannot overflow. dw and dh are never
// 0 here because blit_locked returns early for an empty destination. An empty source or a position
// outside it reads as 0.
uint32_t sample(void* c, int dx, int dy) {
    const auto& s = *static_cast<BlitSource*>(c);
    if (s.width <= 0 || s.height <= 0) return 0;
    const bool same_size = s.width == s.dw && s.height == s.dh;  // most blits: no scaling to work out
    const int sx = same_size ? dx : static_cast<int>(static_cast<long long>(dx) * s.width / s.dw);
    const int sy = same_size ? dy : static_cast<int>(static_cast<long long>(dy) * s.height / s.dh);
    if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) return 0;
    const uint32_t v = s.pixels[static_cast<size_t>(sy) * s.width + sx];
    return v;
}

// Replaces a pixel of the key colour by a value with the top byte set. Stored pixels have that
// byte cleared, so no real colour, black included, can be mistaken for the mark.
uint32_t sample_keyed(void* c, int dx, int dy) {
    const auto& s = *static_cast<BlitSource*>(c);
    const uint32_t v = sample(c, dx, dy);
    return (v & 0xFFFFFF) == s.key ? 0xFF000000u : v;
}

// Under the GDI lock.
BOOL blit_locked(Gdi& g, Dc& d, RECT dst, Dc* src, POINT sp, SIZE ss, DWORD rop, const UINT* key) {
    DrawRecord r = record_for(d, DrawRecord::Kind::bitmap);
    r.rect = dst;
    r.rop = rop;
    r.source = sp;
    // The source size goes into the record only when the blit scales.
    if (ss.cx != dst.right - dst.left || ss.cy != dst.bottom - dst.top) r.source_size = ss;
    if (key) {
        r.flags = 1;
        r.color = *key & 0xFFFFFF;
    }
    if (!src) {
        r.kind = DrawRecord::Kind::pattern;
        if (const GdiObject* b = object_locked(g, d.st.brush, OBJ_BRUSH)) r.color = b->color;
        push_record(g, d, std::move(r));
        raster_rop(g, d, dst, rop, nullptr, nullptr, nullptr);
        return TRUE;
    }
    // A memory DC marked with a dead bitmap has no pixels to give: the call is recorded as such,
    // draws nothing and still succeeds.
    if (src->memory && src->st.dead_bitmap) {
        r.deleted = true;
        push_record(g, d, std::move(r));
        return TRUE;
    }
    Target st = target_of(g, *src);
    if (src->memory) {
        GdiObject* o = object_locked(g, src->st.bitmap, OBJ_BITMAP);
        if (o && o->bitmap) {
            r.bitmap = static_cast<HBITMAP>(src->st.bitmap);
            r.bitmap_size = SIZE{o->bitmap->width, o->bitmap->height};
        }
    }
    // Pushed before the destination is checked, so a blit that has no surface or an empty
    // rectangle still leaves a record. r is moved from and must not be used afterwards.
    push_record(g, d, std::move(r));
    Target dt = target_of(g, d);
    if (!dt.s || dst.right <= dst.left || dst.bottom <= dst.top) return TRUE;
    BlitSource bs(g.blit_pixels);
    bs.width = std::abs(ss.cx);
    bs.height = std::abs(ss.cy);
    bs.dw = dst.right - dst.left;
    bs.dh = dst.bottom - dst.top;
    // Zeroing matters because the buffer is reused: source positions outside the surface are not
    // written below and would otherwise show pixels of an earlier blit.
    bs.pixels.assign(static_cast<size_t>(bs.width) * bs.height, 0);
    if (st.s) {
        // Pending drawing has to reach memory before the pixels are read directly; cairo requires
        // the flush for its image surfaces.
        if (st.bitmap) st.bitmap->begin_access();
        else cairo_surface_flush(st.s);
        const unsigned char* data = cairo_image_surface_get_data(st.s);
        const int stride = cairo_image_surface_get_stride(st.s);
        // Turns the source point into surface coordinates. If ox comes out as -3, the first three
        // columns lie left of the surface and x_from starts at 3.
        const int ox = sp.x + src->st.viewport.x + st.origin.x, oy = sp.y + src->st.viewport.y + st.origin.y;
        const uint32_t src_back = to_pixel(src->st.back);
        const uint32_t dst_back = to_pixel(target_color(dt, d.st.back)), dst_text = to_pixel(target_color(dt, d.st.text));
        // The source columns inside the source surface (the others stay 0), and whether a colour
        // needs converting between a mono side and a colour one.
        const int x_from = std::max(0, -ox), x_to = std::min(bs.width, st.width - ox);
        // A keyed blit compares the source's own colours with the key, so they must not be
        // converted first.
        const bool convert = !key && st.mono != dt.mono;
        for (int y = 0; y < bs.height; ++y) {
            const int sy = oy + y;
            if (sy < 0 || sy >= st.height) continue;
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(sy) * stride);
            uint32_t* out = bs.pixels.data() + static_cast<size_t>(y) * bs.width;
            if (!convert) {
                for (int x = x_from; x < x_to; ++x) out[x] = row[ox + x] & 0xFFFFFF;
                continue;
            }
            for (int x = x_from; x < x_to; ++x) {
                const uint32_t v = row[ox + x] & 0xFFFFFF;
                // From mono to colour, set pixels take the destination's background colour and
                // clear ones its text colour. From colour to mono, pixels equal to the source DC's
                // background become white and the rest black: with a white background, 0xFFFFFF
                // stays white and 0x0000FF turns 0.
                out[x] = st.mono ? (v ? dst_back : dst_text) : (v == src_back ? 0xFFFFFF : 0);
            }
        }
    }
    if (key) {
        bs.key = to_pixel(*key);
        // The key path passes SRCCOPY whatever rop was given, and samples per pixel even at equal
        // size so that the key is tested.
        raster_rop(g, d, dst, SRCCOPY, sample_keyed, &bs, nullptr);
    } else if (bs.width == bs.dw && bs.height == bs.dh) {
        // At equal size the buffer already matches the destination pixel for pixel, so it is
        // passed whole, with its width as the row length.
        raster_rop_pixels(g, d, dst, rop, bs.pixels.data(), bs.width);
    } else {
        raster_rop(g, d, dst, rop, sample, &bs, nullptr);
    }
    // Swapping with an empty vector really frees the memory, where clear() would keep the
    // capacity. The limit is 1048576 pixels, 4 MiB; a 1024 x 1024 blit just fits it.
    if (g.blit_pixels.capacity() > kKeptBlitPixels) std::vector<uint32_t>().swap(g.blit_pixels);  // a large one's goes
    return TRUE;
}

// The common path of the three public blits. The source DC is looked up only when the operation
// reads it or a key is given, so a pure pattern operation may pass a NULL hdcSrc. One lock covers
// both lookups and the drawing, so neither DC can change in between.
BOOL blit(HDC hdc, RECT dst, HDC hdcSrc, POINT sp, SIZE ss, DWORD rop, const UINT* key) {
    if (!rop_known(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    Dc* src = nullptr;
    if (rop_uses_source(rop) || key) {
        src = dc_locked(g, hdcSrc);
        if (!src) return FALSE;
    }
    return blit_locked(g, *d, dst, src, sp, ss, rop, key);
}

}  // namespace

extern "C" {

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    if (nWidth < 1 || nHeight < 1 || nWidth > kMaxSide || nHeight > kMaxSide || nPlanes > 1 || nBitCount > 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool mono = nBitCount <= 1;
    auto b = make_bitmap(nWidth, nHeight, mono);
    // A bit count of 0 is treated as 1, in line with the mono test above.
    b->bits = static_cast<WORD>(nBitCount ? nBitCount : 1);
    if (lpBits) {
        // Device bitmap rows are aligned to 2 bytes.
        const auto* in = static_cast<const BYTE*>(lpBits);
        // For 9 mono pixels this gives (9 + 15) / 16 * 2 = 2 bytes, for 3 pixels of 24 bits (72 +
        // 15) / 16 * 2 = 10.
        const size_t stride = ((static_cast<size_t>(nWidth) * (mono ? 1 : nBitCount) + 15) / 16) * 2;
        for (int y = 0; y < nHeight; ++y) {
            const BYTE* s = in + stride * static_cast<size_t>(y);
            uint32_t* d = b->row(y);
            for (int x = 0; x < nWidth; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, bit 5.
                if (mono) d[x] = (s[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
                else if (nBitCount == 32) d[x] = (s[4 * x] | (s[4 * x + 1] << 8) | (s[4 * x + 2] << 16));
                else if (nBitCount == 24) d[x] = (s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16));
                else if (nBitCount == 16) {
                    // 16-bit pixels are read as 5-5-5 with the top bit ignored. Each part is
                    // scaled so that 31 becomes 255: 0x7C00 gives 0xFF0000.
                    const unsigned v = s[2 * x] | (s[2 * x + 1] << 8);
                    const unsigned r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
                    d[x] = ((r5 * 255 / 31) << 16) | ((g5 * 255 / 31) << 8) | (b5 * 255 / 31);
                }
            }
        }
        b->end_access();
    }
    return add_bitmap(b);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    bool mono = false;
    if (hdc) {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        Dc* d = dc_locked(g, hdc);
        if (!d) return nullptr;
        // A memory DC's compatible bitmap has the format of the bitmap selected into it.
        if (d->memory) {
            GdiObject* o = object_locked(g, d->st.bitmap, OBJ_BITMAP);
            mono = o && o->bitmap && o->bitmap->mono;
        }
    }
    // The lock was released with the block above, as it must be, since CreateBitmap takes it again
    // through add_bitmap. A NULL or non-memory DC gets a 32-bit bitmap.
    return CreateBitmap(cx, cy, 1, mono ? 1 : 32, nullptr);
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits, const BITMAPINFO* pbmi,
                       UINT iUsage) {
    if (!pbmih || (flInit & CBM_INIT && (!pbmi || !pjBits)) || iUsage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const LONG w = pbmih->biWidth, h = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Without CBM_INIT only the size in pbmih counts. With it, the picture is built from pbmi and
    // pjBits.
    if (!(flInit & CBM_INIT)) return CreateBitmap(w, h, 1, 32, nullptr);
    // The Win32 signature carries no length: exactly height x stride bytes (or biSizeImage for RLE)
    // are read. create_dib_bitmap is the checked form.
    std::vector<BYTE> dib;
    std::string why;
    if (!gather_dib(pbmi, pjBits, &dib, &why)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return rwd::ui::create_dib_bitmap(dib);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
    if (!pbmi || usage != DIB_RGB_COLORS || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Only uncompressed 24-bit and 32-bit layouts pass, which need neither a colour table nor
    // masks.
    if (h.biSize < 40 || h.biWidth < 1 || rows < 1 || h.biWidth > kMaxSide || rows > kMaxSide ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = make_dib_bitmap(h.biWidth, rows, h.biBitCount, h.biHeight < 0);
    // Gives the caller the address of the bitmap's own DIB bytes, for direct access to the pixels.
    if (ppvBits) *ppvBits = b->dib_pointer;
    return add_bitmap(b);
}

int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
    if (!lpbmi || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hbm, OBJ_BITMAP);
    if (!o || !o->bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const Bitmap& b = *o->bitmap;
    BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    // Without a buffer this is a query: the header is filled in and the height returned. A depth
    // already set in biBitCount is kept and sizes the image, 0 selects 32. The height is reported
    // positive, meaning bottom-up rows.
    if (!lpvBits) {
        const WORD bits = h.biBitCount ? h.biBitCount : 32;
        h = BITMAPINFOHEADER{40, b.width, b.height, 1, bits, BI_RGB,
                             static_cast<DWORD>(((b.width * bits + 31) / 32) * 4 * b.height), 0, 0, 0, 0};
        return b.height;
    }
    if (h.biBitCount != 32 && h.biBitCount != 24) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool top_down = h.biHeight < 0;
    const int rows = std::abs(h.biHeight);
    if (h.biWidth != b.width || rows != b.height) {
        // Rows of another size: the caller's header says what its buffer holds; copy what overlaps.
    }
    const int width = std::min<int>(h.biWidth, b.width);
    // The stride follows the caller's width, not the bitmap's, because it describes the caller's
    // buffer. Columns beyond the bitmap's width are left unwritten.
    const size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    b.begin_access();
    int copied = 0;
    auto* out = static_cast<BYTE*>(lpvBits);
    for (UINT i = 0; i < cLines; ++i) {
        const int line = static_cast<int>(start + i);  // counted from the bottom for bottom-up DIBs
        if (line >= rows || line >= b.height) break;
        const int y = top_down ? line : b.height - 1 - line;
        if (y < 0 || y >= b.height) break;
        // Indexed by i, not by line: the first scan line asked for goes to the start of the
        // buffer, whatever start is.
        BYTE* dst = out + stride * i;
        const uint32_t* src = b.row(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = src[x];
            if (h.biBitCount == 32) {
                dst[4 * x] = static_cast<BYTE>(v);
                dst[4 * x + 1] = static_cast<BYTE>(v >> 8);
                dst[4 * x + 2] = static_cast<BYTE>(v >> 16);
                dst[4 * x + 3] = 0;
            } else {
                dst[3 * x] = static_cast<BYTE>(v);
                dst[3 * x + 1] = static_cast<BYTE>(v >> 8);
                dst[3 * x + 2] = static_cast<BYTE>(v >> 16);
            }
        }
        ++copied;
    }
    // Fewer than cLines when the range runs past the last row.
    return copied;
}

int SetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
    if (!lpbmi || !lpBits || ColorUse != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<BYTE> dib;
    std::string why;
    if (!gather_dib(lpbmi, lpBits, &dib, &why)) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    // Decoding happens before the lock is taken and before the bitmap is touched, so bad data
    // leaves its pixels as they were.
    std::optional<rwd::ui::DecodedImage> img = rwd::ui::decode_dib(dib, false, &why);
    if (!img) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hbm, OBJ_BITMAP);
    if (!o || !o->bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    Bitmap& b = *o->bitmap;
    const bool top_down = lpbmi->bmiHeader.biHeight < 0;
    b.begin_access();
    int copied = 0;
    for (UINT i = 0; i < cLines; ++i) {
        const int line = static_cast<int>(start + i);
        if (line >= img->height || line >= b.height) break;
        const int y = top_down ? line : b.height - 1 - line;
        const int iy = top_down ? line : img->height - 1 - line;
        if (y < 0 || iy < 0) break;
        uint32_t* d = b.row(y);
        for (int x = 0; x < std::min(b.width, img->width); ++x) d[x] = img->pixels[static_cast<size_t>(iy) * img->width + x];
        ++copied;
    }
    b.end_access();
    return copied;
}

// Blits here draw before they return, so there is no batch to send.
BOOL GdiFlush() { return TRUE; }

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    // Source and destination sizes are equal, so this never scales. With a source operation, a
    // zero or negative cx or cy is recorded and returns TRUE without changing pixels.
    return blit(hdc, RECT{x, y, x + cx, y + cy}, hdcSrc, POINT{x1, y1}, SIZE{cx, cy}, rop, nullptr);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
    if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);  // mirroring is not supported
        return FALSE;
    }
    return blit(hdcDest, RECT{xDest, yDest, xDest + wDest, yDest + hDest}, hdcSrc, POINT{xSrc, ySrc},
                SIZE{wSrc, hSrc}, rop, nullptr);
}

BOOL TransparentBlt(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                    int yoriginSrc, int wSrc, int hSrc, UINT crTransparent) {
    if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The key's address is only used during the call. Its presence alone selects the keyed path
    // and makes the source DC mandatory.
    return blit(hdcDest, RECT{xoriginDest, yoriginDest, xoriginDest + wDest, yoriginDest + hDest}, hdcSrc,
                POINT{xoriginSrc, yoriginSrc}, SIZE{wSrc, hSrc}, SRCCOPY, &crTransparent);
}

}  // extern "C"

namespace rwd::ui {

// The span carries the length that the Win32 signatures lack. The result is always a colour
// bitmap, even for a black and white picture.
HBITMAP create_dib_bitmap(std::span<const BYTE> dib) {
    std::string why;
    std::optional<DecodedImage> img = decode_dib(dib, false, &why);
    if (!img) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return add_bitmap(bitmap_from(*img, false));
}

}  // namespace rwd::ui

namespace rwd::ui::detail {

// Opens the helpers above to the other sources of the module. Like add_bitmap, it must be called
// without the GDI lock.
HBITMAP bitmap_handle_from(const rwd::ui::DecodedImage& img, bool mono) { return add_bitmap(bitmap_from(img, mono)); }

}  // namespace rwd::ui::detail
