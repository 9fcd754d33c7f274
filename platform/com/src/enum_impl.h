// One enumerator shape for IEnumVARIANT, IEnumConnections and IEnumConnectionPoints: a shared,
// immutable snapshot of items, a position, and an owner held while any clone lives.
#pragma once

#include "object_impl.h"

#include <memory>
#include <new>
#include <vector>

namespace rwd::com::impl {

// Traits: using Item (what Next hands out); static HRESULT copy(const Item& from, Item* to) (to is
// raw storage); static void clear(Item*); static void destroy(Item&) for the snapshot's own copies.
template <class I, class Traits>
class SnapshotEnum final : public I, public RefCount<SnapshotEnum<I, Traits>> {
public:
    using Item = typename Traits::Item;
    struct Snapshot {
        std::vector<Item> items;
        IUnknown* owner = nullptr;
        ~Snapshot() {
            for (Item& i : items) Traits::destroy(i);
            if (owner) owner->Release();
        }
    };

    static HRESULT create(std::shared_ptr<Snapshot> snap, ULONG pos, I** out) {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) SnapshotEnum(std::move(snap), pos);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return query_one<I>(this, riid, Traits::iid(), ppv);
    }
    ULONG AddRef() override { return this->add_ref(); }
    ULONG Release() override { return this->release(); }

    HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!fetched && celt != 1) return E_POINTER;
        if (celt && !out) return E_POINTER;
        const auto& items = snap_->items;
        ULONG n = 0;
        while (n < celt && pos_ + n < items.size()) {
            if (HRESULT hr = Traits::copy(items[pos_ + n], &out[n]); FAILED(hr)) {
                for (ULONG i = 0; i < n; ++i) Traits::clear(&out[i]);
                return hr;
            }
            ++n;
        }
        pos_ += n;
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        size_t left = snap_->items.size() - pos_;
        if (celt > left) {
            pos_ = static_cast<ULONG>(snap_->items.size());
            return S_FALSE;
        }
        pos_ += celt;
        return S_OK;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(I** out) override { return create(snap_, pos_, out); }

private:
    SnapshotEnum(std::shared_ptr<Snapshot> snap, ULONG pos) : snap_(std::move(snap)), pos_(pos) {}
    std::shared_ptr<Snapshot> snap_;
    ULONG pos_;
};

}  // namespace rwd::com::impl
