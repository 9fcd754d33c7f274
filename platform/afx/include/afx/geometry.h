// CPoint, CSize and CRect: the platform's POINT, SIZE and RECT with the class library's operations.
//
// Decisions:
// - Each derives from its platform structure, so a CRect* is an LPRECT and the platform's calls
//   take them as they are.
// - Width()/Height() may be negative (right < left); NormalizeRect swaps the edges.
// - IntersectRect/UnionRect leave an all-zero rectangle when the result is empty, as the platform's
//   calls do; PtInRect treats right and bottom as outside.
// - DeflateRect(LPCRECT) adds the left/top of its argument and subtracts its right/bottom
//   (margins); InflateRect(LPCRECT) the reverse.
#pragma once

#include <utility>

#include "ui/window.h"

// Value types for 2-D integer geometry, written inline as plain arithmetic on the inherited
// fields, with the emptiness, hit, equality, intersection and union tests of rectangles handed to
// the platform's functions. None of them adds a data member or a virtual function, so each keeps
// the layout of its base structure. Positions and extents stay apart: subtracting two points gives
// an extent, and a point plus an extent gives a point. Rectangles are built from either pair and
// moved by either kind.
class CSize;
class CPoint;

class CSize : public SIZE {
public:
    CSize() { cx = cy = 0; }
    CSize(int x, int y) { cx = x; cy = y; }
    CSize(SIZE s) { cx = s.cx; cy = s.cy; }
    // Explicit, as is CPoint's constructor from a SIZE, so a position turns into an extent only
    // where the caller writes the conversion.
    explicit CSize(POINT p) { cx = p.x; cy = p.y; }
    BOOL operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    BOOL operator!=(SIZE s) const { return !(*this == s); }
    BOOL operator==(const CSize& s) const { return cx == s.cx && cy == s.cy; }
    BOOL operator!=(const CSize& s) const { return !(*this == s); }
    void operator+=(SIZE s) { cx += s.cx; cy += s.cy; }
    void operator-=(SIZE s) { cx -= s.cx; cy -= s.cy; }
    CSize operator+(SIZE s) const { return CSize(cx + s.cx, cy + s.cy); }
    CSize operator-(SIZE s) const { return CSize(cx - s.cx, cy - s.cy); }
    CSize operator-() const { return CSize(-cx, -cy); }
};

class CPoint : public POINT {
public:
    CPoint() { x = y = 0; }
    CPoint(int ix, int iy) { x = ix; y = iy; }
    CPoint(POINT p) { x = p.x; y = p.y; }
    explicit CPoint(SIZE s) { x = s.cx; y = s.cy; }
    // A packed point (the low and high words of an LPARAM or DWORD, signed).
    explicit CPoint(DWORD dwPoint) { x = static_cast<short>(LOWORD(dwPoint)); y = static_cast<short>(HIWORD(dwPoint)); }
    void Offset(int dx, int dy) { x += dx; y += dy; }
    void Offset(POINT p) { Offset(p.x, p.y); }
    void Offset(SIZE s) { Offset(s.cx, s.cy); }
    BOOL operator==(POINT p) const { return x == p.x && y == p.y; }
    BOOL operator!=(POINT p) const { return !(*this == p); }
    // Two points compare without a conversion, so C++20's reversed comparisons never compete.
    BOOL operator==(const CPoint& p) const { return x == p.x && y == p.y; }
    BOOL operator!=(const CPoint& p) const { return !(*this == p); }
    void operator+=(SIZE s) { x += s.cx; y += s.cy; }
    void operator-=(SIZE s) { x -= s.cx; y -= s.cy; }
    void operator+=(POINT p) { x += p.x; y += p.y; }
    void operator-=(POINT p) { x -= p.x; y -= p.y; }
    CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
    CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
    CPoint operator+(POINT p) const { return CPoint(x + p.x, y + p.y); }
    // The right operand picks the result: a POINT gives the distance as a CSize, (10,7) - (4,2)
    // being 6 by 5, while a SIZE gives a moved CPoint.
    CSize operator-(POINT p) const { return CSize(x - p.x, y - p.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
};

class CRect : public RECT {
public:
    CRect() { left = top = right = bottom = 0; }
    CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    CRect(const RECT& r) { left = r.left; top = r.top; right = r.right; bottom = r.bottom; }
    // Dereferences at once, so the pointer must not be NULL.
    CRect(const RECT* r) : CRect(*r) {}
    // The far corner is origin plus extent: (10,20) with 30 by 40 gives 10, 20, 40, 60.
    CRect(POINT p, SIZE s) : CRect(p.x, p.y, p.x + s.cx, p.y + s.cy) {}
    // The corners are stored as given; swapped ones yield a negative width or height until
    // NormalizeRect.
    CRect(POINT topLeft, POINT bottomRight) : CRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y) {}

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    // Views left and top in place as a point, which depends on the two fields being adjacent and
    // in x, y order. The reference aliases the rectangle: writing through it moves this corner
    // alone and so changes the size.
    CPoint& TopLeft() { return *reinterpret_cast<CPoint*>(&left); }
    CPoint& BottomRight() { return *reinterpret_cast<CPoint*>(&right); }
    const CPoint& TopLeft() const { return *reinterpret_cast<const CPoint*>(&left); }
    const CPoint& BottomRight() const { return *reinterpret_cast<const CPoint*>(&right); }
    // Integer division drops the half toward zero: edges 0 and 5 give 2, edges -5 and 0 give -2.
    // The edges are summed first, so the sum must fit in the type.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }

    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    // Stricter than IsRectEmpty: 5, 5, 5, 9 has no width and is empty, but it is not null.
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
    void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    void SetRectEmpty() { left = top = right = bottom = 0; }
    void CopyRect(LPCRECT r) { *this = CRect(*r); }
    BOOL EqualRect(LPCRECT r) const { return ::EqualRect(this, r); }

    // Each edge moves outward, so the width grows by twice x: 10 to 20 inflated by 3 becomes 7 to
    // 23, width 16.
    void InflateRect(int x, int y) { left -= x; top -= y; right += x; bottom += y; }
    void InflateRect(SIZE s) { InflateRect(s.cx, s.cy); }
    void InflateRect(LPCRECT r) { left -= r->left; top -= r->top; right += r->right; bottom += r->bottom; }
    void InflateRect(int l, int t, int r, int b) { left -= l; top -= t; right += r; bottom += b; }
    // Nothing stops the edges from crossing: 0 to 4 deflated by 3 becomes 3 to 1, width -2.
    void DeflateRect(int x, int y) { InflateRect(-x, -y); }
    void DeflateRect(SIZE s) { InflateRect(-s.cx, -s.cy); }
    void DeflateRect(LPCRECT r) { left += r->left; top += r->top; right -= r->right; bottom -= r->bottom; }
    void DeflateRect(int l, int t, int r, int b) { left += l; top += t; right -= r; bottom -= b; }
    void OffsetRect(int x, int y) { left += x; right += x; top += y; bottom += y; }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    void OffsetRect(SIZE s) { OffsetRect(s.cx, s.cy); }
    // Each axis is put in order by itself, so 20, 5, 10, 15 becomes 10, 5, 20, 15. Call it before
    // PtInRect or the intersection when the corners may come in any order, since a reversed
    // rectangle counts as empty there.
    void NormalizeRect() {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
    }
    BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }

    // Returns nothing, so assignments from a plain RECT cannot be chained.
    void operator=(const RECT& r) { left = r.left; top = r.top; right = r.right; bottom = r.bottom; }
    BOOL operator==(const RECT& r) const { return ::EqualRect(this, &r); }
    BOOL operator!=(const RECT& r) const { return !(*this == r); }
    BOOL operator==(const CRect& r) const { return ::EqualRect(this, &r); }
    BOOL operator!=(const CRect& r) const { return !(*this == r); }
    void operator+=(POINT p) { OffsetRect(p); }
    void operator-=(POINT p) { OffsetRect(-p.x, -p.y); }
    // Adding a size moves the rectangle, it does not enlarge it; InflateRect does that.
    void operator+=(SIZE s) { OffsetRect(s); }
    void operator-=(SIZE s) { OffsetRect(-s.cx, -s.cy); }
    // The copy keeps the source apart from the destination, as this rectangle is both an operand
    // and the result.
    void operator&=(const RECT& r) { CRect a(*this); ::IntersectRect(this, &a, &r); }
    void operator|=(const RECT& r) { CRect a(*this); ::UnionRect(this, &a, &r); }
    CRect operator&(const RECT& r) const { CRect x; ::IntersectRect(&x, this, &r); return x; }
    // The result is the bounding box, gaps included: 0, 0, 10, 10 with 20, 20, 30, 30 gives 0, 0,
    // 30, 30.
    CRect operator|(const RECT& r) const { CRect x; ::UnionRect(&x, this, &r); return x; }
    // Works on a copy and leaves this rectangle alone. Only a POINT is taken here; an offset given
    // as a SIZE has just the in-place += and -= forms.
    CRect operator+(POINT p) const { CRect x(*this); x.OffsetRect(p); return x; }
    CRect operator-(POINT p) const { CRect x(*this); x.OffsetRect(-p.x, -p.y); return x; }
};
