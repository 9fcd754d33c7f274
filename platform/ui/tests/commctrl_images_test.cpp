// Image lists (strips from the fixture module and files, masks from a colour, blends, the mask
// itself, bad handles and narrow bitmaps; pixels read on a memory DC as a smoke check of the
// bitmaps) and the status bar (parts, tabs, text types, simple mode, placement).
#include "base/env.h"
#include "base/module.h"
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

// Checks image lists by drawing them onto a 32 by 32 memory bitmap and reading single pixels, and
// the status bar by its message answers, its dump and the text it draws. kGrey fills the bitmap
// before a drawing, so a pixel that is still grey was left unpainted, either masked or outside the
// image. The image tests need no window, so ImageListTest sets up only the module, the DC and the
// bitmap; the status bar test uses the shared parent from CcTest, because the bar places itself by
// that window.
constexpr COLORREF kGrey = RGB(128, 128, 128);

class ImageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        lrc_ = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(lrc_, nullptr);
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        target_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The DC's original bitmap is kept because a bitmap still selected into a DC cannot be
        // deleted; TearDown puts it back before deleting target_.
        old_ = SelectObject(dc_, target_);
    }
    void TearDown() override {
        SelectObject(dc_, old_);
        DeleteObject(target_);
        DeleteDC(dc_);
        // TearDown also runs after the ASSERT in SetUp fails, when lrc_ is still null.
        if (lrc_) FreeLibrary(lrc_);
        rwd::ui::take_draw_records(nullptr);
    }
    void clear() {
        RECT all{0, 0, 32, 32};
        HBRUSH b = CreateSolidBrush(kGrey);
        FillRect(dc_, &all, b);
        DeleteObject(b);
    }
    HINSTANCE lrc_ = nullptr;
    HDC dc_ = nullptr;
    HBITMAP target_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

COLORREF half(COLORREF a, COLORREF b) {
    // Integer division rounds each channel down, so 255 and 0 give 127. The ILD_SELECTED case
    // compares for equality and depends on this rounding.
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
}

TEST_F(ImageListTest, MaskColourDrawsTransparentAndBlends) {
    HIMAGELIST il = ImageList_LoadBitmap(lrc_, MAKEINTRESOURCE(150), 16, 0, RGB(255, 0, 255));
    ASSERT_NE(il, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(il), 4);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    EXPECT_EQ(ImageList_GetBkColor(il), CLR_NONE);
    // corner is the image's own pixel (0, 0), in the mask colour; inside is (6, 6) and marker (4,
    // 4). With ILD_MASK the mask itself is drawn: transparent pixels white, opaque ones black.
    struct Case {
        UINT style;
        COLORREF corner, inside, marker;
    } cases[] = {
        {ILD_NORMAL, kGrey, RGB(255, 0, 0), RGB(0, 0, 0)},  // CLR_NONE background: transparent anyway
        {ILD_TRANSPARENT, kGrey, RGB(255, 0, 0), RGB(0, 0, 0)},
        {ILD_SELECTED, kGrey, half(RGB(255, 0, 0), GetSysColor(COLOR_HIGHLIGHT)), half(0, GetSysColor(COLOR_HIGHLIGHT))},
        {ILD_MASK, RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 0, 0)},
    };
    for (const Case& c : cases) {
        clear();
        // Drawn at (8, 8), the 16-pixel image covers 8..23 and leaves a grey border, which the
        // pixel at (7, 7) checks.
        EXPECT_TRUE(ImageList_Draw(il, 0, dc_, 8, 8, c.style));
        EXPECT_EQ(GetPixel(dc_, 8, 8), c.corner) << "style " << c.style;
        EXPECT_EQ(GetPixel(dc_, 8 + 6, 8 + 6), c.inside) << "style " << c.style;
        EXPECT_EQ(GetPixel(dc_, 8 + 4, 8 + 4), c.marker) << "style " << c.style;
        EXPECT_EQ(GetPixel(dc_, 7, 7), kGrey) << "nothing outside the image";
    }
    // A background colour fills the transparent pixels of ILD_NORMAL, not of ILD_TRANSPARENT.
    EXPECT_EQ(ImageList_SetBkColor(il, RGB(255, 255, 255)), CLR_NONE);
    clear();
    ImageList_Draw(il, 2, dc_, 0, 0, ILD_NORMAL);
    EXPECT_EQ(GetPixel(dc_, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc_, 6, 6), RGB(0, 0, 255));
    clear();
    ImageList_Draw(il, 2, dc_, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(GetPixel(dc_, 0, 0), kGrey);
    // DrawEx: part of the image.
    clear();
    // Only 6 by 6 pixels are drawn, so columns and rows 0..5 are painted and (6, 6) stays grey.
    ImageList_DrawEx(il, 1, dc_, 0, 0, 6, 6, CLR_NONE, CLR_DEFAULT, ILD_NORMAL);
    EXPECT_EQ(GetPixel(dc_, 5, 5), RGB(0, 160, 0));
    EXPECT_EQ(GetPixel(dc_, 6, 6), kGrey);
    IMAGEINFO info{};
    ASSERT_TRUE(ImageList_GetImageInfo(il, 3, &info));
    // Images sit side by side in the strip, so image 3 starts at 3 * 16 = 48.
    EXPECT_EQ(info.rcImage.left, 48);
    EXPECT_NE(info.hbmMask, nullptr);
    EXPECT_TRUE(ImageList_Destroy(il));
}

TEST_F(ImageListTest, FourBitStripFromAFileWithAWhiteMask) {
    const std::string path = std::string(RWD_UI_TEST_RESOURCES) + "/strip4.bmp";
    HIMAGELIST il = ImageList_LoadImage(nullptr, path.c_str(), 16, 2, RGB(255, 255, 255), IMAGE_BITMAP, LR_LOADFROMFILE);
    ASSERT_NE(il, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(il), 2);
    clear();
    ImageList_Draw(il, 0, dc_, 0, 0, ILD_NORMAL);
    EXPECT_EQ(GetPixel(dc_, 0, 0), kGrey);
    EXPECT_EQ(GetPixel(dc_, 7, 7), RGB(0, 0, 128));
    // CLR_DEFAULT takes the top-left pixel's colour (white here); CLR_NONE keeps every pixel.
    HIMAGELIST def = ImageList_LoadImage(nullptr, path.c_str(), 16, 0, CLR_DEFAULT, IMAGE_BITMAP, LR_LOADFROMFILE);
    clear();
    ImageList_Draw(def, 1, dc_, 0, 0, ILD_NORMAL);
    EXPECT_EQ(GetPixel(dc_, 3, 0), kGrey);
    HIMAGELIST none = ImageList_LoadImage(nullptr, path.c_str(), 16, 0, CLR_NONE, IMAGE_BITMAP, LR_LOADFROMFILE);
    clear();
    // ILD_TRANSPARENT has no effect on a list loaded without a mask, so the pixel (3, 0) that was
    // skipped above now comes out white.
    ImageList_Draw(none, 1, dc_, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(GetPixel(dc_, 3, 0), RGB(255, 255, 255));
    for (HIMAGELIST l : {il, def, none}) ImageList_Destroy(l);
}

TEST_F(ImageListTest, BadInputAnswersAsDocumented) {
    EXPECT_EQ(ImageList_Create(0, 16, ILC_MASK, 0, 0), nullptr);
    HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 12);
    ASSERT_NE(il, nullptr);
    // The caller's bitmap is left as it was.
    const uint32_t magenta = 0x00FF00FF;
    std::vector<uint32_t> px(32 * 16, magenta);
    // Pixel (5, 5) of the first 16-pixel half, green in 0x00RRGGBB order, is the only one not in
    // the mask colour.
    px[5 * 32 + 5] = 0x0000FF00;
    HBITMAP bm = CreateBitmap(32, 16, 1, 32, px.data());
    // The 32-pixel bitmap holds two 16-pixel images, so the first call adds 0 and 1 and the second
    // starts at 2.
    EXPECT_EQ(ImageList_AddMasked(il, bm, RGB(255, 0, 255)), 0);
    EXPECT_EQ(ImageList_AddMasked(il, bm, RGB(255, 0, 255)), 2) << "the first new index";
    HGDIOBJ was = SelectObject(dc_, bm);
    EXPECT_EQ(GetPixel(dc_, 0, 0), RGB(255, 0, 255));
    SelectObject(dc_, was);
    // A bitmap narrower than one image adds nothing.
    HBITMAP narrow = CreateBitmap(8, 16, 1, 32, px.data());
    EXPECT_EQ(ImageList_Add(il, narrow, nullptr), -1);
    EXPECT_EQ(ImageList_GetImageCount(il), 4);
    EXPECT_EQ(ImageList_Add(il, reinterpret_cast<HBITMAP>(0x1234), nullptr), -1);
    // Out of range indices.
    EXPECT_FALSE(ImageList_Draw(il, 4, dc_, 0, 0, ILD_NORMAL));
    EXPECT_FALSE(ImageList_Draw(il, -1, dc_, 0, 0, ILD_NORMAL));
    EXPECT_FALSE(ImageList_Remove(il, 9));
    EXPECT_EQ(ImageList_ReplaceIcon(il, 7, LoadIcon(lrc_, MAKEINTRESOURCE(201))), -1);
    // Index -1 appends, so the icon becomes image 4 and the count 5; removing image 0 brings it
    // back to 4.
    EXPECT_EQ(ImageList_ReplaceIcon(il, -1, LoadIcon(lrc_, MAKEINTRESOURCE(201))), 4);
    EXPECT_TRUE(ImageList_Remove(il, 0));
    EXPECT_EQ(ImageList_GetImageCount(il), 4);
    EXPECT_TRUE(ImageList_SetIconSize(il, 32, 32));
    EXPECT_EQ(ImageList_GetImageCount(il), 0) << "a new size removes every image";
    // A destroyed list answers -1 / FALSE.
    EXPECT_TRUE(ImageList_Destroy(il));
    // Cleared first so that the error read below comes from this ImageList_Add call.
    SetLastError(0);
    EXPECT_EQ(ImageList_Add(il, bm, nullptr), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ImageList_Draw(il, 0, dc_, 0, 0, ILD_NORMAL));
    EXPECT_FALSE(ImageList_Destroy(il));
    EXPECT_EQ(ImageList_GetImageCount(il), 0);
    DeleteObject(bm);
    DeleteObject(narrow);
}

// ---- Status bar ----

class StatusBarTest : public CcTest {};

TEST_F(StatusBarTest, PartsTextsAndPlacement) {
    HWND sb = child(STATUSCLASSNAME, SBARS_SIZEGRIP, 59393, 0, 0, 0, 0);
    ASSERT_NE(sb, nullptr);
    RECT pc, r;
    GetClientRect(parent_, &pc);
    GetWindowRect(sb, &r);
    // GetWindowRect gives screen coordinates. A RECT is two points in a row, so a count of 2
    // converts both corners to parent client coordinates.
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.bottom, pc.bottom) << "at the parent's bottom";
    EXPECT_EQ(r.right - r.left, pc.right);
    const int edges[] = {120, 200, -1};
    EXPECT_TRUE(SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
    EXPECT_FALSE(SendMessage(sb, SB_SETPARTS, 257, reinterpret_cast<LPARAM>(edges)));
    EXPECT_FALSE(SendMessage(sb, SB_SETPARTS, 3, 0));
    int back[4] = {};
    EXPECT_EQ(SendMessage(sb, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(back)), 3);
    EXPECT_EQ(back[1], 200);
    EXPECT_EQ(back[2], -1);
    EXPECT_TRUE(SendMessage(sb, SB_SETTEXT, 0, reinterpret_cast<LPARAM>("Ready")));
    // The part index shares wParam with the drawing type, which SB_GETTEXTLENGTH returns in its
    // high word. The length counts the tabs: 4 + 1 + 3 + 1 + 5 = 14.
    EXPECT_TRUE(SendMessage(sb, SB_SETTEXT, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>("left\tmid\tright")));
    EXPECT_FALSE(SendMessage(sb, SB_SETTEXT, 3, reinterpret_cast<LPARAM>("no such part")));
    EXPECT_EQ(SendMessage(sb, SB_GETTEXTLENGTH, 1, 0), MAKELONG(14, SBT_POPOUT));
    char buf[64] = {};
    EXPECT_EQ(SendMessage(sb, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf)), MAKELONG(5, 0));
    EXPECT_STREQ(buf, "Ready");
    RECT part{};
    ASSERT_TRUE(SendMessage(sb, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part)));
    // Part 0 ends at 120 and a gap of 2 pixels follows, so part 1 starts at 122; SB_GETBORDERS
    // reports the same gap at the end of the test.
    EXPECT_EQ(part.left, 122);
    EXPECT_EQ(part.right, 200);
    EXPECT_FALSE(SendMessage(sb, SB_GETRECT, 3, reinterpret_cast<LPARAM>(&part)));
    // Tabs: the middle piece centred, the last right-aligned in the part.
    UpdateWindow(sb);
    // Empties the records first, so that what is taken after the forced repaint belongs to it.
    rwd::ui::take_draw_records(nullptr);
    InvalidateRect(sb, nullptr, TRUE);
    UpdateWindow(sb);
    std::vector<rwd::ui::DrawRecord> records = rwd::ui::take_draw_records(sb);
    // Counts the matches because the checks inside the loop would pass unnoticed if neither text
    // were drawn.
    int seen = 0;
    for (const auto& rec : records) {
        if (rec.kind != rwd::ui::DrawRecord::Kind::text) continue;
        if (rec.text == "mid") {
            EXPECT_NE(rec.format & DT_CENTER, 0u);
            ++seen;
        }
        if (rec.text == "right") {
            EXPECT_NE(rec.format & DT_RIGHT, 0u);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
    std::string dump = rwd::ui::testing::UiDriver::dump(sb);
    EXPECT_NE(dump.find("parts=[0..120:\"Ready\" | 122..200:\"left\\tmid\\tright\" | 202..end:\"\"] simple=no"),
              std::string::npos)
        << dump;
    // Simple mode hides the parts and restores them.
    SendMessage(sb, SB_SIMPLE, TRUE, 0);
    // The simple text is stored apart from the parts, so part 0 still answers with length 5 once
    // simple mode ends.
    SendMessage(sb, SB_SETTEXT, SB_SIMPLEID, reinterpret_cast<LPARAM>("Loading..."));
    EXPECT_TRUE(SendMessage(sb, SB_ISSIMPLE, 0, 0));
    EXPECT_NE(rwd::ui::testing::UiDriver::dump(sb).find("simple=yes:\"Loading...\""), std::string::npos);
    SendMessage(sb, SB_SIMPLE, FALSE, 0);
    EXPECT_EQ(SendMessage(sb, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf)), MAKELONG(5, 0));
    // The bar follows the parent's WM_SIZE (forwarded by the parent, as frames do).
    SetWindowPos(parent_, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(parent_, &pc);
    // parent_proc has no WM_SIZE case, so resizing the parent does not reach the bar; the test
    // forwards the message itself.
    SendMessage(sb, WM_SIZE, 0, MAKELPARAM(pc.right, pc.bottom));
    GetWindowRect(sb, &r);
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.bottom, pc.bottom);
    EXPECT_EQ(r.right, pc.right);
    int borders[3] = {};
    EXPECT_TRUE(SendMessage(sb, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders)));
    EXPECT_EQ(borders[2], 2);
}

}  // namespace
