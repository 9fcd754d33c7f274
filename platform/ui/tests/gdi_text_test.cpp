// DrawText's layout as a table (records and returned values; no pixels), TextOut alignment and
// opaque cells.
#include "ui_test_util.h"

using rwd::ui::describe_lines;
using rwd::ui::DrawRecord;
using rwd::ui::take_draw_records;

namespace {

// Gives each test a fresh 400 x 200 memory bitmap with an 11-pixel-em font selected, whose lines
// are 13 pixels high; the fixed vertical numbers below rest on that 13. Horizontal numbers come
// from width() instead. The list of draw records lives outside the fixture, so it is emptied on
// both sides of a test.
class DrawTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        dc_ = CreateCompatibleDC(nullptr);
        bm_ = CreateCompatibleBitmap(nullptr, 400, 200);
        old_bm_ = SelectObject(dc_, bm_);
        font_ = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        old_font_ = SelectObject(dc_, font_);
        // Drops what earlier code recorded: draw() expects exactly one record and would count
        // leftovers.
        take_draw_records(nullptr);
    }
    void TearDown() override {
        // The font and the bitmap leave the DC before they are deleted, since GDI objects should
        // not be deleted while selected.
        SelectObject(dc_, old_font_);
        SelectObject(dc_, old_bm_);
        DeleteObject(font_);
        DeleteObject(bm_);
        DeleteDC(dc_);
        take_draw_records(nullptr);
    }
    // Measures with the selected font, so expected positions follow the glyphs' real widths. The
    // count passed is in bytes, which matters for the UTF-8 text in EndEllipsis.
    int width(const std::string& s) {
        SIZE z{};
        GetTextExtentPoint32(dc_, s.c_str(), static_cast<int>(s.size()), &z);
        return z.cx;
    }
    // Draws (not CALCRECT) and returns the record's laid-out lines.
    DrawRecord draw(const std::string& s, RECT r, UINT format, int* ret = nullptr) {
        // `r` is this function's own copy, so the caller's box keeps its values. DT_CALCRECT must
        // not be in `format`: it records nothing, and the count of one below would fail.
        const int h = DrawText(dc_, s.c_str(), -1, &r, format);
        if (ret) *ret = h;
        auto recs = take_draw_records(nullptr);
        EXPECT_EQ(recs.size(), 1u);
        // With no record the expectation above has already failed; the default record only keeps
        // back() off an empty vector.
        return recs.empty() ? DrawRecord{} : recs.back();
    }
    HDC dc_ = nullptr;
    HBITMAP bm_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_bm_ = nullptr, old_font_ = nullptr;
};

// Runs each text twice, measured with DT_CALCRECT and then drawn, so that the computed rectangle
// and the recorded lines are held to the same expected breaks.
TEST_F(DrawTextTest, CalcRectTable) {
    struct Case {
        const char* what;
        std::string text;
        UINT format;
        int room;
        std::vector<std::string> lines;  // the expected lines
    };
    // One pixel too narrow for "Apply changes for", so "for" has to move to the second line.
    const int room = width("Apply changes for") - 1;
    const Case cases[] = {
        {"one line", "Upper critical:", DT_SINGLELINE, 300, {"Upper critical:"}},
        {"one line, no format", "Upper critical:", 0, 300, {"Upper critical:"}},
        {"two lines by word break", "Apply changes for this sensor?", DT_WORDBREAK, room, {"Apply changes", "for this sensor?"}},
        {"explicit breaks", "one\r\ntwo\nthree\rfour", 0, 300, {"one", "two", "three", "four"}},
        {"explicit breaks on one line", "one\r\ntwo", DT_SINGLELINE, 300, {"onetwo"}},
        {"a word wider than the box", "Threshold WWWWWWWWWWWWWWWW end", DT_WORDBREAK, 40, {"Threshold", "WWWWWWWWWWWWWWWW", "end"}},
    };
    for (const Case& c : cases) {
        // The box is only 5 pixels high, less than one line, so a right value in r.bottom can only
        // have been computed from the lines.
        RECT r{10, 20, 10 + c.room, 25};
        const int h = DrawText(dc_, c.text.c_str(), -1, &r, c.format | DT_CALCRECT);
        const int n = static_cast<int>(c.lines.size());
        // The widest line sets the right edge even when it exceeds the room: the long word in the
        // 40-pixel case pushes r.right beyond 10 + 40.
        int widest = 0;
        for (const std::string& l : c.lines) widest = std::max(widest, width(l));
        // Four explicit lines, for example, return 13 * 4 = 52 and put the bottom at 20 + 52 = 72.
        EXPECT_EQ(h, 13 * n) << c.what;
        EXPECT_EQ(r.left, 10) << c.what;
        EXPECT_EQ(r.top, 20) << c.what;
        EXPECT_EQ(r.bottom, 20 + 13 * n) << c.what;
        EXPECT_EQ(r.right, 10 + widest) << c.what;
        // The measuring call has rewritten `r`, so the drawing needs a new box with the case's own
        // room.
        RECT box{10, 20, 10 + c.room, 25};
        EXPECT_EQ(draw(c.text, box, c.format).lines, c.lines) << c.what;
    }
    RECT probe{0, 0, 100, 20};
    DrawText(dc_, "x", -1, &probe, DT_CALCRECT);
    EXPECT_TRUE(take_draw_records(nullptr).empty()) << "DT_CALCRECT draws nothing";
    // Empty text: nothing, 0, an empty rectangle.
    RECT r{5, 5, 50, 50};
    EXPECT_EQ(DrawText(dc_, "", -1, &r, DT_CALCRECT), 0);
    EXPECT_EQ(r.right, 5);
    EXPECT_EQ(r.bottom, 5);
    // cchText 0 draws nothing and returns 0.
    RECT q{0, 0, 100, 20};
    EXPECT_EQ(DrawText(dc_, "abc", 0, &q, 0), 0);
    EXPECT_TRUE(take_draw_records(nullptr).empty());
    // DT_MODIFYSTRING is refused.
    char text[] = "abc";
    // DT_END_ELLIPSIS alone is supported; adding DT_MODIFYSTRING makes the whole call fail with 0
    // instead of drawing without the flag.
    EXPECT_EQ(DrawText(dc_, text, -1, &q, DT_MODIFYSTRING | DT_END_ELLIPSIS), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// The space at a break belongs to neither line: "changes" ends the first and "for" starts the
// second. The boxes are 100 pixels high, so only their width decides the breaks.
TEST_F(DrawTextTest, WordBreakLines) {
    const int room = width("Apply changes for") - 1;
    const DrawRecord r = draw("Apply changes for this sensor?", RECT{0, 0, room, 100}, DT_WORDBREAK);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], "Apply changes");
    EXPECT_EQ(r.lines[1], "for this sensor?");
    EXPECT_EQ(r.line_rects[1].top, 13);
    // A word wider than the box stays whole on its own line; an edit control breaks it.
    const DrawRecord w = draw("ab WWWWWWWWWW cd", RECT{0, 0, 40, 100}, DT_WORDBREAK);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"ab", "WWWWWWWWWW", "cd"}));
    const DrawRecord e = draw("WWWWWWWWWW", RECT{0, 0, 40, 100}, DT_WORDBREAK | DT_EDITCONTROL);
    ASSERT_GT(e.lines.size(), 1u);
    for (const std::string& l : e.lines) EXPECT_LE(width(l), 40) << l;
}

TEST_F(DrawTextTest, EndEllipsis) {
    const std::string text = "Apply changes for this sensor?";
    // Fits: unchanged.
    DrawRecord r = draw(text, RECT{0, 0, 300, 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(r.lines, std::vector<std::string>{text});
    // Cut: the longest prefix and "..." that fit.
    const int room = width("Apply chan...");
    // The room is exactly the expected result's width, so a line as wide as its box still counts
    // as fitting.
    r = draw(text, RECT{0, 0, room, 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(r.lines, std::vector<std::string>{"Apply chan..."});
    EXPECT_LE(width(r.lines[0]), room);
    // Not even "...": as many dots as fit.
    r = draw(text, RECT{0, 0, width(".."), 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(r.lines, std::vector<std::string>{".."});
    // With no room at all the line is still recorded, as one empty string, not as an empty list.
    r = draw(text, RECT{0, 0, 0, 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(r.lines, std::vector<std::string>{""});
    // A multi-byte character at the cut is never split.
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // six e-acute
    // The accents take two bytes each, so the cut has to fall after byte 4. The spare pixel leaves
    // a little room over, which must not be spent on half a character.
    r = draw(accents, RECT{0, 0, width("\xC3\xA9\xC3\xA9...") + 1, 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(r.lines, std::vector<std::string>{"\xC3\xA9\xC3\xA9..."});
    // With word breaks only the last visible line gets it.
    const int two = width("Apply changes for") - 1;
    r = draw("Apply changes for this sensor? Now and later", RECT{0, 0, two, 26}, DT_WORDBREAK | DT_END_ELLIPSIS);
    // The 26-pixel box holds two lines of 13, so the second is the last visible one and takes the
    // ellipsis for all the text after it.
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], "Apply changes");
    EXPECT_TRUE(r.lines[1].ends_with("...")) << r.lines[1];
    EXPECT_LE(width(r.lines[1]), two);
}

TEST_F(DrawTextTest, CentredPlacement) {
    int h = 0;
    // 200 wide and 40 high, and away from the origin, so a result that forgets to add the box's
    // left or top shows up.
    const RECT box{10, 10, 210, 50};
    const DrawRecord r = draw("Critical", box, DT_CENTER | DT_VCENTER | DT_SINGLELINE, &h);
    const int w = width("Critical");
    ASSERT_EQ(r.line_rects.size(), 1u);
    EXPECT_EQ(r.line_rects[0].left, 10 + (200 - w) / 2);
    // Integer division: (40 - 13) / 2 = 13, so the line's top is 23 and the returned height below
    // is 13 + 13 = 26.
    EXPECT_EQ(r.line_rects[0].top, 10 + (40 - 13) / 2);
    EXPECT_EQ(h, (40 - 13) / 2 + 13);  // the offset from the top plus the height
    const DrawRecord b = draw("Critical", box, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, &h);
    EXPECT_EQ(b.line_rects[0].left, 210 - w);
    EXPECT_EQ(b.line_rects[0].top, 50 - 13);
    // The return value is measured from the box's top to the text's bottom, 50 - 10 = 40, not the
    // 13 pixels of the line itself.
    EXPECT_EQ(h, 40);
    // DT_VCENTER without DT_SINGLELINE does nothing.
    const DrawRecord m = draw("Critical", box, DT_VCENTER, &h);
    EXPECT_EQ(m.line_rects[0].top, 10);
    EXPECT_EQ(h, 13);
}

TEST_F(DrawTextTest, Prefixes) {
    struct Case {
        const char* text;
        UINT format;
        const char* line;
        // Index of the underlined character in the line as shown, after the ampersands are
        // removed: in "Na&me" it is 2, the m. -1 means no underline.
        int underline;
    };
    const Case cases[] = {
        {"&Name", 0, "Name", 0},
        {"Na&me", 0, "Name", 2},
        {"Save && exit", 0, "Save & exit", -1},
        {"&Name", DT_NOPREFIX, "&Name", -1},
        {"&Name", DT_HIDEPREFIX, "Name", -1},
        {"trailing&", 0, "trailing", -1},
    };
    for (const Case& c : cases) {
        const DrawRecord r = draw(c.text, RECT{0, 0, 300, 20}, c.format | DT_SINGLELINE);
        ASSERT_EQ(r.lines.size(), 1u) << c.text;
        EXPECT_EQ(r.lines[0], c.line) << c.text;
        EXPECT_EQ(r.underline[0], c.underline) << c.text;
        EXPECT_EQ(r.text, c.text) << "the record keeps the text as given";
    }
    const DrawRecord d = draw("&Name", RECT{0, 0, 300, 20}, DT_SINGLELINE);
    // The rectangle is the text's own, 13 high in a box of 20, and "_0" is the underline's index.
    EXPECT_EQ(describe_lines(d), "(0,0)-(" + std::to_string(width("Name")) + ",13) \"Name\" _0");
}

TEST_F(DrawTextTest, ExpandTabs) {
    TEXTMETRIC tm;
    GetTextMetrics(dc_, &tm);
    // Tab stops lie eight average character widths apart.
    const int stop = 8 * tm.tmAveCharWidth;
    RECT r{0, 0, 400, 20};
    DrawText(dc_, "a\tb", -1, &r, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
    EXPECT_EQ(r.right, stop + width("b"));
    RECT q{0, 0, 400, 20};
    DrawText(dc_, "abc\t\tb", -1, &q, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
    // The first tab goes from the end of "abc" to the first stop and the second to the next one,
    // so "b" starts at 2 * stop whatever the width of "abc".
    EXPECT_EQ(q.right, 2 * stop + width("b"));
}

TEST(TextOutTest, AlignmentAndOpaqueCells) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(nullptr, 200, 60);
    HGDIOBJ old = SelectObject(dc, bm);
    HFONT f = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    SelectObject(dc, f);
    take_draw_records(nullptr);
    SIZE ext;
    GetTextExtentPoint32(dc, "Fan", 3, &ext);
    SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
    TextOut(dc, 100, 30, "Fan", 3);
    SetTextAlign(dc, TA_CENTER | TA_BOTTOM);
    TextOut(dc, 100, 30, "Fan", 3);
    auto recs = take_draw_records(nullptr);
    ASSERT_EQ(recs.size(), 2u);
    // The reference point stays at (100,30) for both calls; the alignment alone moves the cell.
    // Here x is its right edge, in the second record its middle, and y is first the baseline, then
    // the cell's bottom.
    EXPECT_EQ(recs[0].line_rects[0].left, 100 - ext.cx);
    EXPECT_EQ(recs[0].line_rects[0].top, 30 - 10);  // tmAscent above the baseline
    EXPECT_EQ(recs[1].line_rects[0].left, 100 - ext.cx / 2);
    EXPECT_EQ(recs[1].line_rects[0].top, 30 - 13);
    // The record keeps the point as passed, not the aligned position. 0x1A is TA_RIGHT (2) with
    // TA_BASELINE (24), and the colours are a new DC's defaults.
    EXPECT_EQ(rwd::ui::describe(recs[0]), "text (100,30) \"Fan\" #000000 on #FFFFFF align=0x1A clip (0,0)-(200,60)");
    // Opaque: the cell gets the background colour; ETO_OPAQUE fills its rectangle whatever the mode.
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    SetBkColor(dc, RGB(0, 0, 255));
    TextOut(dc, 10, 5, "Fan", 3);
    EXPECT_EQ(GetPixel(dc, 10, 5 + 12), RGB(0, 0, 255));  // the cell's bottom row, under the glyphs
    // In transparent mode TextOut would leave the background alone, so the red read below can only
    // come from ETO_OPAQUE.
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, RGB(255, 0, 0));
    RECT box{120, 40, 180, 58};
    ExtTextOut(dc, 120, 40, ETO_OPAQUE, &box, "x", 1, nullptr);
    // Near the box's far corner, well away from the "x" at its top left; the right and bottom
    // edges, 180 and 58, are themselves outside.
    EXPECT_EQ(GetPixel(dc, 178, 56), RGB(255, 0, 0));
    SelectObject(dc, old);
    // The font is still selected, so the DC goes before it.
    DeleteDC(dc);
    DeleteObject(bm);
    DeleteObject(f);
    take_draw_records(nullptr);
}

}  // namespace
