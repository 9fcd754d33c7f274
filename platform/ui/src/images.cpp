// Pictures: decoding DIBs (every depth, RLE, bit fields, core headers, icon images with masks) and PNG
// icon images, loading bitmaps, icons and cursors from resources and files, icon objects and drawing.
// Every decoder checks sizes before it reads (the checks of the resource format come first).
#include <cstring>
#include <fstream>
#include <map>

#include "base/resource.h"
#include "gdi_internal.h"
#include "resource_format.h"

using namespace rwd::ui::detail;
using rwd::ui::DecodedImage;
using rwd::ui::DrawRecord;
namespace f = rwd::resfmt;

namespace {

// Turns picture data into one common form, top-down 0x00RRGGBB pixels with an optional mask and
// alpha, and builds bitmaps and icons from it. load_image is the centre: it finds the data in a
// file, a module or the built-in drawings, has it decoded, stretches it to the wanted size and
// registers a handle. Shared images are also kept in a table under their own lock. Drawing looks
// the icon up by handle and feeds its pixels to the raster operations through icon_sample.
// Decoders report failure by an empty result plus a reason, which load_image turns into a
// last-error code.
bool fail(std::string* why, const char* what) {
    if (why) *why = what;
    return false;
}

// Counts the zero bits below the mask: 0x7C00 gives 10. The test for m keeps an empty mask from
// looping forever and gives 0.
uint32_t mask_shift(uint32_t m) {
    uint32_t s = 0;
    while (m && !(m & 1)) m >>= 1, ++s;
    return s;
}

// Length of the lowest unbroken run of ones: 0x7C00 gives 5, an empty mask 0.
uint32_t mask_bits(uint32_t m) {
    m >>= mask_shift(m);
    uint32_t n = 0;
    while (m & 1) m >>= 1, ++n;
    return n;
}

// Extracts one colour channel and scales it to 0..255. An absent mask gives 0, which is how a
// missing alpha or colour field reads.
uint32_t channel(uint32_t v, uint32_t mask) {
    if (!mask) return 0;
    const uint32_t bits = mask_bits(mask);
    uint32_t c = (v & mask) >> mask_shift(mask);
    if (bits == 0) return 0;
    // Wider fields keep their top 8 bits: a 10-bit 1023 becomes 255.
    if (bits >= 8) return c >> (bits - 8);
    // Scales with rounding so that the largest value reaches 255 exactly. For 5 bits, 16 gives
    // (4080 + 15) / 31 = 132 and 31 gives 255; a plain shift would stop at 248.
    return (c * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}

// RLE8 / RLE4 into palette indices (rows bottom-up, as stored). Faults: a run past the row, a delta
// past the image, pixels past the last row, no end marker.
bool decode_rle(std::span<const BYTE> data, int width, int rows, bool rle4, std::vector<uint8_t>& idx, std::string* why) {
    // Pixels the stream skips, by a delta, a short line or an early end marker, keep index 0.
    idx.assign(static_cast<size_t>(width) * rows, 0);
    size_t i = 0;
    int x = 0, y = 0;
    // The last guard on every write: y is checked here because line ends may carry it past the
    // final row without an error of their own.
    auto put = [&](uint8_t v) {
        if (x >= width || y >= rows) return false;
        idx[static_cast<size_t>(y) * width + x] = v;
        ++x;
        return true;
    };
    while (i + 1 < data.size() + 0 || i + 1 == data.size()) {
        // Commands are two bytes long. A single byte left over ends the loop and leads to the
        // missing-marker failure.
        if (i + 2 > data.size()) break;
        const int count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0) {
            // A run may end exactly at the right edge but doesn't wrap into the next row.
            if (x + count > width) return fail(why, "RLE run past the row");
            for (int k = 0; k < count; ++k) {
                // In RLE4 the value byte holds two colours used in turn: count 5 with 0x12 writes
                // 1, 2, 1, 2, 1. In RLE8 the whole byte is the index.
                const uint8_t v = rle4 ? static_cast<uint8_t>((k % 2) ? (value & 0x0F) : (value >> 4)) : static_cast<uint8_t>(value);
                if (!put(v)) return fail(why, "RLE pixels past the image");
            }
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++y;
                break;
            case 1:  // end of bitmap
                return true;
            case 2: {  // delta
                if (i + 2 > data.size()) return fail(why, "RLE delta cut short");
                const int dx = data[i], dy = data[i + 1];
                i += 2;
                // The cursor may come to rest just past the last row only at column 0, where an
                // end marker can still follow. Any other position outside the image is refused.
                if (x + dx > width || y + dy > rows || (y + dy == rows && (dx || x))) return fail(why, "RLE delta past the image");
                x += dx;
                y += dy;
                break;
            }
            default: {  // absolute run of `value` pixels
                const int n = value;
                // RLE4 packs two pixels to a byte, rounded up: 5 pixels take 3 bytes.
                const size_t bytes = rle4 ? static_cast<size_t>((n + 1) / 2) : static_cast<size_t>(n);
                // Absolute runs are filled up to an even length, so those 3 bytes occupy 4 and the
                // next command starts after them.
                const size_t padded = (bytes + 1) & ~size_t{1};
                if (i + bytes > data.size()) return fail(why, "RLE absolute run cut short");
                if (x + n > width) return fail(why, "RLE run past the row");
                for (int k = 0; k < n; ++k) {
                    const BYTE b = rle4 ? data[i + static_cast<size_t>(k / 2)] : data[i + static_cast<size_t>(k)];
                    const uint8_t v = rle4 ? static_cast<uint8_t>((k % 2) ? (b & 0x0F) : (b >> 4)) : b;
                    if (!put(v)) return fail(why, "RLE pixels past the image");
                }
                // The filler byte may be missing at the very end of the data; the smaller step
                // keeps i from passing the size, on which the bounds tests above rely.
                i += std::min(padded, data.size() - i);
                break;
            }
        }
    }
    return fail(why, "RLE stream without its end marker");
}

}  // namespace

namespace rwd::ui {

// check_dib runs first and supplies the header values the rest depends on. On failure the result
// is empty and why, if given, holds the reason. An icon image is decoded with its mask.
std::optional<DecodedImage> decode_dib(std::span<const BYTE> dib, bool icon_image, std::string* why) {
    std::string reason;
    std::optional<f::DibInfo> info = f::check_dib(dib, icon_image, &reason);
    if (!info) {
        if (why) *why = reason;
        return std::nullopt;
    }
    const f::DibInfo& d = *info;
    const bool top_down = d.height < 0;
    const int stored_rows = top_down ? -d.height : d.height;
    // An icon's header counts the colour rows and the mask rows together, so 64 stored rows mean a
    // picture 32 high.
    const int rows = icon_image ? stored_rows / 2 : stored_rows;
    const int width = d.width;
    DecodedImage img;
    img.width = width;
    img.height = rows;
    img.pixels.assign(static_cast<size_t>(width) * rows, 0);
    // The colour table.
    const size_t entry = d.header_size == 12 ? 3 : 4;
    // The table is located backwards from the pixels: 16 colours of 4 bytes start 64 bytes before
    // bits_offset. The old 12-byte header uses 3 bytes per colour.
    const size_t table_at = d.bits_offset - entry * d.colors;
    std::vector<uint32_t> palette(d.colors);
    for (uint32_t k = 0; k < d.colors; ++k) {
        const BYTE* e = dib.data() + table_at + entry * k;
        // Entries are stored blue, green, red and are turned into 0x00RRGGBB.
        palette[k] = (static_cast<uint32_t>(e[2]) << 16) | (static_cast<uint32_t>(e[1]) << 8) | e[0];
    }
    // An index beyond a short table falls back to the first colour, or to black when there is no
    // table, so pixel data can't read outside it.
    auto color_at = [&](uint32_t index) { return index < palette.size() ? palette[index] : (palette.empty() ? 0 : palette[0]); };
    // Two colours alone are not enough: the pair must be pure black and white, in either order.
    // icon_from relies on this to pick its single-mask form.
    img.mono = d.bit_count == 1 && palette.size() == 2 &&
               ((palette[0] == 0 && palette[1] == 0xFFFFFF) || (palette[0] == 0xFFFFFF && palette[1] == 0));
    // Bit fields.
    uint32_t rm = 0, gm = 0, bm = 0, am = 0;
    if (d.compression == 3) {
        // Offset 40 serves both layouts: the masks follow a 40-byte header directly, and longer
        // headers hold them as fields at the same place.
        const size_t at = d.header_size == 40 ? 40 : 40;
        if (at + 12 > dib.size()) {
            if (why) *why = "bit field masks cut short";
            return std::nullopt;
        }
        rm = f::get32(dib, at);
        gm = f::get32(dib, at + 4);
        bm = f::get32(dib, at + 8);
        if (d.header_size >= 56 && at + 16 <= dib.size()) am = f::get32(dib, at + 12);
    } else if (d.bit_count == 16) {
        // Without explicit masks, 16 bits mean five for each colour with the top bit unused.
        rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    } else if (d.bit_count == 32) {
        rm = 0xFF0000, gm = 0xFF00, bm = 0xFF;
        // The top byte is taken as alpha only for icons; an ordinary 32-bit bitmap stays opaque
        // whatever it contains.
        if (icon_image) am = 0xFF000000;
    }
    const std::span<const BYTE> bits = dib.subspan(d.bits_offset);
    if (d.compression == 1 || d.compression == 2) {
        std::vector<uint8_t> idx;
        if (!decode_rle(bits, width, rows, d.compression == 2, idx, why)) return std::nullopt;
        for (int y = 0; y < rows; ++y) {
            // The RLE decoder leaves rows bottom-up, so they are turned over here while indices
            // become colours.
            const int sy = rows - 1 - y;
            for (int x = 0; x < width; ++x) img.pixels[static_cast<size_t>(y) * width + x] = color_at(idx[static_cast<size_t>(sy) * width + x]);
        }
        return img;
    }
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 96, or 12
    // bytes.
    const size_t stride = ((static_cast<size_t>(width) * d.bit_count + 31) / 32) * 4;
    // Checked once for the whole picture, so the loops below can index rows without further tests.
    if (stride * rows > bits.size()) {
        if (why) *why = "pixels cut short";
        return std::nullopt;
    }
    bool any_alpha = false;
    std::vector<uint8_t> alpha(am ? static_cast<size_t>(width) * rows : 0);
    for (int y = 0; y < rows; ++y) {
        // Brings both storage orders to top-down output. In a bottom-up picture of 32 rows, output
        // row 0 comes from stored row 31.
        const int sy = top_down ? y : rows - 1 - y;
        const BYTE* row = bits.data() + stride * static_cast<size_t>(sy);
        uint32_t* out = img.pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            switch (d.bit_count) {
                // The leftmost pixel is the highest bit of its byte: x = 0 shifts by 7, x = 7 by
                // 0.
                case 1: out[x] = color_at((row[x / 8] >> (7 - x % 8)) & 1); break;
                // The even pixel sits in the high half of the byte.
                case 4: out[x] = color_at((x % 2) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4)); break;
                case 8: out[x] = color_at(row[x]); break;
                case 16: {
                    const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                    out[x] = (channel(v, rm) << 16) | (channel(v, gm) << 8) | channel(v, bm);
                    break;
                }
                case 24: out[x] = (static_cast<uint32_t>(row[3 * x + 2]) << 16) | (row[3 * x + 1] << 8) | row[3 * x]; break;
                case 32: {
                    const uint32_t v = f::get32(std::span<const BYTE>(row, stride), static_cast<size_t>(4 * x));
                    out[x] = (channel(v, rm) << 16) | (channel(v, gm) << 8) | channel(v, bm);
                    if (am) {
                        const uint8_t a = static_cast<uint8_t>(channel(v, am));
                        alpha[static_cast<size_t>(y) * width + x] = a;
                        // Remembers whether the alpha byte is used at all.
                        if (a) any_alpha = true;
                    }
                    break;
                }
                default: break;
            }
        }
    }
    // An alpha channel that is zero everywhere is dropped and the mask decides alone. Kept, it
    // would make the whole icon invisible.
    if (any_alpha) img.alpha = std::move(alpha);
    if (icon_image) {
        // The mask has its own stride of one bit per pixel with the same 4-byte padding: a width
        // of 32 takes 4 bytes, 48 takes 8.
        const size_t mstride = ((static_cast<size_t>(width) + 31) / 32) * 4;
        // The mask rows start right after the colour rows.
        const size_t mask_at = stride * rows;
        if (mask_at + mstride * rows > bits.size()) {
            if (why) *why = "icon mask cut short";
            return std::nullopt;
        }
        img.mask.assign(static_cast<size_t>(width) * rows, 0);
        for (int y = 0; y < rows; ++y) {
            // A 1 in the result means transparent. The rows are read bottom-up here as well.
            const BYTE* row = bits.data() + mask_at + mstride * static_cast<size_t>(rows - 1 - y);
            for (int x = 0; x < width; ++x) img.mask[static_cast<size_t>(y) * width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    return img;
}

std::optional<DecodedImage> decode_png(std::span<const BYTE> png, std::string* why) {
    // 33 bytes cover the signature and the complete header chunk, so the size fields can be read
    // below without further checks.
    if (!f::is_png(png) || png.size() < 33) {
        if (why) *why = "not a PNG image";
        return std::nullopt;
    }
    // The size from the header, refused before anything is allocated.
    const uint32_t w = (png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19];
    const uint32_t h = (png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23];
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(f::kMaxPictureSide) || h > static_cast<uint32_t>(f::kMaxPictureSide)) {
        if (why) *why = "PNG image size out of range";
        return std::nullopt;
    }
    // Compressed: within the budgets of a compressed bitmap, before the decoder allocates the picture.
    const uint64_t pixels = uint64_t{w} * h;
    if (pixels > f::kMaxCompressedPixels || pixels > png.size() * f::kCompressedPixelsPerByte) {
        if (why) *why = "PNG image larger than its data can hold";
        return std::nullopt;
    }
    struct Reader {
        std::span<const BYTE> in;
        size_t at = 0;
    } reader{png};
    auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* r = static_cast<Reader*>(closure);
        // A request for more than is left fails as a whole; nothing is copied and cairo sees a
        // read error. The subtraction can't go negative because at only advances by lengths that
        // passed this test.
        if (r->in.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->in.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &reader);
    // cairo returns a surface object even on failure, so the status has to be asked, and that
    // object is released too.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        if (why) *why = "damaged PNG image";
        return std::nullopt;
    }
    // Required before the pixel memory of a surface is read directly.
    cairo_surface_flush(s);
    DecodedImage img;
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    const cairo_format_t format = cairo_image_surface_get_format(s);
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    // Opaque by default; only the format with alpha overwrites it.
    img.alpha.assign(img.pixels.size(), 255);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < img.width; ++x) {
            const uint32_t v = row[x];
            const size_t i = static_cast<size_t>(y) * img.width + x;
            if (format == CAIRO_FORMAT_ARGB32) {
                const uint32_t a = v >> 24;
                img.alpha[i] = static_cast<uint8_t>(a);
                uint32_t out = 0;
                for (int sh = 0; sh <= 16; sh += 8) {
                    const uint32_t c = (v >> sh) & 0xFF;
                    // cairo stores colours multiplied by alpha, and this divides them out with
                    // rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 would
                    // divide by zero and yields black.
                    out |= (a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0) << sh;
                }
                img.pixels[i] = out;
            } else {
                img.pixels[i] = v & 0xFFFFFF;
            }
        }
    }
    // Released only after the loop, since data points into the surface.
    cairo_surface_destroy(s);
    img.mask.assign(img.pixels.size(), 0);
    // Fully transparent pixels also go into a mask, so the icon can be drawn or copied through the
    // mask alone. Partly transparent ones count as opaque there.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.mask[i] = img.alpha[i] == 0;
    return img;
}

std::optional<DecodedImage> decode_bmp_file(std::span<const BYTE> file, std::string* why) {
    std::string reason;
    std::optional<std::vector<uint8_t>> dib = f::dib_from_bmp_file(file, &reason);
    if (!dib) {
        if (why) *why = reason;
        return std::nullopt;
    }
    return decode_dib(*dib, false, why);
}

// Decodes one picture from an icon or cursor file. For an icon file it picks the one closest to cx
// by cy, while a cursor file gives its first picture. hotspot may be null; for icons it is set to
// (0,0).
std::optional<DecodedImage> decode_ico_file(std::span<const BYTE> file, int cx, int cy, std::string* why, POINT* hotspot) {
    if (file.size() >= 6 && f::get16(file, 0) == 0 && f::get16(file, 2) == 2) {
        // A cursor file: the same directory, the hotspot where an icon keeps planes and bits.
        std::vector<BYTE> copy(file.begin(), file.end());
        // The type field is changed from 2 to 1 in a private copy, so the reader for icon files
        // takes the cursor directory; the caller's bytes stay as they were.
        copy[2] = 1;
        std::string reason;
        auto images = f::read_ico_file(copy, &reason);
        if (!images) {
            if (why) *why = reason;
            return std::nullopt;
        }
        const f::IcoImage& img = images->front();
        const size_t at = 6;
        // The directory header is 6 bytes long, so these are bytes 4 to 7 of the first entry,
        // matching the first image chosen above.
        if (hotspot) *hotspot = POINT{f::get16(file, at + 4), f::get16(file, at + 6)};
        // The image points into the copy; the same offset is applied to the original file.
        std::span<const BYTE> data(file.data() + (img.data.data() - copy.data()), img.data.size());
        return f::is_png(data) ? decode_png(data, why) : decode_dib(data, true, why);
    }
    std::string reason;
    auto images = f::read_ico_file(file, &reason);
    if (!images) {
        if (why) *why = reason;
        return std::nullopt;
    }
    if (cx <= 0) cx = 32;
    if (cy <= 0) cy = 32;
    // A side is kept in one byte, where 0 stands for 256.
    auto side = [](uint8_t v) { return v ? static_cast<int>(v) : 256; };
    const f::IcoImage* best = &images->front();
    for (const f::IcoImage& img : *images) {
        const int da = std::abs(side(img.width) - cx) + std::abs(side(img.height) - cy);
        const int db = std::abs(side(best->width) - cx) + std::abs(side(best->height) - cy);
        const bool la = side(img.width) >= cx, lb = side(best->width) >= cx;
        // The smallest total difference in width and height wins. On a tie a picture at least as
        // wide as wanted is preferred: asked for 32, both 16 and 48 differ by 32 and 48 is taken.
        // After that the greater colour depth decides, and otherwise the earlier entry stays.
        if (da < db || (da == db && la && !lb) || (da == db && la == lb && img.bit_count > best->bit_count)) best = &img;
    }
    if (hotspot) *hotspot = POINT{0, 0};
    return f::is_png(best->data) ? decode_png(best->data, why) : decode_dib(best->data, true, why);
}

}  // namespace rwd::ui

// ---- Icon objects ----

namespace {

// Resizes by taking the nearest source pixel without blending, so masks stay 0 or 1 and a
// two-colour picture keeps its colours. An equal or non-positive size returns an unchanged copy.
DecodedImage stretched(const DecodedImage& in, int w, int h) {
    if ((w == in.width && h == in.height) || w <= 0 || h <= 0) return in;
    DecodedImage out;
    out.width = w;
    out.height = h;
    out.mono = in.mono;
    out.pixels.resize(static_cast<size_t>(w) * h);
    if (!in.mask.empty()) out.mask.resize(out.pixels.size());
    if (!in.alpha.empty()) out.alpha.resize(out.pixels.size());
    for (int y = 0; y < h; ++y) {
        // Halving 32 rows to 16 reads rows 0, 2, 4 and so on. The product is formed in 64 bits so
        // that large sides don't overflow.
        const int sy = static_cast<int>(static_cast<long long>(y) * in.height / h);
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * in.width / w);
            const size_t o = static_cast<size_t>(y) * w + x, i = static_cast<size_t>(sy) * in.width + sx;
            out.pixels[o] = in.pixels[i];
            if (!in.mask.empty()) out.mask[o] = in.mask[i];
            if (!in.alpha.empty()) out.alpha[o] = in.alpha[i];
        }
    }
    return out;
}

// Hands out a fresh handle value under the GDI lock, so the caller must not hold that lock
// already.
HICON add_icon(std::shared_ptr<Icon> icon) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    g.next += 4;
    auto h = reinterpret_cast<HICON>(g.next);
    g.icons.emplace(h, std::move(icon));
    return h;
}

std::shared_ptr<Icon> icon_from(const DecodedImage& img, bool is_icon, POINT hotspot) {
    auto icon = std::make_shared<Icon>();
    icon->icon = is_icon;
    icon->hotspot = hotspot;
    icon->width = img.width;
    icon->height = img.height;
    // A picture with alpha goes the colour way even if it is black and white, because the
    // single-mask form has no place for alpha.
    if (img.mono && img.alpha.empty()) {
        // A monochrome icon or cursor: one mask of twice the height, the AND half then the XOR half.
        icon->mask = make_bitmap(img.width, img.height * 2, true);
        for (int y = 0; y < img.height; ++y) {
            uint32_t* a = icon->mask->row(y);
            // The lower half starts img.height rows down. color stays null in this form, which is
            // how DrawIconEx and GetIconInfo recognise it.
            uint32_t* x = icon->mask->row(y + img.height);
            for (int i = 0; i < img.width; ++i) {
                const size_t k = static_cast<size_t>(y) * img.width + i;
                a[i] = !img.mask.empty() && img.mask[k] ? 0xFFFFFF : 0;
                x[i] = img.pixels[k] & 0xFFFFFF ? 0xFFFFFF : 0;
            }
        }
        icon->mask->end_access();
        return icon;
    }
    icon->color = make_bitmap(img.width, img.height, false);
    icon->mask = make_bitmap(img.width, img.height, true);
    for (int y = 0; y < img.height; ++y) {
        uint32_t* c = icon->color->row(y);
        uint32_t* m = icon->mask->row(y);
        for (int x = 0; x < img.width; ++x) {
            const size_t i = static_cast<size_t>(y) * img.width + x;
            // Without a mask each pixel is opaque.
            const bool transparent = !img.mask.empty() && img.mask[i];
            m[x] = transparent ? 0xFFFFFF : 0;
            c[x] = img.pixels[i];
        }
    }
    icon->color->end_access();
    icon->mask->end_access();
    icon->alpha = img.alpha;
    return icon;
}

// Shared icons: one handle per (module, name, size).
struct SharedKey {
    HMODULE module;
    std::string name;
    int type, cx, cy;
    // Compares every field; one left out would make different images share a handle.
    bool operator<(const SharedKey& o) const {
        return std::tie(module, name, type, cx, cy) < std::tie(o.module, o.name, o.type, o.cx, o.cy);
    }
};

std::mutex& shared_lock() {
    // Allocated once and not freed, so it remains usable while static objects are being destroyed
    // at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::map<SharedKey, HANDLE>& shared_images() {
    static auto* m = new std::map<SharedKey, HANDLE>;
    return *m;
}

std::string name_key(LPCSTR name) {
    // Numbers become "#" and digits, so the number 101 and the string "#101" share a key. Other
    // names are upper-cased, which makes the lookup ignore case.
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
    std::string s(name);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Returns nothing when the file can't be opened, is read short or exceeds 64 MiB. The size is
// tested before memory is taken for it.
std::optional<std::vector<BYTE>> read_file(LPCSTR path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0 || size > (std::streamoff{64} << 20)) return std::nullopt;
    in.seekg(0);
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in) return std::nullopt;
    return bytes;
}

// Returns null so that a caller can log, set the error and leave in one statement.
HANDLE refuse_file(LPCSTR path, const std::string& why) {
    log_image_error(std::string(path) + ": " + why);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
}

// The white mark inside a round system icon, at (dx, dy) from its centre: a cross for the error,
// "?" for the question, "!" for the warning, "i" for the information.
bool glyph(WORD id, int dx, int dy) {
    const int ax = std::abs(dx);
    switch (id) {
        // Two diagonals one pixel thick to either side: (3,3) and (3,4) belong to the cross, while
        // (7,7) is beyond its arms.
        case 32513: return ax <= 6 && std::abs(ax - std::abs(dy)) <= 1;
        case 32514: {
            // Squared distance from a point 4 above the centre. Values from 16 to 36 form a ring
            // of radius 4 to 6, and the conditions below leave its lower left open, with the stem
            // and dot beneath.
            const int d2 = dx * dx + (dy + 4) * (dy + 4);
            return (d2 >= 16 && d2 <= 36 && (dy + 4 < 0 || dx > 0) && !(dx < 0 && dy + 4 > -2)) ||
                   (ax <= 1 && dy >= 1 && dy <= 3) || (ax <= 1 && dy >= 6 && dy <= 8);
        }
        case 32516: return ax <= 1 && ((dy >= -9 && dy <= -7) || (dy >= -4 && dy <= 8));
        // One bar from -8 to 5 with a gap at 3, which separates the stroke from the dot at 4 and
        // 5.
        default: return ax <= 1 && dy > -9 && dy < 6 && dy != 3;
    }
}

// A system icon: a 32 x 32 picture drawn here (the platform's own pictures are not ours to copy).
std::optional<DecodedImage> system_icon(WORD id) {
    if (id < 32512 || id > 32517) return std::nullopt;
    DecodedImage img;
    img.width = img.height = 32;
    img.pixels.assign(32 * 32, 0);
    // Starts wholly transparent; the loop opens only the pixels that belong to the shape.
    img.mask.assign(32 * 32, 1);
    const uint32_t colors[] = {0xFFFFFF, 0xC00000, 0x0000C0, 0xE0C000, 0x0000C0, 0x008000};
    const uint32_t c = colors[id - 32512];
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int dx = x - 16, dy = y - 16;
            const size_t i = static_cast<size_t>(y) * 32 + x;
            if (id == 32512 || id == 32517) {  // application: a window
                if (x >= 2 && x < 30 && y >= 4 && y < 28) {
                    img.mask[i] = 0;
                    img.pixels[i] = (y < 9) ? 0x000080 : (x == 2 || x == 29 || y == 27) ? 0 : 0xFFFFFF;
                }
            } else if (dx * dx + dy * dy <= 14 * 14) {
                img.mask[i] = 0;
                img.pixels[i] = (dx * dx + dy * dy >= 13 * 13) ? 0 : c;
                if (glyph(id, dx, dy)) img.pixels[i] = 0xFFFFFF;
            }
        }
    }
    return img;
}

// Tells two failures apart: an empty result alone means the data was not found, while *damaged set
// to true means it was found but couldn't be decoded. It is not reset here, so the caller starts
// it at false.
std::optional<DecodedImage> resource_icon(HMODULE module, LPCSTR name, int cx, int cy, bool* damaged) {
    std::optional<rwd::base::IconImageData> data = rwd::base::load_icon_data(module, name, cx, cy);
    if (!data) return std::nullopt;
    std::string why;
    std::optional<DecodedImage> img = data->png ? rwd::ui::decode_png(data->image, &why) : rwd::ui::decode_dib(data->image, true, &why);
    if (!img) *damaged = true;
    return img;
}

// A zero side keeps the picture's own size. On failure it returns null. The steps run in order:
// shared table, source, stretch, handle, shared table again.
HANDLE load_image(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name || type > IMAGE_CURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool icon_like = type != IMAGE_BITMAP;
    if (icon_like && (flags & LR_DEFAULTSIZE)) {
        if (!cx) cx = GetSystemMetrics(type == IMAGE_ICON ? SM_CXICON : SM_CXCURSOR);
        if (!cy) cy = GetSystemMetrics(type == IMAGE_ICON ? SM_CYICON : SM_CYCURSOR);
    }
    // Files are not shared, even when asked, so each load from a path gives its own handle.
    const bool shared = (flags & LR_SHARED) && !(flags & LR_LOADFROMFILE);
    SharedKey key{hInst, name_key(name), static_cast<int>(type), cx, cy};
    if (shared) {
        std::lock_guard<std::mutex> l(shared_lock());
        auto it = shared_images().find(key);
        // Returns the existing handle without reading or decoding anything.
        if (it != shared_images().end()) return it->second;
    }
    std::optional<DecodedImage> img;
    POINT hotspot{};
    if (flags & LR_LOADFROMFILE) {
        // A number can't be a path, and read_file would treat it as a pointer to text.
        if (IS_INTRESOURCE(name)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::optional<std::vector<BYTE>> bytes = read_file(name);
        if (!bytes) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        std::string why;
        img = type == IMAGE_BITMAP ? rwd::ui::decode_bmp_file(*bytes, &why) : rwd::ui::decode_ico_file(*bytes, cx, cy, &why, &hotspot);
        if (!img) return refuse_file(name, why);
    } else if (type == IMAGE_BITMAP) {
        std::optional<rwd::base::BitmapData> data = rwd::base::load_bitmap_data(hInst, name);
        if (!data) return nullptr;
        std::string why;
        img = rwd::ui::decode_dib(data->dib, false, &why);
        if (!img) {
            log_image_error("bitmap resource " + name_key(name) + ": " + why);
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    } else if (!hInst && IS_INTRESOURCE(name) && type == IMAGE_ICON) {
        img = system_icon(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
        if (!img) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
    } else if (type == IMAGE_ICON) {
        bool damaged = false;
        img = resource_icon(hInst, name, cx, cy, &damaged);
        if (!img) {
            // Only a damaged picture sets an error here; for one not found the last error is left
            // as it stands.
            if (damaged) SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    } else {
        std::optional<rwd::base::CursorImageData> data = rwd::base::load_cursor_data(hInst, name, cx, cy);
        if (!data) return nullptr;
        std::string why;
        img = data->png ? rwd::ui::decode_png(data->image, &why) : rwd::ui::decode_dib(data->image, true, &why);
        if (!img) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        hotspot = POINT{data->hotspot_x, data->hotspot_y};
    }
    if ((cx && cx != img->width) || (cy && cy != img->height)) {
        const int w = cx ? cx : img->width, h = cy ? cy : img->height;
        if (img->width && img->height) {
            // The hotspot moves with the picture: 8 in a width of 32 becomes 16 in 64. It must be
            // scaled before the image is replaced, as it divides by the old width.
            hotspot.x = hotspot.x * w / img->width;
            hotspot.y = hotspot.y * h / img->height;
        }
        *img = stretched(*img, w, h);
    }
    HANDLE out;
    if (type == IMAGE_BITMAP) {
        if (flags & LR_CREATEDIBSECTION) {
            // The section is 32 bits deep, so the decoded pixels can be copied row by row as they
            // are.
            auto b = make_dib_bitmap(img->width, img->height, 32, false);
            for (int y = 0; y < img->height; ++y)
                std::memcpy(b->row(y), img->pixels.data() + static_cast<size_t>(y) * img->width, static_cast<size_t>(img->width) * 4);
            b->end_access();
            Gdi& g = gdi();
            // Taken after the pixels are copied: only registering the object needs the GDI lock.
            std::lock_guard<std::mutex> l(g.lock);
            GdiObject o;
            o.type = OBJ_BITMAP;
            o.bitmap = b;
            out = g.make(std::move(o));
        } else {
            out = bitmap_handle_from(*img, (flags & LR_MONOCHROME) != 0);
        }
    } else {
        auto icon = icon_from(*img, type == IMAGE_ICON, hotspot);
        // Marked before the handle exists, so DestroyIcon can't remove it even for a moment.
        icon->shared = shared;
        out = add_icon(std::move(icon));
    }
    if (shared) {
        std::lock_guard<std::mutex> l(shared_lock());
        // Decoding ran without the shared lock, so two threads may both get here with the same
        // key. emplace keeps the first entry and tells the later one to discard its own.
        auto [it, fresh] = shared_images().emplace(key, out);
        if (!fresh) {
            // Another thread loaded it first: keep one handle.
            if (type == IMAGE_BITMAP) DeleteObject(out);
            else {
                // Erased from the table directly, because DestroyIcon leaves an icon marked as
                // shared in place.
                Gdi& g = gdi();
                std::lock_guard<std::mutex> gl(g.lock);
                g.icons.erase(static_cast<HICON>(out));
            }
            return it->second;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return out;
}

// Pixels of a bitmap as a blit source (under the GDI lock).
struct IconSource {
    const Bitmap* b = nullptr;
    const std::vector<uint8_t>* alpha = nullptr;
    int w = 1, h = 1;    // destination size
    int sw = 1, sh = 1;  // source size
    int y_offset = 0;    // monochrome icons: the XOR half
    bool alpha_mode = false;
};

// Maps a destination offset back to the nearest source pixel: with a 32-pixel source drawn 64
// wide, offset 10 reads column 5.
uint32_t icon_sample(void* c, int dx, int dy) {
    const auto& s = *static_cast<IconSource*>(c);
    const int sx = static_cast<int>(static_cast<long long>(dx) * s.sw / s.w);
    const int sy = static_cast<int>(static_cast<long long>(dy) * s.sh / s.h);
    if (sx < 0 || sy < 0 || sx >= s.sw || sy >= s.sh) return s.alpha_mode ? 0 : 0;
    // Bounds are tested against the icon's height before the offset is added, so in a mask of
    // double height each pass stays within its own half.
    const uint32_t v = s.b->row(sy + s.y_offset)[sx] & 0xFFFFFF;
    // The alpha goes into the top byte above the colour, which alpha mode alone uses.
    if (s.alpha_mode) return v | (static_cast<uint32_t>((*s.alpha)[static_cast<size_t>(sy) * s.sw + sx]) << 24);
    return v;
}

}  // namespace

namespace rwd::ui::detail {

// Returns shared ownership, so the icon stays alive for the caller even if another thread destroys
// the handle. It takes the GDI lock and must be called before the caller does.
std::shared_ptr<Icon> find_icon(HICON h) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    auto it = g.icons.find(h);
    return it == g.icons.end() ? nullptr : it->second;
}

}  // namespace rwd::ui::detail

extern "C" {

HBITMAP LoadBitmap(HINSTANCE hInstance, LPCSTR lpBitmapName) {
    // Sizes of 0 keep the bitmap as stored, and without LR_SHARED each call makes a new handle.
    return static_cast<HBITMAP>(load_image(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, 0));
}

HANDLE LoadImage(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    return load_image(hInst, name, type, cx, cy, fuLoad);
}

HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) {
    // The icon is shared: repeated calls return the same handle, and DestroyIcon leaves it in
    // place.
    return static_cast<HICON>(load_image(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// Zero sizes without DI_DEFAULTSIZE draw the icon at its own width and height.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) { return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT, HBRUSH hbrFlickerFreeDraw,
                UINT diFlags) {
    // Looked up before the GDI lock is taken, since find_icon locks the same mutex.
    std::shared_ptr<Icon> icon = find_icon(hIcon);
    if (!icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    if (diFlags & DI_DEFAULTSIZE) {
        // These metrics are fixed numbers that need no lock, so asking for them here under the GDI
        // lock is harmless.
        if (!cxWidth) cxWidth = GetSystemMetrics(icon->icon ? SM_CXICON : SM_CXCURSOR);
        if (!cyWidth) cyWidth = GetSystemMetrics(icon->icon ? SM_CYICON : SM_CYCURSOR);
    }
    const int w = cxWidth ? cxWidth : icon->width, h = cyWidth ? cyWidth : icon->height;
    const RECT r{xLeft, yTop, xLeft + w, yTop + h};
    DrawRecord rec = record_for(*d, DrawRecord::Kind::icon);
    rec.rect = r;
    rec.icon = hIcon;
    rec.flags = diFlags & DI_NORMAL;
    // The drawing is recorded before the pixels are touched and regardless of which of the ways
    // below is taken.
    push_record(g, *d, std::move(rec));
    if (hbrFlickerFreeDraw) {
        COLORREF c;
        // The background is laid down first so the icon is combined with the brush's colour
        // instead of with what was there.
        if (brush_color(g, hbrFlickerFreeDraw, &c)) raster_fill(g, *d, r, c, brush_object(g, hbrFlickerFreeDraw));
    }
    IconSource src;
    src.w = w;
    src.h = h;
    src.sw = icon->width;
    src.sh = icon->height;
    // Blending applies only when mask and image are both wanted. A request for one of them alone
    // uses the raster operations below, even for an icon with alpha.
    if (!icon->alpha.empty() && icon->color && (diFlags & DI_NORMAL) == DI_NORMAL) {
        src.b = icon->color.get();
        src.alpha = &icon->alpha;
        src.alpha_mode = true;
        raster_rop(g, *d, r, kRopAlphaBlend, icon_sample, &src, nullptr);
        return TRUE;
    }
    if (diFlags & DI_MASK) {
        src.b = icon->mask.get();
        // AND with the mask: white leaves the destination, black clears it. It has to come before
        // the XOR, which then puts the picture's colour onto the cleared pixels.
        raster_rop(g, *d, r, SRCAND, icon_sample, &src, nullptr);
    }
    if (diFlags & DI_IMAGE) {
        if (icon->color) {
            src.b = icon->color.get();
        } else {
            src.b = icon->mask.get();
            // A monochrome icon keeps its XOR picture in the lower half of the mask: for a height
            // of 32, from row 32 on.
            src.y_offset = icon->height;
        }
        // Where the mask was white and the picture is black, XOR changes nothing, so the
        // background shows through; a white picture pixel there inverts it.
        raster_rop(g, *d, r, SRCINVERT, icon_sample, &src, nullptr);
    }
    return TRUE;
}

BOOL DestroyIcon(HICON hIcon) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    auto it = g.icons.find(hIcon);
    if (it == g.icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A shared icon stays, and the call still reports success. An icon being drawn survives the
    // erase through the reference from find_icon.
    if (!it->second->shared) g.icons.erase(it);
    return TRUE;
}

BOOL DestroyCursor(HCURSOR hCursor) {
    // System cursors (LoadCursor(NULL, IDC_*)) are not objects: nothing to destroy.
    if ((reinterpret_cast<ULONG_PTR>(hCursor) & 0xFFFF0000u) == 0x7F000000u) return TRUE;
    return DestroyIcon(hCursor);
}

// Gives the caller fresh copies of the bitmaps under new handles, so changing or deleting them
// doesn't affect the icon.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
    if (!piconinfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Icon> icon = find_icon(hIcon);
    if (!icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto copy = [](const Bitmap& b) {
        auto c = make_bitmap(b.width, b.height, b.mono);
        b.begin_access();
        // Copied row by row at 4 bytes per pixel, for monochrome bitmaps as well.
        for (int y = 0; y < b.height; ++y) std::memcpy(c->row(y), b.row(y), static_cast<size_t>(b.width) * 4);
        c->end_access();
        return c;
    };
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject m;
    m.type = OBJ_BITMAP;
    m.bitmap = copy(*icon->mask);
    piconinfo->hbmMask = static_cast<HBITMAP>(g.make(std::move(m)));
    // Stays null for a monochrome icon, whose mask then has twice the icon's height.
    piconinfo->hbmColor = nullptr;
    if (icon->color) {
        GdiObject c;
        c.type = OBJ_BITMAP;
        c.bitmap = copy(*icon->color);
        piconinfo->hbmColor = static_cast<HBITMAP>(g.make(std::move(c)));
    }
    piconinfo->fIcon = icon->icon;
    // An icon reports its centre, (16,16) for 32 x 32, whatever hotspot is stored; only a cursor
    // reports its own.
    piconinfo->xHotspot = static_cast<DWORD>(icon->icon ? icon->width / 2 : icon->hotspot.x);
    piconinfo->yHotspot = static_cast<DWORD>(icon->icon ? icon->height / 2 : icon->hotspot.y);
    return TRUE;
}

// Builds an icon from the caller's bitmaps by copying them, so the caller may delete them
// afterwards. The new icon receives no alpha and is drawn by mask and image.
HICON CreateIconIndirect(PICONINFO ii) {
    if (!ii || !ii->hbmMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto icon = std::make_shared<Icon>();
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        GdiObject* m = object_locked(g, ii->hbmMask, OBJ_BITMAP);
        GdiObject* c = ii->hbmColor ? object_locked(g, ii->hbmColor, OBJ_BITMAP) : nullptr;
        // A colour handle that was given but can't be found is an error; it isn't treated as a
        // monochrome icon.
        if (!m || (ii->hbmColor && !c)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        const Bitmap& mb = *m->bitmap;
        icon->icon = ii->fIcon != FALSE;
        icon->hotspot = POINT{static_cast<LONG>(ii->xHotspot), static_cast<LONG>(ii->yHotspot)};
        icon->width = mb.width;
        // Without a colour bitmap the mask holds two halves: 32 x 64 makes an icon 32 high. A mask
        // only one row high would give 0 and is refused below.
        icon->height = c ? mb.height : mb.height / 2;
        if (icon->height < 1) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        icon->mask = make_bitmap(mb.width, mb.height, true);
        mb.begin_access();
        for (int y = 0; y < mb.height; ++y) std::memcpy(icon->mask->row(y), mb.row(y), static_cast<size_t>(mb.width) * 4);
        icon->mask->end_access();
        if (c) {
            const Bitmap& cb = *c->bitmap;
            icon->color = make_bitmap(icon->width, icon->height, false);
            cb.begin_access();
            // The colour bitmap may differ in size from the mask, so only the part common to both
            // is copied. Neither bitmap is read or written past its edge.
            for (int y = 0; y < std::min(icon->height, cb.height); ++y)
                std::memcpy(icon->color->row(y), cb.row(y), static_cast<size_t>(std::min(icon->width, cb.width)) * 4);
            icon->color->end_access();
        }
    }
    // Placed outside the block above because add_icon takes the GDI lock again.
    return add_icon(std::move(icon));
}

}  // extern "C"
