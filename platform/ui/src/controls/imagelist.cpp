// Image lists: equal-sized images (32-bit pixels) with a transparency mask each, drawn through GDI
// blits. No window; the handle is a checked pointer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common.h"
#include "ui/controls/imagelist.h"

// Keeps each image as a plain pixel array with a mask array beside it, and turns to GDI only to
// read bitmaps in, to draw, and to hand bitmaps out. An entry point first looks its handle up in a
// set of live pointers; the lock covers that set, not the contents of a list. Bitmaps are read to
// 32-bit pixels and cut up by add_strip, while icons are scaled to the list's size. Drawing
// composes one image in a scratch bitmap, made on the first draw, and blits it to the target.
struct IMAGELIST {
    // From 1 to 4096 each. Every stored image holds exactly cx * cy entries, so a change of size
    // has to discard the images.
    int cx = 0, cy = 0;
    UINT flags = 0;
    // CLR_NONE means no background, which makes a masked image draw transparently even without
    // ILD_TRANSPARENT.
    COLORREF bk = CLR_NONE;
    // Per image: cx * cy pixels 0x00RRGGBB, row by row from the top, and the mask (1: transparent).
    std::vector<std::vector<uint32_t>> pixels;
    // Runs parallel to pixels: same count, same index, same size. A list without ILC_MASK still
    // has masks, all 0, so code may index them without asking.
    std::vector<std::vector<uint8_t>> masks;
    // The scratch bitmap that draws go through, and what GetImageInfo handed out.
    HDC scratch_dc = nullptr;
    // Exactly one image in size. Null until the first draw and after drop_scratch; the other
    // scratch fields mean something only while it is set.
    HBITMAP scratch = nullptr;
    // The bitmap the DC started with, put back before the DC is deleted.
    HGDIOBJ scratch_old = nullptr;
    // Points into the memory of the scratch bitmap, so it dies with that bitmap.
    uint32_t* scratch_bits = nullptr;
    // Owned by the list: they live until the next GetImageInfo or until the list is destroyed.
    HBITMAP info_image = nullptr, info_mask = nullptr;
};

namespace rwd::ui::detail {

namespace {

// Built on the first call, so a list created during static initialization finds it ready.
std::mutex& lists_lock() {
    static std::mutex m;
    return m;
}
// Allocated and kept for the life of the process, so calls made from static destructors still find
// the set.
std::unordered_set<HIMAGELIST>& lists() {
    static auto* s = new std::unordered_set<HIMAGELIST>;
    return *s;
}

}  // namespace

// A live image list, else null with ERROR_INVALID_HANDLE.
HIMAGELIST checked_image_list(HIMAGELIST h) {
    std::lock_guard<std::mutex> g(lists_lock());
    // The lookup compares pointer values only, so a stale or invented handle is turned down
    // without being dereferenced.
    if (h && lists().count(h)) return h;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

namespace {

// COLORREF holds red in the low byte and the pixels hold it in the high one, so the ends swap:
// RGB(255, 128, 0), which is 0x000080FF, becomes 0xFF8000.
uint32_t to_pixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// A bitmap's pixels, top row first; false for a handle that is no bitmap.
bool read_bitmap(HBITMAP bm, int* w, int* h, std::vector<uint32_t>* out) {
    // GetObject reports how many bytes it filled; a short count means that the handle is not a
    // bitmap. The outputs may already be written when a later step fails, so callers use them only
    // after true.
    BITMAP info{};
    if (!bm || GetObject(bm, sizeof info, &info) < static_cast<int>(sizeof info) || info.bmWidth <= 0 ||
        info.bmHeight <= 0)
        return false;
    *w = info.bmWidth;
    *h = info.bmHeight;
    out->assign(static_cast<size_t>(*w) * static_cast<size_t>(*h), 0);
    BITMAPINFO bi{};
    // The negative height asks for the top row first. At 32 bits a row needs no padding, so the
    // vector can take the rows directly.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), *w, -*h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return GetDIBits(nullptr, bm, 0, static_cast<UINT>(*h), out->data(), &bi, DIB_RGB_COLORS) == *h;
}

// Cuts a strip into images cx wide and appends them (the mask from mask pixels that are white, or
// from pixels of the key colour, or none); the first new index or -1.
int add_strip(HIMAGELIST l, const std::vector<uint32_t>& px, int w, int h, const std::vector<uint32_t>* mask_px,
              int mask_w, int mask_h, const uint32_t* key) {
    // Whole images only: a strip 70 wide with cx 16 gives 4 images and the last 6 columns are
    // dropped. A strip narrower than cx gives none.
    const int count = w / l->cx;
    if (count <= 0) return -1;
    const int first = static_cast<int>(l->pixels.size());
    for (int i = 0; i < count; ++i) {
        std::vector<uint32_t> image(static_cast<size_t>(l->cx) * static_cast<size_t>(l->cy), 0);
        std::vector<uint8_t> mask(image.size(), 0);
        for (int y = 0; y < l->cy; ++y) {
            for (int x = 0; x < l->cx; ++x) {
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(l->cx) + static_cast<size_t>(x);
                // The column in the strip, where at is the position in the single image: for image
                // 2 with cx 16, x = 3 reads column 35.
                const int sx = i * l->cx + x;
                // A strip lower than the list's images leaves the remaining rows black and
                // transparent.
                if (y >= h) {
                    mask[at] = 1;
                    continue;
                }
                // The top byte is cleared so that the comparison with the key and the later blits
                // see colour alone.
                const uint32_t p = px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(sx)] & 0xFFFFFF;
                image[at] = p;
                // A key takes precedence over a mask bitmap. Pixels beyond the edge of a smaller
                // mask bitmap stay opaque, and any nonzero mask pixel counts as transparent.
                if (key) mask[at] = p == *key;
                else if (mask_px && sx < mask_w && y < mask_h)
                    mask[at] = ((*mask_px)[static_cast<size_t>(y) * static_cast<size_t>(mask_w) + static_cast<size_t>(sx)] &
                                0xFFFFFF) != 0;
            }
        }
        // Keeps the rule that a list without ILC_MASK has all-zero masks, also for the rows filled
        // in below a low strip.
        if (!(l->flags & ILC_MASK)) std::fill(mask.begin(), mask.end(), 0);
        l->pixels.push_back(std::move(image));
        l->masks.push_back(std::move(mask));
    }
    return first;
}

bool ensure_scratch(HIMAGELIST l) {
    if (l->scratch) return true;
    BITMAPINFO bi{};
    // Top row first, the same layout as the stored images, so the draw loops can use one index for
    // both.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), l->cx, -l->cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    l->scratch = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!l->scratch) return false;
    l->scratch_dc = CreateCompatibleDC(nullptr);
    l->scratch_old = SelectObject(l->scratch_dc, l->scratch);
    l->scratch_bits = static_cast<uint32_t*>(bits);
    return true;
}

void drop_scratch(HIMAGELIST l) {
    if (!l->scratch) return;
    // GDI does not delete a bitmap that is selected into a DC, so the old one goes back in before
    // the two deletions.
    SelectObject(l->scratch_dc, l->scratch_old);
    DeleteDC(l->scratch_dc);
    DeleteObject(l->scratch);
    l->scratch = nullptr;
    l->scratch_dc = nullptr;
    l->scratch_bits = nullptr;
}

// Whatever GetImageInfo returned earlier becomes invalid here.
void drop_info(HIMAGELIST l) {
    if (l->info_image) DeleteObject(l->info_image);
    if (l->info_mask) DeleteObject(l->info_mask);
    l->info_image = l->info_mask = nullptr;
}

// Mixes each channel separately, rounding down; parts_with runs from 0 to 4. A channel of 200
// mixed with 100 gives 175 for one part and 150 for two.
uint32_t blend(uint32_t p, uint32_t with, int parts_with) {  // parts of 4
    auto ch = [&](int shift) {
        const uint32_t a = (p >> shift) & 0xFF, b = (with >> shift) & 0xFF;
        return ((a * static_cast<uint32_t>(4 - parts_with) + b * static_cast<uint32_t>(parts_with)) / 4) << shift;
    };
    return ch(16) | ch(8) | ch(0);
}

BITMAPINFO strip_info(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return bi;
}

}  // namespace

// Inverts the stored mask: 1 marks a pixel that is drawn. On false the outputs are untouched.
bool image_list_opaque(HIMAGELIST himl, int i, std::vector<uint8_t>* opaque, int* cx, int* cy) {
    if (!checked_image_list(himl) || i < 0 || i >= static_cast<int>(himl->pixels.size())) return false;
    *cx = himl->cx;
    *cy = himl->cy;
    const auto& mask = himl->masks[static_cast<size_t>(i)];
    opaque->resize(mask.size());
    for (size_t k = 0; k < mask.size(); ++k) (*opaque)[k] = mask[k] ? 0 : 1;
    return true;
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

// The last two arguments are ignored: the list starts empty and its vectors grow as needed.
extern "C" HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    // The upper limit keeps cx * cy at no more than 16,777,216 pixels an image.
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* l = new IMAGELIST;
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    // Registered last, so no other thread can look up a list whose fields are not yet set.
    std::lock_guard<std::mutex> g(lists_lock());
    lists().insert(l);
    return l;
}

extern "C" BOOL ImageList_Destroy(HIMAGELIST himl) {
    {
        std::lock_guard<std::mutex> g(lists_lock());
        // Erasing under the lock decides who deletes: of two calls with the same handle only one
        // gets past this point.
        if (!himl || !lists().erase(himl)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // The struct has no destructor for its GDI handles, so both drops have to come before the
    // delete.
    drop_scratch(himl);
    drop_info(himl);
    delete himl;
    return TRUE;
}

extern "C" int ImageList_Add(HIMAGELIST himl, HBITMAP image, HBITMAP mask) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return -1;
    int w, h, mw = 0, mh = 0;
    std::vector<uint32_t> px, mpx;
    if (!read_bitmap(image, &w, &h, &px)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // A mask that cannot be read is treated like none, and the images go in opaque.
    const bool with_mask = mask && read_bitmap(mask, &mw, &mh, &mpx);
    return add_strip(l, px, w, h, with_mask ? &mpx : nullptr, mw, mh, nullptr);
}

extern "C" int ImageList_AddMasked(HIMAGELIST himl, HBITMAP image, COLORREF key) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return -1;
    int w, h;
    std::vector<uint32_t> px;
    if (!read_bitmap(image, &w, &h, &px)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // CLR_DEFAULT takes the top left pixel as the key. It exists because read_bitmap accepts no
    // empty bitmap.
    const uint32_t k = key == CLR_DEFAULT ? (px[0] & 0xFFFFFF) : to_pixel(key);
    // CLR_NONE passes no key at all, which leaves every pixel inside the strip opaque.
    return add_strip(l, px, w, h, nullptr, 0, 0, key == CLR_NONE ? nullptr : &k);
}

// Index -1 appends and an existing index overwrites; the icon is resized to fit rather than cut
// into a strip.
extern "C" int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON icon) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return -1;
    const int count = static_cast<int>(l->pixels.size());
    if (i < -1 || i >= count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    ICONINFO ii{};
    // GetIconInfo makes new bitmaps that the caller owns, so both are deleted below before the
    // first return that follows.
    if (!GetIconInfo(icon, &ii)) return -1;
    int w = 0, h = 0, mw = 0, mh = 0;
    std::vector<uint32_t> px, mpx;
    const bool mask_ok = read_bitmap(ii.hbmMask, &mw, &mh, &mpx);
    bool ok = mask_ok;
    if (ii.hbmColor) ok = ok && read_bitmap(ii.hbmColor, &w, &h, &px);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (!ok) return -1;
    // Such an icon has a single bitmap of double height: for 32x64, mh becomes 32 and the image
    // starts at pixel 32 * 32 = 1024.
    if (px.empty()) {  // monochrome: the AND mask above the XOR image
        mh /= 2;
        w = mw;
        h = mh;
        px.assign(mpx.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(mw) * static_cast<size_t>(mh)), mpx.end());
    }
    // Nearest pixel onto the list's size.
    std::vector<uint32_t> image(static_cast<size_t>(l->cx) * static_cast<size_t>(l->cy));
    std::vector<uint8_t> mask(image.size());
    for (int y = 0; y < l->cy; ++y)
        for (int x = 0; x < l->cx; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(l->cx) + static_cast<size_t>(x);
            // Rounding down keeps sx below w. With a 32 wide icon on a 16 wide list, x = 5 reads
            // column 10.
            const int sx = x * w / l->cx, sy = y * h / l->cy;
            image[at] = px[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)] & 0xFFFFFF;
            // The mask is scaled by its own size, which need not be that of the colour bitmap.
            const int mx = x * mw / l->cx, my = y * mh / l->cy;
            mask[at] = (l->flags & ILC_MASK) &&
                       (mpx[static_cast<size_t>(my) * static_cast<size_t>(mw) + static_cast<size_t>(mx)] & 0xFFFFFF) != 0;
        }
    if (i == -1) {
        l->pixels.push_back(std::move(image));
        l->masks.push_back(std::move(mask));
        return count;
    }
    l->pixels[static_cast<size_t>(i)] = std::move(image);
    l->masks[static_cast<size_t>(i)] = std::move(mask);
    return i;
}

// Lets ImageList_Add append the new image at the end, then moves it into place. A failed add
// leaves the list as it was.
extern "C" BOOL ImageList_Replace(HIMAGELIST himl, int i, HBITMAP image, HBITMAP mask) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return FALSE;
    if (i < 0 || i >= static_cast<int>(l->pixels.size())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Also the index of the first appended image. With 5 images and a strip of 3, images 5 to 7
    // are added, 5 moves to i, and the resize returns the count to 5.
    const size_t before = l->pixels.size();
    if (ImageList_Add(l, image, mask) < 0) return FALSE;
    l->pixels[static_cast<size_t>(i)] = std::move(l->pixels[before]);
    l->masks[static_cast<size_t>(i)] = std::move(l->masks[before]);
    l->pixels.resize(before);
    l->masks.resize(before);
    return TRUE;
}

extern "C" BOOL ImageList_Remove(HIMAGELIST himl, int i) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return FALSE;
    // Index -1 empties the list.
    if (i == -1) {
        l->pixels.clear();
        l->masks.clear();
        return TRUE;
    }
    if (i < 0 || i >= static_cast<int>(l->pixels.size())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The images behind it move down by one, so indices a caller holds for them change.
    l->pixels.erase(l->pixels.begin() + i);
    l->masks.erase(l->masks.begin() + i);
    return TRUE;
}

extern "C" int ImageList_GetImageCount(HIMAGELIST himl) {
    HIMAGELIST l = checked_image_list(himl);
    return l ? static_cast<int>(l->pixels.size()) : 0;
}

extern "C" BOOL ImageList_SetImageCount(HIMAGELIST himl, UINT n) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l || n > 1000000) return FALSE;
    const size_t size = static_cast<size_t>(l->cx) * static_cast<size_t>(l->cy);
    // New images are black and opaque, as their masks are 0; a smaller count drops images from the
    // end.
    l->pixels.resize(n, std::vector<uint32_t>(size, 0));
    l->masks.resize(n, std::vector<uint8_t>(size, 0));
    return TRUE;
}

extern "C" BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l || !cx || !cy) return FALSE;
    *cx = l->cx;
    *cy = l->cy;
    return TRUE;
}

extern "C" BOOL ImageList_SetIconSize(HIMAGELIST himl, int cx, int cy) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return FALSE;
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The scratch bitmap has the old size, and ensure_scratch would go on using it. The next draw
    // makes a new one.
    drop_scratch(l);
    l->cx = cx;
    l->cy = cy;
    l->pixels.clear();
    l->masks.clear();
    return TRUE;
}

extern "C" BOOL ImageList_GetImageInfo(HIMAGELIST himl, int i, IMAGEINFO* info) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l || !info || i < 0 || i >= static_cast<int>(l->pixels.size())) {
        // For a bad handle the lookup has already set its own error.
        if (l) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    drop_info(l);
    const int n = static_cast<int>(l->pixels.size());
    // The result is one strip of all images side by side, not just image i; rcImage tells where i
    // lies in it.
    const int w = l->cx * n;
    std::vector<uint32_t> img(static_cast<size_t>(w) * static_cast<size_t>(l->cy)), msk(img.size());
    for (int k = 0; k < n; ++k)
        for (int y = 0; y < l->cy; ++y)
            for (int x = 0; x < l->cx; ++x) {
                const size_t from = static_cast<size_t>(y) * static_cast<size_t>(l->cx) + static_cast<size_t>(x);
                // With cx 16 and 3 images w is 48, so pixel (3, 1) of image 2 goes to 48 + 35 =
                // 83.
                const size_t to = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(k * l->cx + x);
                img[to] = l->pixels[static_cast<size_t>(k)][from];
                msk[to] = l->masks[static_cast<size_t>(k)][from] ? 0xFFFFFF : 0;
            }
    const BITMAPINFO bi = strip_info(w, l->cy);
    void* bits = nullptr;
    l->info_image = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (l->info_image) std::memcpy(bits, img.data(), img.size() * 4);
    // Without ILC_MASK the mask handle stays null, as drop_info left it.
    if (l->flags & ILC_MASK) {
        l->info_mask = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (l->info_mask) std::memcpy(bits, msk.data(), msk.size() * 4);
    }
    info->hbmImage = l->info_image;
    info->hbmMask = l->info_mask;
    info->Unused1 = info->Unused2 = 0;
    info->rcImage = RECT{i * l->cx, 0, (i + 1) * l->cx, l->cy};
    return TRUE;
}

// Returns the previous colour. CLR_NONE is both a possible colour and the answer for a bad handle.
extern "C" COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF c) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return CLR_NONE;
    const COLORREF old = l->bk;
    l->bk = c;
    return old;
}

extern "C" COLORREF ImageList_GetBkColor(HIMAGELIST himl) {
    HIMAGELIST l = checked_image_list(himl);
    return l ? l->bk : CLR_NONE;
}

extern "C" BOOL ImageList_DrawEx(HIMAGELIST himl, int i, HDC dst, int x, int y, int dx, int dy, COLORREF rgbBk,
                                 COLORREF rgbFg, UINT style) {
    HIMAGELIST l = checked_image_list(himl);
    if (!l) return FALSE;
    if (i < 0 || i >= static_cast<int>(l->pixels.size()) || !dst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ensure_scratch(l)) return FALSE;
    // Zero or less means the full size, and more than the image is cut to it: the image is never
    // stretched.
    const int w = dx > 0 ? std::min(dx, l->cx) : l->cx;
    const int h = dy > 0 ? std::min(dy, l->cy) : l->cy;
    const auto& px = l->pixels[static_cast<size_t>(i)];
    const auto& mk = l->masks[static_cast<size_t>(i)];
    const size_t n = px.size();
    const bool masked = (l->flags & ILC_MASK) != 0;
    // The list's own colour may be CLR_NONE too, so it is resolved before the test for
    // transparency.
    const COLORREF bk = rgbBk == CLR_DEFAULT ? l->bk : rgbBk;
    // Draws the mask itself, white where transparent, and ignores colours and blending.
    if (style & ILD_MASK) {
        for (size_t k = 0; k < n; ++k) l->scratch_bits[k] = mk[k] ? 0xFFFFFF : 0;
        return BitBlt(dst, x, y, w, h, l->scratch_dc, 0, 0, SRCCOPY);
    }
    // Quarters of the foreground colour to mix in; with both flags set, the 50 percent one wins.
    const int parts = (style & ILD_BLEND50) ? 2 : (style & ILD_BLEND25) ? 1 : 0;
    const uint32_t fg = to_pixel(rgbFg == CLR_DEFAULT || rgbFg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : rgbFg);
    // Only a list with masks can be transparent; without ILC_MASK the whole rectangle is drawn,
    // whatever the style.
    const bool transparent = masked && ((style & ILD_TRANSPARENT) || bk == CLR_NONE);
    if (transparent) {
        // The mask cuts the image's shape out of what is there, then the image goes in.
        for (size_t k = 0; k < n; ++k) l->scratch_bits[k] = mk[k] ? 0xFFFFFF : 0;
        // AND with white keeps the target's pixel and AND with black clears it.
        if (!BitBlt(dst, x, y, w, h, l->scratch_dc, 0, 0, SRCAND)) return FALSE;
        // Transparent pixels have to be 0 here, so that the OR leaves the target alone; opaque
        // ones land on pixels just cleared and come out exact.
        for (size_t k = 0; k < n; ++k) l->scratch_bits[k] = mk[k] ? 0 : (parts ? blend(px[k], fg, parts) : px[k]);
        return BitBlt(dst, x, y, w, h, l->scratch_dc, 0, 0, SRCPAINT);
    }
    // A masked list has a real background colour by now, since CLR_NONE would have taken the
    // transparent path.
    const uint32_t under = to_pixel(bk == CLR_NONE ? RGB(0, 0, 0) : bk);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t p = masked && mk[k] ? under : px[k];
        // Here the blend also tints the background pixels, which the transparent path leaves out.
        l->scratch_bits[k] = parts ? blend(p, fg, parts) : p;
    }
    return BitBlt(dst, x, y, w, h, l->scratch_dc, 0, 0, SRCCOPY);
}

extern "C" BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC dst, int x, int y, UINT style) {
    return ImageList_DrawEx(himl, i, dst, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

extern "C" HIMAGELIST ImageList_LoadImage(HINSTANCE hi, LPCSTR name, int cx, int, COLORREF key, UINT type, UINT flags) {
    if (type != IMAGE_BITMAP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // LR_SHARED is removed because a shared bitmap must not be deleted, and this one is deleted
    // below.
    auto bm = static_cast<HBITMAP>(LoadImage(hi, name, IMAGE_BITMAP, 0, 0, flags & ~LR_SHARED));
    if (!bm) return nullptr;
    BITMAP info{};
    GetObject(bm, sizeof info, &info);
    // Without a width the images are square: a 128x16 strip gives 8 images of 16x16.
    if (cx <= 0) cx = info.bmHeight;
    HIMAGELIST l = ImageList_Create(cx, info.bmHeight, ILC_COLOR24 | (key == CLR_NONE ? 0 : ILC_MASK), 0, 0);
    // A bitmap narrower than one image is no failure: the caller gets an empty list. Any other
    // failed add destroys the list.
    if (l && ImageList_AddMasked(l, bm, key) < 0 && info.bmWidth >= cx) {
        ImageList_Destroy(l);
        l = nullptr;
    }
    DeleteObject(bm);
    return l;
}
