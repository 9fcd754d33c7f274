// The system event log record decoder.
#include "sel_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The fixed strings of the decoder.
enum : unsigned {
    kOemTrigger = 16552,        // event data 1, 2, 3 of an OEM event type
    kLun = 16553,               // byte 8 after a controller's name
    kSensorNumber = 16554,      // the sensor number after the sensor type
    kUnknownTrigger = 16555,
    kUnknownSeverity = 16556,
    kPreviousTrigger = 16557,
    kOemOrUnspecified = 16558,
    kTriggerThreshold = 16559,
    kOemD3 = 16560,
    kTriggerReading = 16561,
    kInvalidDigital = 16562,
    kEventD3 = 16563,
    kUnspecifiedTrigger = 16564,
    kInvalidThreshold = 16712,
    kUnknownGenerator = 16715,
    kPostCode = 16716,
    kUnknownSensor = 16717,
};
constexpr unsigned kFixedStrings[] = {16552, 16553, 16554, 16555, 16556, 16557, 16558, 16559, 16560,
                                      16561, 16562, 16563, 16564, 16712, 16715, 16716, 16717};

// The tables, in the order of their rows: the first row that holds a value gives its text.
constexpr KdxSelRange k_software[] = {
    {16565, 0, 15}, {16566, 16, 31}, {16567, 32, 47}, {16568, 48, 63}, {16569, 63, 255},
};
constexpr KdxSelRange k_slave[] = {
    {16570, 32, 32}, {16571, 34, 34}, {16572, 192, 192}, {16573, 194, 194}, {16574, 200, 200},
};
constexpr KdxSelRange k_sensor3[] = {
    {16575, 0, 0}, {16576, 1, 1}, {16577, 2, 2}, {16578, 3, 3}, {16579, 4, 4}, {16580, 5, 5}, {16755, 6, 6},
    {16582, 7, 7}, {16583, 8, 8}, {16584, 9, 9}, {16585, 10, 10}, {16586, 11, 11}, {16587, 12, 12},
    {16588, 13, 13}, {16589, 14, 14}, {16590, 15, 15}, {16591, 16, 16}, {16592, 17, 17}, {16593, 18, 18},
    {16594, 19, 19}, {16595, 20, 20}, {16596, 21, 21}, {16597, 22, 22}, {16598, 23, 23}, {16599, 24, 24},
    {16601, 25, 25}, {16602, 26, 26}, {16718, 27, 27}, {16719, 28, 28}, {16724, 29, 29}, {16725, 30, 30},
    {16726, 31, 31}, {16727, 32, 32}, {16728, 33, 33}, {16729, 34, 34}, {16730, 35, 35}, {16731, 36, 36},
    {16732, 37, 37}, {16733, 38, 38}, {16734, 39, 39}, {16603, 40, 191}, {16604, 192, 255},
};
constexpr KdxSelRange k_sensorold[] = {
    {16575, 0, 0}, {16576, 1, 1}, {16577, 2, 2}, {16578, 3, 3}, {16579, 4, 4}, {16580, 5, 5}, {16581, 6, 6},
    {16582, 7, 7}, {16583, 8, 8}, {16584, 9, 9}, {16585, 10, 10}, {16586, 11, 11}, {16587, 12, 12},
    {16588, 13, 13}, {16589, 14, 14}, {16590, 15, 15}, {16591, 16, 16}, {16592, 17, 17}, {16593, 18, 18},
    {16594, 19, 19}, {16595, 20, 20}, {16596, 21, 21}, {16597, 22, 22}, {16598, 23, 23}, {16599, 24, 24},
    {16601, 25, 25}, {16602, 26, 26}, {16718, 27, 27}, {16719, 28, 28}, {16728, 33, 33}, {16603, 29, 191},
    {16604, 192, 255},
};
constexpr KdxSelRange k_threshold[] = {
    {23057, 0, 0}, {23058, 1, 1}, {23059, 2, 2}, {23060, 3, 3}, {23061, 4, 4}, {23062, 5, 5}, {23063, 6, 6},
    {23064, 7, 7}, {23065, 8, 8}, {23066, 9, 9}, {23067, 10, 10}, {23068, 11, 11},
};
constexpr KdxSelRange k_event2[] = {
    {23069, 0, 0}, {23070, 1, 1}, {23071, 2, 2},
};
constexpr KdxSelRange k_event7[] = {
    {23072, 0, 0}, {23073, 1, 1}, {23074, 2, 2}, {23075, 3, 3}, {23076, 4, 4}, {23077, 5, 5}, {23078, 6, 6},
    {23079, 7, 7}, {23080, 8, 8},
};
constexpr KdxSelRange k_event10[] = {
    {23081, 0, 0}, {23082, 1, 1}, {23083, 2, 2}, {23084, 3, 3}, {23085, 4, 4}, {23086, 5, 5}, {23087, 6, 6},
    {23088, 7, 7}, {23089, 8, 8},
};
constexpr KdxSelRange k_event11[] = {
    {23090, 0, 0}, {23091, 1, 1}, {23092, 2, 2},
};
constexpr KdxSelRange k_generic3[] = {
    {23093, 0, 0}, {23094, 1, 1},
};
constexpr KdxSelRange k_generic4[] = {
    {23095, 0, 0}, {23096, 1, 1},
};
constexpr KdxSelRange k_generic5[] = {
    {23097, 0, 0}, {23098, 1, 1},
};
constexpr KdxSelRange k_generic6[] = {
    {23099, 0, 0}, {23101, 1, 1},
};
constexpr KdxSelRange k_generic8[] = {
    {23102, 0, 0}, {23103, 1, 1},
};
constexpr KdxSelRange k_generic9[] = {
    {23104, 0, 0}, {23105, 1, 1},
};
constexpr KdxSelRange k_specific5_r3[] = {
    {23207, 0, 0}, {23208, 1, 1}, {23209, 2, 2}, {23210, 3, 3}, {23211, 4, 4}, {23212, 5, 5},
};
constexpr KdxSelRange k_specific6_r3[] = {
    {23213, 0, 0}, {23214, 1, 1}, {23215, 2, 2}, {23216, 3, 3}, {23217, 4, 4}, {23218, 5, 5},
};
constexpr KdxSelRange k_specific7_r3[] = {
    {23015, 0, 0}, {23016, 1, 1}, {23017, 2, 2}, {23018, 3, 3}, {23019, 4, 4}, {23020, 5, 5}, {23219, 6, 6},
    {23220, 7, 7}, {23023, 8, 8}, {23221, 9, 9},
};
constexpr KdxSelRange k_specific7_old[] = {
    {23015, 0, 0}, {23016, 1, 1}, {23017, 2, 2}, {23018, 3, 3}, {23019, 4, 4}, {23020, 5, 5}, {23021, 6, 6},
    {23022, 7, 7}, {23023, 8, 8}, {23106, 9, 9},
};
constexpr KdxSelRange k_specific8_r3[] = {
    {23024, 0, 0}, {23222, 1, 1}, {23026, 2, 2},
};
constexpr KdxSelRange k_specific8_old[] = {
    {23024, 0, 0}, {23025, 1, 1}, {23026, 2, 2},
};
constexpr KdxSelRange k_specific9_r3[] = {
    {23027, 0, 0}, {23028, 1, 1}, {23029, 2, 2}, {23030, 3, 3}, {23031, 4, 4}, {23107, 5, 5}, {23223, 6, 6},
};
constexpr KdxSelRange k_specific9_old[] = {
    {23027, 0, 0}, {23028, 1, 1}, {23029, 2, 2}, {23030, 3, 3}, {23031, 4, 4},
};
constexpr KdxSelRange k_specific12_r3[] = {
    {23032, 0, 0}, {23033, 1, 1}, {23034, 2, 2}, {23224, 3, 3},
};
constexpr KdxSelRange k_specific12_old[] = {
    {23032, 0, 0}, {23033, 1, 1}, {23034, 2, 2},
};
constexpr KdxSelRange k_specific16_any[] = {
    {23035, 0, 0}, {23036, 1, 1}, {23037, 2, 2}, {23038, 3, 3},
};
constexpr KdxSelRange k_specific17_r3[] = {
    {23039, 0, 0}, {23040, 1, 1}, {23041, 2, 2}, {23042, 3, 3}, {23043, 4, 4}, {23225, 5, 5}, {23045, 6, 6},
    {23226, 7, 7},
};
constexpr KdxSelRange k_specific17_old[] = {
    {23039, 0, 0}, {23040, 1, 1}, {23041, 2, 2}, {23042, 3, 3}, {23043, 4, 4}, {23044, 5, 5}, {23045, 6, 6},
};
constexpr KdxSelRange k_specific18_r3[] = {
    {23046, 0, 0}, {23227, 1, 1}, {23228, 2, 2},
};
constexpr KdxSelRange k_specific18_old[] = {
    {23046, 0, 0}, {23047, 1, 1},
};
constexpr KdxSelRange k_specific19_r3[] = {
    {23048, 0, 0}, {23049, 1, 1}, {23050, 2, 2}, {23051, 3, 3}, {23052, 4, 4}, {23053, 5, 5}, {23054, 6, 6},
    {23055, 7, 7}, {23056, 8, 8}, {23229, 9, 9},
};
constexpr KdxSelRange k_specific19_old[] = {
    {23048, 0, 0}, {23049, 1, 1}, {23050, 2, 2}, {23051, 3, 3}, {23052, 4, 4}, {23053, 5, 5}, {23054, 6, 6},
    {23055, 7, 7}, {23056, 8, 8},
};
constexpr KdxSelRange k_specific29_r3[] = {
    {23230, 0, 0}, {23231, 1, 1}, {23232, 2, 2}, {23233, 3, 3}, {23234, 4, 4},
};
constexpr KdxSelRange k_specific30_r3[] = {
    {23235, 0, 0}, {23236, 1, 1}, {23237, 2, 2}, {23238, 3, 3}, {23239, 4, 4},
};
constexpr KdxSelRange k_specific31_r3[] = {
    {23240, 0, 0}, {23241, 1, 1}, {23242, 2, 2}, {23243, 3, 3}, {23244, 4, 4}, {23245, 5, 5}, {23246, 6, 6},
};
constexpr KdxSelRange k_specific32_r3[] = {
    {23247, 0, 0}, {23248, 1, 1},
};
constexpr KdxSelRange k_specific33_r3[] = {
    {23249, 0, 0}, {23250, 1, 1}, {23251, 2, 2}, {23252, 3, 3}, {23253, 4, 4}, {23254, 5, 5}, {23255, 6, 6},
    {23256, 7, 7},
};
constexpr KdxSelRange k_specific33_old230[] = {
    {16735, 0, 0}, {16736, 5, 5},
};
constexpr KdxSelRange k_specific33_old231[] = {
    {16737, 0, 0}, {16738, 5, 5},
};
constexpr KdxSelRange k_specific34_r3[] = {
    {23257, 0, 0}, {23258, 1, 1}, {23259, 2, 2}, {23260, 3, 3}, {23261, 4, 4}, {23262, 5, 5}, {23263, 6, 6},
    {23264, 7, 7}, {23265, 8, 8}, {23266, 9, 9},
};
constexpr KdxSelRange k_specific35_r3[] = {
    {23267, 0, 0}, {23268, 1, 1}, {23269, 2, 2}, {23270, 3, 3}, {23271, 4, 7}, {23272, 8, 8},
};
constexpr KdxSelRange k_specific36_r3[] = {
    {23273, 0, 0}, {23274, 1, 1}, {23275, 2, 2}, {23276, 3, 3},
};
constexpr KdxSelRange k_specific37_r3[] = {
    {23277, 0, 0}, {23278, 1, 1},
};
constexpr KdxSelRange k_specific39_r3[] = {
    {23279, 0, 0},
};
constexpr KdxSelNamedTable kTables[] = {
    {"software", k_software},
    {"slave", k_slave},
    {"sensor3", k_sensor3},
    {"sensorold", k_sensorold},
    {"threshold", k_threshold},
    {"event2", k_event2},
    {"event7", k_event7},
    {"event10", k_event10},
    {"event11", k_event11},
    {"generic3", k_generic3},
    {"generic4", k_generic4},
    {"generic5", k_generic5},
    {"generic6", k_generic6},
    {"generic8", k_generic8},
    {"generic9", k_generic9},
    {"specific5_r3", k_specific5_r3},
    {"specific6_r3", k_specific6_r3},
    {"specific7_r3", k_specific7_r3},
    {"specific7_old", k_specific7_old},
    {"specific8_r3", k_specific8_r3},
    {"specific8_old", k_specific8_old},
    {"specific9_r3", k_specific9_r3},
    {"specific9_old", k_specific9_old},
    {"specific12_r3", k_specific12_r3},
    {"specific12_old", k_specific12_old},
    {"specific16_any", k_specific16_any},
    {"specific17_r3", k_specific17_r3},
    {"specific17_old", k_specific17_old},
    {"specific18_r3", k_specific18_r3},
    {"specific18_old", k_specific18_old},
    {"specific19_r3", k_specific19_r3},
    {"specific19_old", k_specific19_old},
    {"specific29_r3", k_specific29_r3},
    {"specific30_r3", k_specific30_r3},
    {"specific31_r3", k_specific31_r3},
    {"specific32_r3", k_specific32_r3},
    {"specific33_r3", k_specific33_r3},
    {"specific33_old230", k_specific33_old230},
    {"specific33_old231", k_specific33_old231},
    {"specific34_r3", k_specific34_r3},
    {"specific35_r3", k_specific35_r3},
    {"specific36_r3", k_specific36_r3},
    {"specific37_r3", k_specific37_r3},
    {"specific39_r3", k_specific39_r3},
};

// Each table as an index of its 256 values, built at compile time from its rows in their order (the
// first row holding a value gives its string; 0 where no row holds it), so a decode looks a value up
// in one step and the rows' order still decides.
struct RangeIndex {
    uint16_t ids[256];
};
constexpr RangeIndex indexOf(std::span<const KdxSelRange> rows) {
    RangeIndex index{};
    for (unsigned v = 0; v < 256; ++v) {
        for (const KdxSelRange& r : rows) {
            if (r.low <= v && v <= r.high) {
                index.ids[v] = r.stringId;
                break;
            }
        }
    }
    return index;
}
constexpr RangeIndex i_software = indexOf(k_software);
constexpr RangeIndex i_slave = indexOf(k_slave);
constexpr RangeIndex i_sensor3 = indexOf(k_sensor3);
constexpr RangeIndex i_sensorold = indexOf(k_sensorold);
constexpr RangeIndex i_threshold = indexOf(k_threshold);
constexpr RangeIndex i_event2 = indexOf(k_event2);
constexpr RangeIndex i_event7 = indexOf(k_event7);
constexpr RangeIndex i_event10 = indexOf(k_event10);
constexpr RangeIndex i_event11 = indexOf(k_event11);
constexpr RangeIndex i_generic3 = indexOf(k_generic3);
constexpr RangeIndex i_generic4 = indexOf(k_generic4);
constexpr RangeIndex i_generic5 = indexOf(k_generic5);
constexpr RangeIndex i_generic6 = indexOf(k_generic6);
constexpr RangeIndex i_generic8 = indexOf(k_generic8);
constexpr RangeIndex i_generic9 = indexOf(k_generic9);
constexpr RangeIndex i_specific5_r3 = indexOf(k_specific5_r3);
constexpr RangeIndex i_specific6_r3 = indexOf(k_specific6_r3);
constexpr RangeIndex i_specific7_r3 = indexOf(k_specific7_r3);
constexpr RangeIndex i_specific7_old = indexOf(k_specific7_old);
constexpr RangeIndex i_specific8_r3 = indexOf(k_specific8_r3);
constexpr RangeIndex i_specific8_old = indexOf(k_specific8_old);
constexpr RangeIndex i_specific9_r3 = indexOf(k_specific9_r3);
constexpr RangeIndex i_specific9_old = indexOf(k_specific9_old);
constexpr RangeIndex i_specific12_r3 = indexOf(k_specific12_r3);
constexpr RangeIndex i_specific12_old = indexOf(k_specific12_old);
constexpr RangeIndex i_specific16_any = indexOf(k_specific16_any);
constexpr RangeIndex i_specific17_r3 = indexOf(k_specific17_r3);
constexpr RangeIndex i_specific17_old = indexOf(k_specific17_old);
constexpr RangeIndex i_specific18_r3 = indexOf(k_specific18_r3);
constexpr RangeIndex i_specific18_old = indexOf(k_specific18_old);
constexpr RangeIndex i_specific19_r3 = indexOf(k_specific19_r3);
constexpr RangeIndex i_specific19_old = indexOf(k_specific19_old);
constexpr RangeIndex i_specific29_r3 = indexOf(k_specific29_r3);
constexpr RangeIndex i_specific30_r3 = indexOf(k_specific30_r3);
constexpr RangeIndex i_specific31_r3 = indexOf(k_specific31_r3);
constexpr RangeIndex i_specific32_r3 = indexOf(k_specific32_r3);
constexpr RangeIndex i_specific33_r3 = indexOf(k_specific33_r3);
constexpr RangeIndex i_specific33_old230 = indexOf(k_specific33_old230);
constexpr RangeIndex i_specific33_old231 = indexOf(k_specific33_old231);
constexpr RangeIndex i_specific34_r3 = indexOf(k_specific34_r3);
constexpr RangeIndex i_specific35_r3 = indexOf(k_specific35_r3);
constexpr RangeIndex i_specific36_r3 = indexOf(k_specific36_r3);
constexpr RangeIndex i_specific37_r3 = indexOf(k_specific37_r3);
constexpr RangeIndex i_specific39_r3 = indexOf(k_specific39_r3);

// The sensor-specific table of a sensor type and revision: `revision` 'a' any, '3' revision 3 only,
// 'o' older revisions only.
struct SpecificTable {
    uint8_t sensorType;
    char revision;
    const RangeIndex* rows;
};
constexpr SpecificTable kSpecific[] = {
    {5, '3', &i_specific5_r3},   {6, '3', &i_specific6_r3},   {7, '3', &i_specific7_r3},   {7, 'o', &i_specific7_old},
    {8, '3', &i_specific8_r3},   {8, 'o', &i_specific8_old},  {9, '3', &i_specific9_r3},   {9, 'o', &i_specific9_old},
    {12, '3', &i_specific12_r3}, {12, 'o', &i_specific12_old}, {16, 'a', &i_specific16_any}, {17, '3', &i_specific17_r3},
    {17, 'o', &i_specific17_old}, {18, '3', &i_specific18_r3}, {18, 'o', &i_specific18_old}, {19, '3', &i_specific19_r3},
    {19, 'o', &i_specific19_old}, {29, '3', &i_specific29_r3}, {30, '3', &i_specific30_r3}, {31, '3', &i_specific31_r3},
    {32, '3', &i_specific32_r3}, {33, '3', &i_specific33_r3}, {34, '3', &i_specific34_r3}, {35, '3', &i_specific35_r3},
    {36, '3', &i_specific36_r3}, {37, '3', &i_specific37_r3}, {39, '3', &i_specific39_r3},
};

const std::string& lookup(const KdxSelTexts& texts, const RangeIndex& table, unsigned value) {
    static const std::string empty;
    const unsigned id = value < 256 ? table.ids[value] : 0;
    return id ? texts.Get(id) : empty;
}

// Every part is written by appending to one buffer: no text is built apart and joined.
void format(std::string& out, const KdxSelTexts& texts, unsigned id, std::initializer_list<int> args) {
    texts.Template(id).FormatInto(out, std::span<const int>(args.begin(), args.size()));
}

const RangeIndex* specificTable(uint8_t eventType, uint8_t sensorType, bool revision3) {
    switch (eventType) {
    case 2: return &i_event2;
    case 7: return &i_event7;
    case 10: return &i_event10;
    case 11: return &i_event11;
    default: break;
    }
    if (sensorType == 33 && !revision3) {
        if (eventType == 230) return &i_specific33_old230;
        if (eventType == 231) return &i_specific33_old231;
        return nullptr;
    }
    for (const SpecificTable& t : kSpecific) {
        if (t.sensorType != sensorType) continue;
        if (t.revision == 'a' || (t.revision == '3') == revision3) return t.rows;
    }
    return nullptr;
}

const RangeIndex* genericTable(uint8_t eventType) {
    switch (eventType) {
    case 3: return &i_generic3;
    case 4: return &i_generic4;
    case 5: return &i_generic5;
    case 6: return &i_generic6;
    case 8: return &i_generic8;
    case 9: return &i_generic9;
    default: return nullptr;
    }
}

// The severity from the high nibble of event data 2 (none when the nibble is 0xF).
void severity(std::string& out, const KdxSelTexts& texts, uint8_t ed2) {
    unsigned nibble = ed2 >> 4;
    if (nibble == 0xF) return;
    const std::string& s = lookup(texts, i_event7, nibble);
    if (s.empty()) format(out, texts, kUnknownSeverity, {static_cast<int>(nibble)});
    else out += s;
}

// Event data 3 of a threshold or specific event.
void eventData3(std::string& out, const KdxSelTexts& texts, uint8_t ed1, uint8_t ed3) {
    switch (ed1 & 0x60) {
    case 0x20: format(out, texts, kTriggerThreshold, {ed3}); break;
    case 0x40: format(out, texts, kOemD3, {ed3}); break;
    default: break;
    }
}

void generator(std::string& out, const KdxSelRecord& r, const KdxSelTexts& texts) {
    uint8_t id = r.bytes[7];
    if (id & 0x01) {
        const std::string& t = lookup(texts, i_software, id >> 1);
        out += t.empty() ? texts.Get(kUnknownGenerator) : t;
        return;
    }
    const std::string& name = lookup(texts, i_slave, id);
    out += name.empty() ? texts.Get(kUnknownGenerator) : name;
    format(out, texts, kLun, {r.bytes[8]});
}

void sensor(std::string& out, const KdxSelRecord& r, const KdxSelTexts& texts) {
    const std::string& name =
        lookup(texts, r.bytes[9] == 3 ? i_sensor3 : i_sensorold, r.bytes[10]);
    out += name.empty() ? texts.Get(kUnknownSensor) : name;
    format(out, texts, kSensorNumber, {r.bytes[11]});
}

void threshold(std::string& out, const KdxSelTexts& texts, uint8_t ed1, uint8_t ed2, uint8_t ed3) {
    unsigned offset = ed1 & 0x0F;
    const std::string& t = lookup(texts, i_threshold, offset);
    if (t.empty()) return format(out, texts, kInvalidThreshold, {static_cast<int>(offset)});
    out += t;
    if (ed1 & 0x80) format(out, texts, kTriggerReading, {ed2});
    else if (ed2 != 0xFF) format(out, texts, kOemOrUnspecified, {ed2});
    eventData3(out, texts, ed1, ed3);
}

void generic(std::string& out, const KdxSelTexts& texts, uint8_t eventType, uint8_t ed1, uint8_t ed2, uint8_t ed3) {
    unsigned value = ed1 & 0x01;
    const RangeIndex* table = genericTable(eventType);
    static const std::string none;
    const std::string& t = table ? lookup(texts, *table, value) : none;
    if (t.empty()) return format(out, texts, kInvalidDigital, {static_cast<int>(value)});
    out += t;
    severity(out, texts, ed2);
    if ((ed1 & 0x60) == 0x40 && ed2 != 0) format(out, texts, kEventD3, {ed3});
}

void specific(std::string& out, const KdxSelTexts& texts, uint8_t eventType, uint8_t sensorType, bool revision3,
              uint8_t ed1, uint8_t ed2, uint8_t ed3) {
    const RangeIndex* table = specificTable(eventType, sensorType, revision3);
    const std::string* t = table ? &lookup(texts, *table, ed1 & 0x0F) : nullptr;
    if (!t || t->empty()) {
        out += texts.Get(kUnknownTrigger);
        return;
    }
    out += *t;
    if (ed1 & 0x80) {
        severity(out, texts, ed2);
        if ((ed2 & 0x0F) != 0x0F) format(out, texts, kPreviousTrigger, {ed2 & 0x0F});
    } else if (ed2 != 0xFF) {
        format(out, texts, kOemOrUnspecified, {ed2});
    }
    eventData3(out, texts, ed1, ed3);
}

void event(std::string& out, const KdxSelRecord& r, const KdxSelTexts& texts) {
    const bool revision3 = r.bytes[9] == 3;
    const uint8_t sensorType = r.bytes[10], eventType = r.bytes[12];
    const uint8_t ed1 = r.bytes[13], ed2 = r.bytes[14], ed3 = r.bytes[15];
    if ((revision3 && eventType >= 0x70 && eventType <= 0x7F) || (eventType >= 0xE8 && eventType <= 0xEF))
        return format(out, texts, kOemTrigger, {ed1, ed2, ed3});
    // POST codes replace whatever the event type would say.
    if (sensorType == 14 || sensorType == 15) return format(out, texts, kPostCode, {ed1, ed2, ed3});
    switch (eventType) {
    case 0: out += texts.Get(kUnspecifiedTrigger); break;
    case 1: threshold(out, texts, ed1, ed2, ed3); break;
    case 3: case 4: case 5: case 6: case 8: case 9: generic(out, texts, eventType, ed1, ed2, ed3); break;
    case 2: case 7: case 10: case 11: case 111: case 230: case 231:
        specific(out, texts, eventType, sensorType, revision3, ed1, ed2, ed3);
        break;
    default: out += texts.Get(kUnknownTrigger); break;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::span<const KdxSelNamedTable> KdxSelTables() { return kTables; }

KdxSelTexts::KdxSelTexts(const std::function<bool(unsigned, std::string&)>& load) {
    auto take = [&](unsigned id) {
        if (m_texts.count(id)) return;
        std::string text;
        if (!load(id, text)) text.clear();
        m_texts.emplace(id, std::move(text));
    };
    for (unsigned id : kFixedStrings) take(id);
    for (const KdxSelNamedTable& t : kTables) {
        for (const KdxSelRange& r : t.rows) take(r.stringId);
    }
    // The decoder's ids lie in one span: a flat table for the lookups of every decode.
    m_flat.resize(kLastId - kFirstId + 1);
    for (const auto& [id, text] : m_texts) {
        if (id >= kFirstId && id <= kLastId) m_flat[id - kFirstId] = text;
    }
    m_templates.resize(*std::max_element(std::begin(kFixedStrings), std::end(kFixedStrings)) - kFirstId + 1);
    for (unsigned id : kFixedStrings) m_templates[id - kFirstId] = KdxSelTemplate(Get(id));
}

const KdxSelTemplate& KdxSelTexts::Template(unsigned id) const {
    if (id >= kFirstId && id - kFirstId < m_templates.size()) return m_templates[id - kFirstId];
    return m_noTemplate;
}

const KdxSelTexts& KdxSelTexts::Module() {
    // The language library is in place before the first object of the module exists.
    static const KdxSelTexts texts([](unsigned id, std::string& text) {
        CString s;
        if (!s.LoadString(id)) return false;
        text = static_cast<const char*>(s);
        return true;
    });
    return texts;
}

const std::string& KdxSelTexts::Get(unsigned id) const {
    if (id >= kFirstId && id < kFirstId + m_flat.size()) return m_flat[id - kFirstId];
    auto at = m_texts.find(id);
    return at == m_texts.end() ? m_empty : at->second;
}

namespace {

// One integer as printf would write it with these flags, width and conversion.
void appendInteger(std::string& out, int value, bool left, bool plus, bool space, bool zero, int width, char conv) {
    char digits[16];
    int n = 0;
    bool negative = false;
    if (conv == 'd' || conv == 'i') {
        long long v = value;
        negative = v < 0;
        unsigned long long u = negative ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v);
        do digits[n++] = static_cast<char>('0' + u % 10), u /= 10; while (u);
    } else {
        unsigned u = static_cast<unsigned>(value);
        const unsigned base = conv == 'u' ? 10 : 16;
        const char* set = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        do digits[n++] = set[u % base], u /= base; while (u);
    }
    const char sign = negative ? '-' : (conv == 'd' || conv == 'i') ? (plus ? '+' : space ? ' ' : '\0') : '\0';
    const int length = n + (sign ? 1 : 0);
    const int pad = width > length ? width - length : 0;
    // Composed in place and appended once: at most 32 of padding, a sign and 10 digits.
    char text[64];
    int t = 0;
    if (!left && !zero) for (int i = 0; i < pad; ++i) text[t++] = ' ';
    if (sign) text[t++] = sign;
    if (!left && zero) for (int i = 0; i < pad; ++i) text[t++] = '0';
    while (n) text[t++] = digits[--n];
    if (left) for (int i = 0; i < pad; ++i) text[t++] = ' ';
    out.append(text, static_cast<size_t>(t));
}

}  // namespace

std::string KdxSelFormat(const std::string& format, std::span<const int> args) {
    std::string out;
    out.reserve(format.size() + 16);
    KdxSelFormatInto(out, format, args);
    return out;
}

namespace {

// One conversion at format[i] (a '%' that does not begin "%%"): its flags, width and conversion, and
// the index of its last character. False when it is none this formatter makes (an unknown
// conversion, a width over 32): its '%' is then text as written.
struct Conversion {
    bool left = false, plus = false, space = false, zero = false;
    int width = 0;
    char conv = '\0';
    size_t last = 0;
};
bool parseConversion(const std::string& format, size_t i, Conversion& c) {
    const size_t n = format.size();
    size_t j = i + 1;
    for (int flags = 0; j < n && flags < 4; ++j, ++flags) {
        const char ch = format[j];
        if (ch == '-') c.left = true;
        else if (ch == '+') c.plus = true;
        else if (ch == ' ') c.space = true;
        else if (ch == '0') c.zero = true;
        else break;
    }
    for (size_t digits = 0; j < n && format[j] >= '0' && format[j] <= '9' && digits < 2; ++j, ++digits)
        c.width = c.width * 10 + (format[j] - '0');
    c.conv = j < n ? format[j] : '\0';
    c.last = j;
    const bool integer = c.conv == 'd' || c.conv == 'i' || c.conv == 'u' || c.conv == 'X' || c.conv == 'x';
    return integer && c.width <= 32;
}

}  // namespace

void KdxSelFormatInto(std::string& out, const std::string& format, std::span<const int> args) {
    KdxSelTemplate(format).FormatInto(out, args);
}

KdxSelTemplate::KdxSelTemplate(const std::string& format) {
    m_text.reserve(format.size());
    size_t literal = 0;  // where the literal being gathered begins in m_text
    auto endLiteral = [&] {
        if (m_text.size() > literal)
            m_pieces.push_back({static_cast<uint32_t>(literal), static_cast<uint32_t>(m_text.size() - literal), '\0',
                                false, false, false, false, 0, -1});
    };
    const size_t n = format.size();
    for (size_t i = 0; i < n;) {
        const size_t percent = format.find('%', i);
        if (percent == std::string::npos) {
            m_text.append(format, i, std::string::npos);
            break;
        }
        m_text.append(format, i, percent - i);
        i = percent;
        if (i + 1 < n && format[i + 1] == '%') {
            m_text += '%';
            i += 2;
            continue;
        }
        Conversion c;
        if (!parseConversion(format, i, c)) {
            m_text += format[i++];
            continue;
        }
        endLiteral();
        const size_t begin = m_text.size();
        m_text.append(format, i, c.last + 1 - i);  // written as is when the arguments have run out
        Piece piece{static_cast<uint32_t>(begin), static_cast<uint32_t>(c.last + 1 - i), c.conv, c.left, c.plus,
                    c.space, c.zero && !c.left, static_cast<uint8_t>(c.width), -1};
        if (c.width <= 6) {
            piece.bytes = static_cast<int32_t>(m_bytes.size());
            std::string t;
            for (int v = 0; v < 256; ++v) {
                t.clear();
                appendInteger(t, v, piece.left, piece.plus, piece.space, piece.zero, piece.width, piece.conv);
                ByteText b{};
                std::memcpy(b.text, t.data(), t.size());  // at most 6 of width or 3 digits and a sign
                b.length = static_cast<uint8_t>(t.size());
                m_bytes.push_back(b);
            }
        }
        m_pieces.push_back(piece);
        literal = m_text.size();
        i = c.last + 1;
    }
    endLiteral();
}

void KdxSelTemplate::FormatInto(std::string& out, std::span<const int> args) const {
    size_t next = 0;
    for (const Piece& p : m_pieces) {
        if (p.conv && next < args.size()) {
            const int v = args[next++];
            if (p.bytes >= 0 && v >= 0 && v < 256) {
                const ByteText& b = m_bytes[static_cast<size_t>(p.bytes + v)];
                out.append(b.text, b.length);
            } else {
                appendInteger(out, v, p.left, p.plus, p.space, p.zero, p.width, p.conv);
            }
        } else
            out.append(m_text.data() + p.begin, p.length);
    }
}

void DecodeSelTextInto(const KdxSelRecord& record, int part, const KdxSelTexts& texts, std::string& out) {
    out.clear();
    switch (part) {
    case 2: return sensor(out, record, texts);
    case 3: return event(out, record, texts);
    case 4: return generator(out, record, texts);
    default: return;
    }
}

std::string DecodeSelText(const KdxSelRecord& record, int part, const KdxSelTexts& texts) {
    std::string out;
    out.reserve(96);  // the longest texts of the tables with their numbers
    DecodeSelTextInto(record, part, texts, out);
    return out;
}

void DecodeSelRecord(const KdxSelRecord& record, CString* out, int part, const KdxSelTexts& texts) {
    if (!out) return;
    *out = DecodeSelText(record, part, texts).c_str();
}

void DecodeSelRecord(const KdxSelRecord& record, CString* out, int part) {
    DecodeSelRecord(record, out, part, KdxSelTexts::Module());
}

size_t HexToBytes(uint8_t* destination, size_t size, const char* text) {
    size_t count = 0;
    if (!destination || !text) return 0;
    for (const char* p = text; p[0] && p[1] && count < size; p += 2)
        destination[count++] = static_cast<uint8_t>(16 * hexValue(p[0]) + hexValue(p[1]));
    return count;
}
