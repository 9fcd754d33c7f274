// The adapter tables and the table-driven adapter.
#include "adapters.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/text.h"
#include "core_module.h"
#include "dmi_link.h"
#include "dmi_path.h"
#include "event_log_adapter.h"

namespace {

// ---- table rows -------------------------------------------------------------------------------------

constexpr KdxMapping map(int id, int attr, KdxGet get, KdxSet set = KdxSet::None) {
    // The casts fix the ranges a row can hold: the id must fit 16 signed bits and the attribute 0
    // to 255. A larger number would be cut without notice.
    return {static_cast<int16_t>(id), static_cast<uint8_t>(attr), get, set, 0, 0, nullptr};
}
// Read as text, not written.
constexpr KdxMapping text(int id, int attr) { return map(id, attr, KdxGet::Text); }
// Read as text and written raw to the same attribute.
constexpr KdxMapping rw(int id, int attr) { return map(id, attr, KdxGet::Text, KdxSet::Raw); }
// Reads the attribute's enumeration text and has no write rule. Where the number must be reachable
// too, the tables pair such a row with a second id on the same attribute.
constexpr KdxMapping name(int id, int attr) { return map(id, attr, KdxGet::Name); }
// Both directions go through the spec's conversion, so a table using this row needs `conversion`
// set on its spec; with None the value is shown as read.
constexpr KdxMapping display(int id, int attr) { return map(id, attr, KdxGet::Display, KdxSet::Display); }
// Attribute 0 is a filler here, because Read answers this kind without reading an attribute.
constexpr KdxMapping displayName(int id = 141) { return map(id, 0, KdxGet::DisplayName); }
// The row keeps only the pointer, so `value` must live as long as the table, as a string literal
// does.
constexpr KdxMapping constant(int id, const char* value) { return {static_cast<int16_t>(id), 0, KdxGet::Constant, KdxSet::None, 0, 0, value}; }
constexpr KdxMapping string(int id, int number) {
    // `number` is a string resource id, loaded at each read, so the text follows the resource
    // library then in use.
    return {static_cast<int16_t>(id), 0, KdxGet::String, KdxSet::None, 0, static_cast<uint16_t>(number), nullptr};
}
constexpr KdxMapping twoAttrs(int id, int attr, int second, KdxGet get) {
    // `second` is the attribute Read turns to when the first one reports that all is well.
    return {static_cast<int16_t>(id), static_cast<uint8_t>(attr), get, KdxSet::None, static_cast<uint8_t>(second), 0, nullptr};
}

// Several ids on one attribute, each read the same way.
void add(std::vector<KdxMapping>& to, std::initializer_list<int> ids, int attr, KdxGet get, KdxSet set = KdxSet::None) {
    // For example, ids 12 and 13 on attribute 16 give two rows that read and write the same
    // attribute.
    for (int id : ids) to.push_back(map(id, attr, get, set));
}
// Consecutive ids on the listed attributes.
void run(std::vector<KdxMapping>& to, int firstId, std::initializer_list<int> attrs, KdxGet get, KdxSet set = KdxSet::None) {
    // The id advances once per listed attribute, so the order of the list decides the pairing.
    // Inserting an attribute in the middle shifts every later id of the run.
    int id = firstId;
    for (int attr : attrs) to.push_back(map(id++, attr, get, set));
}

// Takes the map by value and moves it, so one map can serve several specs by copying, while a
// temporary costs no copy.
KdxAdapterSpec spec(const char* cls, std::vector<KdxMapping> m) {
    KdxAdapterSpec s;
    s.adapterClass = cls;
    s.map = std::move(m);
    return s;
}
// A sensor-derived adapter: unmapped reads go through the chain with these keys.
KdxAdapterSpec sensor(const char* cls, int opState, int inventory, int errorControl, std::vector<KdxMapping> m) {
    // Each key argument is the attribute number that holds the key of a related row. A value of -1
    // switches that link of the chain off.
    KdxAdapterSpec s = spec(cls, std::move(m));
    s.chain = true;
    s.operationalStateKey = opState;
    s.inventoryKey = inventory;
    s.errorControlKey = errorControl;
    return s;
}
// Marks a spec whose reads clear the caller's value when the id is not handled. It takes and
// returns a whole spec, so it nests with named() in either order.
KdxAdapterSpec emptying(KdxAdapterSpec s) {
    s.emptyOnNotHandled = true;
    return s;
}
// Records which attribute holds the row's name. In these tables it is the attribute that id 141 is
// mapped to.
KdxAdapterSpec named(KdxAdapterSpec s, int attr) {
    s.nameAttribute = attr;
    return s;
}

// ---- the sensors --------------------------------------------------------------------------------------

std::vector<KdxMapping> probeMap() {
    // Ids 3 and 141 share attribute 3, so a write through either changes what both read. Ids 4 and
    // 5 share attribute 4: one gives its name, the other a status digit.
    std::vector<KdxMapping> m = {rw(1, 1), name(2, 2), rw(3, 3), rw(141, 3), name(4, 4), map(5, 4, KdxGet::DmtfStatus)};
    // Ids 6 to 15 take attributes 5 to 14 in step, each converted both when read and when written.
    run(m, 6, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, KdxGet::Display, KdxSet::Display);
    // Ids 18 to 20 are shown converted but written raw, so for them a text that was read is not
    // what a write expects back.
    m.push_back(map(18, 17, KdxGet::Display, KdxSet::Raw));
    m.push_back(map(19, 18, KdxGet::Display, KdxSet::Raw));
    m.push_back(map(20, 19, KdxGet::Percent, KdxSet::Raw));
    m.push_back(rw(21, 20));
    // Units come from the spec's conversion and the temperature setting, so no attribute is named.
    m.push_back(map(25, 0, KdxGet::Units));
    return m;
}

std::vector<KdxMapping> baseboardSensorMap() {
    // Ids 4 and 5 read the pair of attributes 10 and 11, once as a name and once as a digit, by
    // the same rule, so that text and status level agree.
    std::vector<KdxMapping> m = {rw(1, 1), twoAttrs(4, 10, 11, KdxGet::BaseboardName),
                                 twoAttrs(5, 10, 11, KdxGet::BaseboardDigit)};
    // The attributes are not in ascending order, so the pairing has to be read off by position: id
    // 6 is attribute 9, id 7 is 24, id 8 is 26, and so on to id 15 on 21.
    run(m, 6, {9, 24, 26, 25, 7, 8, 18, 17, 22, 21}, KdxGet::Display, KdxSet::Display);
    m.push_back(display(18, 15));
    m.push_back(display(19, 13));
    m.push_back(map(20, 12, KdxGet::Percent, KdxSet::Raw));
    m.push_back(map(25, 0, KdxGet::Units));
    m.push_back(rw(141, 6));
    return m;
}

// The two cooling-sensor groups; `baseboard` adds ids 4 and 5, the 002 group id 21.
std::vector<KdxMapping> coolingMap(bool baseboard) {
    std::vector<KdxMapping> m = {rw(1, 1), rw(3, 19), rw(141, 19)};
    if (baseboard) {
        m.push_back(name(4, 12));
        m.push_back(map(5, 12, KdxGet::ErrorStatus));
    }
    // Ids 6 to 11 map to attributes 11, 21, 23, 22, 9 and 10. They use Text and not Display, so no
    // conversion is needed on the cooling specs.
    run(m, 6, {11, 21, 23, 22, 9, 10}, KdxGet::Text, KdxSet::Raw);
    // In this and the next two rows, two ids share one attribute, so writing one id of a pair also
    // changes what the other reads.
    add(m, {12, 13}, 16, KdxGet::Text, KdxSet::Raw);
    add(m, {14, 15}, 17, KdxGet::Text, KdxSet::Raw);
    add(m, {16, 17}, 18, KdxGet::Text, KdxSet::Raw);
    m.push_back(rw(19, 14));
    m.push_back(map(20, 13, KdxGet::Percent, KdxSet::Raw));
    if (!baseboard) m.push_back(rw(21, 2));
    m.push_back(name(23, 6));
    m.push_back(rw(24, 7));
    m.push_back(name(25, 8));
    return m;
}

std::vector<KdxMapping> operationalStateMap(bool standard) {
    std::vector<KdxMapping> m = {text(1, 1), text(43, 2)};
    // Only the 002 and 003 groups get ids 4 and 5 here. For the 001 group they stay unmapped, and
    // the sensor chain can go on to the error-control row for them.
    if (standard) {
        m.push_back(name(4, 10));
        m.push_back(map(5, 10, KdxGet::DmtfStatus));
    }
    // Ids 50 to 53 give the names of attributes 3 to 6, and the next run gives ids 54 to 56 the
    // texts of attributes 7 to 9.
    run(m, 50, {3, 4, 5, 6}, KdxGet::Name);
    run(m, 54, {7, 8, 9}, KdxGet::Text);
    m.push_back(displayName());
    return m;
}

// ---- building the list -----------------------------------------------------------------------------

std::vector<KdxAdapterSpec> buildSpecs() {
    std::vector<KdxAdapterSpec> s;
    using G = KdxGet;

    // Sensors.
    KdxAdapterSpec voltageProbe = named(sensor("CKdxVoltageProbeAdapter", 21, 20, -1, probeMap()), 3);
    voltageProbe.conversion = KdxConversion::VoltageProbe;
    KdxAdapterSpec temperatureProbe = named(sensor("CKdxTemperatureProbeAdapter", 21, 20, -1, probeMap()), 3);
    temperatureProbe.conversion = KdxConversion::TemperatureProbe;
    // The baseboard sensors have no inventory key and keep the operational-state key in attribute
    // 5 and the error-control key in attribute 3.
    KdxAdapterSpec voltageSensor = named(sensor("CKdxVoltageSensorAdapter", 5, -1, 3, baseboardSensorMap()), 6);
    voltageSensor.conversion = KdxConversion::VoltageSensor;
    KdxAdapterSpec temperatureSensor = named(sensor("CKdxTemperatureSensorAdapter", 5, -1, 3, baseboardSensorMap()), 6);
    temperatureSensor.conversion = KdxConversion::TemperatureSensor;
    // A spec's place in this list is also its index into kFactories. Nothing else stores that
    // index, so specs can be reordered freely.
    s.push_back(voltageProbe);
    s.push_back(temperatureProbe);
    s.push_back(voltageSensor);
    s.push_back(temperatureSensor);
    s.push_back(named(sensor("CKdxCoolingSensorsAdapter", 3, 2, -1, coolingMap(false)), 19));
    s.push_back(named(sensor("CKdxBaseboardCoolingSensorsAdapter", 5, -1, 3, coolingMap(true)), 19));
    // Emptying matters in the chain: an id this row does not know leaves no stale text in the
    // caller's value before the next link is asked.
    s.push_back(emptying(spec("CKdxOperationalStateAdapter", operationalStateMap(true))));
    s.push_back(emptying(spec("CKdxOperationalState1Adapter", operationalStateMap(false))));
    // Ids 4 and 5 both come from attribute 5, the name and the status digit. ConvertErrorStatus
    // turns the raw number into the digit.
    s.push_back(emptying(spec("CKdxErrorControlAdapter",
                              {text(1, 1), name(4, 5), map(5, 5, G::ErrorStatus), name(23, 6), text(54, 2),
                               text(56, 4), displayName()})));

    // Memory, processor and inventory.
    s.push_back(sensor("CKdxProcessorAdapter", 9, 8, -1,
                       {text(1, 1), text(6, 6), text(8, 5), text(10, 5), text(21, 8), name(23, 2), text(28, 4),
                        name(32, 3), name(33, 7), displayName()}));
    s.push_back(sensor("CKdxSystemCacheAdapter", 8, 7, -1,
                       {text(1, 1), text(6, 3), text(21, 7), name(23, 9), text(57, 4), name(75, 6), name(96, 2),
                        name(97, 5), displayName()}));
    {
        std::vector<KdxMapping> m = {text(1, 1), name(2, 2), text(10, 4), text(21, 16), name(51, 3), name(63, 8)};
        run(m, 65, {9, 10}, G::Name);
        // The repeated 14 is part of the pairing: ids 70 and 71 both read attribute 14, and the
        // run then goes on with id 72 on 15, id 73 on 5 and id 74 on 6.
        run(m, 67, {11, 12, 13, 14, 14, 15, 5, 6}, G::Text);
        m.push_back(name(75, 7));
        m.push_back(displayName());
        s.push_back(sensor("CKdxPhysicalMemoryArrayAdapter", 17, 16, -1, std::move(m)));
    }
    {
        std::vector<KdxMapping> m = {text(1, 1), text(2, 3), text(3, 3), text(141, 3), text(21, 22), name(23, 9),
                                     text(34, 2), text(57, 5), name(58, 6), text(59, 7), text(60, 8), name(61, 10),
                                     text(62, 11)};
        run(m, 63, {12, 13, 14, 15}, G::Name);
        run(m, 67, {16, 17, 18, 19, 20, 21}, G::Text);
        s.push_back(named(sensor("CKdxMemoryDeviceAdapter", 23, 22, -1, std::move(m)), 3));
    }
    {
        // Id 21 is answered with a constant because this class has no inventory key (-1), so the
        // chain has no inventory row to ask. The constant also ends the request before the chain
        // starts.
        std::vector<KdxMapping> m = {text(1, 1), name(2, 5), constant(21, KDX_FRU_NONE), name(51, 6), name(63, 13)};
        run(m, 65, {14, 15}, G::Name);
        // This run stops at id 70. Id 71 has no row here, so a read of it goes to the chain.
        run(m, 67, {16, 17, 18, 19}, G::Text);
        m.push_back(text(72, 20));
        m.push_back(text(73, 8));
        m.push_back(text(74, 9));
        m.push_back(name(75, 10));
        m.push_back(text(141, 23));
        s.push_back(named(sensor("CKdxServerMemoryArrayAdapter", 22, -1, 3, std::move(m)), 23));
    }
    {
        std::vector<KdxMapping> m = {text(1, 1), text(2, 6), text(3, 6), text(141, 6), constant(21, KDX_FRU_NONE),
                                     name(23, 11), text(34, 5), text(57, 7), name(58, 8), text(59, 9), text(60, 10),
                                     name(61, 12), text(62, 14), name(63, 15)};
        run(m, 65, {16, 17}, G::Name);
        run(m, 67, {18, 19, 20, 21, 22, 23}, G::Text);
        s.push_back(named(sensor("CKdxServerMemoryDeviceAdapter", 25, -1, 3, std::move(m)), 6));
    }
    s.push_back(sensor("CKdxMotherboardAdapter", 3, 2, -1, {text(21, 2), text(81, 1), displayName()}));
    s.push_back(named(sensor("CKdxPhysicalContainerAdapter", 8, 7, -1,
                             {text(1, 9), text(2, 11), text(3, 10), text(141, 10), text(21, 7), name(23, 1), rw(133, 2),
                              text(134, 3), name(135, 4), name(136, 5), name(137, 6), name(138, 12)}),
                      10));
    // The operational-state key and the error-control key are both attribute 12, so one value read
    // from the slot row opens either related row.
    s.push_back(named(sensor("CKdxSystemSlotsAdapter", 12, -1, 12,
                             {text(1, 1), text(3, 5), text(85, 5), text(141, 5), constant(21, KDX_FRU_NONE), text(23, 2),
                              text(86, 2), name(51, 4), name(59, 3), name(60, 3), name(82, 6), name(83, 7), text(84, 8),
                              text(87, 9), text(88, 10), text(89, 11), name(90, 14), name(91, 13)}),
                      5));
    // Without a chain, only the five listed ids can be read. Being Text rows, none of them can be
    // written.
    s.push_back(spec("CKdxPciHotPlugDeviceAdapter", {text(1, 1), text(92, 2), text(93, 3), text(94, 4), text(95, 5)}));
    s.push_back(named(emptying(spec("CKdxFruAdapter", {text(1, 1), text(3, 3), text(42, 3), text(141, 3), text(26, 4),
                                                       text(28, 8), text(29, 7), text(43, 2), text(44, 5), text(45, 6),
                                                       text(46, 9), text(47, 10), text(48, 11), text(49, 12)})),
                      3));
    s.push_back(named(emptying(spec("CKdxEntityInformationAdapter",
                                    {text(1, 1), text(3, 2), text(42, 2), text(141, 2), text(26, 3), text(28, 8),
                                     text(29, 7), text(44, 4), text(45, 5), text(46, 9), text(47, 10)})),
                      2));
    {
        // The map is empty because GetAttribute hands each read to an entity-information adapter
        // before it looks at the map.
        KdxAdapterSpec c = spec("CKdxComponentInformationAdapter", {});
        c.entityDelegate = true;
        s.push_back(c);
    }
    s.push_back(spec("CKdxSystemBiosAdapter", {text(1, 1), text(26, 2), text(28, 3), text(57, 4), text(76, 5),
                                               text(77, 6), text(78, 7), text(79, 8), text(80, 9), displayName()}));
    s.push_back(spec("CKdxBiosCharacteristicAdapter", {text(1, 1), text(3, 4), text(34, 2), name(127, 3), displayName()}));
    s.push_back(spec("CKdxOperatingSystemAdapter", {text(1, 1), text(3, 8), text(141, 8), text(28, 3), text(163, 2),
                                                    name(164, 4), name(165, 5), text(166, 6), text(167, 7)}));

    // System control, power, security and display.
    {
        // Id 101 shows the name of attribute 2 and id 102 its raw number. The same pairing returns
        // below, so that a page can show the name and write the number.
        std::vector<KdxMapping> m = {rw(1, 1), string(25, 1005), name(101, 2), rw(102, 2)};
        // These attributes hold millionths of a second. Read shows them as seconds, and
        // SetAttribute multiplies by 1000000 on the way back.
        run(m, 103, {3, 4}, G::Seconds, KdxSet::Seconds);
        m.push_back(rw(105, 5));
        run(m, 106, {6, 7}, G::Name);
        m.push_back(rw(108, 7));
        m.push_back(name(109, 8));
        run(m, 110, {9, 10}, G::Seconds, KdxSet::Seconds);
        m.push_back(rw(112, 11));
        m.push_back(name(113, 12));
        m.push_back(rw(114, 12));
        run(m, 115, {13, 15, 16}, G::Name);
        m.push_back(rw(118, 16));
        // Makes three pairs: ids 119 and 120 on attribute 17, 121 and 122 on 18, 123 and 124 on
        // 19. The odd id gives the name, the even one the writable number.
        for (int id = 119, attr = 17; id <= 123; id += 2, ++attr) {
            m.push_back(name(id, attr));
            m.push_back(rw(id + 1, attr));
        }
        // Attribute 20 is read only for components that use the standard groups. For others both
        // ids read as an empty text, and the write is refused.
        m.push_back(map(125, 20, G::StandardName));
        m.push_back(map(126, 20, G::StandardText, KdxSet::StandardRaw));
        m.push_back(displayName());
        s.push_back(spec("CKdxSystemControlAdapter", std::move(m)));
    }
    {
        KdxAdapterSpec p = sensor("CKdxPowerSupplyAdapter", 3, 2, 3,
                                  {text(1, 1), map(21, 2, G::StandardTextElseNone), name(23, 5), text(34, 4),
                                   text(35, 21), displayName()});
        // For a component without the standard groups, the adapter's constructor switches the
        // inventory link off. This matches id 21, which then answers KDX_FRU_NONE instead of
        // reading attribute 2.
        p.inventoryKeyStandardOnly = true;
        s.push_back(p);
    }
    s.push_back(spec("CKdxPowerUnitAdapter", {text(1, 1), name(4, 2), name(36, 2), map(5, 2, G::RedundancyStatus),
                                              constant(54, KDX_VALUE_UNSUPPORTED), constant(55, KDX_VALUE_UNSUPPORTED),
                                              constant(56, KDX_VALUE_UNSUPPORTED), displayName()}));
    // Id 98 is read as a name but written as the raw number, so the text that was read cannot be
    // written back unchanged.
    s.push_back(spec("CKdxPowerControlsAdapter",
                     {map(98, 1, G::Name, KdxSet::Raw), name(99, 2), rw(100, 3), displayName()}));
    // With an empty map, Find has nothing to match, so SetAttribute answers E_KDX_NOT_HANDLED for
    // every id.
    s.push_back(spec("CKdxSystemResetAdapter", {}));
    s.push_back(spec("CKdxHardwareSecurityAdapter",
                     {name(128, 1), name(129, 2), name(130, 3), name(131, 4), rw(132, 4), displayName()}));
    // Both the operational-state and the inventory key are -1, so the chain passes straight to the
    // error-control row, and only when the component does not use the standard groups.
    s.push_back(named(sensor("CKdxSecurityDomainAdapter", -1, -1, 3,
                             {text(1, 1), text(128, 6), text(129, 11), text(130, 7), name(131, 13), text(132, 13),
                              text(141, 17)}),
                      17));
    s.push_back(named(sensor("CKdxSecuritySensorAdapter", 5, -1, 3, {text(1, 1), text(21, 2), text(138, 6), text(141, 7)}), 7));
    s.push_back(named(sensor("CKdxStatusDisplayAdapter", 4, -1, 3, {rw(1, 1), rw(6, 7), rw(141, 9)}), 9));
    s.push_back(named(sensor("CKdxStatusDisplay2Adapter", 4, 2, -1,
                             {rw(1, 1), rw(6, 8), rw(21, 2), rw(141, 9), rw(184, 5), rw(185, 6)}),
                      9));
    s.push_back(emptying(spec("CKdxDisplayCustomizationAdapter", {text(23, 2), text(139, 1)})));
    // Id 172 goes through the severity's name and not its number, because ConvertSeverityName
    // compares texts.
    s.push_back(emptying(spec("CKdxServerHealthDetailAdapter",
                              {text(1, 1), displayName(), text(168, 2), text(169, 3), text(170, 4), text(171, 5),
                               map(172, 6, G::SeverityName)})));

    // Alert actions and paging: each id on one attribute of the row, read and written as text.
    {
        std::vector<KdxMapping> common = {rw(119, 11), rw(121, 12), rw(123, 13)};
        // Ids 153 to 156 map to attributes 7 to 10 and ids 157 to 160 to 14 to 17. Both action
        // tables start from a copy of this map, so a change here reaches both.
        run(common, 153, {7, 8, 9, 10, 14, 15, 16, 17}, G::Text, KdxSet::Raw);
        KdxAdapterSpec v11 = spec("CKdxHvnActionTableAdapter", common);
        v11.map.push_back(rw(161, 18));
        // The flag acts on reads only; a write to an unmapped id is still answered with
        // E_KDX_NOT_HANDLED.
        v11.unmappedReadsZero = true;  // a page asking a 1.0 id of a 1.1 row gets "0"
        s.push_back(v11);
        KdxAdapterSpec v10 = spec("CKdxHvnStandardActionTableAdapter", common);
        v10.map.push_back(rw(125, 18));
        // Id 161 is attribute 30 here but 18 in the other action table, where 18 belongs to id 125
        // in this one. The two rows must not be moved into the common map.
        v10.map.push_back(rw(161, 30));
        // An empty attribute reads as "0", and an empty text is accepted without a write, so an
        // untouched field does not overwrite the attribute.
        v10.map.push_back(map(162, 19, G::TextOrZero, KdxSet::RawUnlessEmpty));
        s.push_back(v10);
    }
    // Attribute ids start at 1: id 1 names no attribute of a paging row and stays unmapped.
    {
        std::vector<KdxMapping> paging, local;
        // Ids 173 to 178 take attributes 1 to 6. The local table starts again at attribute 1 with
        // id 179 and ends at id 183 on attribute 5.
        run(paging, 173, {1, 2, 3, 4, 5, 6}, G::Text, KdxSet::Raw);
        run(local, 179, {1, 2, 3, 4, 5}, G::Text, KdxSet::Raw);
        s.push_back(spec("CKdxPagingConfigAdapter", std::move(paging)));
        s.push_back(spec("CKdxLocalPagingConfigAdapter", std::move(local)));
    }

    // The chassis-management bus: names are read-only, texts are written back to the same attribute.
    s.push_back(spec("CKdxIcmbControlAdapter", {displayName(), name(142, 1), rw(143, 1), rw(144, 2), name(145, 3),
                                               rw(146, 3), name(147, 4), rw(148, 4), rw(149, 5)}));
    s.push_back(spec("CKdxIcmbStateAdapter", {displayName(), name(142, 1), rw(143, 1), name(145, 6), rw(146, 6),
                                             rw(150, 7), name(151, 9), rw(152, 9)}));
    return s;
}

// The creation functions: one per entry of the adapter table.
template <size_t I>
CKdxGroupAdapter* createAt(CKdxDmiPath* path, CKdxDmiLink* link) {
    // Looks the spec up when called, not when the table of functions is built. An index at or
    // beyond the size of the list would read past its end, so only KdxAdapterFactory, which checks
    // the size, should hand these out.
    return new CKdxMappedAdapter(KdxAdapterSpecs()[I], path, link);
}
template <size_t... I>
constexpr std::array<KdxAdapterCreate, sizeof...(I)> factories(std::index_sequence<I...>) {
    // Expands to one function address per index, so that entry i of the array creates the adapter
    // of spec i.
    return {&createAt<I>...};
}
// An upper bound, needed because the number of functions is fixed at compile time while the spec
// list is built at run time. The spare functions beyond the list are never handed out. Raise it
// before the list grows past it, or the later classes get no factory.
constexpr size_t kMaxSpecs = 64;
constexpr auto kFactories = factories(std::make_index_sequence<kMaxSpecs>());

constexpr double kFahrenheitBack = 0.5555555555555556;  // (x - 32) times this: the console's constant

// The setting is asked for on each call, so a change of unit shows at the next read or write.
bool isFahrenheit() { return ReadTemperatureType() == 1; }

// Whether a value's 64-bit integer, cut to 32 bits, is the unsupported marker 0x80000000 (so that
// both -2147483648 and the unsigned 2147483648 of counters and gauges count).
bool isUnsupported(long long v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)) == 0x80000000u; }

CString fromStd(const std::string& s) { return CString(s.c_str()); }

HRESULT loadString(UINT id, CString& out) {
    // Loads into a local first, so `out` keeps its old text when the string cannot be loaded.
    CString s;
    if (!s.LoadString(id)) return E_FAIL;
    out = s;
    return S_OK;
}

// A written value: the rounded text of `x`, refused outside the signed 32-bit range; "-0" is "0".
HRESULT formatWrite(double x, CString& raw) {
    std::string t = rwd::c_format("%.0f", x);
    // A small negative such as -0.4 rounds to "-0", which would otherwise be written with its
    // sign.
    if (t == "-0") t = "0";
    char* end = nullptr;
    long long v = rwd::c_strtoll(t.c_str(), &end, 10);
    // `*end` catches texts such as "inf", which are not whole numbers. The range check then
    // refuses, for example, 2147483648, one more than the largest signed 32-bit value.
    if (!end || *end || v < INT32_MIN || v > INT32_MAX) return E_INVALIDARG;
    raw = t.c_str();
    return S_OK;
}

// A shown text to the raw text written: nothing for an empty text (S_FALSE), E_INVALIDARG for a text
// that is no decimal number or leaves the 32-bit range, else x times `factor`.
HRESULT checkedWrite(const CString& shown, double factor, CString& raw, bool fahrenheit = false) {
    CString trimmed = shown;
    // Trim works in place, hence the copy. S_FALSE is a success code, so callers must test for it
    // before they use `raw`, which is not set here.
    if (trimmed.Trim().IsEmpty()) return S_FALSE;
    double x = 0;
    if (!KdxIsDecimalText(shown, &x)) return E_INVALIDARG;
    // The shift comes before the factor. For "77" with factor 10: 77 - 32 = 45, times 5/9 is 25,
    // times 10 gives "250".
    if (fahrenheit) x = (x - 32) * kFahrenheitBack;
    return formatWrite(x * factor, raw);
}

HRESULT setDigit(CString& value, int digit) {
    value = fromStd(rwd::c_format("%d", digit));
    return S_OK;
}

// The text's integer value as the C library reads it (leading blanks and a sign, digits up to the
// first other character; 0 when there are none).
long long intValue(const CString& text) { return rwd::c_strtoll(text, nullptr, 10); }

}  // namespace

// ---- the list and the factories --------------------------------------------------------------------

const std::vector<KdxAdapterSpec>& KdxAdapterSpecs() {
    // Built at the first call and not changed afterwards, so references and pointers into the list
    // stay valid until the program ends.
    static const std::vector<KdxAdapterSpec> specs = buildSpecs();
    return specs;
}

const KdxAdapterSpec* FindAdapterSpec(const char* adapterClass) {
    for (const KdxAdapterSpec& s : KdxAdapterSpecs()) {
        // The comparison is exact in case, and the first match wins. The result points into the
        // shared list and must not be freed.
        if (std::strcmp(s.adapterClass, adapterClass) == 0) return &s;
    }
    return nullptr;
}

KdxAdapterCreate KdxAdapterFactory(const char* adapterClass) {
    const auto& specs = KdxAdapterSpecs();
    static_assert(kMaxSpecs >= 44, "one factory per adapter class");
    for (size_t i = 0; i < specs.size() && i < kMaxSpecs; ++i) {
        // The same index serves the spec list and kFactories, which is what ties a class name to
        // its creation function. The loop stops at the shorter of the two.
        if (std::strcmp(specs[i].adapterClass, adapterClass) == 0) return kFactories[i];
    }
    // This class has no spec, as it is not driven by a table, so it is tried by name after the
    // list.
    if (std::strcmp(adapterClass, "CKdxSystemEventLogAdapter") == 0) return &CreateSystemEventLogAdapter;
    return nullptr;
}

CKdxGroupAdapter* MakeAdapterOfClass(const char* adapterClass, CKdxDmiPath* path, CKdxDmiLink* link) {
    // Classes with a spec are created directly. The factory lookup below then serves the ones
    // without a spec. The caller owns the result, and an unknown name gives null.
    const KdxAdapterSpec* s = FindAdapterSpec(adapterClass);
    if (s) return new CKdxMappedAdapter(*s, path, link);
    KdxAdapterCreate create = KdxAdapterFactory(adapterClass);
    return create ? create(path, link) : nullptr;
}

// ---- conversions -----------------------------------------------------------------------------------

HRESULT ConvertDmtfStatus(CString& value) {
    // Replaces the raw number in place with the console's own status digit. A text without leading
    // digits reads as 0 and so becomes KdxStatusUnknown, like any number outside 3 to 6.
    switch (intValue(value)) {
    case 3: return setDigit(value, KdxStatusOK);
    case 4: return setDigit(value, KdxStatusNonCritical);
    case 5: return setDigit(value, KdxStatusCritical);
    case 6: return setDigit(value, KdxStatusNonRecoverable);
    default: return setDigit(value, KdxStatusUnknown);
    }
}

HRESULT ConvertErrorStatus(CString& value) {
    // The raw order is not by severity: 2 is non-recoverable and 3 is critical. The two cases must
    // not be swapped to look tidy.
    switch (intValue(value)) {
    case 0: return setDigit(value, KdxStatusOK);
    case 1: return setDigit(value, KdxStatusNonCritical);
    case 2: return setDigit(value, KdxStatusNonRecoverable);
    case 3: return setDigit(value, KdxStatusCritical);
    default: return setDigit(value, KdxStatusUnknown);
    }
}

HRESULT ConvertRedundancyStatus(CString& value) {
    // Only 5, 6 and 7 carry a level; other numbers become KdxStatusUnknown. The result is a
    // success in each case, so a caller learns of a strange value only from the digit.
    switch (intValue(value)) {
    case 5: return setDigit(value, KdxStatusOK);
    case 6: return setDigit(value, KdxStatusNonCritical);
    case 7: return setDigit(value, KdxStatusCritical);
    default: return setDigit(value, KdxStatusUnknown);
    }
}

HRESULT ConvertSeverityName(CString& value) {
    static const std::pair<const char*, int> names[] = {
        {"Monitor", KdxStatusMonitor},   {"Information", KdxStatusInformation}, {"OK", KdxStatusOK},
        {"Non-Critical", KdxStatusNonCritical}, {"Critical", KdxStatusCritical},
        {"Non-Recoverable", KdxStatusNonRecoverable}};
    for (const auto& [text, level] : names) {
        // The whole name must match, including case and hyphens: "Critical" is found, "critical"
        // is not and gives KdxStatusUnknown.
        if (value == text) return setDigit(value, level);
    }
    return setDigit(value, KdxStatusUnknown);
}

bool KdxIsDecimalText(const CString& text, double* value) {
    // Scans blanks, a sign, digits, a point, more digits and blanks again. So " +1.5 ", ".5" and
    // "5." pass, while "", "-", "1e5" and "1 2" do not.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    // Digits on both sides of the point are counted together, which lets ".5" and "5." pass but
    // refuses a lone ".".
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    // Marks the end of the number before trailing blanks are skipped, so the conversion below gets
    // only the number itself.
    const char* end = p;
    while (*p == ' ' || *p == '\t') ++p;
    if (digits == 0 || *p) return false;
    // `value` is set only on success and may be null when the caller wants just the test.
    if (value) *value = rwd::c_strtod(std::string(start, end).c_str());
    return true;
}

// ---- the sensor chain -------------------------------------------------------------------------------

CKdxSensorAdapter::CKdxSensorAdapter(CKdxDmiPath* path, CKdxDmiLink* link) : CKdxGroupAdapter(path, link) {}
CKdxSensorAdapter::~CKdxSensorAdapter() = default;

// The plain sensor adapter knows no ids of its own. CKdxMappedAdapter overrides this and comes to
// the chain only for ids its table lacks.
HRESULT CKdxSensorAdapter::GetAttribute(KdxAttributeId id, CString& value) { return GetChainedAttribute(id, value); }

HRESULT CKdxSensorAdapter::GetChainedAttribute(KdxAttributeId id, CString& value) {
    HRESULT hr = OperationalStateHandler(id, value);
    // Only E_KDX_NOT_HANDLED moves the request on. A real failure, such as an unreadable key, ends
    // it here and is not hidden by a later link.
    if (hr != E_KDX_NOT_HANDLED) return hr;
    hr = InventoryHandler(id, value);
    // Components with the standard groups never reach the error-control row, even when a key
    // attribute is set for it.
    if (hr != E_KDX_NOT_HANDLED || UsesStandardGroups()) return hr;
    return ErrorControlHandler(id, value);
}

std::unique_ptr<CKdxGroupAdapter> CKdxSensorAdapter::MakeRelated(const char* adapterClass, const char* classString,
                                                                  const CString& key) {
    // Uses m_path and m_link without a test, so each handler makes sure there is a link before it
    // calls this.
    auto* related = new CKdxDmiPath(classString, key, *m_path, *m_link);
    std::unique_ptr<CKdxGroupAdapter> adapter(MakeAdapterOfClass(adapterClass, related, m_link));
    // Needed also when no adapter was made: this then drops the last reference held here, and the
    // result is null.
    related->Release();  // the adapter holds its own reference
    return adapter;
}

HRESULT CKdxSensorAdapter::OperationalStateHandler(KdxAttributeId id, CString& value) {
    if (m_operationalStateKeyAttr < 0) return E_KDX_NOT_HANDLED;
    // The adapter is made at the first request and kept, so a key that changes later in the row is
    // not followed.
    if (!m_operationalStateAdapter) {
        if (!m_link) return E_FAIL;
        bool standard = UsesStandardGroups();
        const char* cls = "DMTF|Operational State|001";
        if (standard) {
            // An answer of 0 selects the 002 group. Any other answer, a failed test included,
            // falls back to 003.
            cls = m_link->HasGroupInComponent(*m_path, "DMTF|Operational State|002") == 0 ? "DMTF|Operational State|002"
                                                                                        : "DMTF|Operational State|003";
        }
        CString key;
        HRESULT hr = ReadAttribute(static_cast<BYTE>(m_operationalStateKeyAttr), key);
        if (FAILED(hr)) return hr;  // tried again by the next request
        m_operationalStateAdapter =
            MakeRelated(standard ? "CKdxOperationalStateAdapter" : "CKdxOperationalState1Adapter", cls, key);
        // The map has to fit the group chosen above: the 002 and 003 groups use the standard map,
        // 001 the shorter one.
        if (!m_operationalStateAdapter) return E_FAIL;
    }
    return m_operationalStateAdapter->GetAttribute(id, value);
}

HRESULT CKdxSensorAdapter::InventoryHandler(KdxAttributeId id, CString& value) {
    if (m_fruKeyAttr < 0) return E_KDX_NOT_HANDLED;
    if (!m_inventoryMade) {
        // Set before anything can fail, so the inventory row is looked for only once. The
        // operational-state handler differs here: it tries again after a failure.
        m_inventoryMade = true;
        CString key;
        if (FAILED(ReadAttribute(static_cast<BYTE>(m_fruKeyAttr), key))) key.Empty();
        // The group test decides which kind of row describes the item: 1 leads to the FRU group,
        // any other success to the entity-information group. Without a link it counts as failed.
        HRESULT style = m_link ? m_link->HasGroupInComponent(*m_path, "Orvik|Voltage Sensor|basebrd001") : E_FAIL;
        // An item without an inventory key has no inventory row; a failed group test leaves no adapter.
        if (!key.IsEmpty() && SUCCEEDED(style)) {
            m_inventoryAdapter = style == 1 ? MakeRelated("CKdxFruAdapter", "DMTF|FRU|002", key)
                                            : MakeRelated("CKdxEntityInformationAdapter",
                                                          "Orvik|Entity Information|basebrd001", key);
        }
    }
    // Reports the id as not handled and not as an error, so the chain can still go on to the
    // error-control row.
    if (!m_inventoryAdapter) return E_KDX_NOT_HANDLED;
    return m_inventoryAdapter->GetAttribute(id, value);
}

HRESULT CKdxSensorAdapter::ErrorControlHandler(KdxAttributeId id, CString& value) {
    if (m_errorControlKeyAttr < 0) return E_KDX_NOT_HANDLED;
    if (!m_errorControlAdapter) {
        if (!m_link) return E_FAIL;
        CString key;
        // An unreadable key becomes an empty one and the adapter is still made. The
        // operational-state handler returns the error instead.
        if (FAILED(ReadAttribute(static_cast<BYTE>(m_errorControlKeyAttr), key))) key.Empty();
        m_errorControlAdapter = MakeRelated("CKdxErrorControlAdapter", "Orvik|Error Control|basebrd001", key);
        if (!m_errorControlAdapter) return E_FAIL;
    }
    return m_errorControlAdapter->GetAttribute(id, value);
}

// ---- the table-driven adapter -----------------------------------------------------------------------

CKdxMappedAdapter::CKdxMappedAdapter(const KdxAdapterSpec& spec, CKdxDmiPath* path, CKdxDmiLink* link)
    : CKdxSensorAdapter(path, link), m_spec(spec) {
    // The base constructor gets only the path and link, so the key attributes have to be set here,
    // before the first read can start the chain.
    m_operationalStateKeyAttr = spec.operationalStateKey;
    m_fruKeyAttr = spec.inventoryKey;
    m_errorControlKeyAttr = spec.errorControlKey;
    // Must follow the assignment of m_fruKeyAttr above, which would otherwise switch the inventory
    // link on again.
    if (spec.inventoryKeyStandardOnly && !UsesStandardGroups()) m_fruKeyAttr = -1;
}

CKdxMappedAdapter::~CKdxMappedAdapter() = default;

const KdxMapping* CKdxMappedAdapter::Find(KdxAttributeId id) const {
    for (const KdxMapping& m : m_spec.map) {
        // The first row with the id wins, so a second row for the same id in a table would never
        // be used.
        if (m.id == id) return &m;
    }
    return nullptr;
}

HRESULT CKdxMappedAdapter::GetAttribute(KdxAttributeId id, CString& value) {
    if (m_spec.entityDelegate) {
        // The row names the entity-information row that describes it; read anew on every call.
        CString key;
        if (FAILED(ReadAttribute(4, key))) key.Empty();
        // Tested before the new path is created, so this early return has nothing to release.
        if (!m_link) return E_FAIL;
        auto* related = new CKdxDmiPath("Orvik|Entity Information|basebrd001", key, *m_path, *m_link);
        // Replaces the adapter of the previous call. The path is released afterwards because the
        // adapter keeps its own reference.
        m_entityDelegate.reset(MakeAdapterOfClass("CKdxEntityInformationAdapter", related, m_link));
        related->Release();
        return m_entityDelegate ? m_entityDelegate->GetAttribute(id, value) : E_FAIL;
    }
    const KdxMapping* m = Find(id);
    // A mapped id is settled by its own row: if that read fails, the failure is returned and the
    // chain is not asked.
    if (m && m->get != KdxGet::None) return Read(*m, value);
    // The chain takes precedence over the two flags below, which therefore have no effect on a
    // spec that sets `chain`.
    if (m_spec.chain) return GetChainedAttribute(id, value);
    if (m_spec.unmappedReadsZero) return value = "0", S_OK;
    // The result still says "not handled"; clearing only makes sure that the caller does not show
    // text left over from an earlier read.
    if (m_spec.emptyOnNotHandled) value.Empty();
    return E_KDX_NOT_HANDLED;
}

HRESULT CKdxMappedAdapter::Read(const KdxMapping& m, CString& value) {
    const BYTE attr = m.attr;
    HRESULT hr = S_OK;
    switch (m.get) {
    case KdxGet::None: return E_KDX_NOT_HANDLED;
    case KdxGet::Text: return ReadAttribute(attr, value);
    case KdxGet::TextOrZero:
        hr = ReadAttribute(attr, value);
        // Only a successful but empty read becomes "0"; a failed read keeps its error code.
        if (SUCCEEDED(hr) && value.IsEmpty()) value = "0";
        return hr;
    case KdxGet::Name: return ReadEnumText(attr, value);
    case KdxGet::Display:
        hr = ReadAttribute(attr, value);
        if (SUCCEEDED(hr)) value = ToDisplay(value);
        return hr;
    case KdxGet::Percent:
        hr = ReadAttribute(attr, value);
        if (SUCCEEDED(hr)) value = FormatPercent(value);
        return hr;
    case KdxGet::Seconds: {
        hr = ReadAttribute(attr, value);
        // A text that is no number is returned as it was read, with the success code of the read.
        if (FAILED(hr) || !KdxIsDecimalText(value)) return hr;
        long long v = intValue(value);
        // The unsupported marker stays raw, so it can still be recognised. Other values are shown
        // with three decimals: "1500000" becomes "1.500".
        if (!isUnsupported(v)) value = fromStd(rwd::c_format("%.3f", static_cast<double>(v) * 0.000001));
        return hr;
    }
    case KdxGet::DmtfStatus:
        hr = ReadAttribute(attr, value);
        return FAILED(hr) ? hr : ConvertDmtfStatus(value);
    case KdxGet::ErrorStatus:
        hr = ReadAttribute(attr, value);
        return FAILED(hr) ? hr : ConvertErrorStatus(value);
    case KdxGet::RedundancyStatus:
        hr = ReadAttribute(attr, value);
        return FAILED(hr) ? hr : ConvertRedundancyStatus(value);
    case KdxGet::SeverityName:
        // Needs the attribute's enumeration text, since the conversion compares names and not
        // numbers.
        hr = ReadEnumText(attr, value);
        return FAILED(hr) ? hr : ConvertSeverityName(value);
    case KdxGet::Constant: value = m.constant; return S_OK;
    case KdxGet::DisplayName: GetDisplayName(value); return S_OK;
    case KdxGet::Units: return LoadUnits(value);
    case KdxGet::String: return loadString(m.string, value);
    case KdxGet::BaseboardName: {
        hr = ReadEnumText(attr, value);
        if (FAILED(hr)) return hr;
        CString ok;
        if (FAILED(loadString(1006, ok))) return E_FAIL;
        // When the first attribute's name equals string 1006, the second attribute supplies the
        // name instead. Otherwise the first one's name stands, and the second is not read.
        return value == ok ? ReadEnumText(m.second, value) : hr;
    }
    case KdxGet::BaseboardDigit:
        hr = ReadAttribute(attr, value);
        // The digit follows the same two steps as the name: "0" in the first attribute passes on
        // to the second. With "0" and then "2" the result is KdxStatusNonRecoverable; with "3" in
        // the first, the second is not read and the result is KdxStatusCritical.
        if (SUCCEEDED(hr) && value == "0") hr = ReadAttribute(m.second, value);
        return FAILED(hr) ? hr : ConvertErrorStatus(value);
    case KdxGet::StandardName:
        // Answers an empty text with success, so the id counts as handled and the request ends
        // here.
        if (!UsesStandardGroups()) return value.Empty(), S_OK;
        return ReadEnumText(attr, value);
    case KdxGet::StandardText:
        if (!UsesStandardGroups()) return value.Empty(), S_OK;
        return ReadAttribute(attr, value);
    case KdxGet::StandardTextElseNone:
        if (!UsesStandardGroups()) return value = KDX_FRU_NONE, S_OK;
        return ReadAttribute(attr, value);
    }
    return E_KDX_NOT_HANDLED;
}

HRESULT CKdxMappedAdapter::SetAttribute(KdxAttributeId id, const CString& value) {
    // Writes never use the chain or the delegate: an id that is missing from the adapter's own
    // table is refused, even if a read of it would succeed through a related row.
    const KdxMapping* m = m_spec.entityDelegate ? nullptr : Find(id);
    if (!m) return E_KDX_NOT_HANDLED;
    CString raw;
    HRESULT hr = S_OK;
    switch (m->set) {
    case KdxSet::None: return E_KDX_NOT_HANDLED;
    case KdxSet::StandardRaw:
        // A baseboard-style component has no such setting: nothing is written, and the adapter says so.
        if (!UsesStandardGroups()) return E_KDX_NOT_HANDLED;
        return WriteAttribute(m->attr, value);
    case KdxSet::Raw: return WriteAttribute(m->attr, value);
    // An empty text is reported as a success although nothing is written.
    case KdxSet::RawUnlessEmpty: return value.IsEmpty() ? S_OK : WriteAttribute(m->attr, value);
    case KdxSet::Display: hr = FromDisplay(value, raw); break;
    // Turns seconds back into millionths: "1.5" becomes "1500000". A result beyond the signed
    // 32-bit range, about 2147 seconds, is refused.
    case KdxSet::Seconds: hr = checkedWrite(value, 1000000.0, raw); break;
    }
    // This test has to come before the write, because FAILED does not catch S_FALSE and an empty
    // `raw` would be written.
    if (hr == S_FALSE) return S_OK;  // an empty text writes nothing
    if (FAILED(hr)) return hr;
    return WriteAttribute(m->attr, raw);
}

CString CKdxMappedAdapter::ToDisplay(const CString& raw) {
    double v = 0;
    if (m_spec.conversion == KdxConversion::None || !KdxIsDecimalText(raw, &v)) return raw;
    // The limit keeps the cast within the 64-bit range, since casting a larger double is
    // undefined. Both 2147483648 and -2147483648 are returned raw.
    if (std::fabs(v) < 9.0e18 && isUnsupported(static_cast<long long>(v))) return raw;
    switch (m_spec.conversion) {
    // The probe's raw value is in thousandths, so "12050" becomes "12.050". The baseboard sensor
    // below uses millionths, so "12050000" gives the same text.
    case KdxConversion::VoltageProbe: return fromStd(rwd::c_format("%.3f", static_cast<double>(intValue(raw)) * 0.001));
    case KdxConversion::VoltageSensor:
        return fromStd(rwd::c_format("%.3f", static_cast<double>(intValue(raw)) * 0.000001));
    case KdxConversion::TemperatureProbe:
    case KdxConversion::TemperatureSensor: {
        // Tenths of a degree for the probe, thousandths for the sensor: "250" and "25000" both
        // become "25.00", or "77.00" in Fahrenheit.
        double t = v * (m_spec.conversion == KdxConversion::TemperatureProbe ? 0.1 : 0.001);
        if (isFahrenheit()) t = t * 1.8 + 32;
        return fromStd(rwd::c_format("%.2f", t));
    }
    case KdxConversion::None: break;
    }
    return raw;
}

HRESULT CKdxMappedAdapter::FromDisplay(const CString& shown, CString& raw) {
    switch (m_spec.conversion) {
    // The factors undo those in ToDisplay, and the two must be changed together. For a voltage
    // probe, "12.05" times 1000 is written as "12050"; rounding to a whole number absorbs the
    // small error of the multiplication.
    case KdxConversion::None: return checkedWrite(shown, 1.0, raw);
    case KdxConversion::VoltageProbe: return checkedWrite(shown, 1000.0, raw);
    case KdxConversion::VoltageSensor: return checkedWrite(shown, 1000000.0, raw);
    // The temperature setting is read again at the time of the write, so the shown text must still
    // be in the unit that is set then.
    case KdxConversion::TemperatureProbe: return checkedWrite(shown, 10.0, raw, isFahrenheit());
    case KdxConversion::TemperatureSensor: return checkedWrite(shown, 1000.0, raw, isFahrenheit());
    }
    return E_INVALIDARG;
}

HRESULT CKdxMappedAdapter::LoadUnits(CString& units) {
    // The unit string must match what ToDisplay produces, so the temperature choice rests on the
    // same setting: 1002 for Fahrenheit, 1003 otherwise.
    switch (m_spec.conversion) {
    case KdxConversion::VoltageProbe:
    case KdxConversion::VoltageSensor: return loadString(1001, units);
    case KdxConversion::TemperatureProbe:
    case KdxConversion::TemperatureSensor: return loadString(isFahrenheit() ? 1002 : 1003, units);
    case KdxConversion::None: break;
    }
    // A spec without a conversion has no unit, so the id counts as not handled even when its table
    // maps it.
    return E_KDX_NOT_HANDLED;
}

CString CKdxMappedAdapter::FormatPercent(const CString& raw) {
    if (!KdxIsDecimalText(raw)) return raw;
    long long v = intValue(raw);
    if (isUnsupported(v)) return raw;
    // The raw value counts hundredths of a percent, so "550" becomes "5.50%". The doubled sign in
    // the format prints a single one.
    return fromStd(rwd::c_format("%.2f%%", static_cast<double>(v) * 0.01));
}
