// The pages of a control made from its table (kdxctl/kdx_control_pages.h).
#include <algorithm>

#include "kdxctl/kdx_control_pages.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxctl/kdx_control_template.h"
#include "kdxfw/kdx_alert_page.h"
#include "kdxfw/kdx_bus_page.h"
#include "kdxfw/kdx_log_page.h"
#include "kdxfw/kdx_pages.h"
#include "kdxfw/kdx_settings_pages.h"
#include "kdxfw/kdx_property_sheet.h"

namespace kdxctl {

// Make leaves the sheet alone and hands the caller a page that nothing owns until Add keeps it.
// The switch has no default, so a new PageKind needs its own case: the code after the switch
// dereferences page.
CKdxPropertyPage* ControlPages::Make(CKdxOleControl* control, PageKind kind, const InfoTable& rows) {
    CKdxPropertyPage* page = nullptr;
    switch (kind) {
    case PageKind::None:
        return nullptr;
    case PageKind::SensorStatus:
        page = new CKdxSensorStatusPropertyPage;
        break;
    case PageKind::SensorSettings:
        page = new CKdxSensorSettingsPropertyPage;
        break;
    case PageKind::FanSensorSettings:
        page = new CKdxFanSensorSettingsPropertyPage;
        break;
    case PageKind::BusConfig:
        page = new CKdxXHWBConfigPropertyPage;
        break;
    case PageKind::EventLog:
        page = new CKdxNVRAMLogPropertyPage;
        break;
    case PageKind::AlertActions:
        page = new CKdxAlertActionsPropertyPage;
        break;
    case PageKind::SensorInfo:
        page = new CKdxSensorInfoPropertyPage(rows.ids, rows.labels, rows.count);
        break;
    case PageKind::Inventory:
        page = new CKdxInventoryInfoPropertyPage;
        break;
    // The table holds only a string id, so the tab text is loaded first; 20000 in the system BIOS
    // table gives "System BIOS". The braces limit title to this case.
    case PageKind::ListView: {
        CString title;
        title.LoadString(rows.title);
        page = new CKdxListViewPropertyPage(rows.ids, rows.labels, rows.count, title);
        break;
    }
    }
    page->m_pControl = control;
    return page;
}

// A null page is accepted so that Construct can pass on Make's result for PageKind::None
// unchecked.
void ControlPages::Add(CKdxOleControl* control, CKdxPropertyPage* page) {
    if (!page) return;
    pages_.push_back(page);
    control->m_pPropertySheet->AddPage(page);
}

// A page not kept here is ignored. Erasing it from pages_ keeps Destroy from deleting it again,
// and the sheet lets go of it before the delete.
void ControlPages::Remove(CKdxOleControl* control, CKdxPropertyPage* page) {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    if (it == pages_.end()) return;
    pages_.erase(it);
    control->m_pPropertySheet->RemovePage(page);
    delete page;
}

// Only the table's address is kept, and AddInitPages reads it later, so the table must outlive
// this object. The sheet has to exist before Add, which uses it.
void ControlPages::Construct(CKdxOleControl* control, const ControlTable& table) {
    table_ = &table;
    control->m_pPropertySheet = new CKdxPropertySheet(table.sheetFlags);
    control->m_pPropertySheet->m_pControl = control;
    Add(control, Make(control, table.constructorPage, table.constructorRows));
}

// A lost connection does not stop the sequence: the information page needs no question and is
// still added, and the loss is returned at the end. A table with none of these entries asks
// nothing and gives S_OK.
HRESULT ControlPages::AddInitPages(CKdxOleControl* control, BSTR bstrDmiPath) {
    bool lost = false;
    if (table_->alertActionsForHvn && ask_item(control, bstrDmiPath, "IsHVNItem", &IKdxCore::IsHVNItem, &lost))
        Add(control, Make(control, PageKind::AlertActions, {}));
    if (table_->initInfoRows.count > 0) Add(control, Make(control, PageKind::SensorInfo, table_->initInfoRows));
    if (table_->inventoryForFru &&
        ask_item(control, bstrDmiPath, "IsFRUItem", &IKdxCore::IsFRUItem, &lost))
        Add(control, Make(control, PageKind::Inventory, {}));
    return lost ? E_KDX_CONNECTION_LOST : S_OK;
}

// Clearing both the list and the sheet pointer makes a second call harmless.
void ControlPages::Destroy(CKdxOleControl* control) {
    for (CKdxPropertyPage* page : pages_) delete page;
    pages_.clear();
    delete control->m_pPropertySheet;
    control->m_pPropertySheet = nullptr;
}

}  // namespace kdxctl
