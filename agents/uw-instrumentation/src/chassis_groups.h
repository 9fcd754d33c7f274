// The server as a whole: the physical container (the chassis, with three names a manager may edit and
// the security state it raises events about), the general information, the identity of this
// instrumentation, and the hardware security settings.
#pragma once

#include <string>

#include "ci_group.h"
#include "device_groups.h"

class DIMwrapperBase;
class CIEvent;

inline constexpr char kContainerClass[] = "DMTF|Physical Container Global Table|001";
inline constexpr char kContainerEvents[] = "EventGeneration|DMTF^^Physical Container Global Table|001";
inline constexpr char kGeneralInfoClass[] = "DMTF|General Information|001";
inline constexpr char kComponentIdClass[] = "DMTF|ComponentID|001";
inline constexpr char kSecurityClass[] = "DMTF|System Hardware Security|001";

inline constexpr size_t kContainerInfoSize = 423;

class CIPhyContainer : public CIDeviceGroupBase {
public:
    CIPhyContainer(int32_t index, DIMwrapperBase* wrapper) : m_wrapper(wrapper) { m_index.loadDirect(index, 0); }
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
    int GetEvents(CIEvent* host);
    int32_t securityState() const { return m_state; }
    // The longest name a manager may set.
    static constexpr size_t kMaxText = 127;

private:
    struct Text {
        std::string value;
        bool held = false;  // holds the value (set, or loaded from the module once)
    };
    int get(uint32_t id, LocalAttrVal& v);
    int set(uint32_t id, const DmiAttributeData* value);
    int persistData(CIArchive* archive);
    bool readInfo(uint8_t* record) const;
    Text* text(uint32_t id);

    DIMwrapperBase* m_wrapper;
    int32_t m_state = 3, m_previous = 3;
    CIAttributeInteger m_index{9};
    Text m_texts[3];  // attributes 2, 10, 11
};

class CIGeneralInfo : public CIGroup {
public:
    int oper(OPER op, uint32_t attributeId, void* data) override;
};

class CIComponentID : public CIGroup {
public:
    int oper(OPER op, uint32_t attributeId, void* data) override;
};

class CISystemSecurity : public CIGroup {
public:
    explicit CISystemSecurity(DIMwrapperBase* wrapper) : m_wrapper(wrapper) {}
    int oper(OPER op, uint32_t attributeId, void* data) override;

private:
    DIMwrapperBase* m_wrapper;
};

class CIPhysicalContainerFactory : public CIGroupFactory {
public:
    CIPhysicalContainerFactory() : CIGroupFactory(kContainerClass, kContainerEvents) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }

private:
    int32_t m_next = 1;
};

// One row each, made unconditionally (security: for the first security table of the component).
template <class Row>
class CISingleRowFactory : public CIGroupFactory {
public:
    using CIGroupFactory::CIGroupFactory;
    int initialize(CIGroupHost* host, int) override {
        if (!host || !host->classGroupId(classString())) return 1;
        host->addGroup(classString(), new Row, nullptr);
        return 1;
    }
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
};

class CISystemSecurityFactory : public CIGroupFactory {
public:
    CISystemSecurityFactory() : CIGroupFactory(kSecurityClass, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
};

CIPhysicalContainerFactory& container_factory();
CIGroupFactory& general_info_factory();
CIGroupFactory& component_id_factory();
CISystemSecurityFactory& security_factory();
