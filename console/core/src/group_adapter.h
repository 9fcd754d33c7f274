// The group adapter framework: the base class that maps the console's attribute ids onto one DMI
// group's attributes, its helpers, the registry from a group's class string to the creation of its
// adapter, and the lookup a request makes through its holder.
#pragma once

#include <memory>
#include <vector>

#include "afx/string.h"
#include "base/types.h"
#include "kdxcore/kdxcore_defs.h"

class CKdxDmiLink;
class CKdxDmiPath;

class CKdxGroupAdapter {
public:
    // Adds a reference to the (shared) path; the destructor releases it.
    CKdxGroupAdapter(CKdxDmiPath* path, CKdxDmiLink* link);
    virtual ~CKdxGroupAdapter();
    CKdxGroupAdapter(const CKdxGroupAdapter&) = delete;
    CKdxGroupAdapter& operator=(const CKdxGroupAdapter&) = delete;

    virtual BOOL IsHVNItem();  // TRUE for every adapter
    // The group's DMI name, one blank, and the text of DMI attribute 1 of the adapter's row (each part
    // empty when its read fails).
    virtual CString& GetDisplayName(CString& name);
    // The DMI attribute whose value names an instance; 0: none (GetDisplayName names it).
    virtual int GetNameAttributeId();
    virtual HRESULT GetAttribute(KdxAttributeId id, CString& value);   // E_KDX_NOT_HANDLED
    virtual HRESULT SetAttribute(KdxAttributeId id, const CString& value);  // E_KDX_NOT_HANDLED

    HRESULT ReadAttribute(BYTE attributeId, CString& value, const CKdxDmiPath* path = nullptr);
    HRESULT WriteAttribute(BYTE attributeId, const CString& value, const CKdxDmiPath* path = nullptr);
    HRESULT AccessAttribute(BOOL get, BYTE attributeId, CString& value);
    HRESULT ReadEnumText(BYTE attributeId, CString& value);
    // TRUE when the adapter's component has no "Orvik|Voltage Sensor|basebrd001" group (the
    // standard-group style). Components 0 to 55 keep their answer for the process; a failed group test
    // answers as the baseboard-group style for that call and is asked again next time.
    BOOL UsesStandardGroups();
    int GetHvnEventCodeCount() const { return static_cast<int>(m_hvnEventCodes.size()); }
    DWORD GetHvnEventCode(int index) const { return m_hvnEventCodes[static_cast<size_t>(index)]; }
    void SetHvnCodes(LONG objectType, const std::vector<DWORD>& eventCodes) {
        m_hvnObjectType = objectType;
        m_hvnEventCodes = eventCodes;
    }

    LONG m_hvnObjectType = 0;

protected:
    CKdxDmiPath* m_path;
    std::vector<DWORD> m_hvnEventCodes;
    CKdxDmiLink* m_link;
};

// Creates the adapter of one registration on (path, link); NULL when it cannot be made.
using KdxAdapterCreate = CKdxGroupAdapter* (*)(CKdxDmiPath* path, CKdxDmiLink* link);

// HVN codes an adapter's constructor sets for one style of component.
struct KdxHvnCodes {
    LONG objectType;
    std::vector<DWORD> eventCodes;
};

// One row of the registry table.
struct KdxAdapterRegistration {
    const char* classString;
    const char* adapterClass;  // the adapter class serving it
    char base;                 // 'G' group, 'S' sensor, 'P' probe, 'B' baseboard sensor adapter
    KdxHvnCodes standard;      // the HVN codes for a standard-group-style component
    KdxHvnCodes baseboard;     // ... for a baseboard-group-style component
    int nameAttributeId;       // GetNameAttributeId's answer (0: none)
    KdxAdapterCreate create;   // the adapter class's creation function
};

// The table, in registration order (49 class strings, 44 adapter classes).
const std::vector<KdxAdapterRegistration>& KdxAdapterTable();

// A map from class string (exact, case-sensitive) to its registration.
class KdxGroupAdapterRegistry {
public:
    // The product's registry, built once from KdxAdapterTable().
    static const KdxGroupAdapterRegistry& Instance();
    explicit KdxGroupAdapterRegistry(std::vector<KdxAdapterRegistration> rows);
    const KdxAdapterRegistration* Find(const CString& classString) const;
    const std::vector<KdxAdapterRegistration>& Rows() const { return m_rows; }

private:
    std::vector<KdxAdapterRegistration> m_rows;
    std::vector<std::pair<std::string, size_t>> m_index;  // sorted by class string
};

// The per-request lookup object: the request's path, the link and the adapter it owns now.
struct CKdxAdapterLookup {
    CKdxDmiPath* path = nullptr;  // shared: the holder deletes it after its adapter
    CKdxDmiLink* link = nullptr;
    std::unique_ptr<CKdxGroupAdapter> adapter;
};

// Reads the class string of the holder's group; a failed read returns NULL and keeps the holder's
// adapter. Otherwise the holder's adapter is destroyed first and the registered one (if any) is
// created on the holder's full path.
CKdxGroupAdapter* CreateAdapterForPath(CKdxAdapterLookup& holder,
                                       const KdxGroupAdapterRegistry& registry = KdxGroupAdapterRegistry::Instance());

// The inventory groups of the instance enumeration.
BOOL IsInventoryClassString(const CString& classString);
int GetInventoryNameAttributeId(const CString& classString);
