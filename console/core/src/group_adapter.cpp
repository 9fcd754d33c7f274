// The group adapter base, the registry table and the adapter lookup.
#include "group_adapter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "adapters.h"
#include "dmi_link.h"
#include "dmi_path.h"

namespace {

// Finds, creates and configures the adapter that serves a DMI group, and gives adapters their
// common reading and writing. A request enters at CreateAdapterForPath, which asks the link for
// the group's class string, looks it up in a registry built from the static table and runs the
// row's creation function. The new adapter then receives one of the row's two sets of HVN codes,
// chosen by whether its component has the group named here. The table, the registry and the style
// cache last for the process and are shared by its requests.
constexpr const char* kBaseboardVoltageSensor = "Orvik|Voltage Sensor|basebrd001";

// Per component id 0 to 55: 0 unknown, 'T' standard-group style, 'F' baseboard-group style.
constexpr int kStyleCacheSize = 56;
// Static storage starts as zero, which is the unknown state, so no set-up is needed. The elements
// are atomic because requests on several threads may read and fill them without a lock.
std::atomic<char> s_standardGroupsCache[kStyleCacheSize];

const KdxHvnCodes kNone{0, {}};
const KdxHvnCodes kProbe{0, {256, 257, 258, 259, 260, 261, 262}};
const KdxHvnCodes kBaseboardSensor{0, {17, 18, 21, 22}};

// The creation function stays null here; KdxAdapterTable fills it in for all rows after the list
// is complete.
KdxAdapterRegistration row(const char* cls, const char* adapter, char base, KdxHvnCodes standard,
                           KdxHvnCodes baseboard, int name = 0) {
    return {cls, adapter, base, std::move(standard), std::move(baseboard), name, nullptr};
}
// For classes whose codes do not depend on the component's style: both sets become equal, and
// CreateAdapterForPath then skips the style question.
KdxAdapterRegistration row(const char* cls, const char* adapter, char base, const KdxHvnCodes& both, int name = 0) {
    return row(cls, adapter, base, both, both, name);
}

}  // namespace

// ---- the adapter base ---------------------------------------------------------------------------------

CKdxGroupAdapter::CKdxGroupAdapter(CKdxDmiPath* path, CKdxDmiLink* link) : m_path(path), m_link(link) {
    // The path is shared with the lookup holder, so the adapter takes its own reference and gives
    // it back in the destructor. The link is not counted and must outlive the adapter.
    if (m_path) m_path->AddRef();
}

CKdxGroupAdapter::~CKdxGroupAdapter() {
    if (m_path) m_path->Release();
}

BOOL CKdxGroupAdapter::IsHVNItem() { return TRUE; }

// Both parts are optional: a failed read leaves its part empty, but the blank between them stays,
// so a name with neither part is a single blank. The result is returned by reference to the
// caller's own string.
CString& CKdxGroupAdapter::GetDisplayName(CString& name) {
    CString attribute;
    if (FAILED(ReadAttribute(1, attribute))) attribute.Empty();
    CString group;
    if (!m_link || FAILED(m_link->GetGroupName(group, *m_path))) group.Empty();
    name = group + " " + attribute;
    return name;
}

int CKdxGroupAdapter::GetNameAttributeId() { return 0; }

HRESULT CKdxGroupAdapter::GetAttribute(KdxAttributeId, CString&) { return E_KDX_NOT_HANDLED; }

HRESULT CKdxGroupAdapter::SetAttribute(KdxAttributeId, const CString&) { return E_KDX_NOT_HANDLED; }

// A null path means the adapter's own row; passing another one lets a derived adapter read a
// different row over the same link. Without a link the call fails before a path is touched.
HRESULT CKdxGroupAdapter::ReadAttribute(BYTE attributeId, CString& value, const CKdxDmiPath* path) {
    if (!m_link) return E_FAIL;
    return m_link->ReadAttributeText(path ? *path : *m_path, attributeId, value);
}

HRESULT CKdxGroupAdapter::WriteAttribute(BYTE attributeId, const CString& value, const CKdxDmiPath* path) {
    if (!m_link) return E_FAIL;
    return m_link->WriteAttributeText(path ? *path : *m_path, attributeId, value);
}

HRESULT CKdxGroupAdapter::AccessAttribute(BOOL get, BYTE attributeId, CString& value) {
    if (get) return ReadAttribute(attributeId, value);
    // Writing works on a copy, so the caller's value stays separate from the text handed to the
    // link.
    CString copy = value;
    return WriteAttribute(attributeId, copy);
}

HRESULT CKdxGroupAdapter::ReadEnumText(BYTE attributeId, CString& value) {
    if (!m_link) return E_FAIL;
    return m_link->ReadEnumerationText(*m_path, attributeId, value);
}

// Answers from the cache when it can and otherwise asks the link. Two threads may both ask about
// an uncached component; each stores its own answer, so the race costs at most an extra query.
BOOL CKdxGroupAdapter::UsesStandardGroups() {
    long id = std::atol(m_path->GetComponentId());
    // The range check guards the array index. Component 56 and above, or a negative id, is asked
    // about on each call.
    bool cacheable = id >= 0 && id < kStyleCacheSize;
    if (cacheable) {
        char known = s_standardGroupsCache[id].load();
        if (known) return known == 'T';
    }
    HRESULT hr = m_link ? m_link->HasGroupInComponent(*m_path, kBaseboardVoltageSensor) : E_FAIL;
    // A failure answers as a component with the group, for this call only: one transient failure must
    // not fix the wrong style (keys, related groups) of a component for the process.
    if (FAILED(hr)) return FALSE;
    // A result of 1 is a success code meaning that the group is absent, so FAILED cannot tell it
    // from 0; the comparison has to be explicit.
    bool standard = hr == 1;
    if (cacheable) s_standardGroupsCache[id].store(standard ? 'T' : 'F');
    return standard;
}

// ---- the registry ---------------------------------------------------------------------------------------

const std::vector<KdxAdapterRegistration>& KdxAdapterTable() {
    // The lambda runs once, on the first call, and the language makes that initialisation
    // thread-safe. Callers get a reference to a constant table that is not changed afterwards.
    static const std::vector<KdxAdapterRegistration> table = [] {
    std::vector<KdxAdapterRegistration> rows = {
        row("DMTF|Processor|003", "CKdxProcessorAdapter", 'S', {100, {256, 257, 258, 259}}, {0, {13}}),
        row("DMTF|Processor|009", "CKdxProcessorAdapter", 'S', {100, {256, 257, 258, 259}}, {0, {13}}),
        row("DMTF|Voltage Probe|001", "CKdxVoltageProbeAdapter", 'P', {113, kProbe.eventCodes}, 3),
        row("DMTF|Temperature Probe|002", "CKdxTemperatureProbeAdapter", 'P', {114, kProbe.eventCodes}, 3),
        row("DMTF|Temperature Probe|001", "CKdxTemperatureProbeAdapter", 'P', {114, kProbe.eventCodes}, 3),
        row("Orvik|Cooling Sensors|002", "CKdxCoolingSensorsAdapter", 'S', {202, {256, 257}}, 19),
        row("DMTF|Physical Container Global Table|001", "CKdxPhysicalContainerAdapter", 'S', {116, {6, 256}}, 10),
        row("DMTF|Memory Device|001", "CKdxMemoryDeviceAdapter", 'S', kNone, 3),
        row("DMTF|Physical Memory Array|001", "CKdxPhysicalMemoryArrayAdapter", 'S', {108, {256, 257}}),
        row("DMTF|FRU|002", "CKdxFruAdapter", 'G', kNone, 3),
        row("DMTF|Motherboard|001", "CKdxMotherboardAdapter", 'S', kNone),
        row("DMTF|Power Supply|002", "CKdxPowerSupplyAdapter", 'S', {104, {256, 257, 258}}, kNone),
        row("DMTF|Power Unit Global Table|001", "CKdxPowerUnitAdapter", 'G', {201, {1, 2, 3, 4, 5}}, {0, {2}}),
        row("DMTF|Operational State|002", "CKdxOperationalStateAdapter", 'G', kNone),
        row("DMTF|Operational State|003", "CKdxOperationalStateAdapter", 'G', kNone),
        row("DMTF|Operating System|001", "CKdxOperatingSystemAdapter", 'G', kNone),
        row("DMTF|System BIOS|001", "CKdxSystemBiosAdapter", 'G', kNone),
        row("DMTF|BIOS Characteristic|002", "CKdxBiosCharacteristicAdapter", 'G', kNone),
        row("DMTF|System Cache|002", "CKdxSystemCacheAdapter", 'S', kNone),
        row("Orvik|ICMB Control|001", "CKdxIcmbControlAdapter", 'G', kNone),
        row("Orvik|ICMB State|001", "CKdxIcmbStateAdapter", 'G', kNone),
        row("Orvik|System Control|002", "CKdxSystemControlAdapter", 'G', kNone),
        row("Orvik|System Event Log|001", "CKdxSystemEventLogAdapter", 'G', kNone),
        row("DMTF|System Hardware Security|001", "CKdxHardwareSecurityAdapter", 'G', kNone),
        row("DMTF|System Power Controls|001", "CKdxPowerControlsAdapter", 'G', kNone),
        row("DMTF|System Reset|001", "CKdxSystemResetAdapter", 'G', kNone),
        row("DMTF|System Slots|003", "CKdxSystemSlotsAdapter", 'S', {205, {1, 3, 4, 5}}, kNone, 5),
        row("DMTF|System Slot|005", "CKdxSystemSlotsAdapter", 'S', {205, {1, 3, 4, 5}}, kNone, 5),
        row("Orvik|Error Control|basebrd001", "CKdxErrorControlAdapter", 'G', kNone),
        row("Orvik|Component Information|basebrd001", "CKdxComponentInformationAdapter", 'G', kNone),
        row("Orvik|Entity Information|basebrd001", "CKdxEntityInformationAdapter", 'G', kNone, 2),
        row("Orvik|Temperature Sensor|basebrd001", "CKdxTemperatureSensorAdapter", 'B', kBaseboardSensor, 6),
        row("Orvik|Cooling Sensors|basebrd001", "CKdxBaseboardCoolingSensorsAdapter", 'S', {0, {12}}, 19),
        row("Orvik|Voltage Sensor|basebrd001", "CKdxVoltageSensorAdapter", 'B', kBaseboardSensor, 6),
        row("Orvik|Security Domain|basebrd001", "CKdxSecurityDomainAdapter", 'S', kNone, 17),
        row("Orvik|Security Sensor|basebrd001", "CKdxSecuritySensorAdapter", 'S', {0, {6}}, 7),
        row("Orvik|Status Display|basebrd001", "CKdxStatusDisplayAdapter", 'S', kNone, 9),
        row("Orvik|Status Display|002", "CKdxStatusDisplay2Adapter", 'S', kNone, 9),
        row("Orvik|System Control|basebrd001", "CKdxSystemControlAdapter", 'G', kNone),
        row("DMTF|Operational State|001", "CKdxOperationalState1Adapter", 'G', kNone),
        row("Orvik|Memory Array|Server001", "CKdxServerMemoryArrayAdapter", 'S', {0, {13}}, 23),
        row("Orvik|Memory Device|Server001", "CKdxServerMemoryDeviceAdapter", 'S', kNone, 6),
        row("Orvik|Display Customization|Server001", "CKdxDisplayCustomizationAdapter", 'G', kNone),
        row("ORVIK|HVN ActionTable|1.1", "CKdxHvnActionTableAdapter", 'G', kNone),
        row("ORVIK|HVN Standard Indication Action Table|1.0", "CKdxHvnStandardActionTableAdapter", 'G', kNone),
        row("Orvik|Paging Config|001", "CKdxPagingConfigAdapter", 'G', kNone),
        row("Orvik|Local Paging Config|001", "CKdxLocalPagingConfigAdapter", 'G', kNone),
        row("Orvik|Server Health Detail|001", "CKdxServerHealthDetailAdapter", 'G', kNone),
        row("Orvik|PCI HotPlug Device|001", "CKdxPciHotPlugDeviceAdapter", 'G', kNone),
    };
    // The factory is looked up by the adapter class name, so a name in the rows above must match
    // one KdxAdapterFactory knows. Rows that share a class, such as the two Processor versions,
    // get their function by the same name.
    for (KdxAdapterRegistration& r : rows) r.create = KdxAdapterFactory(r.adapterClass);
    return rows;
    }();
    return table;
}

// Builds an index from class string to row position, leaving the rows in registration order. For a
// repeated key the position is overwritten: with the same string in rows 2 and 7, Find returns row
// 7, while Rows still shows both.
KdxGroupAdapterRegistry::KdxGroupAdapterRegistry(std::vector<KdxAdapterRegistration> rows) : m_rows(std::move(rows)) {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        std::string key = m_rows[i].classString;
        auto at = std::find_if(m_index.begin(), m_index.end(), [&](const auto& e) { return e.first == key; });
        if (at != m_index.end()) at->second = i;  // a later registration replaces an earlier one
        else m_index.emplace_back(key, i);
    }
    // Find uses a binary search, so the index must be sorted before the constructor ends. The
    // linear search above does not need the order.
    std::sort(m_index.begin(), m_index.end());
}

const KdxGroupAdapterRegistry& KdxGroupAdapterRegistry::Instance() {
    static const KdxGroupAdapterRegistry registry(KdxAdapterTable());
    return registry;
}

// The match is on the full string, version included: "DMTF|Processor|003" does not serve a group
// of version 004. The returned pointer refers into m_rows and is valid as long as the registry.
const KdxAdapterRegistration* KdxGroupAdapterRegistry::Find(const CString& classString) const {
    std::string key(static_cast<const char*>(classString));
    auto at = std::lower_bound(m_index.begin(), m_index.end(), key,
                               [](const auto& e, const std::string& k) { return e.first < k; });
    // lower_bound gives the first key not less than the one sought, which may be a different key,
    // so equality is tested as well as the end.
    if (at == m_index.end() || at->first != key) return nullptr;
    return &m_rows[at->second];
}

// The holder keeps ownership of the result; the returned pointer is good until the holder's
// adapter is replaced or reset, and must not be deleted by the caller.
CKdxGroupAdapter* CreateAdapterForPath(CKdxAdapterLookup& holder, const KdxGroupAdapterRegistry& registry) {
    if (!holder.path || !holder.link) return nullptr;
    CString classString;
    if (FAILED(holder.link->GetGroupClassString(classString, holder.path->GetGroupPath()))) return nullptr;
    const KdxAdapterRegistration* found = registry.Find(classString);
    // Dropped before the search result is used, so an unregistered group leaves the holder empty
    // instead of with the adapter of an earlier group.
    holder.adapter.reset();
    if (found && found->create) holder.adapter.reset(found->create(holder.path, holder.link));
    if (holder.adapter) {
        // The style is asked for only when it matters, which spares a query to the link. A Voltage
        // Probe has the same codes in both sets; a Processor has object type 100 with four codes
        // in one and type 0 with code 13 in the other, so UsesStandardGroups decides.
        const KdxHvnCodes& codes = found->standard.objectType == found->baseboard.objectType &&
                                           found->standard.eventCodes == found->baseboard.eventCodes
                                       ? found->standard
                                       : (holder.adapter->UsesStandardGroups() ? found->standard : found->baseboard);
        // The codes are copied into the adapter and stay with it, even if a failed style query
        // chose the baseboard set for this request.
        holder.adapter->SetHvnCodes(codes.objectType, codes.eventCodes);
    }
    return holder.adapter.get();
}

BOOL IsInventoryClassString(const CString& classString) {
    return classString == "DMTF|FRU|002" || classString == "Orvik|Entity Information|basebrd001";
}

// Meaningful only for the two classes IsInventoryClassString accepts; another string also gets 2.
// The numbers agree with the name attributes in the registry rows of those classes.
int GetInventoryNameAttributeId(const CString& classString) { return classString == "DMTF|FRU|002" ? 3 : 2; }
