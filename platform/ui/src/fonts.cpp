// Fonts: the one family the build fixes (Liberation Sans, regular and bold), measured with FreeType's
// hinted advances and drawn through cairo's FreeType font face, so layout and drawing use one set of
// metrics. See platform/ui/README.md, "Drawing".
#include <cairo/cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gdi_internal.h"

#ifndef RWD_UI_FONT_DIR_DEFAULT
#error "the build names the font folder (RWD_UI_FONT_DIR_DEFAULT)"
#endif

namespace rwd::ui::detail {

namespace {

// Loads the regular and bold files once, derives text metrics for each size and weight asked for,
// and turns UTF-8 text into advances and cairo glyphs. font_face and face_for_logfont hand out a
// FontFace from the cache; text_width and text_glyphs find its entry again by em and weight. Both
// walk the text with the same decoder and glyph cache, so a measured width equals the drawn
// advance. Fonts::lock guards the cache and the measuring faces, and entries are not removed, so
// the pointers handed out stay valid.
struct FaceFile {
    FT_Face measure = nullptr;  // ours, under Fonts::lock
    FT_Face render = nullptr;   // cairo's (it locks it itself)
    cairo_font_face_t* cairo_face = nullptr;
    int units_per_em = 2048;
    int win_ascent = 0, win_descent = 0, line_gap = 0, avg_width = 0, bbox_width = 0;
};

// The advance is in whole pixels for one em size, so a Glyph is meaningful only inside its own
// FaceCache.
struct Glyph {
    unsigned index = 0;
    int advance = 0;
};

struct FaceCache {
    FontFace face;
    std::unordered_map<char32_t, Glyph> glyphs;
};

struct Fonts {
    std::mutex lock;
    FT_Library library = nullptr;
    FaceFile files[2];  // regular, bold
    std::map<std::pair<int, bool>, std::unique_ptr<FaceCache>> faces;
    cairo_font_options_t* options = nullptr;
};

std::string font_dir() {
    // A developer's override of the build's folder (documented; only the environment names it).
    const char* dir = std::getenv("RWD_UI_FONT_DIR");
    // An empty variable counts as unset.
    return dir && *dir ? dir : RWD_UI_FONT_DIR_DEFAULT;
}

[[noreturn]] void broken(const std::string& path, const char* what) {
    std::fprintf(stderr, "rwd ui: fatal: the font file %s %s (a broken installation: reinstall fonts-liberation2)\n",
                 path.c_str(), what);
    std::abort();
}

void open_face(Fonts& f, FaceFile& file, const char* name) {
    const std::string path = font_dir() + "/" + name;
    // The file is opened twice because glyph_locked changes the pixel size of the measuring face,
    // which must not disturb the face cairo draws with.
    if (FT_New_Face(f.library, path.c_str(), 0, &file.measure) || FT_New_Face(f.library, path.c_str(), 0, &file.render))
        broken(path, "cannot be opened");
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(file.measure, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(file.measure, FT_SFNT_HHEA));
    // units_per_EM is the divisor in the metric calculations, so zero is refused here.
    if (!os2 || !hhea || !file.measure->units_per_EM) broken(path, "has no OS/2 or hhea table");
    file.units_per_em = file.measure->units_per_EM;
    file.win_ascent = os2->usWinAscent;
    file.win_descent = os2->usWinDescent;
    file.line_gap = hhea->Line_Gap;
    file.avg_width = os2->xAvgCharWidth;
    file.bbox_width = static_cast<int>(file.measure->bbox.xMax - file.measure->bbox.xMin);
    file.cairo_face = cairo_ft_font_face_create_for_ft_face(file.render, 0);
}

Fonts& fonts() {
    // The static initialiser runs once even with several threads calling. The object is not freed,
    // so faces last until the process ends.
    static Fonts* f = [] {
        auto* p = new Fonts;
        if (FT_Init_FreeType(&p->library)) {
            std::fprintf(stderr, "rwd ui: fatal: FreeType does not start\n");
            std::abort();
        }
        open_face(*p, p->files[0], "LiberationSans-Regular.ttf");
        open_face(*p, p->files[1], "LiberationSans-Bold.ttf");
        p->options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(p->options, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_antialias(p->options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(p->options, CAIRO_HINT_STYLE_DEFAULT);
        return p;
    }();
    return *f;
}

// Rounds up for a non-negative a and a positive b: 7 over 2 gives (7 + 1) / 2 = 4.
int ceil_div(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// Must round as cache_locked does, each part on its own. With 2048 units, ascent 1854, descent 434
// and em 8 it gives 8 + 2 = 10, where rounding the sum would give 9.
int cell_height(const FaceFile& file, int em) {
    return ceil_div(static_cast<long long>(file.win_ascent) * em, file.units_per_em) +
           ceil_div(static_cast<long long>(file.win_descent) * em, file.units_per_em);
}

FaceCache* cache_locked(Fonts& f, int em, bool bold) {
    auto key = std::make_pair(em, bold);
    auto it = f.faces.find(key);
    if (it != f.faces.end()) return it->second.get();
    FaceFile& file = f.files[bold ? 1 : 0];
    auto c = std::make_unique<FaceCache>();
    FontFace& face = c->face;
    face.bold = bold;
    face.em = em;
    TEXTMETRIC& tm = face.tm;
    tm.tmAscent = ceil_div(static_cast<long long>(file.win_ascent) * em, file.units_per_em);
    tm.tmDescent = ceil_div(static_cast<long long>(file.win_descent) * em, file.units_per_em);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // The part of the cell height beyond the em; the line gap counts as external leading only
    // where it exceeds this.
    tm.tmInternalLeading = tm.tmHeight - em;
    const int gap = static_cast<int>(std::lround(static_cast<double>(file.line_gap) * em / file.units_per_em));
    tm.tmExternalLeading = std::max(0, gap - tm.tmInternalLeading);
    tm.tmAveCharWidth = static_cast<LONG>(std::lround(static_cast<double>(file.avg_width) * em / file.units_per_em));
    tm.tmMaxCharWidth = static_cast<LONG>(std::lround(static_cast<double>(file.bbox_width) * em / file.units_per_em));
    tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = static_cast<CHAR>(0xFF);
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmPitchAndFamily = VARIABLE_PITCH | TMPF_TRUETYPE | TMPF_VECTOR | FF_SWISS;
    tm.tmCharSet = ANSI_CHARSET;
    cairo_matrix_t font_matrix, ctm;
    cairo_matrix_init_scale(&font_matrix, em, em);
    cairo_matrix_init_identity(&ctm);
    face.scaled = cairo_scaled_font_create(file.cairo_face, &font_matrix, &ctm, f.options);
    // Taken before the move below leaves c empty.
    FaceCache* out = c.get();
    f.faces.emplace(key, std::move(c));
    return out;
}

// Decodes one UTF-8 character at s[i]; a bad byte is U+FFFD and one byte.
char32_t next_char(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(). Every path moves i forward by at least one byte, so
    // loops over the text end.
    const auto b = static_cast<unsigned char>(s[i]);
    int n = 0;
    char32_t c = 0;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if ((b & 0xE0) == 0xC0) n = 1, c = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) n = 2, c = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) n = 3, c = b & 0x07;
    else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text gives U+FFFD for its lead byte; the remaining
    // bytes are decoded on their own.
    if (i + static_cast<size_t>(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= n; ++k) {
        const auto x = static_cast<unsigned char>(s[i + k]);
        // Skipping just the lead byte means a valid character after a broken sequence is not
        // swallowed.
        if ((x & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        c = (c << 6) | (x & 0x3F);
    }
    i += static_cast<size_t>(n) + 1;
    return c;
}

Glyph glyph_locked(Fonts& f, FaceCache& c, char32_t ch) {
    auto it = c.glyphs.find(ch);
    if (it != c.glyphs.end()) return it->second;
    FT_Face face = f.files[c.face.bold ? 1 : 0].measure;
    Glyph g;
    // One measuring face serves all sizes of a weight, so the size must be set before each load.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(c.face.em));
    g.index = FT_Get_Char_Index(face, ch);
    // FreeType gives 26.6 fixed point, rounded here to the nearest pixel: 416 (6.5 pixels) becomes
    // 7. A glyph that fails to load is cached with advance 0.
    if (!FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT)) g.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    c.glyphs.emplace(ch, g);
    return g;
}

}  // namespace

const char* font_family_name() { return "Liberation Sans"; }

FontFace* font_face(int em, bool bold) {
    Fonts& f = fonts();
    // The clamped em is both the cache key and FontFace::em, so later lookups by face->em reach
    // the same entry.
    em = std::clamp(em, 1, 1000);
    std::lock_guard<std::mutex> l(f.lock);
    return &cache_locked(f, em, bold)->face;
}

FontFace* face_for_logfont(const LOGFONT& lf) {
    const bool bold = lf.lfWeight >= 600;
    // A negative height is the em size itself; a positive one is the cell height, ascent plus
    // descent, and needs the search below.
    if (lf.lfHeight < 0) return font_face(-lf.lfHeight, bold);
    if (lf.lfHeight == 0) return font_face(kDefaultEm, bold);
    Fonts& f = fonts();
    const FaceFile& file = f.files[bold ? 1 : 0];
    const long long want = std::min<LONG>(lf.lfHeight, 2000);
    // A first guess that ignores the rounding up, corrected by the loops to the largest em whose
    // cell fits. With the figures 2048, 1854 and 434, want 10 gives em 9, whose cell is 11, so it
    // drops to 8.
    int em = static_cast<int>(std::llround(static_cast<double>(want) * file.units_per_em /
                                           (file.win_ascent + file.win_descent)));
    em = std::max(em, 1);
    while (em > 1 && cell_height(file, em) > want) --em;
    while (cell_height(file, em + 1) <= want) ++em;
    return font_face(em, bold);
}

int text_width(FontFace* face, std::string_view s) {
    Fonts& f = fonts();
    std::lock_guard<std::mutex> l(f.lock);
    FaceCache& c = *cache_locked(f, face->em, face->bold);
    int w = 0;
    for (size_t i = 0; i < s.size();) w += glyph_locked(f, c, next_char(s, i)).advance;
    return w;
}

int text_glyphs(FontFace* face, std::string_view s, double x, double y, std::vector<cairo_glyph_t>& out) {
    Fonts& f = fonts();
    std::lock_guard<std::mutex> l(f.lock);
    FaceCache& c = *cache_locked(f, face->em, face->bold);
    int w = 0;
    for (size_t i = 0; i < s.size();) {
        const Glyph g = glyph_locked(f, c, next_char(s, i));
        // Appends without clearing out, so several runs can share one vector. Each glyph sits at x
        // plus the advances before it.
        out.push_back(cairo_glyph_t{g.index, x + w, y});
        w += g.advance;
    }
    return w;
}

}  // namespace rwd::ui::detail
