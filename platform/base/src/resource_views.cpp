// The data of each resource kind: string tables (LoadString), message tables, menus, accelerator
// tables, dialog templates, bitmaps and icons. Every parser checks the data before it trusts it.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "base/errors.h"
#include "base/resource.h"
#include "base/menu_template.h"
#include "resource_internal.h"

namespace f = rwd::resfmt;

namespace rwd::base::res {

// A block is 16 slots in a row, each a 32-bit length and then that many bytes, or kAbsent with no
// bytes after it. A slot of length 0 is therefore a present, empty string. damaged is only ever
// set to true, so the caller has to start it at false.
std::optional<std::string_view> string_in_block(std::span<const uint8_t> block, unsigned index, bool* damaged) {
    f::Reader r(block);
    std::optional<std::string_view> found;
    for (unsigned i = 0; i < 16; ++i) {
        uint32_t len = r.u32();
        if (len == f::kAbsent) continue;
        std::string_view s = r.text(len);
        // The loop goes on after the wanted slot, because the check below needs the whole block
        // read: a string is handed out only when all 16 slots fit and nothing is left over.
        if (i == index) found = s;
    }
    if (!r.ok() || r.left() != 0) {
        if (damaged) *damaged = true;
        return std::nullopt;
    }
    return found;
}

// The table is a 32-bit count, then 12-byte records of id, offset and length, with offsets counted
// from the start of the table. An id that is not there gives no value and leaves damaged alone,
// which tells it apart from a broken table.
std::optional<std::string_view> message_in_table(std::span<const uint8_t> table, uint32_t id, bool* damaged) {
    auto bad = [&] {
        if (damaged) *damaged = true;
        return std::nullopt;
    };
    if (table.size() < 4) return bad();
    uint32_t count = f::get32(table, 0);
    // Dividing the room instead of multiplying the count keeps a huge count from overflowing. A
    // table of 40 bytes has room for (40 - 4) / 12 = 3 records.
    if (count > (table.size() - 4) / 12) return bad();
    size_t lo = 0, hi = count;
    // Halves the range [lo, hi) each time, which finds an id only if the records are in ascending
    // id order.
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        uint32_t mid_id = f::get32(table, 4 + mid * 12);
        if (mid_id < id) {
            lo = mid + 1;
        } else if (mid_id > id) {
            hi = mid;
        } else {
            uint32_t off = f::get32(table, 4 + mid * 12 + 4), len = f::get32(table, 4 + mid * 12 + 8);
            // The offset is tested first so that the subtraction cannot wrap below zero. Only the
            // record that matched has its text range checked.
            if (off > table.size() || table.size() - off < len) return bad();
            return std::string_view(reinterpret_cast<const char*>(table.data() + off), len);
        }
    }
    return std::nullopt;
}

namespace {

size_t align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Checks the node at `at`, which must fit before end, and then its children inside the node's own
// length. The root is depth 0, so nine levels pass and a deeper tree is refused, which also bounds
// the recursion.
bool check_node(std::span<const uint8_t> d, size_t at, size_t end, int depth) {
    if (depth > 8 || at > end || end - at < 6) return false;
    size_t len = f::get16(d, at);
    uint16_t value_len = f::get16(d, at + 2), type = f::get16(d, at + 4);
    if (len < 6 || len > end - at || type > 1) return false;
    size_t node_end = at + len;
    size_t key = at + 6;
    // The key's NUL must lie inside the node; node_at later measures the key within the same
    // limits.
    const void* nul = std::memchr(d.data() + key, 0, node_end - key);
    if (!nul) return false;
    size_t value = align4(static_cast<size_t>(static_cast<const uint8_t*>(nul) - d.data()) + 1);
    // A node without a value may end right after its key, so the padded value offset may pass
    // node_end; it matters only when there are bytes to read.
    if (value_len > 0 && (value > node_end || node_end - value < value_len)) return false;
    if (type == 1 && value_len > 0 && d[value + value_len - 1] != 0) return false;  // texts end in NUL
    size_t child = align4(value + value_len);
    while (child < node_end) {
        if (!check_node(d, child, node_end, depth + 1)) return false;
        // The child just passed has a length of at least 6, so this step moves forward and the
        // loop ends. VerQueryValue's loop over children rests on the same fact.
        child = align4(child + f::get16(d, child));
    }
    return true;
}

}  // namespace

// The root may be shorter than the data, and bytes after it are accepted unread. A root length
// below 6 is turned down by check_node.
bool check_version_tree(std::span<const uint8_t> data) {
    if (data.size() < 6) return false;
    size_t len = f::get16(data, 0);
    return len <= data.size() && check_node(data, 0, len, 0);
}

}  // namespace rwd::base::res

namespace rwd::base {
namespace {

// The bytes of a resource of a module, with the last error set when there are none.
struct Held {
    // entry points into this set, so the two travel together and the entry stays valid while a
    // Held exists.
    std::shared_ptr<const res::Set> set;
    const f::Entry* entry = nullptr;
};

Held find_held(HMODULE module, const f::KeyView& type, LPCSTR name) {
    f::KeyView n;
    std::string storage;
    if (!res::key_from_caller(name, n, storage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    res::Found found = res::module_set(module);
    if (!found.set) {
        SetLastError(found.error);
        return {};
    }
    const f::Entry* e = res::find_entry(*found.set, type, n, 0);
    // No error is set here: load_string goes on to read the code that the lookup left behind.
    if (!e) return {};
    return {found.set, e};
}

// T cannot be deduced from a call without arguments, so each caller names the type it returns.
template <class T>
std::optional<T> damaged() {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return std::nullopt;
}

std::string text_of(std::string_view s) { return std::string(s); }

// The length is 16 bits and counts bytes, not characters. out is left untouched when the text runs
// past the data or is not valid UTF-8.
bool read_str(f::Reader& r, std::string& out) {
    uint16_t n = r.u16();
    std::string_view s = r.text(n);
    if (!r.ok() || !f::valid_utf8(s)) return false;
    out = text_of(s);
    return true;
}

// One tag byte picks the form: 0 for nothing, 1 for a nonzero 16-bit ordinal, 2 for a text. Tag 0
// still asks r.ok(), so a tag that could not be read does not pass as an empty reference.
bool read_ref(f::Reader& r, ResourceRef& out) {
    switch (r.u8()) {
        case 0: return r.ok();
        case 1: out.ordinal = r.u16(); return r.ok() && out.ordinal != 0;
        case 2: return read_str(r, out.text);
        default: return false;
    }
}

// Items lie depth first: a popup's children follow its text directly, before its next sibling. The
// count comes from the parent's record, and read_menu starts at depth 1. On failure out may hold
// some items already; read_menu then drops the whole menu.
bool read_items(f::Reader& r, uint16_t count, int depth, std::vector<MenuItemData>& out) {
    if (depth > f::kMaxMenuDepth) return false;
    for (uint16_t i = 0; i < count; ++i) {
        MenuItemData m;
        m.flags = r.u16();
        m.id = r.u16();
        uint16_t children = r.u16();
        if (!read_str(r, m.text)) return false;
        // Only a popup may announce children. A popup with none is accepted.
        if (!(m.flags & MF_POPUP) && children != 0) return false;
        if (m.flags & MF_POPUP && !read_items(r, children, depth + 1, m.items)) return false;
        if (!r.ok()) return false;
        out.push_back(std::move(m));
    }
    return true;
}

std::span<const BYTE> bytes_of(const f::Entry& e) { return e.data; }

}  // namespace

std::optional<std::string> load_string(HMODULE module, UINT id) {
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    // Strings are stored 16 to a block and blocks are numbered from 1. Id 1000 is in block 1000 /
    // 16 + 1 = 63 at index 1000 % 16 = 8; id 0 is in block 1 at index 0.
    Held h = find_held(module, {f::kString, {}}, MAKEINTRESOURCE(id / 16 + 1));
    if (!h.entry) {
        DWORD e = GetLastError();
        // A module with no string tables at all thus reports the same error as one that lacks just
        // this string. Other errors pass through unchanged.
        if (e == ERROR_RESOURCE_TYPE_NOT_FOUND || e == ERROR_RESOURCE_LANG_NOT_FOUND)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    bool bad = false;
    std::optional<std::string_view> s = res::string_in_block(h.entry->data, id % 16, &bad);
    if (bad) return damaged<std::string>();
    if (!s) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    SetLastError(ERROR_SUCCESS);
    return std::string(*s);
}

std::optional<std::span<const BYTE>> resource_bytes(HMODULE module, LPCSTR name, LPCSTR type) {
    f::KeyView t;
    std::string storage;
    if (!res::key_from_caller(type, t, storage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    Held h = find_held(module, t, name);
    if (!h.entry) return std::nullopt;
    return bytes_of(*h.entry);
}

namespace {
// The menu at the start of `data`; `used` gets its length.
std::optional<MenuData> read_menu(std::span<const BYTE> data, size_t& used) {
    f::Reader r(data);
    MenuData menu;
    if (r.u16() != 1) return std::nullopt;
    uint16_t count = r.u16();
    if (!r.ok() || !read_items(r, count, 1, menu.items)) return std::nullopt;
    used = r.pos();
    return menu;
}
}  // namespace

std::optional<MenuData> parse_menu_data(std::span<const BYTE> data) {
    size_t used = 0;
    std::optional<MenuData> menu = read_menu(data, used);
    // A resource must be the menu and nothing more, so bytes left over make it invalid.
    // parse_menu_template allows them, since its limit is only an upper bound, and reports the
    // true length through used.
    if (!menu || used != data.size()) return std::nullopt;
    return menu;
}

std::optional<MenuData> parse_menu_template(const BYTE* data, size_t limit, size_t* used) {
    if (!data) return std::nullopt;
    size_t n = 0;
    std::optional<MenuData> menu = read_menu(std::span<const BYTE>(data, limit), n);
    if (menu && used) *used = n;
    return menu;
}

std::optional<MenuData> load_menu_data(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kMenu, {}}, name);
    if (!h.entry) return std::nullopt;
    std::optional<MenuData> m = parse_menu_data(h.entry->data);
    return m ? m : damaged<MenuData>();
}

std::optional<std::vector<ACCEL>> parse_accelerator_data(std::span<const BYTE> data) {
    // Records are 8 bytes: flags, key, command and a zero word. An empty table is refused because
    // the end mark needs a record to sit on.
    if (data.empty() || data.size() % 8) return std::nullopt;
    std::vector<ACCEL> out;
    for (size_t at = 0; at < data.size(); at += 8) {
        uint16_t flags = f::get16(data, at);
        bool last = at + 8 == data.size();
        // Bit 0x80 must be on the last record and on no other. In a 16-byte table the record at 0
        // must have it clear and the one at 8 must have it set. Flag bits outside 0x9F are
        // refused.
        if ((flags & ~0x9Fu) || ((flags & 0x80) != 0) != last || f::get16(data, at + 6) != 0) return std::nullopt;
        // The mask drops the end mark, so flags of 0x8D become 0x0D in the ACCEL.
        out.push_back(ACCEL{static_cast<BYTE>(flags & 0x1F), f::get16(data, at + 2), f::get16(data, at + 4)});
    }
    return out;
}

std::optional<std::vector<ACCEL>> load_accelerator_data(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kAccelerator, {}}, name);
    if (!h.entry) return std::nullopt;
    auto a = parse_accelerator_data(h.entry->data);
    return a ? a : damaged<std::vector<ACCEL>>();
}

std::optional<ToolbarData> parse_toolbar_data(std::span<const BYTE> data) {
    f::Reader r(data);
    ToolbarData tb;
    if (r.u16() != 1) return std::nullopt;
    tb.image_width = r.u16();
    tb.image_height = r.u16();
    uint16_t count = r.u16();
    // The size must match the count exactly: 8 bytes of header and 2 for each id, so 5 ids take 18
    // bytes. That is why the loop below reads without checking.
    if (!r.ok() || tb.image_width == 0 || tb.image_height == 0 || count == 0 || data.size() != 8u + 2u * count)
        return std::nullopt;
    for (uint16_t i = 0; i < count; ++i) tb.ids.push_back(r.u16());
    return tb;
}

std::optional<ToolbarData> load_toolbar_data(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kToolbar, {}}, name);
    if (!h.entry) return std::nullopt;
    std::optional<ToolbarData> tb = parse_toolbar_data(h.entry->data);
    return tb ? tb : damaged<ToolbarData>();
}

// The reads follow the stored order, so moving one shifts every field after it. Running out of
// data is caught by the read_str and read_ref calls or by the final check.
std::optional<DialogData> parse_dialog_data(std::span<const BYTE> data) {
    f::Reader r(data);
    DialogData d;
    if (r.u16() != 1) return std::nullopt;
    d.style = r.u32();
    d.ex_style = r.u32();
    d.x = r.i16();
    d.y = r.i16();
    d.cx = r.i16();
    d.cy = r.i16();
    d.point_size = r.u16();
    if (!read_str(r, d.font_face) || !read_str(r, d.caption) || !read_ref(r, d.menu) || !read_str(r, d.window_class))
        return std::nullopt;
    uint16_t count = r.u16();
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        DialogControlData c;
        c.style = r.u32();
        c.ex_style = r.u32();
        c.x = r.i16();
        c.y = r.i16();
        c.cx = r.i16();
        c.cy = r.i16();
        c.id = r.u16();
        if (!read_str(r, c.window_class) || c.window_class.empty() || !read_ref(r, c.text)) return std::nullopt;
        d.controls.push_back(std::move(c));
    }
    // Leftover bytes fail as well as missing ones, so a count smaller than the controls stored is
    // refused.
    if (!r.ok() || r.left() != 0) return std::nullopt;
    return d;
}

std::optional<DialogData> load_dialog_data(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kDialog, {}}, name);
    if (!h.entry) return std::nullopt;
    auto d = parse_dialog_data(h.entry->data);
    return d ? d : damaged<DialogData>();
}

std::optional<BitmapData> parse_bitmap_data(std::span<const BYTE> dib) {
    std::optional<f::DibInfo> i = f::check_dib(dib, false, nullptr);
    if (!i) return std::nullopt;
    BitmapData b;
    b.width = i->width;
    b.top_down = i->height < 0;
    // A negative height marks rows stored from the top down. A height of -48 becomes 48 with
    // top_down set, so callers get a positive height.
    b.height = b.top_down ? -i->height : i->height;
    b.bit_count = i->bit_count;
    b.compression = i->compression;
    b.colors = i->colors;
    b.dib = dib;
    b.bits_offset = i->bits_offset;
    return b;
}

std::optional<BitmapData> load_bitmap_data(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kBitmap, {}}, name);
    if (!h.entry) return std::nullopt;
    auto b = parse_bitmap_data(h.entry->data);
    return b ? b : damaged<BitmapData>();
}

std::optional<std::vector<BYTE>> dib_from_bmp_file(std::span<const BYTE> file) {
    return f::dib_from_bmp_file(file, nullptr);
}

std::optional<std::vector<IconImageData>> load_icon_images(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kGroupIcon, {}}, name);
    if (!h.entry) return std::nullopt;
    std::span<const uint8_t> d = h.entry->data;
    // The header is three words: 0, the kind (1 for icons, 2 in the cursor loader) and the count.
    // Entries of 14 bytes follow, so a group of two images is exactly 34 bytes.
    if (d.size() < 6 || f::get16(d, 0) != 0 || f::get16(d, 2) != 1) return damaged<std::vector<IconImageData>>();
    uint16_t count = f::get16(d, 4);
    if (count == 0 || d.size() != 6 + size_t{14} * count) return damaged<std::vector<IconImageData>>();
    std::vector<IconImageData> out;
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = 6 + size_t{14} * i;
        IconImageData img;
        // A byte cannot hold 256, so a stored 0 stands for it.
        img.width = d[at] ? d[at] : 256;
        img.height = d[at + 1] ? d[at + 1] : 256;
        img.bit_count = f::get16(d, at + 6);
        img.id = f::get16(d, at + 12);
        // One bad entry fails the whole group; images already collected are not returned.
        if (img.id == 0) return damaged<std::vector<IconImageData>>();
        // The image in the group's own language when there is one.
        const f::Entry* e = res::find_entry(*h.set, {f::kIcon, {}}, {img.id, {}}, h.entry->language);
        if (!e) e = res::find_entry(*h.set, {f::kIcon, {}}, {img.id, {}}, 0);
        if (!e) return damaged<std::vector<IconImageData>>();
        img.image = e->data;
        // A PNG is told by is_png and not checked further here. Its bit count stays as the group
        // gives it, even 0, while a DIB's own header fills in a 0.
        img.png = f::is_png(img.image);
        if (!img.png) {
            std::optional<f::DibInfo> info = f::check_dib(img.image, true, nullptr);
            if (!info) return damaged<std::vector<IconImageData>>();
            if (img.bit_count == 0) img.bit_count = info->bit_count;
        }
        out.push_back(img);
    }
    SetLastError(ERROR_SUCCESS);
    return out;
}

namespace {

// The image that suits cx by cy best (0 asks for 32 by 32): the smallest size difference, a larger
// image before a smaller one, then the most bits per pixel.
template <class Image>
Image best_image(const std::vector<Image>& images, int cx, int cy) {
    // A negative size counts as unset too, and each side falls back by itself.
    if (cx <= 0) cx = 32;
    if (cy <= 0) cy = 32;
    auto better = [&](const Image& a, const Image& b) {  // a before b
        // The difference is the sum over both sides. For 40 by 40, images of 32 and 48 both differ
        // by 16, and the 48 wins because its width reaches the size asked for.
        int da = std::abs(a.width - cx) + std::abs(a.height - cy), db = std::abs(b.width - cx) + std::abs(b.height - cy);
        if (da != db) return da < db;
        bool la = a.width >= cx, lb = b.width >= cx;
        if (la != lb) return la;
        return a.bit_count > b.bit_count;
    };
    // images must not be empty, or this would read past the end; the loaders guarantee it by
    // refusing a count of 0. Among equals the first in the group is taken.
    return *std::min_element(images.begin(), images.end(), better);
}

}  // namespace

std::optional<IconImageData> load_icon_data(HMODULE module, LPCSTR name, int cx, int cy) {
    std::optional<std::vector<IconImageData>> images = load_icon_images(module, name);
    if (!images) return std::nullopt;
    return best_image(*images, cx, cy);
}

std::optional<std::vector<CursorImageData>> load_cursor_images(HMODULE module, LPCSTR name) {
    Held h = find_held(module, {f::kGroupCursor, {}}, name);
    if (!h.entry) return std::nullopt;
    std::span<const uint8_t> d = h.entry->data;
    if (d.size() < 6 || f::get16(d, 0) != 0 || f::get16(d, 2) != 2) return damaged<std::vector<CursorImageData>>();
    uint16_t count = f::get16(d, 4);
    if (count == 0 || d.size() != 6 + size_t{14} * count) return damaged<std::vector<CursorImageData>>();
    std::vector<CursorImageData> out;
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = 6 + size_t{14} * i;
        CursorImageData img;
        img.width = f::get16(d, at);
        // The stored height covers the image and its mask together, so 64 here means a cursor 32
        // high. The DIB's height is halved below for the same reason.
        img.height = f::get16(d, at + 2) / 2;
        img.bit_count = f::get16(d, at + 6);
        img.id = f::get16(d, at + 12);
        if (img.id == 0) return damaged<std::vector<CursorImageData>>();
        const f::Entry* e = res::find_entry(*h.set, {f::kCursor, {}}, {img.id, {}}, h.entry->language);
        if (!e) e = res::find_entry(*h.set, {f::kCursor, {}}, {img.id, {}}, 0);
        // The image data opens with two words for the hotspot, so anything under 4 bytes is
        // damaged. The picture itself starts after them.
        if (!e || e->data.size() < 4) return damaged<std::vector<CursorImageData>>();
        img.hotspot_x = f::get16(e->data, 0);
        img.hotspot_y = f::get16(e->data, 2);
        img.image = e->data.subspan(4);
        img.png = f::is_png(img.image);
        if (!img.png) {
            std::optional<f::DibInfo> info = f::check_dib(img.image, true, nullptr);
            if (!info) return damaged<std::vector<CursorImageData>>();
            if (img.bit_count == 0) img.bit_count = info->bit_count;
            // These fallbacks apply to DIBs only; a PNG keeps a size of 0 when the group gives
            // none.
            if (img.width == 0) img.width = info->width;
            if (img.height == 0) img.height = info->height / 2;
        }
        out.push_back(img);
    }
    SetLastError(ERROR_SUCCESS);
    return out;
}

std::optional<CursorImageData> load_cursor_data(HMODULE module, LPCSTR name, int cx, int cy) {
    std::optional<std::vector<CursorImageData>> images = load_cursor_images(module, name);
    if (!images) return std::nullopt;
    return best_image(*images, cx, cy);
}

}  // namespace rwd::base

extern "C" int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The buffer holds an empty string from here on, so a failed load leaves nothing stale in it.
    lpBuffer[0] = '\0';
    std::optional<std::string> s = rwd::base::load_string(hInstance, uID);
    if (!s) return 0;
    // One byte is kept for the NUL. When the text is cut, n backs up while it stands on a UTF-8
    // continuation byte: for bytes 6E C3 A9 and a buffer of 3, n starts at 2, sees A9, and drops
    // to 1, so only 6E is copied.
    size_t n = std::min(s->size(), static_cast<size_t>(cchBufferMax) - 1);
    // Never cut inside a character.
    if (n < s->size())
        while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
    std::memcpy(lpBuffer, s->data(), n);
    lpBuffer[n] = '\0';
    // An empty string also returns 0, so the last error is what separates it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(n);
}
