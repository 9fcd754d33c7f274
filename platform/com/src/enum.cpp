// The IEnumVARIANT helper.
#include "com/enum.h"

#include "enum_impl.h"

namespace {

// Makes an IEnumVARIANT over copies of the caller's items, so the originals may change or go
// afterwards. VariantTraits tells SnapshotEnum how to copy and clear them; the last clone to go
// frees the copies and releases the owner.
struct VariantTraits {
    using Item = VARIANT;
    static const IID& iid() { return IID_IEnumVARIANT; }
    static HRESULT copy(const VARIANT& from, VARIANT* to) {
        VariantInit(to);
        return VariantCopy(to, &from);
    }
    static void clear(VARIANT* v) { VariantClear(v); }
    static void destroy(VARIANT& v) { VariantClear(&v); }
};

using EnumVariant = rwd::com::impl::SnapshotEnum<IEnumVARIANT, VariantTraits>;

}  // namespace

namespace rwd::com {

HRESULT make_enum_variant(std::span<const VARIANT> items, IUnknown* owner, IEnumVARIANT** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto snap = std::make_shared<EnumVariant::Snapshot>();
    snap->items.reserve(items.size());
    for (const VARIANT& v : items) {
        VARIANT copy;
        VariantInit(&copy);
        // On failure the snapshot's destructor clears the copies made so far; owner has not been
        // counted yet.
        if (HRESULT hr = VariantCopy(&copy, &v); FAILED(hr)) return hr;
        snap->items.push_back(copy);
    }
    if (owner) {
        owner->AddRef();
        snap->owner = owner;
    }
    return EnumVariant::create(std::move(snap), 0, out);
}

}  // namespace rwd::com
