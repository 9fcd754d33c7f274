// Text: metrics and extents, TextOut / ExtTextOut with alignment, and DrawText's layout (lines,
// word breaks, tabs, prefixes, ellipsis, DT_CALCRECT). Layout is done once, in integers, with the
// metrics of fonts.cpp; drawing uses the same glyph advances.
#include <cstring>

#include "gdi_internal.h"

using namespace rwd::ui::detail;
using rwd::ui::DrawRecord;

namespace {

constexpr UINT kKnownFormat = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_SINGLELINE |
                              DT_EXPANDTABS | DT_TABSTOP | DT_NOCLIP | DT_EXTERNALLEADING | DT_CALCRECT |
                              DT_NOPREFIX | DT_INTERNAL | DT_EDITCONTROL | DT_PATH_ELLIPSIS | DT_END_ELLIPSIS |
                              DT_MODIFYSTRING | DT_RTLREADING | DT_WORD_ELLIPSIS | DT_NOFULLWIDTHCHARBREAK |
                              DT_HIDEPREFIX | DT_PREFIXONLY;

// In UTF-8 the bytes after the first of a character have the top bits 10.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the character at s[i].
size_t char_len(std::string_view s, size_t i) {
    // The length comes from the continuation bytes that follow, not from the lead byte, so it is
    // at least 1 and never passes the end, even for malformed text. This keeps the loops that step
    // by it moving.
    size_t n = 1;
    while (i + n < s.size() && continuation(s[i + n])) ++n;
    return n;
}

// The measure that layout and drawing share: a width found here must match where draw_line puts
// the glyphs, so the tab rule has to be the same in both.
struct Layout {
    FontFace* face = nullptr;
    int tab = 0;  // the tab stop in pixels (0: tabs are characters)
    int width(std::string_view s) const {
        if (!tab || s.find('\t') == std::string_view::npos) return text_width(face, s);
        int x = 0;
        size_t b = 0;
        for (;;) {
            const size_t t = s.find('\t', b);
            x += text_width(face, s.substr(b, t == std::string_view::npos ? std::string_view::npos : t - b));
            if (t == std::string_view::npos) return x;
            // Moves to the next stop strictly beyond x: with stops each 64 pixels, 60 goes to 64
            // and 64 goes to 128, so a tab always takes some room.
            x = (x / tab + 1) * tab;
            b = t + 1;
        }
    }
};

struct Line {
    std::string text;
    int underline = -1;  // byte offset in text
    int width = 0;
};

// Removes the prefix characters: `&x` marks x (its offset in the result goes to *mark), `&&` is one &.
std::string strip_prefix(std::string_view s, int* mark) {
    std::string out;
    *mark = -1;
    // "&File" becomes "File" with the mark at 0, and "A && B" becomes "A & B" without a mark.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
                continue;
            }
            // The mark is the offset in the output, where the next character will land. With
            // several marks the last one wins; a lone & at the very end is dropped and marks
            // nothing.
            if (i + 1 < s.size()) *mark = static_cast<int>(out.size());
            continue;
        }
        out += s[i];
    }
    return out;
}

// The longest prefix of s (whole characters) that with "..." fits in `room`; when not even "..."
// fits, as many dots as fit.
std::string ellipsize(const Layout& lay, const std::string& s, int room) {
    const int dots = lay.width("...");
    if (dots > room) {
        std::string d;
        while (d.size() < 3 && lay.width(d + ".") <= room) d += '.';
        return d;
    }
    size_t best = 0;
    // Grows the prefix by whole characters and stops at the first that no longer fits beside the
    // dots. If each character and dot took 10 pixels, "abcdef" in 65 would give "abc..." (60),
    // since "abcd..." needs 70. When no character fits, the dots stand alone.
    for (size_t i = 0; i < s.size(); i += char_len(s, i)) {
        const size_t next = i + char_len(s, i);
        if (lay.width(std::string_view(s).substr(0, next)) + dots > room) break;
        best = next;
    }
    return s.substr(0, best) + "...";
}

struct Laid {
    std::vector<Line> lines;
    int widest = 0;
};

// Works in stages: remove prefixes, split at explicit breaks, wrap each piece, shorten with dots,
// then measure. ROOM is the width in pixels. The offsets of the middle stages refer to the text
// after prefix removal, so the underline mark stays valid until a line is built.
Laid lay_out(const Layout& lay, std::string_view text, UINT format, int room, int visible_lines) {
    int mark = -1;
    std::string shown;
    if (format & DT_NOPREFIX) {
        shown.assign(text);
    } else {
        shown = strip_prefix(text, &mark);
        // Only the underline goes; the & characters have already been taken out of the text.
        if (format & DT_HIDEPREFIX) mark = -1;
    }
    // Explicit line breaks (kept as offsets so the prefix mark can follow).
    struct Piece {
        size_t from, to;
    };
    std::vector<Piece> pieces;
    const bool single = format & DT_SINGLELINE;
    if (single) {
        pieces.push_back({0, shown.size()});
    } else {
        size_t b = 0;
        // Runs one step past the end so that the last piece is closed too: "a\n" gives "a" and an
        // empty piece, which becomes an empty line. A \r\n pair counts as one break.
        for (size_t i = 0; i <= shown.size(); ++i) {
            if (i == shown.size() || shown[i] == '\r' || shown[i] == '\n') {
                pieces.push_back({b, i});
                if (i < shown.size() && shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
                b = i + 1;
            }
        }
    }
    Laid out;
    // Copies a half-open range into a line and turns the mark into an offset in that line: mark 7
    // in a line that starts at 5 becomes 2, less any line break characters left out before it.
    auto add = [&](size_t from, size_t to) {
        Line l;
        for (size_t i = from; i < to; ++i) {
            if (single && (shown[i] == '\r' || shown[i] == '\n')) continue;  // drawn as nothing
            if (mark >= 0 && static_cast<size_t>(mark) == i) l.underline = static_cast<int>(l.text.size());
            l.text += shown[i];
        }
        out.lines.push_back(std::move(l));
    };
    const bool wrap = (format & DT_WORDBREAK) && !single;
    for (const Piece& p : pieces) {
        if (!wrap) {
            add(p.from, p.to);
            continue;
        }
        size_t start = p.from;
        while (true) {
            // Skip the spaces a break left at the start of a line (not of the piece).
            const std::string_view rest(shown.data() + start, p.to - start);
            // What is left fits, so it ends the piece. An empty piece also ends here and keeps its
            // blank line.
            if (lay.width(rest) <= room) {
                add(start, p.to);
                break;
            }
            // The last space at which the line still fits.
            size_t cut = std::string::npos;
            // Tries each space in turn and keeps the last one whose text before it fits. For "one
            // two three" with room for eight equal characters the cut falls at 7, giving "one two"
            // and then "three".
            for (size_t i = start; i < p.to; ++i) {
                if (shown[i] != ' ') continue;
                if (lay.width(std::string_view(shown.data() + start, i - start)) <= room) cut = i;
                else break;
            }
            size_t end, next;
            if (cut != std::string::npos && cut > start) {
                end = cut;
                // The spaces at the break belong to neither line, so the next one starts with a
                // word.
                next = cut;
                while (next < p.to && shown[next] == ' ') ++next;
            } else {
                // A word wider than the room: on its own line, unbroken (broken at characters only
                // for an edit control).
                size_t word_end = shown.find(' ', start);
                // The search runs over the whole text and can find a space in a later piece, so
                // the end is held to this piece.
                if (word_end == std::string::npos || word_end > p.to) word_end = p.to;
                end = word_end;
                if (format & DT_EDITCONTROL) {
                    size_t fit = start;
                    for (size_t i = start; i < word_end; i += char_len(shown, i)) {
                        const size_t n = i + char_len(shown, i);
                        // The test on fit lets the first character through even when it is wider
                        // than the room. Without it nothing would be taken and the loop would
                        // never advance.
                        if (lay.width(std::string_view(shown.data() + start, n - start)) > room && fit > start) break;
                        fit = n;
                    }
                    end = fit;
                }
                // For a word cut in an edit control this is the first character left over, which
                // starts the next line.
                next = end;
                while (next < p.to && shown[next] == ' ') ++next;
            }
            add(start, end);
            // Spaces at the end of a piece are used up here and do not produce an extra empty
            // line.
            if (next >= p.to) break;
            start = next;
        }
    }
    if (format & DT_END_ELLIPSIS) {
        // When wrapped text has more lines than fit in height, the hidden ones are joined to the
        // last visible line and that line alone is shortened. In the other case each line is
        // judged by its own width.
        if (wrap && static_cast<int>(out.lines.size()) > visible_lines && visible_lines > 0) {
            // Only the last visible line: it ends the text shown.
            Line& last = out.lines[static_cast<size_t>(visible_lines - 1)];
            std::string joined = last.text;
            for (size_t i = static_cast<size_t>(visible_lines); i < out.lines.size(); ++i) joined += " " + out.lines[i].text;
            out.lines.resize(static_cast<size_t>(visible_lines));
            // The joined text can still fit, as with short lines split by explicit breaks; then it
            // is shown whole, without dots.
            last.text = lay.width(joined) <= room ? joined : ellipsize(lay, joined, room);
            if (last.underline >= static_cast<int>(last.text.size()) - 3) last.underline = -1;
        } else {
            for (Line& l : out.lines) {
                if (lay.width(l.text) <= room) continue;
                l.text = ellipsize(lay, l.text, room);
                // After shortening, the last three bytes are dots, so a mark there or beyond no
                // longer has its character: in "abc..." offsets from 3 on are dropped. The cast
                // keeps the subtraction signed, as fewer than three bytes may be left.
                if (l.underline >= static_cast<int>(l.text.size()) - 3) l.underline = -1;
            }
        }
    }
    for (Line& l : out.lines) {
        // Measured last, so that the widths used for alignment and DT_CALCRECT include the dots.
        l.width = lay.width(l.text);
        out.widest = std::max(out.widest, l.width);
    }
    return out;
}

// Draws one line (tabs expanded) with its baseline at y.
void draw_line(Gdi& g, Dc& d, const Layout& lay, int x, int top, const Line& l, COLORREF color, bool underline_all,
               const RECT* clip) {
    FontFace* f = lay.face;
    const int baseline = top + f->tm.tmAscent;
    // Horizontal ranges to underline, in pixels from the start of the line.
    std::vector<std::pair<int, int>> spans;
    if (underline_all) spans.emplace_back(0, l.width);
    if (l.underline >= 0 && static_cast<size_t>(l.underline) < l.text.size()) {
        const std::string_view s(l.text);
        // The marked character spans from the width of the text before it to the width including
        // it, so tabs ahead of it are counted.
        const int a = lay.width(s.substr(0, static_cast<size_t>(l.underline)));
        const int b = lay.width(s.substr(0, static_cast<size_t>(l.underline) + char_len(s, static_cast<size_t>(l.underline))));
        spans.emplace_back(a, b);
    }
    if (!lay.tab || l.text.find('\t') == std::string::npos) {
        raster_text(g, d, f, x, baseline, l.text, color, spans, clip);
        return;
    }
    int cx = 0;
    size_t b = 0;
    std::string_view s(l.text);
    bool first = true;
    for (;;) {
        const size_t t = s.find('\t', b);
        const std::string_view seg = s.substr(b, t == std::string_view::npos ? std::string_view::npos : t - b);
        // The spans are measured from the start of the line and not of a segment, so they go only
        // with the first segment; passing them again would draw them shifted.
        raster_text(g, d, f, x + cx, baseline, seg, color, first ? spans : std::vector<std::pair<int, int>>{}, clip);
        first = false;
        cx += text_width(f, seg);
        if (t == std::string_view::npos) break;
        // The same step as in Layout::width; if the two differed, the text would not fill the cell
        // computed for it.
        cx = (cx / lay.tab + 1) * lay.tab;
        b = t + 1;
    }
}

bool underlined_font(Gdi& g, const Dc& d) {
    const GdiObject* o = object_locked(g, d.st.font, OBJ_FONT);
    return o && o->lf.lfUnderline;
}

// TextOut and ExtTextOut: the cell's top-left for the alignment.
POINT aligned(const Dc& d, FontFace* f, int x, int y, int width) {
    const UINT a = d.st.align;
    // The flags share bits: TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of
    // TA_BOTTOM. The full value must therefore be compared, and the wider flag tested first.
    if ((a & TA_CENTER) == TA_CENTER) x -= width / 2;
    else if (a & TA_RIGHT) x -= width;
    if ((a & TA_BASELINE) == TA_BASELINE) y -= f->tm.tmAscent;
    else if (a & TA_BOTTOM) y -= f->tm.tmHeight;
    return POINT{x, y};
}

BOOL text_out(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR s, int c, bool ext) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    FontFace* f = dc_face(g, *d);
    // The callers have refused a null string with a nonzero count, so null here means empty text.
    const std::string text(s ? s : "", static_cast<size_t>(c));
    Layout lay{f, 0};
    const int w = lay.width(text);
    const POINT at = aligned(*d, f, x, y, w);
    DrawRecord r = record_for(*d, DrawRecord::Kind::text);
    // TextOut has no rectangle, so its record holds the bare reference point, before alignment;
    // the aligned cell goes into line_rects.
    r.rect = RECT{x, y, x, y};
    if (ext && rect) r.rect = *rect;
    if (ext) r.format = options & (ETO_OPAQUE | ETO_CLIPPED);
    r.text = text;
    r.lines = {text};
    r.line_rects = {RECT{at.x, at.y, at.x + w, at.y + f->tm.tmHeight}};
    r.underline = {-1};
    push_record(g, *d, std::move(r));
    // ETO_OPAQUE fills the rectangle whatever the background mode, and also for empty text. Both
    // fills come before the glyphs, which they would otherwise cover.
    if (ext && rect && (options & ETO_OPAQUE)) raster_fill(g, *d, *rect, d->st.back, nullptr);
    if (d->st.mode == OPAQUE && !text.empty()) {
        RECT cell{at.x, at.y, at.x + w, at.y + f->tm.tmHeight};
        // The fill is given no clip of its own, so the cell is cut to the rectangle beforehand.
        if (ext && rect && (options & ETO_CLIPPED)) IntersectRect(&cell, &cell, rect);
        raster_fill(g, *d, cell, d->st.back, nullptr);
    }
    Line line{text, -1, w};
    draw_line(g, *d, lay, at.x, at.y, line, d->st.text, underlined_font(g, *d),
              ext && rect && (options & ETO_CLIPPED) ? rect : nullptr);
    return TRUE;
}

}  // namespace

extern "C" {

BOOL GetTextMetrics(HDC hdc, LPTEXTMETRIC lptm) {
    if (!lptm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    FontFace* f = dc_face(g, *d);
    *lptm = f->tm;
    // The metrics come from the face, but underlining is a property of the selected font object,
    // so it is filled in from there.
    if (const GdiObject* o = object_locked(g, d->st.font, OBJ_FONT)) lptm->tmUnderlined = o->lf.lfUnderline ? 1 : 0;
    return TRUE;
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
    // A null string is accepted with a count of 0 and gives width 0 with the full line height.
    if (!psizl || c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FontFace* f;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        Dc* d = dc_locked(g, hdc);
        if (!d) return FALSE;
        f = dc_face(g, *d);
    }
    psizl->cx = text_width(f, std::string_view(lpString ? lpString : "", static_cast<size_t>(c)));
    psizl->cy = f->tm.tmHeight;
    return TRUE;
}

int GetTextFace(HDC hdc, int c, LPSTR lpName) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    if (!dc_locked(g, hdc)) return 0;
    const std::string name = font_family_name();
    // Without a buffer the result is the size needed, terminator included, while the copy below
    // returns the length without it: for a name of 9 bytes, 10 and then 9.
    if (!lpName) return static_cast<int>(name.size()) + 1;
    if (c <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int n = copy_text(name, lpName, c);
    return n;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    if (c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return text_out(hdc, x, y, 0, nullptr, lpString, c, false);
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c, const INT*) {
    if (c > 0 && !lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return text_out(hdc, x, y, options, lprect, lpString, static_cast<int>(c), true);
}

int DrawText(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    if (!lprc || !lpchText || cchText < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Refused outright, as the text is taken as const and the shortened form is never written back
    // to the caller.
    if (format & DT_MODIFYSTRING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    (void)kKnownFormat;
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return 0;
    const std::string text = cchText == -1 ? std::string(lpchText) : std::string(lpchText, static_cast<size_t>(cchText));
    FontFace* f = dc_face(g, *d);
    const int line_h = f->tm.tmHeight + ((format & DT_EXTERNALLEADING) ? f->tm.tmExternalLeading : 0);
    // With DT_EXPANDTABS a stop comes every 8 average character widths; 0 makes the measuring and
    // drawing code treat a tab as an ordinary character.
    Layout lay{f, (format & DT_EXPANDTABS) ? 8 * f->tm.tmAveCharWidth : 0};
    const RECT box = *lprc;
    const int room = box.right - box.left;
    // Counts whole lines, at least one: a box 50 high with lines of 16 shows 3. The inner max
    // avoids a division by zero.
    const int visible = std::max(1, (box.bottom - box.top) / std::max(1, line_h));
    if (text.empty()) {
        if (format & DT_CALCRECT) {
            lprc->right = lprc->left;
            lprc->bottom = lprc->top;
        }
        return 0;
    }
    Laid laid = lay_out(lay, text, format, room, visible);
    const bool single = format & DT_SINGLELINE;
    const int height = static_cast<int>(laid.lines.size()) * line_h;
    // Nothing is drawn or recorded here. The left and top stay, while right and bottom move to fit
    // the text, which can make the box narrower or wider than it was given.
    if (format & DT_CALCRECT) {
        lprc->right = lprc->left + laid.widest;
        lprc->bottom = lprc->top + height;
        return height;
    }
    int top = box.top;
    // Vertical placement applies to single lines only. In a box from 100 to 130, a line of 16
    // starts at 107 when centred and at 114 when set to the bottom.
    if (single && (format & DT_VCENTER)) top = box.top + (box.bottom - box.top - line_h) / 2;
    else if (single && (format & DT_BOTTOM)) top = box.bottom - line_h;
    std::vector<RECT> cells;
    cells.reserve(laid.lines.size());
    for (size_t i = 0; i < laid.lines.size(); ++i) {
        const Line& ln = laid.lines[i];
        int x = box.left;
        // Each line is placed by its own width. One wider than the box starts left of it, and is
        // cut there unless DT_NOCLIP is set.
        if (format & DT_CENTER) x = box.left + (room - ln.width) / 2;
        else if (format & DT_RIGHT) x = box.right - ln.width;
        const int y = top + static_cast<int>(i) * line_h;
        cells.push_back(RECT{x, y, x + ln.width, y + line_h});
    }
    // The record holds the original text beside the lines as laid out, and is filled only when
    // this DC is recorded.
    if (recorded(g, *d)) {
        DrawRecord r = record_for(*d, DrawRecord::Kind::text);
        r.rect = box;
        r.text = text;
        r.format = format;
        for (const Line& ln : laid.lines) {
            r.lines.push_back(ln.text);
            r.underline.push_back(ln.underline);
        }
        r.line_rects = cells;
        push_record(g, *d, std::move(r));
    }
    const bool underline_all = underlined_font(g, *d);
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : &box;
    for (size_t i = 0; i < laid.lines.size(); ++i) {
        // A copy, because clipping may shrink the background while the text must still start at
        // the unclipped corner.
        RECT cell = cells[i];
        if (d->st.mode == OPAQUE) {
            if (clip) IntersectRect(&cell, &cell, clip);
            raster_fill(g, *d, cell, d->st.back, nullptr);
        }
        draw_line(g, *d, lay, cells[i].left, cells[i].top, laid.lines[i], d->st.text, underline_all, clip);
    }
    // The distance from the top of the box to the bottom of the last line, so an offset from
    // vertical placement counts: the centred line above gives 7 + 16 = 23.
    return (top - box.top) + height;
}

}  // extern "C"
