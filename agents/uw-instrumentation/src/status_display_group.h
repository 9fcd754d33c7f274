// The server's front-panel status display: its state, mode and text, read and written through the
// module's status-display table. A device row with FRU and Operational State rows; the mode moves
// the Operational State row between enabled and disabled.
#pragma once

#include "ci_group.h"
#include "device_groups.h"

class DIMwrapperBase;

inline constexpr char kStatusDisplayClass[] = "Orvik|Status Display|002";

class CIStatusDisplay : public CIDeviceGroupBase {
public:
    explicit CIStatusDisplay(DIMwrapperBase* wrapper) : m_wrapper(wrapper) { m_index.loadDirect(1, 0); }
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
    // Clears the display, then writes the text: 1 when both writes succeed; 0 without a write entry.
    int setDisplayText(const DIM_STRING_DATA* text);
    // The record a manager's text becomes: carriage returns dropped, upper-cased. False when more
    // than the record's 128 characters would be kept.
    static bool buildText(const char* text, size_t size, DIM_STRING_DATA& out);

private:
    int get(uint32_t id, LocalAttrVal& v);
    int set(uint32_t id, const DmiAttributeData* value);
    ApiClassStatusDisplay* api() const;

    DIMwrapperBase* m_wrapper;
    CIAttributeInteger m_index{1};
};

class CIStatusDisplayFactory : public CIGroupFactory {
public:
    CIStatusDisplayFactory() : CIGroupFactory(kStatusDisplayClass, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
};

CIStatusDisplayFactory& status_display_factory();
