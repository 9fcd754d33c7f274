// DMIRows (class ColRows): the rows of one group. Bound to the group node by the group object
// (AttachNode), it fills itself from the provider on first use, walks the group's rows with
// GetFirstRow / GetNextRow, fetches a row by its key values, and adds and deletes table rows on the
// provider. A plain list when a client makes it.
#pragma once

#include "automation/collection.h"
#include "automation/dual_row.h"

class Row;

class ColRows : public CDmiCollection {
    DECLARE_DYNCREATE(ColRows)
public:
    ColRows();

    // A count, then one ROW1 record per element (stored without filling); loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);
};
