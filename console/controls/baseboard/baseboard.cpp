// KdxBaseboard: a system slot of the managed server's baseboard. The constructor makes the sensor
// information page over the first eight slot rows. For an item with alert actions whose slot type has
// the bit 0x80000, Init replaces that page by the sensor status page and a sensor information page
// over all thirteen rows; then the inventory page for a field-replaceable item, then the first page is
// selected.
#include <cstdlib>

#include "kdx_control_ids.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxctl/kdx_control_pages.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_pages.h"
#include "kdxfw/kdx_util.h"

namespace {

constexpr int kSlotTypeId = 86;
constexpr unsigned long kSensorSlotBit = 0x80000;

// Attribute ids and their labels: the first eight rows for every slot, the last five for a slot with
// the sensor bit.
int s_aiKeys[] = {1, 86, 59, 51, 85, 82, 83, 84, 87, 88, 89, 90, 91};
int s_aiLabels[] = {
    19001,  // "Slot Index"
    19002,  // "Slot Type"
    19003,  // "Slot Width"
    19008,  // "Slot Usage"
    19004,  // "Slot Description"
    19005,  // "Slot Category"
    19006,  // "Virtual Slot"
    19007,  // "Resource User ID"
    19011,  // "Vcc Voltage Support"
    19012,  // "Vpp Voltage Support"
    19013,  // "Slot Thermal Rating"
    19009,  // "Slot Fault State"
    19010,  // "Slot Power State"
};
static_assert(sizeof s_aiKeys == sizeof s_aiLabels);
constexpr int kFirstRows = 8;

const kdxctl::ControlTable s_table = {
    .sheetFlags = 0,
    .constructorPage = kdxctl::PageKind::SensorInfo,
    .constructorRows = {s_aiKeys, s_aiLabels, kFirstRows},
};
const kdxctl::InfoTable s_allRows = {s_aiKeys, s_aiLabels, static_cast<int>(std::size(s_aiKeys))};

// True when the slot type of the item reads as exactly one value with the sensor bit.
bool has_sensor_slot(CKdxOleControl* control, BSTR bstrDmiPath, bool* lost) {
    int id = kSlotTypeId;
    VARIANT key;
    VariantInit(&key);
    if (!CKdxUtil::CreateSafeArray(&id, 1, &key)) return false;
    VARIANT values;
    VariantInit(&values);
    const HRESULT hr = control->m_pKdxCore->GetAttributes(bstrDmiPath, key, &values);
    VariantClear(&key);
    if (hr == E_KDX_CONNECTION_LOST) *lost = true;
    if (FAILED(hr)) return false;
    CStringArray texts;
    const BOOL unpacked = CKdxUtil::ExtractSafeArray(texts, values);
    VariantClear(&values);
    if (!unpacked || texts.GetSize() != 1) return false;
    const unsigned long type = std::strtoul(static_cast<LPCSTR>(texts[0]), nullptr, 10);
    return (type & kSensorSlotBit) != 0;
}

}  // namespace

class CKdxBaseboardCtrl : public CKdxOleControl {
    KDX_DECLARE_CONTROL(CKdxBaseboardCtrl)
public:
    CKdxBaseboardCtrl();
    ~CKdxBaseboardCtrl() override;
    HRESULT AddInitPages(BSTR bstrDmiPath);
    kdxctl::ControlPages m_pages;
};

KDX_IMPLEMENT_CONTROL(CKdxBaseboardCtrl)

CKdxBaseboardCtrl::CKdxBaseboardCtrl() {
    InitializeIIDs(&DIID_KdxControlDispatch, &DIID_KdxControlEvents);
    m_pages.Construct(this, s_table);
}

CKdxBaseboardCtrl::~CKdxBaseboardCtrl() { m_pages.Destroy(this); }

HRESULT CKdxBaseboardCtrl::AddInitPages(BSTR bstrDmiPath) {
    bool lost = false;
    if (kdxctl::ask_item(this, bstrDmiPath, "IsHVNItem", &IKdxCore::IsHVNItem, &lost) &&
        has_sensor_slot(this, bstrDmiPath, &lost)) {
        // The eight-row page goes (with its window and timers); the status page, the alert actions
        // page and the thirteen-row page take its place.
        m_pages.Remove(this, m_pages.pages().front());
        m_pages.Add(this, kdxctl::ControlPages::Make(this, kdxctl::PageKind::SensorStatus, {}));
        m_pages.Add(this, kdxctl::ControlPages::Make(this, kdxctl::PageKind::AlertActions, {}));
        m_pages.Add(this, kdxctl::ControlPages::Make(this, kdxctl::PageKind::SensorInfo, s_allRows));
    }
    if (kdxctl::ask_item(this, bstrDmiPath, "IsFRUItem", &IKdxCore::IsFRUItem, &lost))
        m_pages.Add(this, kdxctl::ControlPages::Make(this, kdxctl::PageKind::Inventory, {}));
    m_pPropertySheet->SetActivePage(0);
    return lost ? E_KDX_CONNECTION_LOST : S_OK;
}
