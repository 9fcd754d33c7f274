// The compiled resource format, defined once for the resource compiler (tools/rwdrc) and the readers
// of platform/base. Plain C++ without Win32 dependencies, so that the compiler, which is built before
// the platform, compiles this file too.
//
// A compiled resource set ("RWRC") is little-endian throughout:
//
//   header, 24 bytes
//      0  char[4]  "RWRC"
//      4  u16      format version (1)
//      6  u16      header size (24)
//      8  u32      size of the whole set in bytes
//     12  u32      number of entries
//     16  u32      offset of the entry table (from the start of the set)
//     20  u32      offset of the name pool
//   entry, 20 bytes each, sorted by type, then name, then language; no two alike
//      0  u32      type: an id 1..65535, or kNameBit | offset of a name in the pool
//      4  u32      name: the same
//      8  u16      language (LANGID)
//     10  u16      0
//     12  u32      offset of the data (from the start of the set; a multiple of 8)
//     16  u32      size of the data
//   name pool: each name a u16 length and that many bytes of upper-case ASCII, no terminator
//
// Ids sort before names, ids by value, names by their (upper-case) bytes. Every offset and size lies
// inside the set. A code module carries its set in the ELF section ".rwd_res"; a language library
// (.LRC) is a set stored as a file of its own, nothing before or after it.
//
// Data of the resource kinds the compiler makes (u16/u32/i16 little-endian; "str" is a u16 byte length
// and that many bytes of UTF-8; "ref" is a u8 tag: 0 none, 1 an ordinal (u16 follows), 2 a text (str)):
//   RT_STRING block n (strings 16*(n-1) .. 16*(n-1)+15): 16 slots, each a u32 length (kAbsent for no
//       string) and that many bytes of UTF-8.
//   RT_MESSAGETABLE: u32 count, then count records {u32 id, u32 offset from the data's start, u32
//       length}, ids ascending, then the UTF-8 texts.
//   RT_MENU: u16 format (1), u16 count of top-level items, then items; an item is u16 flags (MF_*),
//       u16 id, u16 count of sub-items (popups only), str text, then its sub-items. Depth <= 16.
//   RT_ACCELERATOR: entries of 8 bytes {u16 flags, u16 key, u16 command, u16 0}; the last has 0x80
//       in its flags (the platform's layout).
//   RT_TOOLBAR: u16 version (1), u16 image width, u16 image height, u16 count, then count u16 command
//       ids, 0 for a separator (the platform's layout); its images are the RT_BITMAP of the same id.
//   RT_DIALOG: u16 format (1), u32 style, u32 extended style, i16 x, y, cx, cy, u16 font point size
//       (0: no font), str font face, str caption, ref menu, str window class, u16 count of controls;
//       each control u32 style, u32 extended style, i16 x, y, cx, cy, u16 id, str class, ref text.
//   RT_BITMAP: a device-independent bitmap (header, colour table, pixels), as the platform stores it.
//   RT_ICON: one image of an icon file, as stored there (a DIB of twice the height, or a PNG).
//   RT_CURSOR: u16 hotspot x, u16 hotspot y, then one image of a cursor file as stored there.
//   RT_GROUP_CURSOR: u16 0, u16 2, u16 count, then 14-byte entries {u16 width, u16 height (twice the
//       image's, as the platform stores it), u16 planes, u16 bits per pixel, u32 bytes, u16 id}.
//   RT_GROUP_ICON: the platform's icon directory: u16 0, u16 1, u16 count, then 14-byte entries
//       {u8 width, u8 height, u8 colours, u8 0, u16 planes, u16 bits per pixel, u32 bytes, u16 id}.
//   RT_VERSION: a version tree (see below).
//   Anything else ("REGISTRY" scripts, RT_RCDATA, type libraries ...): the bytes as given.
//
// A version tree is a node: u16 length (of the node with its children), u16 value length (bytes for
// binary values, characters with the terminator for texts, which are UTF-8 so characters are bytes),
// u16 type (0 binary, 1 text), the key in UTF-8 with a terminator, zero bytes up to a multiple of 4
// (counted from the start of the tree), the value, zero bytes up to a multiple of 4, then the children,
// each starting on a multiple of 4. The root is "VS_VERSION_INFO" with the 52-byte fixed file info as
// its value and the children "StringFileInfo" (one child per language and code page, named by eight
// upper-case hex digits, holding text nodes) and "VarFileInfo" (a binary "Translation" node of u16
// language / u16 code page pairs). This is the platform's layout with UTF-8 texts in place of UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rwd::resfmt {

inline constexpr char kMagic[4] = {'R', 'W', 'R', 'C'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr uint32_t kHeaderSize = 24;
inline constexpr uint32_t kEntrySize = 20;
inline constexpr uint32_t kNameBit = 0x80000000u;
inline constexpr uint32_t kDataAlign = 8;
inline constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// The largest set the compiler writes and the readers accept.
inline constexpr size_t kMaxSetSize = size_t{64} << 20;
inline constexpr size_t kMaxNameLength = 255;
inline constexpr int kMaxMenuDepth = 16;
inline constexpr char kSectionName[] = ".rwd_res";

// Resource type and kind numbers (the platform's RT_* values).
inline constexpr uint16_t kCursor = 1, kGroupCursor = 12;
inline constexpr uint16_t kBitmap = 2, kIcon = 3, kMenu = 4, kDialog = 5, kString = 6, kAccelerator = 9,
                          kRcData = 10, kMessageTable = 11, kGroupIcon = 14, kVersion = 16,
                          kToolbar = 241;

inline constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
inline constexpr uint32_t kFixedInfoVersion = 0x00010000u;
inline constexpr size_t kFixedInfoSize = 52;

// A type or name: an id (1..65535), or a name when id is 0.
struct Key {
    uint16_t id = 0;
    std::string name;  // upper-case ASCII
};
struct KeyView {
    uint16_t id = 0;
    std::string_view name;
};
int compare_keys(const KeyView& a, const KeyView& b);
inline KeyView view(const Key& k) { return {k.id, k.name}; }

// Whether a name may be a resource name: 1..kMaxNameLength printable ASCII characters. Names are
// compared without case: the set stores them upper-cased.
bool valid_name(std::string_view name);
std::string upper_ascii(std::string_view s);

struct NewEntry {
    Key type;
    Key name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};
// Sorts the entries and writes the set. The caller makes sure no two entries have the same type,
// name and language and that the set stays within kMaxSetSize.
std::vector<uint8_t> build_set(std::vector<NewEntry> entries);

struct Entry {
    KeyView type;
    KeyView name;
    uint16_t language = 0;
    std::span<const uint8_t> data;
};
bool has_magic(std::span<const uint8_t> bytes);
// Checks a set at the start of `bytes` (which may go on beyond it) and lists its entries, which point
// into `bytes`. Nothing on any fault, with the reason in *why.
std::optional<std::vector<Entry>> parse_set(std::span<const uint8_t> bytes, std::string* why = nullptr);
// The size a set at the start of `bytes` says it has (0 when there is no header).
uint32_t declared_size(std::span<const uint8_t> bytes);

// ---- Little-endian access -------------------------------------------------------------------------

class Writer {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void align(size_t n) {
        while (out_.size() % n) out_.push_back(0);
    }
    void put16_at(size_t at, uint16_t v);
    void put32_at(size_t at, uint32_t v);
    size_t size() const { return out_.size(); }
    std::vector<uint8_t>& data() { return out_; }

private:
    std::vector<uint8_t> out_;
};

// Reads within a span; any read past its end makes it fail and return zeros from then on.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in, size_t pos = 0) : in_(in), pos_(pos) {
        if (pos > in.size()) ok_ = false;
    }
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int16_t i16() { return static_cast<int16_t>(u16()); }
    std::span<const uint8_t> bytes(size_t n);
    std::string_view text(size_t n);
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t left() const { return ok_ ? in_.size() - pos_ : 0; }
    void fail() { ok_ = false; }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

uint16_t get16(std::span<const uint8_t> b, size_t at);  // caller checks bounds
uint32_t get32(std::span<const uint8_t> b, size_t at);

// Whether `s` is well-formed UTF-8 (no surrogates, no overlong forms); where the first fault is
// (npos when there is none).
bool valid_utf8(std::string_view s);
size_t utf8_error_at(std::string_view s);

// ---- Pictures ---------------------------------------------------------------------------------------

struct DibInfo {
    int32_t width = 0;
    int32_t height = 0;  // as stored: negative for a top-down bitmap, twice the image for an icon
    uint16_t bit_count = 0;
    uint32_t compression = 0;
    uint32_t header_size = 0;
    uint32_t colors = 0;     // entries of the colour table
    size_t bits_offset = 0;  // of the pixels, from the start of the DIB
};
inline constexpr int32_t kMaxPictureSide = 16384;
// A compressed (RLE) picture holds at most this many pixels per byte of its compressed data (a row
// of one run costs 2 bytes per 255 pixels and its end 2 more; a blank row ends at once), and at most
// this many pixels in all (64 MB decoded).
inline constexpr uint64_t kCompressedPixelsPerByte = 1024;
inline constexpr uint64_t kMaxCompressedPixels = uint64_t{16} << 20;
// Checks a device-independent bitmap: a known header (12, 40, 52, 56, 108 or 124 bytes), one plane,
// 1/4/8/16/24/32 bits per pixel, a compression that goes with them (none, RLE8, RLE4, bit fields), a
// colour table and pixels that fit (a compressed picture within the budgets above). An icon image holds its colour pixels and a 1-bit mask, and its
// header gives twice the image's height.
std::optional<DibInfo> check_dib(std::span<const uint8_t> dib, bool icon_image, std::string* why);
// The DIB of a BMP file, with the pixels moved right behind the colour table.
std::optional<std::vector<uint8_t>> dib_from_bmp_file(std::span<const uint8_t> file, std::string* why);

bool is_png(std::span<const uint8_t> data);
struct IcoImage {
    uint8_t width = 0, height = 0, colors = 0;  // 0 means 256 for width and height
    uint16_t planes = 0, bit_count = 0;
    std::span<const uint8_t> data;
};
// The images of an ICO file (1..255 of them), each a checked DIB or a PNG.
std::optional<std::vector<IcoImage>> read_ico_file(std::span<const uint8_t> file, std::string* why);

}  // namespace rwd::resfmt
