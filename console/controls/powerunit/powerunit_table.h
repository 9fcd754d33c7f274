// The pages of the power unit's control, which the chassis control shows as well: the sensor status
// page from the start; Init adds, for a field-replaceable item, the inventory page. No information
// page.
#pragma once

#include "kdxctl/kdx_control_pages.h"

inline const kdxctl::ControlTable kPowerUnitTable = {
    .sheetFlags = 0,
    .constructorPage = kdxctl::PageKind::SensorStatus,
    .alertActionsForHvn = true,
    .inventoryForFru = true,
};
