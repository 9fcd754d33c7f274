// Fonts: the metrics table against FreeType's own hinted advances of the same font file, the size
// mapping, the stock fonts and the dialog base units.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "ui_test_util.h"

namespace {

// The golden numbers below were made with fonts-liberation2 2.1.5 (Debian 12); these are its files.
constexpr const char* kPackage = "fonts-liberation2 2.1.5";
// Compared as text with the digests the build supplies. Every golden width and height below holds
// for these exact font files, so replacing a font means renewing the digests and the numbers
// together.
constexpr const char* kRegularSha = "8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d";
constexpr const char* kBoldSha = "ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4";

// Gives each test a FreeType library of its own and the screen DC. Tests select fonts into dc_ and
// put the old one back before deleting theirs, because a font still selected into a DC must not be
// deleted.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The digests are checked first: a fatal failure in SetUp skips the test body, so a
        // different font is reported once by name rather than as many wrong widths. TearDown still
        // runs after such a failure, which is why it tests lib_ for null.
        ASSERT_STREQ(RWD_UI_FONT_SHA256_REGULAR, kRegularSha)
            << "the golden metrics were made with " << kPackage << "; this build's LiberationSans-Regular.ttf differs";
        ASSERT_STREQ(RWD_UI_FONT_SHA256_BOLD, kBoldSha)
            << "the golden metrics were made with " << kPackage << "; this build's LiberationSans-Bold.ttf differs";
        ASSERT_EQ(FT_Init_FreeType(&lib_), 0);
        dc_ = GetDC(nullptr);
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override {
        ReleaseDC(nullptr, dc_);
        if (lib_) FT_Done_FreeType(lib_);
    }

    // FreeType's own sum of hinted advances for the UTF-8 text at an em size.
    int freetype_width(const char* file, int em, const std::string& s) {
        FT_Face face;
        const std::string path = std::string(RWD_UI_FONT_DIR_DEFAULT) + "/" + file;
        EXPECT_EQ(FT_New_Face(lib_, path.c_str(), 0, &face), 0);
        // A width of 0 means the same as the height, so em sets both pixel sizes.
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
        int w = 0;
        for (size_t i = 0; i < s.size();) {
            // Decodes one code point by hand. The lead byte gives the top bits and n, the number
            // of continuation bytes, each of which adds six bits. For C3 BC, c starts as 3 with n
            // = 1, becomes (3 << 6) | 0x3C = 0xFC, and i moves on by 2. The text must be
            // well-formed UTF-8, since the continuation bytes are read unchecked.
            unsigned char b = static_cast<unsigned char>(s[i]);
            char32_t c = b;
            int n = 0;
            if (b >= 0xF0) c = b & 0x07, n = 3;
            else if (b >= 0xE0) c = b & 0x0F, n = 2;
            else if (b >= 0xC0) c = b & 0x1F, n = 1;
            for (int k = 1; k <= n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += static_cast<size_t>(n) + 1;
            EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_DEFAULT), 0);
            // The advance is in 1/64 pixel; adding 32 before the shift rounds to the nearest
            // pixel, so 352 (5.5 pixels) gives 6. Rounding is done per glyph, before the sum, and
            // no kerning is added.
            w += static_cast<int>((face->glyph->advance.x + 32) >> 6);
        }
        FT_Done_Face(face);
        return w;
    }

    FT_Library lib_ = nullptr;
    HDC dc_ = nullptr;
};

const std::vector<std::string>& strings() {
    static const std::vector<std::string> s = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
        "Upper critical:",
        "Apply changes for this sensor?",
        "iiiii",
        "WWWWW",
        "0123456789",
        "Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich",
        "",
    };
    return s;
}

TEST_F(FontTest, ExtentsAreFreeTypesHintedAdvances) {
    // A negative height asks for an em size, the same measure freetype_width hands to FreeType, so
    // the two widths can be compared directly.
    for (int em : {11, 14, 20}) {
        for (bool bold : {false, true}) {
            HFONT f = CreateFont(-em, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
            ASSERT_NE(f, nullptr);
            HGDIOBJ old = SelectObject(dc_, f);
            TEXTMETRIC tm;
            ASSERT_TRUE(GetTextMetrics(dc_, &tm));
            for (const std::string& s : strings()) {
                SIZE size{};
                ASSERT_TRUE(GetTextExtentPoint32(dc_, s.c_str(), static_cast<int>(s.size()), &size));
                EXPECT_EQ(size.cx, freetype_width(bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf", em, s))
                    << "\"" << s << "\" at -" << em << (bold ? " bold" : "") << " (" << kPackage << ")";
                // The height comes from the font and not the text, so the empty string too must
                // report a full line.
                EXPECT_EQ(size.cy, tm.tmHeight);
            }
            SelectObject(dc_, old);
            DeleteObject(f);
        }
    }
}

TEST_F(FontTest, TheMeasuredWidthsOfTheDecisions) {
    HFONT f = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(dc_, f);
    const std::pair<const char*, int> table[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 334},
    };
    for (const auto& [s, w] : table) {
        SIZE size{};
        GetTextExtentPoint32(dc_, s, static_cast<int>(std::strlen(s)), &size);
        EXPECT_EQ(size.cx, w) << s << " (" << kPackage << ")";
    }
    SelectObject(dc_, old);
    DeleteObject(f);
    HFONT sys = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    old = SelectObject(dc_, sys);
    SIZE size{};
    // 52 is the length of the alphabet string, 26 capitals and 26 small letters.
    GetTextExtentPoint32(dc_, table[0].first, 52, &size);
    EXPECT_EQ(size.cx, 426) << "SYSTEM_FONT, -14 (" << kPackage << ")";
    TEXTMETRIC tm;
    GetTextMetrics(dc_, &tm);
    // Ascent 13 and descent 3 make a 16-pixel cell; less the internal leading of 2, that leaves
    // the em of 14.
    EXPECT_EQ(tm.tmAscent, 13);
    EXPECT_EQ(tm.tmDescent, 3);
    EXPECT_EQ(tm.tmInternalLeading, 2);
    SelectObject(dc_, old);
}

TEST_F(FontTest, MetricsOfTheDialogFont) {
    HFONT f = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg");
    HGDIOBJ old = SelectObject(dc_, f);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(dc_, &tm));
    EXPECT_EQ(tm.tmAscent, 10) << kPackage;
    EXPECT_EQ(tm.tmDescent, 3);
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmInternalLeading, 2);
    EXPECT_EQ(tm.tmExternalLeading, 0);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);
    EXPECT_EQ(tm.tmItalic, 0);
    char face[64];
    // GetTextFace names the font actually in use, not the "MS Shell Dlg" that was asked for.
    EXPECT_GT(GetTextFace(dc_, sizeof face, face), 0);
    EXPECT_STREQ(face, "Liberation Sans");
    SelectObject(dc_, old);
    const SIZE units = rwd::ui::dialog_base_units(f);
    // In line with the alphabet width measured above: 334 / 52 is about 6.4, and for SYSTEM_FONT
    // 426 / 52 is about 8.2, hence its 8.
    EXPECT_EQ(units.cx, 6);
    EXPECT_EQ(units.cy, 13);
    DeleteObject(f);
}

TEST_F(FontTest, StockFontsAndTheSystemBaseUnits) {
    const SIZE sys = rwd::ui::dialog_base_units(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    EXPECT_EQ(sys.cx, 8) << kPackage;
    EXPECT_EQ(sys.cy, 16);
    // Width in the low word, height in the high word.
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
    for (int stock : {DEFAULT_GUI_FONT, ANSI_VAR_FONT, DEVICE_DEFAULT_FONT, ANSI_FIXED_FONT, OEM_FIXED_FONT,
                      SYSTEM_FIXED_FONT}) {
        const SIZE u = rwd::ui::dialog_base_units(static_cast<HFONT>(GetStockObject(stock)));
        EXPECT_EQ(u.cx, 6) << stock;
        EXPECT_EQ(u.cy, 13) << stock;
    }
    // A new DC starts with SYSTEM_FONT.
    TEXTMETRIC tm;
    // Nothing has been selected into dc_ in this test, so these are the metrics of its initial
    // font.
    ASSERT_TRUE(GetTextMetrics(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, 16);
    LOGFONT lf{};
    ASSERT_EQ(GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -11);
}

TEST_F(FontTest, PositiveHeightsAreCellHeights) {
    // A positive height includes the internal leading, so tmHeight must equal h itself, whereas
    // -11 above gives a cell of 13.
    for (int h : {13, 16, 20}) {
        for (int weight : {FW_NORMAL, FW_BOLD}) {
            HFONT f = CreateFont(h, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "Times New Roman");
            HGDIOBJ old = SelectObject(dc_, f);
            TEXTMETRIC tm;
            ASSERT_TRUE(GetTextMetrics(dc_, &tm));
            EXPECT_EQ(tm.tmHeight, h) << "weight " << weight;
            EXPECT_EQ(tm.tmWeight, weight);
            SelectObject(dc_, old);
            DeleteObject(f);
        }
    }
    // Zero is the default size; weight 600 and above the bold file; italic is ignored.
    LOGFONT lf{};
    lf.lfWeight = 600;
    lf.lfItalic = 1;
    std::strcpy(lf.lfFaceName, "Courier New");
    HFONT f = CreateFontIndirect(&lf);
    HGDIOBJ old = SelectObject(dc_, f);
    TEXTMETRIC tm;
    GetTextMetrics(dc_, &tm);
    // lfHeight was left at 0; the result is the same cell height as the -11 fonts have.
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    EXPECT_EQ(tm.tmItalic, 0);
    SelectObject(dc_, old);
    DeleteObject(f);
}

TEST_F(FontTest, DeviceCapsAndMulDiv) {
    EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc_, HORZRES), 1024);
    EXPECT_EQ(GetDeviceCaps(dc_, VERTRES), 768);
    EXPECT_EQ(GetDeviceCaps(dc_, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(dc_, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(dc_, NUMCOLORS), -1);
    EXPECT_EQ(MulDiv(8, 96, 72), 11);  // 8 points at 96 dpi: the -11 of the dialogs
    // Halves round away from zero: -7.5 gives -8 and 7.5 gives 8. A zero divisor gives -1.
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(5, 3, 2), 8);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    // The usual point-size formula: 8 points become 11, negated to ask for an em size, which leads
    // to the same base width of 6 as the dialog font.
    HFONT f = CreateFont(-MulDiv(8, GetDeviceCaps(dc_, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                         "MS Sans Serif");
    const SIZE u = rwd::ui::dialog_base_units(f);
    EXPECT_EQ(u.cx, 6);
    DeleteObject(f);
}

}  // namespace
