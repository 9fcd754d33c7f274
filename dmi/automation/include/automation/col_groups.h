// DMIGroups (class ColGroups): the groups of a component. Bound to the component node by the
// component object, which fills it (FillFromNode); Add, Remove and RemoveAll of a bound collection
// add and delete groups on the provider and reload it. A plain list when a client makes it.
#pragma once

#include "automation/collection.h"
#include "automation/dual_collections.h"

class Group;

class ColGroups : public CDmiCollection {
    DECLARE_DYNCREATE(ColGroups)
public:
    ColGroups();

    // Appends one attached DMIGroup per group node of the bound component (listed from the provider
    // when the engine does not hold them); an engine failure propagates. TRUE.
    BOOL FillFromNode();
    // Drops every element; bound: the component node lists its groups again, then FillFromNode.
    void Reload();

    // A count, then one GRP1 record per element; loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

protected:
    HRESULT FailureOfNullNode() const override { return E_FAIL; }
};
