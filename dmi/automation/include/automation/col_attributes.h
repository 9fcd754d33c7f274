// DMIAttributes (class Attributes): the attributes of a group (Attributes, Keys) or of a row
// (Attributes, KeyList). Bound to the group node by its owner, and then read-only; a plain container
// when a client makes it. Keys: a string finds the attribute of that name, an object the attribute
// with the given attribute's id, anything else (changed to a 32-bit integer) the attribute with that
// id; Null gives no object to Item.
#pragma once

#include "automation/collection.h"
#include "automation/dual_col_attributes.h"

class CAttribute;

class Attributes : public CDmiCollection {
    DECLARE_DYNCREATE(Attributes)
public:
    Attributes();

    // The index of the element the key names; E_INVALIDARG raised when none (and for an object
    // key that is no DMIAttribute), the conversion's error for a key that cannot be an integer.
    LONG FindIndex(const VARIANT& key);
    // The attribute with that id (borrowed), or NULL.
    CAttribute* FindById(LONG id) const;

    // A count, then one ATR1 record per element; loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);
};
