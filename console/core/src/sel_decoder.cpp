// The system event log record decoder.
#include "sel_decoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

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
// The position in this list matters: the texts' constructor builds one template per entry in this
// order and fixedAt returns the same position. A new fixed string that is to be formatted needs an
// entry here as well as in the enum, or the assertion in Format stops the build.
constexpr unsigned kFixedStrings[] = {16552, 16553, 16554, 16555, 16556, 16557, 16558, 16559, 16560,
                                      16561, 16562, 16563, 16564, 16712, 16715, 16716, 16717};

// The tables, in the order of their rows: the first row that holds a value gives its text.
constexpr KdxSelRange k_software[] = {
    {16565, 0, 15}, {16566, 16, 31}, {16567, 32, 47}, {16568, 48, 63}, {16569, 63, 255},
};
// Indexed by the whole of record byte 7, which gets here only with bit 0 clear, so the rows hold
// even values. 32 gives 16570, while 33 has bit 0 set and is looked up as software id 16 instead.
constexpr KdxSelRange k_slave[] = {
    {16570, 32, 32}, {16571, 34, 34}, {16572, 192, 192}, {16573, 194, 194}, {16574, 200, 200},
};
// Used for records whose byte 9 is 3. It departs from the older table at value 6 (16755 here,
// 16581 there) and from 29 to 39, where each value has its own row; the shared text 16603 starts
// at 40 here.
constexpr KdxSelRange k_sensor3[] = {
    {16575, 0, 0}, {16576, 1, 1}, {16577, 2, 2}, {16578, 3, 3}, {16579, 4, 4}, {16580, 5, 5}, {16755, 6, 6},
    {16582, 7, 7}, {16583, 8, 8}, {16584, 9, 9}, {16585, 10, 10}, {16586, 11, 11}, {16587, 12, 12},
    {16588, 13, 13}, {16589, 14, 14}, {16590, 15, 15}, {16591, 16, 16}, {16592, 17, 17}, {16593, 18, 18},
    {16594, 19, 19}, {16595, 20, 20}, {16596, 21, 21}, {16597, 22, 22}, {16598, 23, 23}, {16599, 24, 24},
    {16601, 25, 25}, {16602, 26, 26}, {16718, 27, 27}, {16719, 28, 28}, {16724, 29, 29}, {16725, 30, 30},
    {16726, 31, 31}, {16727, 32, 32}, {16728, 33, 33}, {16729, 34, 34}, {16730, 35, 35}, {16731, 36, 36},
    {16732, 37, 37}, {16733, 38, 38}, {16734, 39, 39}, {16603, 40, 191}, {16604, 192, 255},
};
// The row for 33 must stay ahead of the row 29 to 191 that also covers it. In this order 33 gives
// 16728, while 32 and 34 give 16603; with the two swapped, 33 would be lost in the range.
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
// Chosen by event type 230 with sensor type 33 on older revisions. Only offsets 0 and 5 have a
// text; 1 to 4 and 6 to 15 fall to slot 0 and are reported as an unknown trigger.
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
// The offsets 4 to 7 share one text here, so 23271 alone does not tell which of the four was
// recorded.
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

// The decoder's string ids lie in two spans. A string's slot is its place in them (slot 0: no text),
// so the tables below hold slots and a decode finds a text in one step.
constexpr unsigned kLowFirst = 16552, kLowLast = 16755, kHighFirst = 23015, kHighLast = 23279;
constexpr unsigned kLowCount = kLowLast - kLowFirst + 1;
// The count is 1 + 204 + 265 = 470: the empty slot, the span 16552 to 16755 and the span 23015 to
// 23279. An id added outside the spans needs their bounds moved, and this count follows.
constexpr unsigned kSlotCount = 1 + kLowCount + (kHighLast - kHighFirst + 1);
// The first span fills slots 1 to 204 and the second continues at 205, so 16552 gives 1, 23015
// gives 205 and 23279 gives 469. An id in the gap or outside both spans gives 0, the slot that
// stands for no text.
constexpr uint16_t slotOf(unsigned id) {
    if (id >= kLowFirst && id <= kLowLast) return static_cast<uint16_t>(1 + id - kLowFirst);
    if (id >= kHighFirst && id <= kHighLast) return static_cast<uint16_t>(1 + kLowCount + id - kHighFirst);
    return 0;
}
// An id without a slot would have its text stored in slot 0 by the texts' constructor. Slot 0
// would then have a length, and each lookup that relies on it being empty to detect an unknown
// value would print that text.
constexpr bool everyStringHasASlot() {
    for (unsigned id : kFixedStrings) {
        if (!slotOf(id)) return false;
    }
    for (const KdxSelNamedTable& t : kTables) {
        for (const KdxSelRange& r : t.rows) {
            if (!slotOf(r.stringId)) return false;
        }
    }
    return true;
}
static_assert(everyStringHasASlot());

// A fixed string's place in kFixedStrings (its template's place among the texts' templates).
constexpr unsigned fixedAt(unsigned id) {
    for (unsigned i = 0; i < std::size(kFixedStrings); ++i) {
        if (kFixedStrings[i] == id) return i;
    }
    return ~0u;
}

// Each table as an index of its 256 values, built at compile time from its rows in their order (the
// first row holding a value gives its string; slot 0 where no row holds it), so a decode looks a
// value up in one step and the rows' order still decides.
struct RangeIndex {
    uint16_t slots[256];
};
// The break is what gives the earlier row precedence. Value 63 is in two software rows, 48 to 63
// and 63 to 255; the first match stops the search, so 63 gives 16568 and 64 gives 16569. Values no
// row holds keep the 0 from the initialisation.
constexpr RangeIndex indexOf(std::span<const KdxSelRange> rows) {
    RangeIndex index{};
    for (unsigned v = 0; v < 256; ++v) {
        for (const KdxSelRange& r : rows) {
            if (r.low <= v && v <= r.high) {
                index.slots[v] = slotOf(r.stringId);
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
// A type that differs between revisions has one '3' row and one 'o' row. A type with only a '3'
// row, such as 5, has no table for older records, which then decode as an unknown trigger.
constexpr SpecificTable kSpecific[] = {
    {5, '3', &i_specific5_r3},   {6, '3', &i_specific6_r3},   {7, '3', &i_specific7_r3},   {7, 'o', &i_specific7_old},
    {8, '3', &i_specific8_r3},   {8, 'o', &i_specific8_old},  {9, '3', &i_specific9_r3},   {9, 'o', &i_specific9_old},
    {12, '3', &i_specific12_r3}, {12, 'o', &i_specific12_old}, {16, 'a', &i_specific16_any}, {17, '3', &i_specific17_r3},
    {17, 'o', &i_specific17_old}, {18, '3', &i_specific18_r3}, {18, 'o', &i_specific18_old}, {19, '3', &i_specific19_r3},
    {19, 'o', &i_specific19_old}, {29, '3', &i_specific29_r3}, {30, '3', &i_specific30_r3}, {31, '3', &i_specific31_r3},
    {32, '3', &i_specific32_r3}, {33, '3', &i_specific33_r3}, {34, '3', &i_specific34_r3}, {35, '3', &i_specific35_r3},
    {36, '3', &i_specific36_r3}, {37, '3', &i_specific37_r3}, {39, '3', &i_specific39_r3},
};

// The sensor-specific table of each sensor type, by revision (0: older, 1: revision 3), from the
// rows above in their order.
struct SpecificIndex {
    const RangeIndex* tables[2][256];
};
// A row fits when it is for any revision or when its being '3' agrees with the index being filled:
// an 'o' row gives false == false for index 0. So type 7 gets specific7_old at [0][7] and
// specific7_r3 at [1][7], and type 16 gets the same table in both. Pairs without a row stay null,
// which the caller must test.
constexpr SpecificIndex specificIndex() {
    SpecificIndex index{};
    for (unsigned revision3 = 0; revision3 < 2; ++revision3) {
        for (unsigned type = 0; type < 256; ++type) {
            for (const SpecificTable& t : kSpecific) {
                if (t.sensorType == type && (t.revision == 'a' || (t.revision == '3') == (revision3 == 1))) {
                    index.tables[revision3][type] = t.rows;
                    break;
                }
            }
        }
    }
    return index;
}
constexpr SpecificIndex kSpecificIndex = specificIndex();

// Where the generator and sensor names lie in the texts' names by value.
enum : unsigned {
    kNamesSensor3 = 0,
    kNamesSensorOld = 256,
    kNamesSoftware = 512,  // by software id (byte 7 >> 1)
    kNamesSlave = 640,
    kNamesCount = 896,
};

// A part's text written in place into the caller's string: the string is sized ahead, the text
// written from its start, and the string cut to the text at the end. Texts are copied in blocks of 32
// (every text the decoder copies is followed by at least 32 readable bytes, and the string keeps 32
// bytes past the write position), so most copies are two moves and no call. The write position stays
// in registers: the object is used only inline, and its rare slow paths are functions of values.
class Out {
public:
    // Whatever the string held is overwritten from its start, not appended to. A string already at
    // least 128 long keeps its size, so no fill is needed, and finish cuts off what is left of the
    // old content.
    [[gnu::always_inline]] explicit Out(std::string& s) : m_s(s) {
        if (s.size() < kStart) {
            // A size the compiler cannot bound, so the fill is the C library's: the inline string
            // instruction it would use for a bounded one costs more than decoding the whole part.
            size_t n = kStart;
            asm("" : "+r"(n));
            s.resize(n);
        }
        m_at = s.data();
        // The last position at which a block of 32 still ends inside the string. The checks before
        // each copy compare against this point and not against the string's end.
        m_end = s.data() + s.size() - 32;
    }
    // `text` is readable up to the next multiple of 32 past `length`.
    [[gnu::always_inline]] void put(const char* text, size_t length) {
        if (length > static_cast<size_t>(m_end - m_at)) [[unlikely]] take(Grow(m_s, m_at, length));
        size_t i = 0;
        do {
            std::memcpy(m_at + i, text + i, 32);
            i += 32;
        } while (i < length);
        m_at += length;
    }
    // `text` is readable for 8 bytes; `length` is at most 8.
    [[gnu::always_inline]] void putShort(const char* text, size_t length) {
        if (length > static_cast<size_t>(m_end - m_at)) [[unlikely]] take(Grow(m_s, m_at, length));
        std::memcpy(m_at, text, 8);
        m_at += length;
    }
    // A text the general formatter appends to the string.
    template <typename Append>
    [[gnu::always_inline]] void append(const Append& append) {
        take(Appended(m_s, m_at, append));
    }
    // Must be the last call on the object: until then the string has its enlarged size and holds
    // leftover bytes past the write position. With nothing written it leaves the string empty.
    [[gnu::always_inline]] void finish() { m_s.resize(static_cast<size_t>(m_at - m_s.data())); }

private:
    static constexpr size_t kStart = 128;  // all but about one part in a hundred fit without growing
    // Both pointers go stale whenever the string is resized, so the slow paths return a fresh pair
    // for take to store.
    struct Position {
        char* at;
        char* end;
    };
    [[gnu::always_inline]] void take(Position p) {
        m_at = p.at;
        m_end = p.end;
    }
    static Position reopened(std::string& s, size_t used) {
        return {s.data() + used, s.data() + s.size() - 32};
    }
    // The used length is taken before the resize, which may move the buffer. With a size of 128,
    // 90 used and 50 to write, only 6 are free before m_end; the new size is max(256, 90 + 50 + 32
    // + 128) = 300, which leaves 178. Doubling keeps the number of reallocations low for long
    // texts.
    [[gnu::noinline]] static Position Grow(std::string& s, char* at, size_t length) {
        const size_t used = static_cast<size_t>(at - s.data());
        s.resize(std::max(2 * s.size(), used + length + 32 + kStart));
        return reopened(s, used);
    }
    template <typename Append>
    [[gnu::noinline]] static Position Appended(std::string& s, char* at, const Append& append) {
        s.resize(static_cast<size_t>(at - s.data()));
        append(s);
        const size_t used = s.size();
        s.resize(used + 32 + kStart);
        return reopened(s, used);
    }
    std::string& m_s;
    char* m_at;
    // Equals the string's data plus its size minus 32; m_at does not pass it.
    char* m_end;
};

// Declared ahead because the byte texts below are made with it, so a prepared text and one made on
// the spot have the same characters.
void appendInteger(std::string& out, int value, bool left, bool plus, bool space, bool zero, int width, char conv);

}  // namespace

// The decoder's reading of the prepared texts and templates.
struct KdxSelDecoding {
    // The texts of 0 to 255 of one kind of conversion, made on first use and shared by every template
    // with that conversion (at most one table per kind: conversion, flags and width up to 6), so the
    // decoder's byte texts stay few and near.
    static const KdxSelTemplate::ByteText* ByteTexts(const KdxSelTemplate::Piece& c) {
        using ByteText = KdxSelTemplate::ByteText;
        static std::mutex lock;
        static auto* tables = new std::map<uint32_t, std::unique_ptr<ByteText[]>>;  // kept for the process
        // One key packs the conversion character in bits 0 to 7, the flags in bits 8 to 11 and the
        // width from bit 12. For "%02X" that is 0x58 | 0x800 | 0x2000 = 0x2858, and another
        // template with the same conversion finds the same table.
        const uint32_t kind = static_cast<uint8_t>(c.conv) | c.left << 8 | c.plus << 9 | c.space << 10 |
                              c.zero << 11 | static_cast<uint32_t>(c.width) << 12;
        // Held while the table is filled as well as while it is looked up, so a second thread
        // asking for the same kind waits and gets a finished table. Decoding itself reads the
        // tables through the templates and does not take this lock.
        std::lock_guard<std::mutex> hold(lock);
        std::unique_ptr<ByteText[]>& table = (*tables)[kind];
        if (!table) {
            table = std::make_unique<ByteText[]>(256);
            std::string t;
            for (int v = 0; v < 256; ++v) {
                t.clear();
                appendInteger(t, v, c.left, c.plus, c.space, c.zero, c.width, c.conv);
                std::memcpy(table[v].text, t.data(), t.size());  // at most 6 of width or 3 digits and a sign
                table[v].length = static_cast<uint8_t>(t.size());
            }
        }
        return table.get();
    }
    // Slot 0 may be passed: its length is 0, so nothing is added. The last text of the arena can
    // be read in whole blocks because of the 32 zero bytes the constructor puts behind it.
    [[gnu::always_inline]] static void Put(Out& w, const KdxSelTexts& texts, uint16_t slot) {
        const KdxSelTexts::Text& t = texts.m_slots[slot];
        w.put(texts.m_arena.data() + t.begin, t.length);
    }
    // A length of 0 is the test for "no text", and covers two cases at once: a value that no table
    // row holds, and a string that could not be loaded or is empty.
    [[gnu::always_inline]] static uint32_t Length(const KdxSelTexts& texts, uint16_t slot) {
        return texts.m_slots[slot].length;
    }
    [[gnu::always_inline]] static uint16_t Name(const KdxSelTexts& texts, unsigned at) {
        return texts.m_names[at];
    }
    // The fixed string `id` formatted with byte values: its literals and prepared byte texts copied
    // when the template has the decoder's form for that many values, else the general formatter.
    template <unsigned Id, size_t N>
    [[gnu::always_inline]] static void Format(Out& w, const KdxSelTexts& texts, const uint8_t (&values)[N]) {
        static_assert(fixedAt(Id) < std::size(kFixedStrings));
        const KdxSelTemplate& t = texts.m_templates[fixedAt(Id)];
        // The general path takes strings with too few or too many conversions, or with a width
        // over 6. Conversions beyond the N values are written as they stand in the string, and
        // values beyond the conversions are dropped.
        if (t.m_direct != N) [[unlikely]] {
            w.append([&](std::string& s) {
                int args[N];
                for (size_t i = 0; i < N; ++i) args[i] = values[i];
                t.FormatInto(s, std::span<const int>(args, N));
            });
            return;
        }
        const char* text = t.m_text.data();
        // Literal i comes before conversion i, and literal N closes the text. The value itself is
        // the index into the conversion's 256 prepared texts, so no number is formatted here.
        for (size_t i = 0; i < N; ++i) {
            w.put(text + t.m_literals[i].begin, t.m_literals[i].length);
            const KdxSelTemplate::ByteText& b = t.m_conversions[i][values[i]];
            w.putShort(b.text, b.length);
        }
        w.put(text + t.m_literals[N].begin, t.m_literals[N].length);
    }
};

namespace {

using D = KdxSelDecoding;

template <unsigned Id, size_t N>
[[gnu::always_inline]] inline void format(Out& w, const KdxSelTexts& texts, const uint8_t (&values)[N]) {
    D::Format<Id>(w, texts, values);
}

// Event types 2, 7, 10 and 11 have a table of their own whatever the sensor type. The others that
// event sends here, 111, 230 and 231, go by sensor type and revision, except that an older record
// of sensor type 33 has tables for 230 and 231 alone. The result may be null.
[[gnu::always_inline]] inline const RangeIndex* specificTable(uint8_t eventType, uint8_t sensorType, bool revision3) {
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
    return kSpecificIndex.tables[revision3][sensorType];
}

// Event type 7 is absent because event sends it to specific, not to generic. The six types listed
// must match the case labels there.
[[gnu::always_inline]] inline const RangeIndex* genericTable(uint8_t eventType) {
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
[[gnu::always_inline]] inline void severity(Out& w, const KdxSelTexts& texts, uint8_t ed2) {
    // The nibble indexes the same texts as event type 7, which has rows for 0 to 8. Event data 2
    // of 0x2F gives nibble 2 and text 23074; 0xA1 gives 10, which has no row, so the
    // unknown-severity string is formatted with 10.
    const uint8_t nibble = ed2 >> 4;
    if (nibble == 0xF) return;
    const uint16_t s = i_event7.slots[nibble];
    if (!D::Length(texts, s)) format<kUnknownSeverity>(w, texts, {nibble});
    else D::Put(w, texts, s);
}

// Event data 3 of a threshold or specific event.
[[gnu::always_inline]] inline void eventData3(Out& w, const KdxSelTexts& texts, uint8_t ed1, uint8_t ed3) {
    // Only bits 5 and 6 count. 0x20 marks byte 3 as the trigger threshold and 0x40 as an OEM
    // value; with both set or both clear the byte is left out of the text.
    switch (ed1 & 0x60) {
    case 0x20: format<kTriggerThreshold>(w, texts, {ed3}); break;
    case 0x40: format<kOemD3>(w, texts, {ed3}); break;
    default: break;
    }
}

// Bit 0 of byte 7 tells software from a slave address. 0x41 is software id 0x41 >> 1 = 32, which
// gives 16567 and ends there. 0x20 is looked up whole, gives 16570 and is followed by byte 8. An
// unknown address also gets byte 8, after the unknown-generator text.
[[gnu::always_inline]] inline void generator(Out& w, const KdxSelRecord& r, const KdxSelTexts& texts) {
    const uint8_t id = r.bytes[7];
    if (id & 0x01) return D::Put(w, texts, D::Name(texts, kNamesSoftware + (id >> 1)));
    D::Put(w, texts, D::Name(texts, kNamesSlave + id));
    format<kLun>(w, texts, {r.bytes[8]});
}

[[gnu::always_inline]] inline void sensor(Out& w, const KdxSelRecord& r, const KdxSelTexts& texts) {
    // The name needs no length check, since the constructor has already put the unknown-sensor
    // text in place of missing ones. Any byte 9 other than exactly 3 selects the older names.
    D::Put(w, texts, D::Name(texts, (r.bytes[9] == 3 ? kNamesSensor3 : kNamesSensorOld) + r.bytes[10]));
    format<kSensorNumber>(w, texts, {r.bytes[11]});
}

[[gnu::always_inline]] inline void threshold(Out& w, const KdxSelTexts& texts, uint8_t ed1, uint8_t ed2, uint8_t ed3) {
    // The nibble reaches 15 but the table ends at 11, so 12 to 15 give the invalid-threshold
    // string with the nibble and stop: event data 2 and 3 are not printed for them.
    const uint8_t offset = ed1 & 0x0F;
    const uint16_t t = i_threshold.slots[offset];
    if (!D::Length(texts, t)) return format<kInvalidThreshold>(w, texts, {offset});
    D::Put(w, texts, t);
    // Bit 7 says that byte 2 is a reading, and then even 0xFF is printed. Without it 0xFF means
    // there is nothing to show. For bytes 0xA9, 0x5A, 0x50 the text is 23066, then the reading
    // 0x5A, then, as bits 5 and 6 are 0x20, the threshold 0x50.
    if (ed1 & 0x80) format<kTriggerReading>(w, texts, {ed2});
    else if (ed2 != 0xFF) format<kOemOrUnspecified>(w, texts, {ed2});
    eventData3(w, texts, ed1, ed3);
}

[[gnu::always_inline]] inline void generic(Out& w, const KdxSelTexts& texts, uint8_t eventType, uint8_t ed1, uint8_t ed2,
                                           uint8_t ed3) {
    // One bit selects the state, and each of the six tables has rows for both 0 and 1. The
    // invalid-digital string therefore appears for these event types only when the table's own
    // text is missing.
    const uint8_t value = ed1 & 0x01;
    const RangeIndex* table = genericTable(eventType);
    const uint16_t t = table ? table->slots[value] : 0;
    if (!D::Length(texts, t)) return format<kInvalidDigital>(w, texts, {value});
    D::Put(w, texts, t);
    severity(w, texts, ed2);
    if ((ed1 & 0x60) == 0x40 && ed2 != 0) format<kEventD3>(w, texts, {ed3});
}

[[gnu::always_inline]] inline void specific(Out& w, const KdxSelTexts& texts, uint8_t eventType, uint8_t sensorType,
                                            bool revision3, uint8_t ed1, uint8_t ed2, uint8_t ed3) {
    const RangeIndex* table = specificTable(eventType, sensorType, revision3);
    // An offset is four bits, so only entries 0 to 15 of the 256 are used here. A missing table
    // and a missing row both end as slot 0 and give the unknown-trigger text with no event data
    // after it.
    const uint16_t t = table ? table->slots[ed1 & 0x0F] : 0;
    if (!D::Length(texts, t)) return D::Put(w, texts, slotOf(kUnknownTrigger));
    D::Put(w, texts, t);
    // With bit 7 set, byte 2 is split: severity in the high nibble and the previous trigger offset
    // in the low one, each left out when it is 0xF. So 0x2F prints severity 2 and no previous
    // trigger. With bit 7 clear, byte 2 is one value and 0xFF leaves it out.
    if (ed1 & 0x80) {
        severity(w, texts, ed2);
        if ((ed2 & 0x0F) != 0x0F) format<kPreviousTrigger>(w, texts, {static_cast<uint8_t>(ed2 & 0x0F)});
    } else if (ed2 != 0xFF) {
        format<kOemOrUnspecified>(w, texts, {ed2});
    }
    eventData3(w, texts, ed1, ed3);
}

[[gnu::always_inline]] inline void event(Out& w, const KdxSelRecord& r, const KdxSelTexts& texts) {
    const bool revision3 = r.bytes[9] == 3;
    const uint8_t sensorType = r.bytes[10], eventType = r.bytes[12];
    const uint8_t ed1 = r.bytes[13], ed2 = r.bytes[14], ed3 = r.bytes[15];
    // The range 0x70 to 0x7F counts as OEM in revision 3 only, 0xE8 to 0xEF in any revision. Event
    // types 111 (0x6F), 230 (0xE6) and 231 (0xE7) lie just below the two ranges and go on to the
    // switch. Since this test comes first, an OEM event of sensor type 14 or 15 is printed as OEM
    // and not as a POST code.
    if ((revision3 && eventType >= 0x70 && eventType <= 0x7F) || (eventType >= 0xE8 && eventType <= 0xEF))
        return format<kOemTrigger>(w, texts, {ed1, ed2, ed3});
    // POST codes replace whatever the event type would say.
    if (sensorType == 14 || sensorType == 15) return format<kPostCode>(w, texts, {ed1, ed2, ed3});
    // An older record with an event type from 0x70 to 0x7F reaches the default and gets the
    // unknown-trigger text. A type added here for generic or specific also needs its table in
    // genericTable or specificTable.
    switch (eventType) {
    case 0: D::Put(w, texts, slotOf(kUnspecifiedTrigger)); break;
    case 1: threshold(w, texts, ed1, ed2, ed3); break;
    case 3: case 4: case 5: case 6: case 8: case 9: generic(w, texts, eventType, ed1, ed2, ed3); break;
    case 2: case 7: case 10: case 11: case 111: case 230: case 231:
        specific(w, texts, eventType, sensorType, revision3, ed1, ed2, ed3);
        break;
    default: D::Put(w, texts, slotOf(kUnknownTrigger)); break;
    }
}

// A character that is no hex digit counts as 0 and is not reported, so the caller has to know that
// its text is hexadecimal.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}
// The same for every character, looked up without a branch (record texts are random digits).
struct HexDigits {
    uint8_t value[256];
};
constexpr HexDigits hexDigits() {
    HexDigits d{};
    // Codes from 128 up become 0 whether char is signed or not, because they match none of the
    // three digit ranges.
    for (int c = 0; c < 256; ++c) d.value[c] = static_cast<uint8_t>(hexValue(static_cast<char>(c)));
    return d;
}
constexpr HexDigits kHexDigits = hexDigits();

}  // namespace

// The span refers to the constant array above, so it stays valid for the life of the module.
std::span<const KdxSelNamedTable> KdxSelTables() { return kTables; }

// The steps depend on each other: the texts are loaded first, the slots are filled from them, the
// names test the slots' lengths, and the templates are parsed from the loaded fixed strings.
KdxSelTexts::KdxSelTexts(const std::function<bool(unsigned, std::string&)>& load) {
    auto take = [&](unsigned id) {
        // Several tables share ids, for example 16575 in both sensor tables, and this keeps each
        // string to one load.
        if (m_texts.count(id)) return;
        std::string text;
        // The loader may have written something before it failed; clearing it makes a failed load
        // the same as an empty string, which the decoder treats as no text.
        if (!load(id, text)) text.clear();
        m_texts.emplace(id, std::move(text));
    };
    for (unsigned id : kFixedStrings) take(id);
    for (const KdxSelNamedTable& t : kTables) {
        for (const KdxSelRange& r : t.rows) take(r.stringId);
    }
    // The decoder's form: every text in one arena, found by its slot.
    m_slots.assign(kSlotCount, Text{0, 0});
    for (const auto& [id, text] : m_texts) {
        // An offset is stored and not a pointer, because the arena moves as it grows in the next
        // line.
        m_slots[slotOf(id)] = {static_cast<uint32_t>(m_arena.size()), static_cast<uint32_t>(text.size())};
        m_arena += text;
    }
    // Put copies whole blocks of 32, so the arena's last text needs this much readable space
    // behind it. The padding belongs to no slot and is not printed.
    m_arena.append(32, '\0');
    // The names by value, each missing one as the unknown text.
    auto name = [&](const RangeIndex& table, unsigned value, unsigned unknown) {
        const uint16_t s = table.slots[value];
        return m_slots[s].length ? s : slotOf(unknown);
    };
    m_names.resize(kNamesCount);
    for (unsigned v = 0; v < 256; ++v) {
        m_names[kNamesSensor3 + v] = name(i_sensor3, v, kUnknownSensor);
        m_names[kNamesSensorOld + v] = name(i_sensorold, v, kUnknownSensor);
        m_names[kNamesSlave + v] = name(i_slave, v, kUnknownGenerator);
        if (v < 128) m_names[kNamesSoftware + v] = name(i_software, v, kUnknownGenerator);
    }
    // Appended in the order of kFixedStrings, since Format picks its template by fixedAt's
    // position.
    for (unsigned id : kFixedStrings) m_templates.emplace_back(Get(id));
}

// The strings are loaded on the first call and kept, so a change of language library after that
// has no effect on decoded text. C++ makes threads that call at the same time wait until the
// object is complete.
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

// An id outside the tables gives the empty member string, so the returned reference is valid as
// long as this object is.
const std::string& KdxSelTexts::Get(unsigned id) const {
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
        // The wider type lets the smallest int be negated without overflow. Digits are produced
        // lowest first and reversed when they are copied into the text.
        long long v = value;
        negative = v < 0;
        unsigned long long u = negative ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v);
        do digits[n++] = static_cast<char>('0' + u % 10), u /= 10; while (u);
    } else {
        // The unsigned and hexadecimal conversions take the int's bits as they are, so -1 with 'X'
        // becomes FFFFFFFF. They get no sign, even with the plus or space flag.
        unsigned u = static_cast<unsigned>(value);
        const unsigned base = conv == 'u' ? 10 : 16;
        const char* set = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        do digits[n++] = set[u % base], u /= base; while (u);
    }
    const char sign = negative ? '-' : (conv == 'd' || conv == 'i') ? (plus ? '+' : space ? ' ' : '\0') : '\0';
    const int length = n + (sign ? 1 : 0);
    // The sign counts towards the width. With width 3 and `zero`, 5 has length 1 and two zeros of
    // padding, "005"; -5 has length 2 and one zero, "-05".
    const int pad = width > length ? width - length : 0;
    // Composed in place and appended once: at most 32 of padding, a sign and 10 digits.
    char text[64];
    int t = 0;
    if (!left && !zero) for (int i = 0; i < pad; ++i) text[t++] = ' ';
    // The sign goes after padding spaces but before padding zeros, which is why it stands between
    // the two loops.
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
    // Index of the conversion character, or the format's length when the string ended first; only
    // meaningful after parseConversion has returned true.
    size_t last = 0;
};
// For "%02X" the '0' is taken as a flag, 2 as the width and 'X' as the conversion, with last 3
// past the '%'. Precision and length modifiers are not read: "%ld" stops at 'l' and is refused.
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
    // At most two digits are read. In "%100d" the width becomes 10 and the next '0' is taken for
    // the conversion, which is refused, so the text stays as written.
    for (size_t digits = 0; j < n && format[j] >= '0' && format[j] <= '9' && digits < 2; ++j, ++digits)
        c.width = c.width * 10 + (format[j] - '0');
    c.conv = j < n ? format[j] : '\0';
    c.last = j;
    const bool integer = c.conv == 'd' || c.conv == 'i' || c.conv == 'u' || c.conv == 'X' || c.conv == 'x';
    return integer && c.width <= 32;
}

}  // namespace

// The format is parsed anew on each call. Code that formats the same string repeatedly does better
// to keep a KdxSelTemplate.
void KdxSelFormatInto(std::string& out, const std::string& format, std::span<const int> args) {
    KdxSelTemplate(format).FormatInto(out, args);
}


// "Sensor %02X%%" becomes three pieces: the literal "Sensor ", the conversion with its own
// spelling "%02X" kept in m_text, and the literal "%". Pieces hold offsets into m_text and not
// pointers, as the text is still growing while they are made.
KdxSelTemplate::KdxSelTemplate(const std::string& format) {
    m_text.reserve(format.size() + 32);
    size_t literal = 0;  // where the literal being gathered begins in m_text
    auto endLiteral = [&] {
        // Empty literals make no piece, so two conversions in a row are simply two neighbouring
        // pieces.
        if (m_text.size() > literal)
            m_pieces.push_back({static_cast<uint32_t>(literal), static_cast<uint32_t>(m_text.size() - literal), '\0',
                                false, false, false, false, 0, nullptr});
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
            // The doubled sign is reduced to one here, inside the literal being gathered, so
            // nothing has to be unescaped when formatting.
            m_text += '%';
            i += 2;
            continue;
        }
        Conversion c;
        if (!parseConversion(format, i, c)) {
            // Only the '%' is taken as text and the scan goes on with the character after it, so a
            // later valid conversion in the same string is still found.
            m_text += format[i++];
            continue;
        }
        endLiteral();
        const size_t begin = m_text.size();
        m_text.append(format, i, c.last + 1 - i);  // written as is when the arguments have run out
        Piece piece{static_cast<uint32_t>(begin), static_cast<uint32_t>(c.last + 1 - i), c.conv, c.left, c.plus,
                    c.space, c.zero && !c.left, static_cast<uint8_t>(c.width), nullptr};
        // Wider conversions have no byte texts, because their text might not fit the 8 bytes of an
        // entry. Such a template is formatted by the general path.
        if (c.width <= 6) piece.bytes = KdxSelDecoding::ByteTexts(piece);
        m_pieces.push_back(piece);
        // The next literal begins behind the conversion's spelling; otherwise that spelling would
        // be printed as part of it.
        literal = m_text.size();
        i = c.last + 1;
    }
    endLiteral();
    // The decoder's form: literals and conversions alternating, every conversion with byte texts.
    unsigned conversions = 0;
    // A template qualifies with at most kDirect conversions, each having byte texts. A literal is
    // filed under the number of conversions before it, so the one after the last conversion lands
    // at index m_direct, where Format looks for it.
    bool direct = true;
    for (const Piece& p : m_pieces) {
        if (!p.conv) {
            m_literals[conversions] = {p.begin, p.length};
        } else if (!p.bytes || conversions == kDirect) {
            direct = false;
            break;
        } else {
            m_conversions[conversions++] = p.bytes;
        }
    }
    if (direct) m_direct = static_cast<uint8_t>(conversions);
    // Added after the last literal has been measured, so the zeros are not part of any piece; they
    // only let the block copies read past the end of the text.
    m_text.append(32, '\0');
}

// Appends to `out` and keeps what it held. A conversion takes the next argument; once they run
// out, its spelling is written instead, so "%d/%d" with the single value 7 gives "7/%d". Values
// outside 0 to 255 cannot index the byte texts and are formatted on the spot.
void KdxSelTemplate::FormatInto(std::string& out, std::span<const int> args) const {
    size_t next = 0;
    for (const Piece& p : m_pieces) {
        if (p.conv && next < args.size()) {
            const int v = args[next++];
            if (p.bytes && v >= 0 && v < 256) {
                const ByteText& b = p.bytes[v];
                out.append(b.text, b.length);
            } else {
                appendInteger(out, v, p.left, p.plus, p.space, p.zero, p.width, p.conv);
            }
        } else
            out.append(m_text.data() + p.begin, p.length);
    }
}

// Replaces the content of `out`. Passing the same string for many records reuses its buffer. A
// part other than 2, 3 or 4 writes nothing, and finish then leaves the string empty.
void DecodeSelTextInto(const KdxSelRecord& record, int part, const KdxSelTexts& texts, std::string& out) {
    Out w(out);
    switch (part) {
    case 2: sensor(w, record, texts); break;
    case 3: event(w, record, texts); break;
    case 4: generator(w, record, texts); break;
    default: break;
    }
    w.finish();
}

std::string DecodeSelText(const KdxSelRecord& record, int part, const KdxSelTexts& texts) {
    std::string out;
    DecodeSelTextInto(record, part, texts, out);
    return out;
}

void DecodeSelRecord(const KdxSelRecord& record, CString* out, int part, const KdxSelTexts& texts) {
    // A null target is accepted and the record is not decoded.
    if (!out) return;
    *out = DecodeSelText(record, part, texts).c_str();
}

// The first call through this overload loads the module's strings, so the language library has to
// be in place by then.
void DecodeSelRecord(const KdxSelRecord& record, CString* out, int part) {
    DecodeSelRecord(record, out, part, KdxSelTexts::Module());
}

// Returns the number of bytes written, at most `size`; bytes beyond that are left as they were. No
// terminator is added.
size_t HexToBytes(uint8_t* destination, size_t size, const char* text) {
    size_t count = 0;
    if (!destination || !text) return 0;
    // Testing p[0] before p[1] keeps the read within the string's terminator. A single digit at
    // the end is dropped: "1A2" gives the one byte 16 * 1 + 10 = 26.
    for (const char* p = text; p[0] && p[1] && count < size; p += 2)
        destination[count++] = static_cast<uint8_t>(16 * kHexDigits.value[static_cast<unsigned char>(p[0])] +
                                                    kHexDigits.value[static_cast<unsigned char>(p[1])]);
    return count;
}
