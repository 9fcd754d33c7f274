/*
 * Turns scenario text into the Scenario that the simulated baseboard serves, and works out
 * threshold states and event records for its sensors. parse_scenario cuts the text into lines,
 * split cuts a line into words, and the first word picks the branch that checks the rest and fills
 * the result. The helpers for statements, SEL records, record keys and record fields are public,
 * so text from elsewhere can go through the same checks. For events, probe_state classifies a
 * reading, threshold_offset turns a change of state into an offset, and threshold_record builds
 * the log bytes from that offset. Nothing changeable is kept between calls; the lookup tables are
 * constant.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "probeio/simulator.h"

namespace rwd::probeio {

namespace {

// One word of a statement. A bare word and a word with a key differ only in whether key is empty,
// which is why split refuses a word such as =5.
struct Word {
    std::string key;    // empty for a bare word
    std::string value;
};

// Splits a line into words; false on an unterminated quote.
bool split(std::string_view line, std::vector<Word>& words, std::string& why) {
    // Words already found stay in the vector when a later one fails, so a caller uses them only
    // after true. An empty line or a line with only a comment gives true and no words.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // The # is tested only where a word would begin, so a#b stays one word. The \r counts as a
        // blank in these loops, which lets lines ending in CR LF parse like the others.
        if (i >= line.size() || line[i] == '#') break;
        Word w;
        std::string text;
        bool keyed = false;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            char c = line[i];
            // Only the first unquoted = ends the key; later ones belong to the value. For a=b=c
            // the key is a and the value b=c. An = inside quotes is consumed by the quote loop
            // below and never gets here.
            if (c == '=' && !keyed) {
                keyed = true;
                w.key = text;
                text.clear();
                ++i;
                continue;
            }
            // A quoted part is joined to what stands next to it, because the word ends only at an
            // unquoted blank: desc="CPU 1"x gives the value CPU 1x. A pair of quotes with nothing
            // between still makes a word, with an empty value.
            if (c == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char q = line[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    // The character after a backslash is taken as it is, whatever it is, so an
                    // escaped quote does not close the text. A backslash as the last character of
                    // the line has nothing to escape, and the text then counts as unterminated.
                    if (q == '\\' && i < line.size()) q = line[i++];
                    text += q;
                }
                if (!closed) {
                    why = "unterminated quoted text";
                    return false;
                }
                continue;
            }
            text += c;
            ++i;
        }
        if (keyed && w.key.empty()) {
            why = "a value without a key";
            return false;
        }
        w.value = text;
        words.push_back(std::move(w));
    }
    return true;
}

// Accepts the signed and the unsigned 32-bit range and returns the bits as int32_t: 4294967295,
// 0xFFFFFFFF and -1 all give -1. Callers that test for a negative result therefore also refuse
// values from 0x80000000 up.
std::optional<int32_t> number(const std::string& text) {
    // strtoll would return 0 for an empty text and leave end at the terminator, which would pass
    // as a valid zero.
    if (text.empty()) return std::nullopt;
    // strtoll sets errno only on failure, so an old error has to be cleared first or it would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end != '\0' || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Names and numbers lead to the same result: fan and 4 both give 4. A number outside the five
// types, such as 3, gives nothing.
std::optional<int32_t> sensor_type(const std::string& text) {
    static const std::map<std::string, int32_t> names = {{"temperature", 1}, {"voltage", 2}, {"fan", 4},
                                                         {"power_supply", 8}, {"power_unit", 9}};
    if (auto it = names.find(text); it != names.end()) return it->second;
    auto n = number(text);
    if (n && (*n == 1 || *n == 2 || *n == 4 || *n == 8 || *n == 9)) return n;
    return std::nullopt;
}

// The entry names that null, fail and stall accept. A name missing here is refused with its line
// number when the scenario is parsed, so a new table entry must be added here before a scenario
// can name it.
const std::set<std::string>& known_entries() {
    static const std::set<std::string> e = {
        "sensor.getCount",      "sensor.getInfo",         "sensor.getReading",      "sensor.getThreshold",
        "sensor.setThreshold",  "sensor.getFruData",      "inventory.next",         "power_supply.getInfo",
        "memory.getCount",      "memory.getInfo",         "memory.getErrorInfo",    "memory.getFruData",
        "memory.getDeviceCount", "memory.getDeviceInfo",  "memory.getDeviceErrorInfo", "memory.getDeviceFruData",
        "processor.getCount",   "processor.getInfo",      "processor.getFruData",   "cache.getCount",
        "cache.getInfo",        "cache.getFruData",       "control.getState",       "control.startAction",
        "control.setWatchdog",  "control.watchdogCommand", "eventlog.read",          "display.getInfo",
        "display.getFruData",   "display.setMode",         "display.getText",        "display.setText",
        "container.getInfo",    "container.getFruData",    "security.getInfo",       "security.setFrontPanelReset",
        "bios.getCount",        "bios.getInfo",            "bios.getCharacteristicText", "slots.getCount",
        "slots.getInfo",        "serial.getCount",         "serial.getInfo",         "parallel.getCount",
        "parallel.getInfo",     "os.getCount",             "os.getInfo",             "keyboard.getInfo",
        "keyboard.getFruData",  "mouse.getInfo",           "mouse.getFruData"};
    return e;
}

// The five tables named here have no record kind, so they are listed by hand; the rest come from
// record_kinds(), and a kind added there makes its table known to omit as well.
bool known_table(const std::string& name) {
    if (name == "sensor" || name == "inventory" || name == "control" || name == "eventlog" || name == "display")
        return true;
    for (const auto& k : record_kinds())
        if (name == k.table) return true;
    return false;
}

// The position of a key is the index under which parse_scenario stores its value in thresholds and
// factoryThreshold. probe_state reads the same array through the DIM_THRESHOLD_ constants, so this
// order must agree with them.
const char* const kThresholdKeys[6] = {"unr", "uc", "unc", "lnr", "lc", "lnc"};
// The position is the index of the item in DIM_FRU_DATA, both for the fru_ keys of a sensor and
// for the inventory keys.
const char* const kFruKeys[6] = {"description", "manufacturer", "model", "part", "serial", "revision"};

}  // namespace

bool split_statement(std::string_view line, std::vector<std::pair<std::string, std::string>>& out, std::string& why) {
    // The output is cleared only after the split has succeeded, so on failure the caller's vector
    // keeps what it held.
    std::vector<Word> words;
    if (!split(line, words, why)) return false;
    out.clear();
    for (auto& w : words) out.emplace_back(std::move(w.key), std::move(w.value));
    return true;
}

bool parse_sel(const std::vector<std::pair<std::string, std::string>>& w, size_t first, SelRecord& out,
               std::string& why) {
    // The usage text is set before any check so that each return of false carries it. It stays
    // there on success too, so a caller must go by the return value and not by whether the reason
    // is empty.
    why = "sel ID TIME HEX [length=N]";
    if (w.size() < first + 3 || w.size() > first + 4) return false;
    for (size_t i = first; i < first + 3; ++i)
        if (!w[i].first.empty()) return false;
    auto id = number(w[first].second);
    auto time = number(w[first + 1].second);
    const std::string& hex = w[first + 2].second;
    // 260 hex digits are 130 bytes. An odd number of digits is refused because the loop below
    // reads them in pairs.
    if (!id || *id < 1 || *id > 65534 || !time || hex.size() % 2 || hex.size() > 260) return false;
    out = SelRecord{};
    out.id = *id;
    out.time = *time;
    // For sel 5 1000 0a0b this appends 10 and then 11. The output may already be partly filled
    // when a bad digit returns false, so it is valid only after true.
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto byte = number("0x" + hex.substr(i, 2));
        if (!byte || !std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out.bytes.push_back(static_cast<uint8_t>(*byte));
    }
    // Without a fourth word, length keeps its default of -1, meaning the byte count. A given
    // length need not match the bytes, so a scenario can report a length that differs from the
    // data.
    if (w.size() == first + 4) {
        auto len = number(w[first + 3].second);
        if (w[first + 3].first != "length" || !len || *len < 0 || *len > 65535) return false;
        out.length = *len;
    }
    return true;
}

bool parse_record_key(const std::string& text, RecordKey& key) {
    // With no dot the second number is 0, and with a dot it must be at least 1: 3 gives (3, 0),
    // 2.5 gives (2, 5), and 2.0 is refused. A second number of 0 therefore means a plain number,
    // which parse_scenario uses to check the key against the kind.
    const size_t dot = text.find('.');
    auto a = number(text.substr(0, dot));
    auto d = dot == std::string::npos ? std::optional<int32_t>(0) : number(text.substr(dot + 1));
    if (!a || !d || *a < 1 || *a > 65535 || *d < 0 || *d > 65535 || (dot != std::string::npos && *d < 1)) return false;
    key = {*a, *d};
    return true;
}

// The one list of record kinds. The size is the exact length given to a new record, and
// apply_record_field keeps writes within it. Several kinds may share a table, as the memory ones
// do, but names must differ because the scenario stores records by name.
const std::vector<RecordKind>& record_kinds() {
    static const std::vector<RecordKind> kinds = {
        {"power_supply", "power_supply", sizeof(DIM_POWER_SUPPLY_INFO)},
        {"memory_array", "memory", 153},
        {"memory_array_error", "memory", 153},
        {"memory_device", "memory", 314, true},
        {"memory_device_error", "memory", 314, true},
        {"processor", "processor", 798},
        {"cache", "cache", 24},
        {"container", "container", 423},
        {"security", "security", 16},
        {"bios", "bios", 552},
        {"bios_text", "bios", sizeof(DIM_TEXT), true},  // BIOS.CHARACTERISTIC
        {"slot", "slots", 150},
        {"serial", "serial", 157},
        {"parallel", "parallel", 157},
        {"os", "os", 408},
        {"keyboard", "keyboard", 274},
        {"mouse", "mouse", 415},
    };
    return kinds;
}

// The pointer leads into the static list, so it stays valid after the call and the caller does not
// free it.
const RecordKind* find_record_kind(std::string_view name) {
    for (const auto& k : record_kinds())
        if (name == k.name) return &k;
    return nullptr;
}

bool apply_record_field(std::vector<uint8_t>& rec, const std::string& key, const std::string& value, std::string& why) {
    // A key shorter than two characters gives no offset, and the test below then stops before it
    // looks at key[0], so an empty key from a bare word is handled here too.
    auto off = key.size() >= 2 ? number(key.substr(1)) : std::nullopt;
    if (!off || *off < 0 || (key[0] != 'w' && key[0] != 'b' && key[0] != 't')) {
        why = "unknown field '" + key + "' (wOFFSET, bOFFSET or tOFFSET)";
        return false;
    }
    const size_t at = static_cast<size_t>(*off);
    if (key[0] == 't') {
        // The length byte needs one place of its own: a text of 3 bytes at offset 5 fills bytes 5
        // to 8 and needs a record of at least 9. Lengths above 255 would not fit in that byte.
        if (value.size() > 255 || at + 1 + value.size() > rec.size()) {
            why = "the text of " + key + " does not fit the record";
            return false;
        }
        rec[at] = static_cast<uint8_t>(value.size());
        std::memcpy(rec.data() + at + 1, value.data(), value.size());
        return true;
    }
    auto v = number(value);
    const size_t width = key[0] == 'w' ? 4 : 1;
    if (!v) {
        why = "'" + key + "' needs a number, got '" + value + "'";
        return false;
    }
    // The record never grows; a field has to lie wholly inside it. In a 24-byte cache record w20
    // is the last word that fits, since 20 + 4 = 24, and w21 is refused.
    if (at + width > rec.size()) {
        why = key + " lies beyond the record";
        return false;
    }
    const uint32_t u = static_cast<uint32_t>(*v);
    // Writes the low byte first whatever the host's byte order: w8=0x01020304 puts 04 03 02 01 at
    // offsets 8 to 11. A b field keeps only the low eight bits, so 300 is stored as 44.
    for (size_t i = 0; i < width; ++i) rec[at + i] = static_cast<uint8_t>(u >> (8 * i));
    return true;
}

void set_fru_text(DIM_FRU_ITEM& item, std::string_view text) {
    item.type = 3;
    size_t n = std::min<size_t>(text.size(), sizeof item.text);
    // The whole field is zeroed first so that a shorter text leaves nothing of an earlier one
    // behind. A text that fills the field has no terminator, so readers must go by length.
    std::memset(item.text, 0, sizeof item.text);
    std::memcpy(item.text, text.data(), n);
    item.length = static_cast<uint8_t>(n);
}

bool parse_scenario(std::string_view text, Scenario& out, std::string* error) {
    // The result starts empty, and it is emptied again if any line fails, so a caller gets the
    // complete scenario or an empty one. Errors are collected over the whole text instead of
    // stopping at the first.
    out = Scenario{};
    std::string errors;
    auto fail = [&](size_t line, const std::string& why) {
        if (!errors.empty()) errors += '\n';
        errors += "line " + std::to_string(line) + ": " + why;
    };
    std::map<int32_t, int32_t> last_number;  // per sensor type
    size_t line_no = 0;
    size_t pos = 0;
    // The <= lets an empty text count as one empty line. After a last line without a newline, pos
    // is set to one past the size, which ends the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++line_no;
        if (line_no > 100000) {
            fail(line_no, "too many lines");
            break;
        }
        std::vector<Word> words;
        std::string why;
        if (!split(line, words, why)) {
            fail(line_no, why);
            continue;
        }
        if (words.empty()) continue;
        if (!words[0].key.empty()) {
            fail(line_no, "a statement starts with a word, not '" + words[0].key + "='");
            continue;
        }
        const std::string& verb = words[0].value;
        if (verb == "sensor") {
            if (words.size() < 3 || !words[1].key.empty() || !words[2].key.empty()) {
                fail(line_no, "sensor needs a type and a number");
                continue;
            }
            auto type = sensor_type(words[1].value);
            auto num = number(words[2].value);
            if (!type) {
                fail(line_no, "unknown sensor type '" + words[1].value + "'");
                continue;
            }
            // The map gives 0 for a type not seen yet, so the first number expected is 1. A gap or
            // a repeated number fails.
            if (!num || *num != last_number[*type] + 1) {
                fail(line_no, "sensor numbers of a type run 1, 2, 3 ...: expected " +
                                  std::to_string(last_number[*type] + 1));
                continue;
            }
            // Counted before the keys are checked, so a sensor with a bad key reports its own
            // error without making the next sensor of that type fail as out of order.
            last_number[*type] = *num;
            Sensor s;
            s.type = *type;
            s.number = *num;
            s.info.readingKind = 1;
            s.info.thresholdMask = 0;
            // Remembers which factory thresholds were written out, since a stored 0 cannot be told
            // from one that was never given.
            bool factory_given[6] = {};
            bool ok = true;
            for (size_t i = 3; i < words.size() && ok; ++i) {
                const Word& w = words[i];
                if (w.key.empty()) {
                    fail(line_no, "expected key=value, got '" + w.value + "'");
                    ok = false;
                    break;
                }
                if (w.key == "desc") {
                    if (w.value.size() > 128) {
                        fail(line_no, "desc is longer than 128 bytes");
                        ok = false;
                        break;
                    }
                    s.info.descLength = static_cast<uint8_t>(w.value.size());
                    std::memcpy(s.info.desc, w.value.data(), w.value.size());
                    continue;
                }
                if (w.key == "kind") {
                    if (w.value == "analog") s.info.readingKind = 1;
                    else if (w.value == "digital") s.info.readingKind = 2;
                    else {
                        fail(line_no, "kind is analog or digital");
                        ok = false;
                    }
                    continue;
                }
                // These keys are handled before the call to number below because their values are
                // text, as are those of desc and kind.
                if (w.key.rfind("fru_", 0) == 0) {
                    int idx = -1;
                    for (int k = 0; k < 6; ++k)
                        if (w.key.substr(4) == kFruKeys[k]) idx = k;
                    if (idx < 0) {
                        fail(line_no, "unknown key '" + w.key + "'");
                        ok = false;
                        break;
                    }
                    if (w.value.size() > 128) {
                        fail(line_no, w.key + " is longer than 128 bytes");
                        ok = false;
                        break;
                    }
                    // The first FRU key turns all six items into empty texts of type 3, so the
                    // ones the scenario leaves out are still well formed. Doing this again on a
                    // later key would wipe the texts already set.
                    if (!s.has_fru)
                        for (auto& item : s.fru.item) set_fru_text(item, "");
                    s.has_fru = true;
                    set_fru_text(s.fru.item[idx], w.value);
                    continue;
                }
                auto v = number(w.value);
                if (!v) {
                    fail(line_no, "'" + w.key + "' needs a number, got '" + w.value + "'");
                    ok = false;
                    break;
                }
                if (w.key.rfind("discrete_", 0) == 0) {
                    auto sel = number(w.key.substr(9));
                    if (!sel || *sel <= 0) {
                        fail(line_no, "unknown key '" + w.key + "'");
                        ok = false;
                        break;
                    }
                    s.discrete[*sel] = *v;
                    continue;
                }
                bool known = true;
                if (w.key == "location") s.info.location = *v;
                else if (w.key == "mask") {
                    // Six bits, one for each threshold. probe_state ignores a threshold whose bit
                    // is clear, even if its value was given.
                    if (*v < 0 || *v > 0x3f) {
                        fail(line_no, "mask holds bits 0x01 to 0x20");
                        ok = false;
                        break;
                    }
                    s.info.thresholdMask = static_cast<uint8_t>(*v);
                } else if (w.key == "reading") s.reading = *v;
                else if (w.key == "nominal") s.info.nominal = *v;
                else if (w.key == "normal_max") s.info.normalMax = *v;
                else if (w.key == "normal_min") s.info.normalMin = *v;
                else if (w.key == "max") s.info.maxReading = *v;
                else if (w.key == "min") s.info.minReading = *v;
                else if (w.key == "resolution") s.info.resolution = *v;
                else if (w.key == "tolerance") s.info.tolerance = *v;
                else if (w.key == "accuracy") s.info.accuracy = *v;
                else if (w.key == "identity") s.info.identity = static_cast<uint32_t>(*v);
                else {
                    known = false;
                    for (int k = 0; k < 6; ++k) {
                        if (w.key == kThresholdKeys[k]) {
                            s.thresholds[k] = *v;
                            known = true;
                        } else if (w.key == std::string("factory_") + kThresholdKeys[k]) {
                            s.info.factoryThreshold[k] = *v;
                            factory_given[k] = true;
                            known = true;
                        }
                    }
                }
                if (!known) {
                    fail(line_no, "unknown key '" + w.key + "'");
                    ok = false;
                }
            }
            if (!ok) continue;
            // Done after the last key because keys may come in any order. With uc=80 alone the
            // factory value becomes 80; with factory_uc=75 uc=80 it stays 75.
            for (int k = 0; k < 6; ++k)
                if (!factory_given[k]) s.info.factoryThreshold[k] = s.thresholds[k];
            out.sensors.push_back(s);
        } else if (verb == "inventory") {
            DIM_FRU_DATA item{};
            for (auto& it : item.item) set_fru_text(it, "");
            bool ok = true;
            for (size_t i = 1; i < words.size(); ++i) {
                int idx = -1;
                for (int k = 0; k < 6; ++k)
                    if (words[i].key == kFruKeys[k]) idx = k;
                // A bare word has an empty key and so ends up here as unknown; the message joins
                // key and value so that it shows the word either way.
                if (idx < 0 || words[i].value.size() > 128) {
                    fail(line_no, idx < 0 ? "unknown inventory key '" + words[i].key + words[i].value + "'"
                                          : words[i].key + " is longer than 128 bytes");
                    ok = false;
                    break;
                }
                set_fru_text(item.item[idx], words[i].value);
            }
            if (ok) out.inventory.push_back(item);
        } else if (verb == "sel") {
            std::vector<std::pair<std::string, std::string>> kv;
            for (const auto& w : words) kv.emplace_back(w.key, w.value);
            SelRecord r;
            std::string why;
            // The 1 skips the word sel itself. Ids must rise strictly, so a repeated id is refused
            // as well as a lower one.
            if (!parse_sel(kv, 1, r, why)) fail(line_no, why);
            else if (!out.sel.empty() && r.id <= out.sel.back().id) fail(line_no, "sel ids rise in log order");
            else out.sel.push_back(std::move(r));
        } else if (verb == "display") {
            // Works on the display in the result itself, so a second display statement changes
            // only the values it names. Words apply from left to right, and info or text also sets
            // its length: info="ab" info_length=200 reports 200 for a text of 2 bytes.
            Display& d = out.display;
            bool ok = true;
            for (size_t i = 1; i < words.size() && ok; ++i) {
                const Word& w = words[i];
                if (w.key == "info" || w.key == "text") {
                    if (w.value.size() > 128) {
                        fail(line_no, w.key + " is longer than 128 bytes");
                        ok = false;
                        break;
                    }
                    char* into = w.key == "info" ? d.info.text : d.text.text;
                    std::memcpy(into, w.value.data(), w.value.size());
                    (w.key == "info" ? d.info.textLength : d.text.length) = static_cast<uint8_t>(w.value.size());
                    continue;
                }
                auto v = number(w.value);
                if (!v) ok = false;
                else if (w.key == "a") d.info.valueA = *v;
                else if (w.key == "b") d.info.valueB = *v;
                else if (w.key == "mode") d.info.mode = *v;
                else if (w.key == "info_length" && *v >= 0 && *v <= 255) d.info.textLength = static_cast<uint8_t>(*v);
                else if (w.key == "text_length" && *v >= 0 && *v <= 255) d.text.length = static_cast<uint8_t>(*v);
                else ok = false;
                if (!ok) fail(line_no, "display a=N b=N mode=N info=TEXT text=TEXT info_length=N text_length=N");
            }
            d.text.type = 4;
        } else if (verb == "control") {
            bool ok = words.size() > 1;
            for (size_t i = 1; i < words.size() && ok; ++i) {
                auto v = number(words[i].value);
                if (!v) ok = false;
                else if (words[i].key == "flags") out.control_flags = *v;
                else if (words[i].key == "value") out.control_value = *v;
                else ok = false;
            }
            if (!ok) fail(line_no, "control flags=N value=N");
        } else if (verb == "record") {
            // With fewer than three words kind stays null, so the next test ends the statement
            // before words[2] is read.
            const RecordKind* kind = words.size() >= 3 ? find_record_kind(words[1].value) : nullptr;
            if (!kind || !words[1].key.empty() || !words[2].key.empty()) {
                fail(line_no, "record needs a known kind and a number");
                continue;
            }
            RecordKey key;
            if (!parse_record_key(words[2].value, key) || (key.second != 0) != kind->twoNumbers) {
                fail(line_no, kind->twoNumbers ? "a memory device or BIOS text is numbered A.D, both from 1"
                                               : "a record number runs from 1");
                continue;
            }
            // Creates the record on first mention, zero-filled to the size of its kind; a later
            // statement for the same kind and number adds fields to the same bytes. A record
            // without fields is valid and holds zeros.
            auto& rec = out.records[kind->name][key];
            if (rec.empty()) rec.assign(kind->size, 0);
            for (size_t i = 3; i < words.size(); ++i) {
                std::string why;
                if (!apply_record_field(rec, words[i].key, words[i].value, why)) {
                    fail(line_no, why);
                    break;
                }
            }
        } else if (verb == "null" || verb == "fail" || verb == "stall") {
            if (words.size() < 2 || !words[1].key.empty() || !known_entries().count(words[1].value)) {
                fail(line_no, verb + " needs a table entry such as sensor.getInfo");
                continue;
            }
            const std::string& entry = words[1].value;
            if (verb == "null") {
                if (words.size() != 2) fail(line_no, "null takes only the entry");
                else out.null_entries.insert(entry);
            } else if (verb == "stall") {
                if (entry != "inventory.next" || words.size() != 2) fail(line_no, "only inventory.next can stall");
                else out.inventory_stalls = true;
            } else {
                // Type and number 0 make the failure hold for every sensor; real sensor types and
                // numbers start at 1, so the two cases cannot be confused.
                Failure f{entry, 0, 0};
                if (words.size() == 4) {
                    auto type = sensor_type(words[2].value);
                    auto num = number(words[3].value);
                    if (!type || !num || !words[2].key.empty() || !words[3].key.empty()) {
                        fail(line_no, "fail ENTRY [TYPE NUMBER]");
                        continue;
                    }
                    f.type = *type;
                    f.number = *num;
                } else if (words.size() != 2) {
                    fail(line_no, "fail ENTRY [TYPE NUMBER]");
                    continue;
                }
                out.failures.push_back(f);
            }
        } else if (verb == "omit") {
            if (words.size() != 2 || !known_table(words[1].value))
                fail(line_no, "omit needs a table name such as sensor or inventory");
            else
                out.omitted_tables.insert(words[1].value);
        } else {
            fail(line_no, "unknown statement '" + verb + "'");
        }
    }
    if (!errors.empty()) {
        if (error) *error = errors;
        out = Scenario{};
        return false;
    }
    return true;
}

int probe_state(const Sensor& s, int32_t v) {
    const uint8_t m = s.info.thresholdMask;
    const int32_t* t = s.thresholds;
    // Severe limits are tested before milder ones, because a reading beyond the critical limit is
    // usually beyond the non-critical one too. With unc=70, uc=80 and both bits set, 85 gives 260,
    // while 80 gives 258 because the comparison is strict. Without the mask test, an unset
    // threshold of 0 would put any positive reading above it.
    if ((m & DIM_MASK_UNR) && v > t[DIM_THRESHOLD_UNR]) return 262;
    if ((m & DIM_MASK_LNR) && v < t[DIM_THRESHOLD_LNR]) return 263;
    if ((m & DIM_MASK_UC) && v > t[DIM_THRESHOLD_UC]) return 260;
    if ((m & DIM_MASK_LC) && v < t[DIM_THRESHOLD_LC]) return 261;
    if ((m & DIM_MASK_UNC) && v > t[DIM_THRESHOLD_UNC]) return 258;
    if ((m & DIM_MASK_LNC) && v < t[DIM_THRESHOLD_LNC]) return 259;
    return 257;
}

uint8_t threshold_offset(int from, int to) {
    // Outside normal only the state reached picks the offset. Where the reading came from matters
    // just for the return to 257: from 260 it gives 6, from 261 it gives 1. A call from 257 to 257
    // also gives 1, so the caller must check for a change first.
    switch (to) {
    case 258: return 7;   // upper non-critical going high
    case 260: return 9;   // upper critical going high
    case 262: return 11;  // upper non-recoverable going high
    case 259: return 0;   // lower non-critical going low
    case 261: return 2;   // lower critical going low
    case 263: return 4;   // lower non-recoverable going low
    default:
        // Back to normal: from above (upper non-critical going low) or from below.
        return (from == 258 || from == 260 || from == 262) ? 6 : 1;
    }
}

namespace {

// A reading as the controller's raw byte: linear over the sensor's range, clamped.
uint8_t raw_byte(const Sensor& s, int32_t v) {
    const int64_t lo = s.info.minReading, hi = s.info.maxReading;
    // An empty or reversed range cannot be scaled and would divide by zero when both ends are
    // equal. The reading itself is then clamped: 300 gives 255.
    if (hi <= lo) return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
    // Adding half the range before dividing rounds to the nearest step: for 0 to 100, a reading of
    // 50 gives (12750 + 50) / 100 = 128. The 64-bit type is needed because the difference of two
    // 32-bit values times 255 does not fit in 32 bits.
    const int64_t scaled = ((static_cast<int64_t>(v) - lo) * 255 + (hi - lo) / 2) / (hi - lo);
    return static_cast<uint8_t>(std::clamp<int64_t>(scaled, 0, 255));
}

// The threshold an offset names: 0/1 lower non-critical, 2/3 lower critical, 4/5 lower
// non-recoverable, 6/7 upper non-critical, 8/9 upper critical, 10/11 upper non-recoverable.
int threshold_of_offset(uint8_t offset) {
    static constexpr int kSelector[] = {DIM_THRESHOLD_LNC, DIM_THRESHOLD_LC, DIM_THRESHOLD_LNR,
                                        DIM_THRESHOLD_UNC, DIM_THRESHOLD_UC, DIM_THRESHOLD_UNR};
    // Each pair of offsets shares a threshold, so halving gives the index: 9 / 2 = 4 is upper
    // critical. The remainder keeps offsets above 11 inside the table.
    return kSelector[(offset / 2) % 6];
}

}  // namespace

SelRecord threshold_record(const Sensor& sensor, uint8_t offset, int32_t reading, int32_t id, int32_t time) {
    SelRecord r;
    r.id = id;
    r.time = time;
    // Unsigned, so a time stamp held as a negative int32_t is still split into its plain four
    // bytes.
    const uint32_t t = static_cast<uint32_t>(time);
    // The id goes in low byte first, so 300 becomes 2C 01. Offset 9 gives event data 1 of 0xA9.
    // The threshold byte comes from the limit the offset names, so a return to normal with offset
    // 6 stores the upper non-critical limit even if the reading had been critical. The length
    // stays -1, so the 16 bytes are what is reported.
    r.bytes = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>((id >> 8) & 0xFF), 0x02,
               static_cast<uint8_t>(t & 0xFF), static_cast<uint8_t>((t >> 8) & 0xFF),
               static_cast<uint8_t>((t >> 16) & 0xFF), static_cast<uint8_t>(t >> 24),
               0x20, 0x00, 0x03,
               static_cast<uint8_t>(sensor.type), static_cast<uint8_t>(sensor.number),
               0x01, static_cast<uint8_t>(0xA0 | (offset & 0x0F)), raw_byte(sensor, reading),
               raw_byte(sensor, sensor.thresholds[threshold_of_offset(offset)])};
    return r;
}

}  // namespace rwd::probeio
