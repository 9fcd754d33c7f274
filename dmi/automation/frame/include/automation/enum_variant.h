// CEnumVariant: the enumerator behind the _NewEnum member (DISPID -4) of every collection of the
// object model. It works on a snapshot of the collection's elements taken when _NewEnum was called;
// clones share that snapshot, which lives until the last enumerator over it goes, so the elements
// stay alive (and later changes to the collection do not show) while anyone enumerates.
//
// Decisions:
// - Not the runtime's make_enum_variant (com/enum.h): that one holds the collection itself for the
//   enumerator's life, while these enumerators own only their snapshot (a collection may be released
//   while a client still walks it) and lock the module, as every object of the control does.
// - Each enumerator locks the application of the module state it was made in, from construction to
//   destruction, and its methods run in that module state. No method takes the API mutex: they touch
//   only the snapshot, which is never written after SetItems.
// - pCeltFetched may be NULL for any count; rgVar NULL with celt above 0 is E_POINTER.
#pragma once

#include <memory>
#include <vector>

#include "afx/module_state.h"
#include "com/enum.h"
#include "com/refcount.h"

class CEnumVariant final : public IEnumVARIANT {
public:
    // A primary enumerator with no items (reference count 1).
    CEnumVariant();

    // Takes the items over (the enumerator clears them when the last enumerator over them goes) and
    // sets the position. Collections pass position 0.
    void SetItems(std::vector<VARIANT>&& items, LONG nPosition = 0);

    // The usual _NewEnum: a new enumerator over items with its IUnknown in *ppUnk (the one reference
    // it starts with). E_POINTER, E_OUTOFMEMORY (the items are cleared then).
    static HRESULT Create(std::vector<VARIANT>&& items, IUnknown** ppUnk);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Up to celt copies of the next items (objects gain a reference, strings are duplicated): S_OK
    // when celt came, S_FALSE when fewer; a failed copy gives E_OUTOFMEMORY with nothing handed out
    // and the position unchanged.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** ppEnum) override;

    LONG GetPosition() const { return m_nPosition; }
    LONG GetCount() const;

private:
    struct Snapshot {
        std::vector<VARIANT> items;
        ~Snapshot();
    };

    ~CEnumVariant();

    rwd::com::RefCount m_ref{1};
    AFX_MODULE_STATE* m_pModuleState;
    std::shared_ptr<Snapshot> m_snapshot;
    LONG m_nPosition = 0;
};
