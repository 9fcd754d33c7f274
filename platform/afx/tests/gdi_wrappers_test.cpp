// The geometry classes (a case table of CRect's operations) and the GDI wrappers: a CPaintDC in an
// OnPaint, SelectObject answering the previous object, a memory DC blitted into a client DC, a
// bitmap loaded through the resource chain.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "afx/afx.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::DrawRecord;
using rwd::ui::testing::UiDriver;

namespace {

// Each row builds its own rectangle inside its lambda and shares only the constant a, so no
// operation can affect another row.
TEST(GeometryTest, RectOperationsTable) {
    struct Row {
        const char* what;
        std::function<CRect()> op;
        CRect expected;
    };
    const CRect a(10, 20, 110, 70);
    // Margins move each edge separately: deflating a by (1, 2, 3, 4) gives left 10+1=11, top
    // 20+2=22, right 110-3=107, bottom 70-4=66. The rows that expect an empty result start from a
    // non-zero rectangle, which shows that the old contents are overwritten with zeros.
    const std::vector<Row> rows = {
        {"DeflateRect by margins", [&] { CRect r(a); r.DeflateRect(CRect(1, 2, 3, 4)); return r; }, CRect(11, 22, 107, 66)},
        {"InflateRect by margins", [&] { CRect r(a); r.InflateRect(CRect(1, 2, 3, 4)); return r; }, CRect(9, 18, 113, 74)},
        {"DeflateRect x, y", [&] { CRect r(a); r.DeflateRect(5, 5); return r; }, CRect(15, 25, 105, 65)},
        {"NormalizeRect", [] { CRect r(50, 40, 10, 5); r.NormalizeRect(); return r; }, CRect(10, 5, 50, 40)},
        {"IntersectRect overlapping", [&] { CRect r; r.IntersectRect(a, CRect(100, 60, 200, 200)); return r; },
         CRect(100, 60, 110, 70)},
        {"IntersectRect touching edges is empty, all zero", [&] { CRect r(1, 1, 1, 1); r.IntersectRect(a, CRect(110, 20, 120, 70)); return r; },
         CRect(0, 0, 0, 0)},
        {"UnionRect", [&] { CRect r; r.UnionRect(a, CRect(0, 0, 5, 5)); return r; }, CRect(0, 0, 110, 70)},
        {"UnionRect of empties", [] { CRect r(3, 3, 4, 4); r.UnionRect(CRect(), CRect(5, 5, 5, 9)); return r; }, CRect()},
        {"OffsetRect", [&] { CRect r(a); r.OffsetRect(-10, 5); return r; }, CRect(0, 25, 100, 75)},
        {"operator&=", [&] { CRect r(a); r &= CRect(0, 0, 20, 30); return r; }, CRect(10, 20, 20, 30)},
        {"operator|=", [&] { CRect r(a); r |= CRect(200, 0, 210, 10); return r; }, CRect(10, 0, 210, 70)},
        {"operator+ point", [&] { return a + CPoint(1, 1); }, CRect(11, 21, 111, 71)},
    };
    for (const Row& row : rows) EXPECT_TRUE(row.op() == row.expected) << row.what;

    // Width and Height are plain differences, right minus left and bottom minus top, so an
    // unnormalized rectangle gives negative sizes: 5-10=-5 and 0-10=-10.
    EXPECT_EQ(CRect(10, 10, 5, 0).Width(), -5);
    EXPECT_EQ(CRect(10, 10, 5, 0).Height(), -10);
    EXPECT_TRUE(a.PtInRect(CPoint(10, 20)));
    EXPECT_FALSE(a.PtInRect(CPoint(110, 20)));  // right and bottom are outside
    EXPECT_FALSE(a.PtInRect(CPoint(10, 70)));
    EXPECT_TRUE(a.PtInRect(CPoint(109, 69)));
    // Zero width alone makes a rectangle empty, even though this one is 5 high.
    EXPECT_TRUE(CRect(5, 5, 5, 10).IsRectEmpty());
    EXPECT_TRUE(a == CRect(10, 20, 110, 70));
    EXPECT_TRUE(a != CRect(10, 20, 110, 71));
    EXPECT_TRUE(a.CenterPoint() == CPoint(60, 45));
    EXPECT_TRUE(a.Size() == CSize(100, 50));
    // The packed form holds x in the low word and y in the high word, and both must be
    // sign-extended: -3 is stored as 0xFFFD and would otherwise read back as 65533.
    EXPECT_TRUE(CPoint(static_cast<DWORD>(MAKELONG(-3, 4))) == CPoint(-3, 4));
}

// Notes what the paint handler saw in public fields, so that the test can check it after the
// message has been dispatched.
class CPaintWnd : public CWnd {
public:
    int m_nPaints = 0;
    HGDIOBJ m_hStockSeen = nullptr;
    bool m_bStockIsTemporary = false;
    bool m_bBackIsPen = false;

protected:
    void OnPaint() {
        ++m_nPaints;
        // Declared before the DC, so it is destroyed after it: painting ends before the pen is
        // deleted.
        CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
        CPaintDC dc(this);
        CPen* old = dc.SelectObject(&pen);
        m_hStockSeen = old ? old->m_hObject : nullptr;
        // Checks only that a wrapper came back and that it is not the new pen.
        m_bStockIsTemporary = old != nullptr && old != &pen;
        dc.MoveTo(0, 0);
        dc.LineTo(20, 20);
        dc.Rectangle(CRect(2, 2, 12, 12));
        // Selecting the old pen back also takes the local pen out of the DC before its destructor
        // runs.
        m_bBackIsPen = dc.SelectObject(old) == &pen;  // the object that stands for the handle
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPaintWnd, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

bool has(const std::vector<DrawRecord>& records, DrawRecord::Kind kind, bool in_paint) {
    for (const DrawRecord& r : records) {
        // The flag must match exactly: false finds only records made outside painting, not records
        // of either sort.
        if (r.kind == kind && r.in_paint == in_paint) return true;
    }
    return false;
}

TEST(GdiWrappersTest, PaintAndClientDcsDrawThroughTheWrappers) {
    UiDriver driver;
    CPaintWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))),
                             "Paint", WS_POPUP | WS_VISIBLE, 0, 0, 80, 60, nullptr, nullptr));
    // WM_PAINT arrives through the message loop, so the counters mean nothing until the queue has
    // been pumped.
    driver.pump();
    EXPECT_EQ(wnd.m_nPaints, 1);
    EXPECT_EQ(wnd.m_hStockSeen, GetStockObject(BLACK_PEN));
    EXPECT_TRUE(wnd.m_bStockIsTemporary);
    EXPECT_TRUE(wnd.m_bBackIsPen);
    std::vector<DrawRecord> painted = rwd::ui::take_draw_records(wnd.m_hWnd);
    EXPECT_TRUE(has(painted, DrawRecord::Kind::line, true));
    EXPECT_TRUE(has(painted, DrawRecord::Kind::rectangle, true));
    // The line record required above keeps this loop from passing without checking a color.
    for (const DrawRecord& r : painted) {
        if (r.kind == DrawRecord::Kind::line) { EXPECT_EQ(r.pen_color, RGB(255, 0, 0)); }
    }

    // A memory DC with a compatible bitmap, blitted into a client DC.
    {
        CClientDC client(&wnd);
        CDC memory;
        ASSERT_TRUE(memory.CreateCompatibleDC(&client));
        CBitmap bitmap;
        // Made compatible with the client DC because a new memory DC holds a 1 by 1 monochrome
        // bitmap, and matching that would lose the color.
        ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&client, 16, 16));
        CBitmap* previous = memory.SelectObject(&bitmap);
        ASSERT_NE(previous, nullptr);
        memory.FillSolidRect(CRect(0, 0, 16, 16), RGB(0, 0, 255));
        EXPECT_TRUE(client.BitBlt(4, 4, 16, 16, &memory, 0, 0, SRCCOPY));
        // The bitmap is destroyed before the memory DC at the end of this block, and GDI does not
        // delete a bitmap that is still selected.
        memory.SelectObject(previous);
    }
    std::vector<DrawRecord> blitted = rwd::ui::take_draw_records(wnd.m_hWnd);
    ASSERT_TRUE(has(blitted, DrawRecord::Kind::bitmap, false));
    for (const DrawRecord& r : blitted) {
        // The destination is 16 by 16 at (4, 4), so its right and bottom edges are 4+16=20.
        if (r.kind == DrawRecord::Kind::bitmap) { EXPECT_TRUE(CRect(r.rect) == CRect(4, 4, 20, 20)); }
    }

    // A bitmap of the program's resources, found through the resource chain.
    CBitmap picture;
    ASSERT_TRUE(picture.LoadBitmap(132));
    BITMAP bm{};
    ASSERT_NE(picture.GetBitmap(&bm), 0);
    EXPECT_EQ(bm.bmWidth, 15);
    CBitmap missing;
    EXPECT_FALSE(missing.LoadBitmap(9999));
    // The handle maps back to the very object that loaded it, not to a new temporary wrapper.
    EXPECT_EQ(CGdiObject::FromHandle(picture.m_hObject), &picture);

    // Temporaries of DCs and GDI objects go at the idle pass as windows' do.
    CDC* temp = CDC::FromHandle(::GetDC(wnd.m_hWnd));
    ASSERT_NE(temp, nullptr);
    EXPECT_GE(rwd::afx::temporary_object_count(), 1u);
    // The DC is released while its wrapper still exists; temp must not be used once the temporary
    // maps have been emptied.
    wnd.ReleaseDC(temp);
    CWnd::DeleteTempMap();
    EXPECT_EQ(rwd::afx::temporary_object_count(), 0u);
}

}  // namespace
