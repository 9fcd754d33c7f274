// The pages of a control as a table: which page the constructor makes, which pages Init adds, and the
// rows of its information or list page. A control module holds one ControlTable and one ControlPages
// and forwards its constructor, destructor and AddInitPages to them:
//
//   CKdxProcessorCtrl::CKdxProcessorCtrl() { InitializeIIDs(...); m_pages.Construct(this, s_table); }
//   CKdxProcessorCtrl::~CKdxProcessorCtrl() { m_pages.Destroy(this); }
//   HRESULT CKdxProcessorCtrl::AddInitPages(BSTR dmi) { return m_pages.AddInitPages(this, dmi); }
//
// which KDX_DECLARE_TABLE_CONTROL and KDX_IMPLEMENT_TABLE_CONTROL write for a control that is only
// its table.
#pragma once

#include <cstddef>
#include <vector>

#include "afx/afx.h"
#include "kdxctl/kdx_control_template.h"
#include "kdxfw/kdx_ole_control.h"

class CKdxPropertyPage;

namespace kdxctl {

// The pages a control's table names.
enum class PageKind {
    None,
    SensorStatus,  // CKdxSensorStatusPropertyPage
    SensorSettings,  // CKdxSensorSettingsPropertyPage
    FanSensorSettings,  // CKdxFanSensorSettingsPropertyPage
    BusConfig,          // CKdxXHWBConfigPropertyPage
    EventLog,           // CKdxNVRAMLogPropertyPage
    AlertActions,       // CKdxAlertActionsPropertyPage
    SensorInfo,    // CKdxSensorInfoPropertyPage over the table's rows
    Inventory,     // CKdxInventoryInfoPropertyPage
    ListView,      // CKdxListViewPropertyPage over the table's rows, the table's title on its tab
};

// Rows of an information or list page: attribute ids and their label string ids (framework strings),
// static arrays that outlive every page. title: the list page's tab text (a framework string id).
struct InfoTable {
    int* ids = nullptr;
    int* labels = nullptr;
    int count = 0;
    UINT title = 0;
};

struct ControlTable {
    DWORD sheetFlags = 0;             // KDX_PSH_NOAPPLYNOW for a control without Apply
    PageKind constructorPage = PageKind::None;
    InfoTable constructorRows{};      // for a constructor SI or LV page
    bool alertActionsForHvn = false;  // Init: the alert actions page for an item with alert actions
    InfoTable initInfoRows{};         // Init: the sensor information page over these rows (count 0: none)
    bool inventoryForFru = false;     // Init: the inventory page for a field-replaceable item
};

// The common shape of a sensor's control: the sensor status page from the start; Init adds the alert
// actions page (an item with alert actions), the sensor information page over the rows (ids and labels
// of one length), the inventory page (a field-replaceable item).
template <size_t N>
constexpr ControlTable sensor_control(int (&ids)[N], int (&labels)[N]) {
    ControlTable t;
    t.constructorPage = PageKind::SensorStatus;
    t.alertActionsForHvn = true;
    t.initInfoRows = {ids, labels, static_cast<int>(N)};
    t.inventoryForFru = true;
    return t;
}

// The pages a control holds. Construct makes the sheet and the constructor page; AddInitPages adds
// Init's pages in the table's order (alert actions, information, inventory); Destroy deletes the
// pages and then the sheet.
class ControlPages {
public:
    void Construct(CKdxOleControl* control, const ControlTable& table);
    HRESULT AddInitPages(CKdxOleControl* control, BSTR bstrDmiPath);
    void Destroy(CKdxOleControl* control);

    // Makes a page of a kind for the control (not added to the sheet); NULL for PageKind::None.
    static CKdxPropertyPage* Make(CKdxOleControl* control, PageKind kind, const InfoTable& rows);
    // Adds a page to the control's sheet and keeps it for Destroy.
    void Add(CKdxOleControl* control, CKdxPropertyPage* page);
    // Takes a kept page off the sheet and deletes it (its window and timers go with it).
    void Remove(CKdxOleControl* control, CKdxPropertyPage* page);

    const std::vector<CKdxPropertyPage*>& pages() const { return pages_; }

private:
    const ControlTable* table_ = nullptr;
    std::vector<CKdxPropertyPage*> pages_;
};

}  // namespace kdxctl

// A control class that is only its table (the module's kdx_control_ids.h included before).
#define KDX_DECLARE_TABLE_CONTROL(theClass)          \
    class theClass : public CKdxOleControl {         \
        KDX_DECLARE_CONTROL(theClass)                \
    public:                                          \
        theClass();                                  \
        ~theClass() override;                        \
        HRESULT AddInitPages(BSTR bstrDmiPath);      \
        kdxctl::ControlPages m_pages;                \
    };

#define KDX_IMPLEMENT_TABLE_CONTROL(theClass, table)                                \
    KDX_IMPLEMENT_CONTROL(theClass)                                                 \
    theClass::theClass() {                                                          \
        InitializeIIDs(&DIID_KdxControlDispatch, &DIID_KdxControlEvents);           \
        m_pages.Construct(this, table);                                             \
    }                                                                               \
    theClass::~theClass() { m_pages.Destroy(this); }                                \
    HRESULT theClass::AddInitPages(BSTR bstrDmiPath) { return m_pages.AddInitPages(this, bstrDmiPath); }
