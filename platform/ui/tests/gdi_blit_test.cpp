// Blits: the raster operations on 2 x 2 fixtures read back through GetDIBits (here the pixels are the
// oracle: the ROP arithmetic is the contract), the colour <-> monochrome conversions, StretchBlt,
// TransparentBlt, memory DCs and the bitmap rules.
#include <array>
#include <cstring>

#include "ui_test_util.h"

using rwd::ui::describe;
using rwd::ui::take_draw_records;

namespace {

using Quad = std::array<COLORREF, 4>;  // (0,0) (1,0) (0,1) (1,1)

// A 2 x 2 colour bitmap with the given pixels.
HBITMAP colour(const Quad& q) {
    const BYTE bits[] = {GetBValue(q[0]), GetGValue(q[0]), GetRValue(q[0]), 0, GetBValue(q[1]), GetGValue(q[1]), GetRValue(q[1]), 0,
                         GetBValue(q[2]), GetGValue(q[2]), GetRValue(q[2]), 0, GetBValue(q[3]), GetGValue(q[3]), GetRValue(q[3]), 0};
    return CreateBitmap(2, 2, 1, 32, bits);
}

// A 2 x 2 monochrome bitmap: rows of 2 bytes (word-aligned), 1 bits white.
HBITMAP mono(bool a, bool b, bool c, bool d) {
    const BYTE bits[] = {static_cast<BYTE>((a ? 0x80 : 0) | (b ? 0x40 : 0)), 0, static_cast<BYTE>((c ? 0x80 : 0) | (d ? 0x40 : 0)), 0};
    return CreateBitmap(2, 2, 1, 1, bits);
}

Quad read(HBITMAP bm) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint32_t px[4] = {};
    EXPECT_EQ(GetDIBits(nullptr, bm, 0, 2, px, &bi, DIB_RGB_COLORS), 2);
    Quad q;
    for (int i = 0; i < 4; ++i) q[i] = RGB((px[i] >> 16) & 0xFF, (px[i] >> 8) & 0xFF, px[i] & 0xFF);
    return q;
}

std::string show(const Quad& q) {
    char b[80];
    std::snprintf(b, sizeof b, "%06X %06X %06X %06X", q[0], q[1], q[2], q[3]);
    return b;
}

struct Blitter {
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    HGDIOBJ old_src = nullptr, old_dst = nullptr;
    ~Blitter() {
        SelectObject(src, old_src);
        SelectObject(dst, old_dst);
        DeleteDC(src);
        DeleteDC(dst);
        take_draw_records(nullptr);
    }
    void use(HBITMAP s, HBITMAP d) {
        HGDIOBJ a = SelectObject(src, s);
        HGDIOBJ b = SelectObject(dst, d);
        if (!old_src) old_src = a;
        if (!old_dst) old_dst = b;
    }
};

constexpr COLORREF R = RGB(255, 0, 0), G = RGB(0, 255, 0), B = RGB(0, 0, 255), W = RGB(255, 255, 255),
                   K = RGB(0, 0, 0), M = RGB(255, 0, 255), Y = RGB(255, 255, 0), C = RGB(0, 255, 255);

TEST(Blit, RopTableOnColour) {
    const Quad s{R, G, B, W}, d{W, K, Y, C};
    struct Case {
        DWORD rop;
        const char* name;
        Quad want;
    };
    const COLORREF brush = RGB(0x12, 0x34, 0x56);
    auto inv = [](COLORREF c) { return c ^ 0xFFFFFF; };
    const Case cases[] = {
        {SRCCOPY, "SRCCOPY", s},
        {SRCAND, "SRCAND", {R & W, G & K, B & Y, W & C}},
        {SRCPAINT, "SRCPAINT", {R | W, G | K, B | Y, W | C}},
        {SRCINVERT, "SRCINVERT", {R ^ W, G ^ K, B ^ Y, W ^ C}},
        {SRCERASE, "SRCERASE", {R & inv(W), G & inv(K), B & inv(Y), W & inv(C)}},
        {NOTSRCCOPY, "NOTSRCCOPY", {inv(R), inv(G), inv(B), inv(W)}},
        {MERGEPAINT, "MERGEPAINT", {inv(R) | W, inv(G) | K, inv(B) | Y, inv(W) | C}},
        {PATCOPY, "PATCOPY", {brush, brush, brush, brush}},
        {PATINVERT, "PATINVERT", {brush ^ W, brush ^ K, brush ^ Y, brush ^ C}},
        {DSTINVERT, "DSTINVERT", {inv(W), inv(K), inv(Y), inv(C)}},
        {BLACKNESS, "BLACKNESS", {K, K, K, K}},
        {WHITENESS, "WHITENESS", {W, W, W, W}},
    };
    HBRUSH hb = CreateSolidBrush(brush);
    for (const Case& c : cases) {
        Blitter b;
        HBITMAP sb = colour(s), db = colour(d);
        b.use(sb, db);
        HGDIOBJ ob = SelectObject(b.dst, hb);
        ASSERT_TRUE(BitBlt(b.dst, 0, 0, 2, 2, b.src, 0, 0, c.rop)) << c.name;
        SelectObject(b.dst, ob);
        EXPECT_EQ(show(read(db)), show(c.want)) << c.name;
        SelectObject(b.src, b.old_src);
        SelectObject(b.dst, b.old_dst);
        b.old_src = b.old_dst = nullptr;
        DeleteObject(sb);
        DeleteObject(db);
    }
    DeleteObject(hb);
}

TEST(Blit, MonoConversionsBothWays) {
    // Colour -> mono: pixels equal to the source DC's background colour become 1 (white), others 0.
    {
        Blitter b;
        HBITMAP sb = colour({M, R, M, W});
        HBITMAP db = mono(false, false, false, false);
        b.use(sb, db);
        SetBkColor(b.src, M);  // the mask colour
        ASSERT_TRUE(BitBlt(b.dst, 0, 0, 2, 2, b.src, 0, 0, SRCCOPY));
        SelectObject(b.dst, b.old_dst);
        b.old_dst = nullptr;
        EXPECT_EQ(show(read(db)), show({W, K, W, K}));
        DeleteObject(db);
        SelectObject(b.src, b.old_src);
        b.old_src = nullptr;
        DeleteObject(sb);
    }
    // Mono -> colour: 1 bits take the destination's background colour, 0 bits its text colour.
    {
        Blitter b;
        HBITMAP sb = mono(true, false, false, true);
        HBITMAP db = colour({K, K, K, K});
        b.use(sb, db);
        SetBkColor(b.dst, G);
        SetTextColor(b.dst, B);
        SetBkColor(b.src, R);  // the source's colours do not matter
        ASSERT_TRUE(BitBlt(b.dst, 0, 0, 2, 2, b.src, 0, 0, SRCCOPY));
        SelectObject(b.dst, b.old_dst);
        b.old_dst = nullptr;
        EXPECT_EQ(show(read(db)), show({G, B, B, G}));
        DeleteObject(db);
        SelectObject(b.src, b.old_src);
        b.old_src = nullptr;
        DeleteObject(sb);
    }
    // The masked draw built on them: the mask from the image with magenta as the background colour,
    // then the screen ANDed with it keeps the screen where the image is transparent.
    {
        Blitter b;
        HBITMAP image = colour({M, R, M, G});
        HBITMAP mask = mono(false, false, false, false);
        HBITMAP screen = colour({Y, Y, Y, Y});
        b.use(image, mask);
        SetBkColor(b.src, M);
        BitBlt(b.dst, 0, 0, 2, 2, b.src, 0, 0, SRCCOPY);
        HDC sdc = CreateCompatibleDC(nullptr);
        HGDIOBJ os = SelectObject(sdc, screen);
        SetBkColor(sdc, W);
        SetTextColor(sdc, K);
        BitBlt(sdc, 0, 0, 2, 2, b.dst, 0, 0, SRCAND);
        EXPECT_EQ(show(read(screen)), show({Y, K, Y, K}));
        SelectObject(sdc, os);
        DeleteDC(sdc);
        SelectObject(b.src, b.old_src);
        SelectObject(b.dst, b.old_dst);
        b.old_src = b.old_dst = nullptr;
        DeleteObject(image);
        DeleteObject(mask);
        DeleteObject(screen);
    }
}

TEST(Blit, UnknownRopFails) {
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    SetLastError(0);
    EXPECT_FALSE(BitBlt(a, 0, 0, 1, 1, b, 0, 0, 0x00220326u));  // DSna: not one the consumers use
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(PatBlt(a, 0, 0, 1, 1, SRCCOPY));
    DeleteDC(a);
    DeleteDC(b);
}

TEST(Blit, StretchUpAndDown) {
    Blitter b;
    HBITMAP sb = colour({R, G, B, W});
    HBITMAP big = CreateCompatibleBitmap(nullptr, 4, 4);
    b.use(sb, big);
    SetStretchBltMode(b.dst, COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(b.dst, 0, 0, 4, 4, b.src, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(b.dst, 0, 0), R);
    EXPECT_EQ(GetPixel(b.dst, 1, 1), R);
    EXPECT_EQ(GetPixel(b.dst, 3, 0), G);
    EXPECT_EQ(GetPixel(b.dst, 0, 3), B);
    EXPECT_EQ(GetPixel(b.dst, 3, 3), W);
    // Down: 4 x 4 to 2 x 2 takes every other pixel.
    HBITMAP small = CreateCompatibleBitmap(nullptr, 2, 2);
    HDC s2 = CreateCompatibleDC(nullptr);
    HGDIOBJ o2 = SelectObject(s2, small);
    ASSERT_TRUE(StretchBlt(s2, 0, 0, 2, 2, b.dst, 0, 0, 4, 4, SRCCOPY));
    SelectObject(s2, o2);
    DeleteDC(s2);
    EXPECT_EQ(show(read(small)), show({R, G, B, W}));
    auto recs = take_draw_records(nullptr);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(describe(recs[0]), "bitmap (0,0)-(4,4) from (0,0) of 2x2 size 2x2 clip (0,0)-(4,4)");
    SelectObject(b.src, b.old_src);
    b.old_src = nullptr;
    DeleteObject(sb);
    DeleteObject(small);
    SelectObject(b.dst, b.old_dst);
    b.old_dst = nullptr;
    DeleteObject(big);
}

TEST(Blit, TransparentBltKeepsTheKeyColour) {
    Blitter b;
    HBITMAP sb = colour({M, R, G, M});
    HBITMAP db = colour({Y, Y, Y, Y});
    b.use(sb, db);
    ASSERT_TRUE(TransparentBlt(b.dst, 0, 0, 2, 2, b.src, 0, 0, 2, 2, RGB(255, 0, 255)));
    SelectObject(b.dst, b.old_dst);
    b.old_dst = nullptr;
    EXPECT_EQ(show(read(db)), show({Y, R, G, Y}));
    SelectObject(b.src, b.old_src);
    b.old_src = nullptr;
    DeleteObject(sb);
    DeleteObject(db);
}

TEST(Bitmaps, RowsAlignmentAndObjects) {
    // CreateBitmap: word-aligned rows; a 3 x 2 monochrome bitmap has 2-byte rows.
    const BYTE ddb[] = {0xA0, 0x00, 0x40, 0x00};
    HBITMAP m = CreateBitmap(3, 2, 1, 1, ddb);
    BITMAP bm{};
    ASSERT_EQ(GetObject(m, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidthBytes, 2);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, m);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 2, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));
    // A bitmap selected into a DC is not deleted, and not selected into a second one.
    EXPECT_FALSE(DeleteObject(m));
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, m), HGDI_ERROR);
    // A memory DC of a monochrome bitmap makes monochrome compatible bitmaps.
    HBITMAP cm = CreateCompatibleBitmap(dc, 4, 4);
    GetObject(cm, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(cm);
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(m));
    // A deleted bitmap named again: the DC draws nothing from it and the record says so.
    HBITMAP gone = CreateBitmap(2, 2, 1, 32, nullptr);
    DeleteObject(gone);
    EXPECT_EQ(SelectObject(other, gone), nullptr);
    take_draw_records(nullptr);
    HBITMAP target = CreateCompatibleBitmap(nullptr, 4, 4);
    HGDIOBJ ot = SelectObject(dc, target);
    EXPECT_TRUE(BitBlt(dc, 0, 0, 2, 2, other, 0, 0, SRCCOPY));
    auto recs = take_draw_records(nullptr);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(describe(recs[0]), "bitmap (0,0)-(2,2) deleted clip (0,0)-(4,4)");
    SelectObject(dc, ot);
    DeleteObject(target);
    DeleteDC(other);
    DeleteDC(dc);
}

TEST(Bitmaps, DibsAndSections) {
    // CreateDIBitmap: DWORD-aligned rows, bottom-up; 24 bits.
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const BYTE rows[] = {
        0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,  // bottom row: red, green, blue, padding to 12
        255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0,  // top row: white, black, yellow
    };
    HBITMAP b = CreateDIBitmap(nullptr, &bi.bmiHeader, CBM_INIT, rows, &bi, DIB_RGB_COLORS);
    ASSERT_NE(b, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    EXPECT_EQ(GetPixel(dc, 0, 1), R);
    EXPECT_EQ(GetPixel(dc, 2, 1), B);
    EXPECT_EQ(GetPixel(dc, 0, 0), W);
    EXPECT_EQ(GetPixel(dc, 2, 0), Y);
    SelectObject(dc, old);
    DeleteObject(b);
    // The checked form refuses bytes shorter than the header says.
    std::vector<BYTE> dib(40 + 12);
    std::memcpy(dib.data(), &bi.bmiHeader, 40);
    EXPECT_EQ(rwd::ui::create_dib_bitmap(dib), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // A DIB section: the caller writes pixels directly.
    BITMAPINFO si{};
    si.bmiHeader = BITMAPINFOHEADER{40, 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP sec = CreateDIBSection(nullptr, &si, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(sec, nullptr);
    ASSERT_NE(bits, nullptr);
    static_cast<uint32_t*>(bits)[1] = 0x00FF00;  // (1, 0) green
    old = SelectObject(dc, sec);
    EXPECT_EQ(GetPixel(dc, 1, 0), G);
    RECT r{0, 1, 1, 2};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(static_cast<uint32_t*>(bits)[2] & 0xFFFFFF, 0xFFFFFFu);
    DIBSECTION ds{};
    EXPECT_EQ(GetObject(sec, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biBitCount, 32);
    SelectObject(dc, old);
    DeleteObject(sec);
    // 24-bit sections keep the caller's bytes in step.
    si.bmiHeader.biBitCount = 24;
    si.bmiHeader.biHeight = 2;
    sec = CreateDIBSection(nullptr, &si, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(sec, nullptr);
    old = SelectObject(dc, sec);
    RECT top{0, 0, 1, 1};
    FillRect(dc, &top, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const BYTE* row_top = static_cast<const BYTE*>(bits) + 8;  // bottom-up: the top row is the second
    EXPECT_EQ(row_top[0], 255);
    EXPECT_EQ(static_cast<const BYTE*>(bits)[0], 0);
    SelectObject(dc, old);
    DeleteObject(sec);
    DeleteDC(dc);
    take_draw_records(nullptr);
}

TEST(Bitmaps, SetDIBitsAndGetDIBitsHeaders) {
    HBITMAP b = CreateCompatibleBitmap(nullptr, 2, 2);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    EXPECT_EQ(GetDIBits(nullptr, b, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(bi.bmiHeader.biWidth, 2);
    EXPECT_EQ(bi.bmiHeader.biBitCount, 32);
    bi.bmiHeader = BITMAPINFOHEADER{40, 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t px[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};  // bottom row first
    EXPECT_EQ(SetDIBits(nullptr, b, 0, 2, px, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(show(read(b)), show({R, W, B, G}));
    DeleteObject(b);
}

}  // namespace
