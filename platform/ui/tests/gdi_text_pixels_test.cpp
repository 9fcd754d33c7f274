// Text's pixels: a text drawn over a plain background (the first time and again, where its block of
// glyphs is copied) leaves exactly what the same text leaves where the background is not plain
// (where cairo draws the glyphs each time); one speck of another colour under the text makes the
// difference, and only the speck's own pixel may differ.
#include <algorithm>
#include <vector>

#include "ui_test_util.h"

namespace {

constexpr int kWidth = 240, kHeight = 60;

struct Case {
    const char* what;
    const char* text;
    RECT rect;    // DrawText's rectangle
    UINT format;  // DT_* flags
    COLORREF color, back;
    bool split_clip;  // a clip region of two rectangles that meet under the text
};

std::vector<uint32_t> pixels(HBITMAP bm) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<uint32_t> px(static_cast<size_t>(kWidth) * kHeight);
    EXPECT_EQ(GetDIBits(nullptr, bm, 0, kHeight, px.data(), &bi, DIB_RGB_COLORS), kHeight);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
}

// The case drawn on a fresh bitmap of its background (a speck of another colour at `speck` when
// given), `times` times; the bitmap's pixels after.
std::vector<uint32_t> draw(const Case& c, HFONT font, const POINT* speck, int times) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(nullptr, kWidth, kHeight);
    HGDIOBJ old_bm = SelectObject(dc, bm);
    HGDIOBJ old_font = SelectObject(dc, font);
    HBRUSH back = CreateSolidBrush(c.back);
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc, &all, back);
    DeleteObject(back);
    if (speck) SetPixel(dc, speck->x, speck->y, c.back ^ 0x00FFFFFF);
    if (c.split_clip) {
        const int mid = (c.rect.left + c.rect.right) / 2;
        HRGN left = CreateRectRgn(0, 0, mid, kHeight), right = CreateRectRgn(mid, 0, kWidth, kHeight);
        CombineRgn(left, left, right, RGN_OR);
        SelectClipRgn(dc, left);
        DeleteObject(left);
        DeleteObject(right);
    }
    SetTextColor(dc, c.color);
    SetBkColor(dc, c.back);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < times; ++i) {
        RECT r = c.rect;
        DrawText(dc, c.text, -1, &r, c.format);
    }
    SelectObject(dc, old_font);
    SelectObject(dc, old_bm);
    DeleteDC(dc);
    std::vector<uint32_t> px = pixels(bm);
    DeleteObject(bm);
    return px;
}

TEST(TextPixels, PlainBackgroundDrawsWhatCairoDraws) {
    HFONT font = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    HFONT bold = CreateFont(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    const UINT cell = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_VCENTER;
    const Case cases[] = {
        {"a list cell", "Memory Device Form Factor", {10, 10, 230, 27}, cell, RGB(0, 0, 0), RGB(255, 255, 255), false},
        {"descenders, colour on grey", "gjpqy Typography", {4, 20, 200, 40}, cell, RGB(0, 0, 160), RGB(192, 192, 192), false},
        {"cut by its rectangle", "Upper critical threshold", {30, 12, 90, 22}, DT_SINGLELINE | DT_NOPREFIX, RGB(0, 0, 0), RGB(255, 255, 255), false},
        {"ellipsis", "Sensor Resolution and more text", {10, 30, 110, 47}, cell, RGB(0, 0, 0), RGB(255, 255, 255), false},
        {"past the bitmap's edges", "Nominal Reading", {-20, -6, 300, 8}, DT_SINGLELINE | DT_NOPREFIX, RGB(0, 0, 0), RGB(255, 255, 255), false},
        {"a clip of two rectangles", "Probe Maximum 90.50", {20, 20, 220, 37}, cell, RGB(0, 0, 0), RGB(255, 255, 255), true},
        {"the list cell again, on grey", "Memory Device Form Factor", {10, 10, 230, 27}, cell, RGB(0, 0, 0), RGB(192, 192, 192), false},
        {"and on white again", "Memory Device Form Factor", {10, 10, 230, 27}, cell, RGB(0, 0, 0), RGB(255, 255, 255), false},
        {"two lines", "Apply changes for this sensor?", {10, 5, 90, 55}, DT_WORDBREAK | DT_NOPREFIX, RGB(128, 0, 0), RGB(255, 255, 255), false},
    };
    for (HFONT f : {font, bold}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (f == bold ? " (bold)" : ""));
            // The speck: in the middle of the first line, under the text's ink, inside the bitmap.
            RECT line = c.rect;
            HDC probe = CreateCompatibleDC(nullptr);
            HGDIOBJ was = SelectObject(probe, f);
            SIZE z{};
            GetTextExtentPoint32(probe, c.text, 4, &z);
            SelectObject(probe, was);
            DeleteDC(probe);
            const int top = (c.format & DT_VCENTER) ? line.top + (line.bottom - line.top - z.cy) / 2 : line.top;
            const POINT speck{std::clamp<LONG>(line.left + z.cx / 2, 0, kWidth - 1), std::clamp<LONG>(top + z.cy / 2, 0, kHeight - 1)};
            const std::vector<uint32_t> plain_once = draw(c, f, nullptr, 1);
            const std::vector<uint32_t> plain_hit = draw(c, f, nullptr, 1);
            const std::vector<uint32_t> plain_again = draw(c, f, nullptr, 2);
            std::vector<uint32_t> specked = draw(c, f, &speck, 1);
            const size_t at = static_cast<size_t>(speck.y) * kWidth + static_cast<size_t>(speck.x);
            specked[at] = plain_once[at];
            int inked = 0;
            for (uint32_t p : plain_once) inked += p != (c.back & 0xFFFFFF) ? 1 : 0;
            EXPECT_GT(inked, 0);
            // The first drawing, and the same text drawn twice (over itself: its own glyphs are no
            // plain background), against cairo's.
            EXPECT_TRUE(plain_once == specked);
            EXPECT_TRUE(plain_hit == specked);
            std::vector<uint32_t> specked_twice = draw(c, f, &speck, 2);
            specked_twice[at] = plain_again[at];
            EXPECT_TRUE(plain_again == specked_twice);
        }
    }
    DeleteObject(font);
    DeleteObject(bold);
}

}  // namespace
