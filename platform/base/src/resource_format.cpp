// The compiled resource format: writing and checking a set, and the picture files it takes in.
// Shared by the resource compiler and the readers (see resource_format.h).
#include "resource_format.h"

#include <algorithm>
#include <cstring>

namespace rwd::resfmt {

// ---- Little-endian access -------------------------------------------------------------------------

void Writer::u16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
}

void Writer::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::put16_at(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Overwrites four bytes that must already have been written. build_set uses it to fill in sizes
// and offsets that are known only after later parts are laid out.
void Writer::put32_at(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Does no bounds check: the caller must know that at + 1 lies inside b. The Reader methods test
// left() first, and parse_set tests its ranges.
uint16_t get16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t get32(std::span<const uint8_t> b, size_t at) {
    // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A failed read clears ok_, returns 0 and does not advance, and the reads after it then fail as
// well. A run of reads can therefore be judged once at its end, but a 0 alone does not prove
// failure.
uint8_t Reader::u8() {
    if (!ok_ || left() < 1) {
        ok_ = false;
        return 0;
    }
    return in_[pos_++];
}

uint16_t Reader::u16() {
    if (!ok_ || left() < 2) {
        ok_ = false;
        return 0;
    }
    uint16_t v = get16(in_, pos_);
    pos_ += 2;
    return v;
}

uint32_t Reader::u32() {
    if (!ok_ || left() < 4) {
        ok_ = false;
        return 0;
    }
    uint32_t v = get32(in_, pos_);
    pos_ += 4;
    return v;
}

// Returns a view into the input, so it must not outlive that memory. If fewer than n bytes are
// left, nothing is consumed and the view is empty.
std::span<const uint8_t> Reader::bytes(size_t n) {
    if (!ok_ || left() < n) {
        ok_ = false;
        return {};
    }
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::string_view Reader::text(size_t n) {
    auto b = bytes(n);
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Returns the position of the lead byte of the first bad sequence, not of the byte inside it that
// broke the rule, or npos if the text is valid. Bytes C3 A9 decode as 3, then (3 << 6) | 0x29 =
// 0xE9.
size_t utf8_error_at(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        // n counts the continuation bytes after the lead. C0 and C1 are left out because they
        // could start only overlong forms, and F5 and up because they exceed 0x10FFFF. A stray
        // continuation byte also ends in the last branch.
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return i;
        // The lead and its n followers need n + 1 bytes, so a sequence cut off by the end of the
        // text is an error at its lead.
        if (s.size() - i <= n) return i;
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0,
        // which is below 0x800. Two-byte forms need no lower limit here, as the smallest lead, C2,
        // already gives 0x80.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += n + 1;
    }
    return std::string_view::npos;
}

bool valid_utf8(std::string_view s) { return utf8_error_at(s) == std::string_view::npos; }

// ---- Keys ---------------------------------------------------------------------------------------------

int compare_keys(const KeyView& a, const KeyView& b) {
    // An id of 0 marks a key that goes by name. Numbered keys sort before named ones, numbers by
    // value and names by their bytes. Sets are stored in this order, so changing it would make
    // parse_set refuse existing ones.
    bool an = a.id == 0, bn = b.id == 0;
    if (an != bn) return an ? 1 : -1;
    if (!an) return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    int c = a.name.compare(b.name);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    // Accepts printable ASCII, 0x20 to 0x7E. Bytes of 0x80 and up fail whether char is signed or
    // not: as negative values they miss the lower limit, otherwise the upper one.
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// ---- Sets -----------------------------------------------------------------------------------------------

namespace {

// Orders by type, then name, then language, the same order parse_set checks when it compares
// neighbouring entries.
int compare_entries(const NewEntry& a, const NewEntry& b) {
    if (int c = compare_keys(view(a.type), view(b.type))) return c;
    if (int c = compare_keys(view(a.name), view(b.name))) return c;
    return a.language < b.language ? -1 : a.language > b.language ? 1 : 0;
}

}  // namespace

// Sorts the entries, collects their names, then writes header, entry table, name pool and aligned
// data. Names and keys are stored as given, so for parse_set to accept the result the caller must
// pass valid upper-case names and no two entries with the same type, name and language.
std::vector<uint8_t> build_set(std::vector<NewEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const NewEntry& a, const NewEntry& b) { return compare_entries(a, b) < 0; });
    // Name pool: each distinct name once.
    Writer pool;
    std::vector<std::pair<std::string, uint32_t>> names;
    // Returns a plain id, or kNameBit plus the name's offset from the start of the pool. Each
    // pooled name is a 16-bit length followed by its text, and a repeated name gets the offset of
    // its first copy.
    auto name_ref = [&](const Key& k) -> uint32_t {
        if (k.id != 0) return k.id;
        for (const auto& [n, at] : names)
            if (n == k.name) return kNameBit | at;
        auto at = static_cast<uint32_t>(pool.size());
        pool.u16(static_cast<uint16_t>(k.name.size()));
        pool.text(k.name);
        names.emplace_back(k.name, at);
        return kNameBit | at;
    };
    std::vector<std::pair<uint32_t, uint32_t>> refs;
    // Filled after the sort, so refs[i] belongs to entries[i]. It also completes the pool before
    // any of the set is written.
    for (const NewEntry& e : entries) refs.emplace_back(name_ref(e.type), name_ref(e.name));

    Writer out;
    out.text(std::string_view(kMagic, 4));
    out.u16(kFormatVersion);
    out.u16(static_cast<uint16_t>(kHeaderSize));
    out.u32(0);  // size, below
    out.u32(static_cast<uint32_t>(entries.size()));
    out.u32(kHeaderSize);
    // The header fields written here take 24 bytes and those of an entry 20, which kHeaderSize and
    // kEntrySize must match. Two entries then put the pool at 24 + 40 = 64.
    uint32_t pool_at = kHeaderSize + kEntrySize * static_cast<uint32_t>(entries.size());
    out.u32(pool_at);
    size_t table_at = out.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t type = refs[i].first, name = refs[i].second;
        // Turns a pool offset into an offset from the start of the set, taking the flag off for
        // the addition: offset 10 with the pool at 64 becomes 74.
        if (type & kNameBit) type = kNameBit | ((type & ~kNameBit) + pool_at);
        if (name & kNameBit) name = kNameBit | ((name & ~kNameBit) + pool_at);
        out.u32(type);
        out.u32(name);
        out.u16(entries[i].language);
        // Reserved; parse_set refuses a set where this is not zero.
        out.u16(0);
        out.u32(0);  // data offset, below
        out.u32(static_cast<uint32_t>(entries[i].data.size()));
    }
    out.bytes(pool.data());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Alignment comes before the offset is recorded, so that the offset points at the data and
        // not at the padding. The field sits 12 bytes into its entry, behind two references, the
        // language and the reserved word.
        out.align(kDataAlign);
        out.put32_at(table_at + i * kEntrySize + 12, static_cast<uint32_t>(out.size()));
        out.bytes(entries[i].data);
    }
    out.align(kDataAlign);
    // The total is patched last because it includes the padding after the final entry.
    out.put32_at(8, static_cast<uint32_t>(out.size()));
    return std::move(out.data());
}

bool has_magic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

// Reports the size the header claims, without comparing it with the bytes at hand; 0 means the
// bytes do not begin with a set header. The range checks are in parse_set.
uint32_t declared_size(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderSize || !has_magic(bytes)) return 0;
    return get32(bytes, 8);
}

// Returns entries whose names and data are views into bytes, which must outlive them. Input beyond
// the declared size is ignored, and one bad entry refuses the whole set. why may be null and is
// written only on failure.
std::optional<std::vector<Entry>> parse_set(std::span<const uint8_t> bytes, std::string* why) {
    auto fail = [&](const char* reason) -> std::optional<std::vector<Entry>> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (bytes.size() < kHeaderSize || !has_magic(bytes)) return fail("not a compiled resource set");
    if (get16(bytes, 4) != kFormatVersion) return fail("unknown format version");
    if (get16(bytes, 6) != kHeaderSize) return fail("wrong header size");
    uint32_t total = get32(bytes, 8), count = get32(bytes, 12), table = get32(bytes, 16), pool = get32(bytes, 20);
    if (total < kHeaderSize || total > kMaxSetSize) return fail("size out of range");
    if (total > bytes.size()) return fail("truncated");
    std::span<const uint8_t> set = bytes.first(total);
    if (table != kHeaderSize) return fail("entry table misplaced");
    // Must come before the next check: it keeps count * kEntrySize within the set, so that the
    // product cannot wrap.
    if (count > (total - kHeaderSize) / kEntrySize) return fail("too many entries for the size");
    if (pool != table + count * kEntrySize || pool > total) return fail("name pool misplaced");

    auto key_at = [&](uint32_t ref, KeyView& out) {
        if (!(ref & kNameBit)) {
            // Id 0 is refused because in a KeyView it would mean a named key.
            if (ref == 0 || ref > 0xFFFF) return false;
            out = {static_cast<uint16_t>(ref), {}};
            return true;
        }
        uint32_t at = ref & ~kNameBit;
        // Names must start in or behind the pool, never in the header or table. At least two bytes
        // must remain for the length, which also keeps total - at - 2 from going below zero. With
        // total 100 and at 95, the name can have at most 3 bytes.
        if (at < pool || at > total || total - at < 2) return false;
        uint16_t len = get16(set, at);
        if (len == 0 || len > kMaxNameLength || total - at - 2 < len) return false;
        std::string_view name(reinterpret_cast<const char*>(set.data() + at + 2), len);
        if (!valid_name(name) || upper_ascii(name) != name) return false;
        out = {0, name};
        return true;
    };

    std::vector<Entry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = table + size_t{i} * kEntrySize;
        Entry e;
        if (!key_at(get32(set, at), e.type) || !key_at(get32(set, at + 4), e.name)) return fail("bad type or name");
        e.language = get16(set, at + 8);
        if (get16(set, at + 10) != 0) return fail("reserved field set");
        uint32_t off = get32(set, at + 12), size = get32(set, at + 16);
        // Empty data may start exactly at the end of the set. Ranges of different entries are not
        // compared with each other.
        if (off % kDataAlign || off < pool || off > total || total - off < size) return fail("data out of range");
        e.data = set.subspan(off, size);
        if (!entries.empty()) {
            const Entry& p = entries.back();
            int c = compare_keys(p.type, e.type);
            if (c == 0) c = compare_keys(p.name, e.name);
            if (c == 0) c = p.language < e.language ? -1 : p.language > e.language ? 1 : 0;
            // Comparing with the previous entry is enough to prove the whole list strictly
            // ascending, and equality fails too, which rules out repeated keys.
            if (c >= 0) return fail("entries out of order or repeated");
        }
        entries.push_back(e);
    }
    return entries;
}

// ---- Pictures -----------------------------------------------------------------------------------------

namespace {

// The false result suits functions that return bool. Those returning an optional drop it with a
// comma and return nullopt in the same statement.
bool fail_with(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

// Bytes per row of pixels, rows padded to 32 bits.
uint64_t stride(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

}  // namespace

// Checks a bitmap that has no file header in front, and works out where its pixels start and
// whether they are all there. The pixel data itself is not decoded. With icon_image set, the
// height covers the picture and its mask together.
std::optional<DibInfo> check_dib(std::span<const uint8_t> dib, bool icon_image, std::string* why) {
    DibInfo d;
    if (dib.size() < 12) return fail_with(why, "too short for a bitmap header"), std::nullopt;
    d.header_size = get32(dib, 0);
    uint16_t planes;
    uint32_t colors_used = 0;
    switch (d.header_size) {
        // The short header has 16-bit sides and no compression or colour count fields. Its height
        // is signed, its width is not.
        case 12:
            d.width = get16(dib, 4);
            d.height = static_cast<int16_t>(get16(dib, 6));
            planes = get16(dib, 8);
            d.bit_count = get16(dib, 10);
            break;
        // These headers share the layout of their first 40 bytes, which is all that is read here.
        case 40: case 52: case 56: case 108: case 124:
            if (dib.size() < d.header_size) return fail_with(why, "bitmap header cut short"), std::nullopt;
            d.width = static_cast<int32_t>(get32(dib, 4));
            d.height = static_cast<int32_t>(get32(dib, 8));
            planes = get16(dib, 12);
            d.bit_count = get16(dib, 14);
            d.compression = get32(dib, 16);
            colors_used = get32(dib, 32);
            break;
        default:
            return fail_with(why, "unknown bitmap header size"), std::nullopt;
    }
    if (planes != 1) return fail_with(why, "bitmap must have one plane"), std::nullopt;
    if (d.width <= 0 || d.width > kMaxPictureSide) return fail_with(why, "bitmap width out of range"), std::nullopt;
    // A negative height means rows stored from the top down. An icon may be twice as high as the
    // limit because its mask is counted in.
    if (d.height == 0 || d.height < -kMaxPictureSide || d.height > kMaxPictureSide * (icon_image ? 2 : 1))
        return fail_with(why, "bitmap height out of range"), std::nullopt;
    if (icon_image && (d.height < 0 || d.height % 2)) return fail_with(why, "icon image height must be even"), std::nullopt;
    switch (d.bit_count) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return fail_with(why, "unsupported bits per pixel"), std::nullopt;
    }
    // Compression: 0 none, 1 RLE8 (8 bpp), 2 RLE4 (4 bpp), 3 bit fields (16/32 bpp).
    bool rle = false;
    switch (d.compression) {
        case 0: break;
        case 1: rle = true; if (d.bit_count != 8) return fail_with(why, "RLE8 needs 8 bits per pixel"), std::nullopt; break;
        case 2: rle = true; if (d.bit_count != 4) return fail_with(why, "RLE4 needs 4 bits per pixel"), std::nullopt; break;
        case 3: if (d.bit_count != 16 && d.bit_count != 32) return fail_with(why, "bit fields need 16 or 32 bits per pixel"), std::nullopt; break;
        default: return fail_with(why, "unsupported compression"), std::nullopt;
    }
    if ((rle || icon_image) && d.height < 0) return fail_with(why, "compressed bitmaps cannot be top-down"), std::nullopt;
    if (icon_image && d.compression != 0) return fail_with(why, "icon images are not compressed"), std::nullopt;
    uint64_t max_colors = d.bit_count <= 8 ? (uint64_t{1} << d.bit_count) : 0;
    if (colors_used > 0 && d.bit_count <= 8 && colors_used > max_colors)
        return fail_with(why, "colour table larger than the pixel depth allows"), std::nullopt;
    if (d.bit_count > 8 && colors_used > 256) return fail_with(why, "colour table too large"), std::nullopt;
    // A count of 0 stands for the full table: 16 colours at 4 bits per pixel, none above 8 bits.
    d.colors = static_cast<uint32_t>(colors_used ? colors_used : max_colors);
    uint64_t entry = d.header_size == 12 ? 3 : 4;
    // A 40-byte header has no room for the bit field masks, so three 4-byte masks follow it; the
    // larger headers contain them.
    uint64_t masks = (d.compression == 3 && d.header_size == 40) ? 12 : 0;
    // At 4 bits per pixel with a 40-byte header and a full table, the pixels start at 40 + 4 * 16
    // = 104.
    uint64_t bits_at = d.header_size + masks + entry * d.colors;
    if (bits_at > dib.size()) return fail_with(why, "colour table cut short"), std::nullopt;
    d.bits_offset = static_cast<size_t>(bits_at);
    uint64_t rows = static_cast<uint64_t>(d.height < 0 ? -static_cast<int64_t>(d.height) : d.height);
    uint64_t need;
    if (icon_image) {
        uint64_t h = rows / 2;
        // The colour rows are followed by a mask of one bit per pixel, both with half the stated
        // height. A 32 by 32 icon at 4 bits needs 16 * 32 + 4 * 32 = 640 bytes.
        need = stride(static_cast<uint64_t>(d.width), d.bit_count) * h + stride(static_cast<uint64_t>(d.width), 1) * h;
    } else if (rle) {
        need = d.header_size >= 40 ? get32(dib, 20) : 0;  // the compressed size
        if (need == 0) return fail_with(why, "compressed bitmap without its size"), std::nullopt;
        // A compressed picture is as large as its header claims whatever its data holds: bound it by
        // what its bytes can hold, so a small file cannot ask for a picture of gigabytes.
        const uint64_t pixels = static_cast<uint64_t>(d.width) * rows;
        // Uses the smaller of the claimed size and the bytes present, so an inflated claim cannot
        // raise the limit.
        const uint64_t held = std::min<uint64_t>(need, dib.size() - std::min<uint64_t>(bits_at, dib.size()));
        if (pixels > kMaxCompressedPixels || pixels > held * kCompressedPixelsPerByte)
            return fail_with(why, "compressed bitmap larger than its data can hold"), std::nullopt;
    } else {
        // Padding counts: 3 pixels at 24 bits are 72 bits, rounded up to 12 bytes per row.
        need = stride(static_cast<uint64_t>(d.width), d.bit_count) * rows;
    }
    if (need > dib.size() - bits_at) return fail_with(why, "pixels cut short"), std::nullopt;
    return d;
}

// Drops the 14-byte file header and any gap between colour table and pixels. With the table ending
// at 104 in the bitmap, pixels can start at 118 in the file at the earliest; if they start at 120,
// the two bytes between are left out.
std::optional<std::vector<uint8_t>> dib_from_bmp_file(std::span<const uint8_t> file, std::string* why) {
    if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M')
        return fail_with(why, "not a BMP file"), std::nullopt;
    uint32_t bits_at = get32(file, 10);
    std::span<const uint8_t> dib = file.subspan(14);
    std::optional<DibInfo> d = check_dib(dib, false, why);
    if (!d) return std::nullopt;
    // The pixels start where the file header says; the compiled form keeps them right behind the
    // colour table.
    if (bits_at < 14 + d->bits_offset || bits_at > file.size())
        return fail_with(why, "pixel offset out of range"), std::nullopt;
    std::vector<uint8_t> out(dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(d->bits_offset));
    out.insert(out.end(), file.begin() + bits_at, file.end());
    // The first check measured the pixels from the end of the colour table, gap included. Without
    // the gap fewer bytes may remain, so the result is checked again.
    if (!check_dib(out, false, why)) return std::nullopt;
    return out;
}

bool is_png(std::span<const uint8_t> data) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data.size() >= 8 && std::memcmp(data.data(), sig, 8) == 0;
}

// Reads the 6-byte header and one 16-byte directory entry per image. The images are views into
// file, which must outlive them, and one bad image refuses the whole file.
std::optional<std::vector<IcoImage>> read_ico_file(std::span<const uint8_t> file, std::string* why) {
    if (file.size() < 6 || get16(file, 0) != 0 || get16(file, 2) != 1)
        return fail_with(why, "not an icon file"), std::nullopt;
    uint16_t count = get16(file, 4);
    if (count == 0 || count > 255) return fail_with(why, "icon file must hold 1 to 255 images"), std::nullopt;
    if (file.size() < 6 + size_t{16} * count) return fail_with(why, "icon directory cut short"), std::nullopt;
    std::vector<IcoImage> images;
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = 6 + size_t{16} * i;
        IcoImage img;
        // Sides are single bytes, kept as stored; by ICO convention 0 stands for 256.
        img.width = file[at];
        img.height = file[at + 1];
        img.colors = file[at + 2];
        img.planes = get16(file, at + 4);
        img.bit_count = get16(file, at + 6);
        uint32_t size = get32(file, at + 8), off = get32(file, at + 12);
        if (size == 0 || off > file.size() || file.size() - off < size)
            return fail_with(why, "icon image out of range"), std::nullopt;
        img.data = file.subspan(off, size);
        // PNG images are recognised by their signature alone and taken as they are. Anything else
        // must pass as an icon bitmap.
        if (!is_png(img.data)) {
            std::optional<DibInfo> d = check_dib(img.data, true, why);
            if (!d) return std::nullopt;
            // Fills in a depth the directory leaves at 0 from the bitmap header. A depth that is
            // given is kept, even if the header says otherwise.
            if (img.bit_count == 0) img.bit_count = d->bit_count;
            if (img.planes == 0) img.planes = 1;
        }
        images.push_back(img);
    }
    return images;
}

}  // namespace rwd::resfmt
