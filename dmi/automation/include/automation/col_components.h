// DMIComponents (class ColComponents): the components of a machine. Bound to the machine node by
// the management node when it connects, it fills itself on first use; Add of a MIF path, Remove and
// RemoveAll of a bound collection install and delete components on the provider and reload it. A
// plain list when a client (or a class query) makes it.
#pragma once

#include "automation/collection.h"
#include "automation/dual_collections.h"

class Component;

class ColComponents : public CDmiCollection {
    DECLARE_DYNCREATE(ColComponents)
public:
    ColComponents();

    // Drops every element and the kept list; bound: the machine node lists its components again and
    // the collection fills from it (an engine failure raises the DMI status with string 103).
    void Reload();

    // A count, then one CMP1 record per element (a never-filled collection: count 0); loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);
};
