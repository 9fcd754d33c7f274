// Connection points: one point object per outgoing interface, owned by its container.
#include "com/connpoint.h"

#include "enum_impl.h"

#include <algorithm>
#include <span>

namespace rwd::com {

// Lets an object offer outgoing interfaces that event sinks subscribe to, and calls those sinks.
// The container makes one point for each IID when it is constructed and owns it; a point forwards
// its reference count to the container, so a reference to either keeps both alive. Advise stores a
// counted sink under a cookie, Unadvise takes it out again, and fire finds the point and invokes a
// snapshot of its sinks. The enumerators work on snapshots too, so later changes do not show in
// them.
class ConnectionPointImpl final : public IConnectionPoint {
public:
    ConnectionPointImpl(ConnectionPointContainerImpl* owner, const IID& iid) : owner_(owner), iid_(iid) {}
    ~ConnectionPointImpl() {
        // Each entry still holds the reference gained in Advise; sinks that never called Unadvise
        // are let go here.
        for (auto& c : sinks_) c.sink->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A point is a part of its container: it lives as long as the container does.
    ULONG AddRef() override { return container()->AddRef(); }
    ULONG Release() override { return container()->Release(); }

    HRESULT GetConnectionInterface(IID* piid) override {
        if (!piid) return E_POINTER;
        *piid = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** pp) override {
        if (!pp) return E_POINTER;
        *pp = container();
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!sink) return E_POINTER;
        void* pv = nullptr;
        // The pointer kept is the one for iid_, with the reference QueryInterface added; fire
        // relies on that when it casts the sink to IDispatch.
        if (FAILED(sink->QueryInterface(iid_, &pv)) || !pv) return CONNECT_E_CANNOTCONNECT;
        // The counter wraps to 0 after 0xFFFFFFFF and then stays there, so no cookie is used
        // twice. The reference just gained has to be given back.
        if (next_cookie_ == 0) {  // every cookie of 32 bits was given out
            static_cast<IUnknown*>(pv)->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        sinks_.push_back({static_cast<IUnknown*>(pv), next_cookie_});
        *cookie = next_cookie_++;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const Conn& c) { return c.cookie == cookie; });
        // Advise leaves 0 in *cookie when it fails, so 0 never names a connection.
        if (cookie == 0 || it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        IUnknown* sink = it->sink;
        // The entry leaves the list before Release runs, because Release may run the sink's
        // destructor, which can call back into this point and change sinks_.
        sinks_.erase(it);
        sink->Release();
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** pp) override;

    struct Conn {
        IUnknown* sink;
        DWORD cookie;
    };
    const IID& iid() const { return iid_; }
    // Each sink in the result carries an added reference that the caller has to release or pass
    // on.
    std::vector<Conn> snapshot() const {
        for (auto& c : sinks_) c.sink->AddRef();
        return sinks_;
    }
    // The same into `room` when the sinks fit there, else into `more`.
    std::span<const Conn> snapshot(std::span<Conn> room, std::vector<Conn>& more) const {
        for (auto& c : sinks_) c.sink->AddRef();
        // The returned span points into room or more, so both must outlive it.
        if (sinks_.size() > room.size()) {
            more = sinks_;
            return more;
        }
        std::copy(sinks_.begin(), sinks_.end(), room.begin());
        return room.first(sinks_.size());
    }
    size_t count() const { return sinks_.size(); }

private:
    IConnectionPointContainer* container() const { return owner_; }
    ConnectionPointContainerImpl* owner_;
    IID iid_;
    std::vector<Conn> sinks_;
    DWORD next_cookie_ = 1;
};

namespace {

struct ConnTraits {
    using Item = CONNECTDATA;
    static const IID& iid() { return IID_IEnumConnections; }
    static HRESULT copy(const CONNECTDATA& from, CONNECTDATA* to) {
        *to = from;
        if (to->pUnk) to->pUnk->AddRef();
        return S_OK;
    }
    static void clear(CONNECTDATA* c) {
        if (c->pUnk) c->pUnk->Release();
        c->pUnk = nullptr;
    }
    static void destroy(CONNECTDATA& c) { clear(&c); }
};
using EnumConns = impl::SnapshotEnum<IEnumConnections, ConnTraits>;

struct PointTraits {
    using Item = IConnectionPoint*;
    static const IID& iid() { return IID_IEnumConnectionPoints; }
    // The snapshot holds the points without references of their own (they are parts of the owner,
    // which the snapshot holds); each one handed out gains one.
    static HRESULT copy(IConnectionPoint* const& from, IConnectionPoint** to) {
        *to = from;
        from->AddRef();
        return S_OK;
    }
    static void clear(IConnectionPoint** p) {
        if (*p) (*p)->Release();
        *p = nullptr;
    }
    static void destroy(IConnectionPoint*&) {}
};
using EnumPoints = impl::SnapshotEnum<IEnumConnectionPoints, PointTraits>;

}  // namespace

HRESULT ConnectionPointImpl::EnumConnections(IEnumConnections** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    auto snap = std::make_shared<EnumConns::Snapshot>();
    // The references added by snapshot() pass to the items as they are; ConnTraits::destroy
    // releases them when the last clone goes.
    for (const Conn& c : snapshot()) snap->items.push_back({c.sink, c.cookie});
    return EnumConns::create(std::move(snap), 0, pp);
}

ConnectionPointContainerImpl::ConnectionPointContainerImpl(std::initializer_list<IID> outgoing) {
    for (const IID& iid : outgoing) points_.push_back(std::make_unique<ConnectionPointImpl>(this, iid));
}

ConnectionPointContainerImpl::~ConnectionPointContainerImpl() = default;

ConnectionPointImpl* ConnectionPointContainerImpl::find(REFIID iid) const {
    for (auto& p : points_)
        if (IsEqualIID(p->iid(), iid)) return p.get();
    return nullptr;
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    auto snap = std::make_shared<EnumPoints::Snapshot>();
    for (auto& p : points_) snap->items.push_back(p.get());
    // The snapshot's destructor gives this reference back. Until then it keeps the points in items
    // valid, which are held uncounted.
    AddRef();
    snap->owner = this;
    return EnumPoints::create(std::move(snap), 0, pp);
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** pp) {
    if (!pp) return E_POINTER;
    *pp = find(riid);
    if (!*pp) return CONNECT_E_NOCONNECTION;
    (*pp)->AddRef();
    return S_OK;
}

HRESULT ConnectionPointContainerImpl::fire(REFIID outgoing, DISPID dispid, std::span<const VARIANT> args) {
    ConnectionPointImpl* point = find(outgoing);
    if (!point) return CONNECT_E_NOCONNECTION;
    // An event has few arguments and few sinks: their copies stay on the stack then.
    VARIANT inline_args[8];
    std::vector<VARIANT> more_args;
    VARIANT* reversed = inline_args;
    if (args.size() > std::size(inline_args)) {
        more_args.resize(args.size());
        reversed = more_args.data();
    }
    // DISPPARAMS wants the last argument first: a, b, c becomes c, b, a. The VARIANTs are copied
    // bit by bit, so their contents still belong to the caller of fire and are not cleared here.
    std::reverse_copy(args.begin(), args.end(), reversed);
    HRESULT first = S_OK;
    // The owner stays alive while sinks run, even when one of them drops the last outside reference.
    AddRef();
    ConnectionPointImpl::Conn inline_sinks[4];
    std::vector<ConnectionPointImpl::Conn> more_sinks;
    // A sink may call Advise or Unadvise from inside Invoke; going over a snapshot keeps the loop
    // valid. A sink removed meanwhile still gets this event.
    for (const auto& c : point->snapshot(inline_sinks, more_sinks)) {
        DISPPARAMS dp{reversed, nullptr, static_cast<UINT>(args.size()), 0};
        HRESULT hr = static_cast<IDispatch*>(c.sink)->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr,
                                                              nullptr, nullptr);
        // A failing sink does not keep the event from the others; the caller learns the first
        // failure.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        c.sink->Release();
    }
    // This may destroy the container and its points, so no member may be touched after it.
    Release();
    return first;
}

size_t ConnectionPointContainerImpl::connection_count(REFIID outgoing) const {
    ConnectionPointImpl* p = find(outgoing);
    return p ? p->count() : 0;
}

}  // namespace rwd::com
