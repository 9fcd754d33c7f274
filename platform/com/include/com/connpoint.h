// Connection points: how an object offers outgoing (event) interfaces and how sinks connect to them.
// ConnectionPointContainerImpl gives an object one point per outgoing interface, with advise cookies,
// enumeration and a helper that fires a dispatch event to every connected sink.
#pragma once

#include "com/dispatch.h"

#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

inline constexpr IID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints{0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections{0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IConnectionPoint;
struct IConnectionPointContainer;

// One connection: the sink (the outgoing interface it was asked for; a reference the receiver
// releases) and its cookie.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

// Next/Skip/Reset/Clone as IEnumVARIANT's (com/enum.h); items handed out carry a reference.
struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // Asks pUnkSink for the outgoing interface (CONNECT_E_CANNOTCONNECT when it has none), keeps that
    // reference and gives a cookie (never 0, never reused by this point).
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that is not connected.
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // CONNECT_E_NOCONNECTION (and NULL) when the object has no such outgoing interface.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};
using LPCONNECTIONPOINTCONTAINER = IConnectionPointContainer*;
using LPCONNECTIONPOINT = IConnectionPoint*;

namespace rwd::com {

class ConnectionPointImpl;

// A base for an object that offers outgoing interfaces. The object derives from it beside its own
// interfaces, answers IID_IConnectionPointContainer in its QueryInterface with
// static_cast<IConnectionPointContainer*>(this), and implements IUnknown once for all its bases. The
// points are parts of the object: their AddRef and Release are the object's, so a held point keeps
// the object alive. Sinks are released when the object goes.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // Calls member dispid of every sink of the point for `outgoing` (a dispinterface: the sinks are
    // IDispatch) as a method with args, given first argument first (they are passed on in reverse
    // order, as Invoke wants them). Sinks connected or disconnected by a sink during the call are
    // left out or still called, as they were when the firing began. S_OK when every sink answered
    // S_OK (or there was none); else every sink is still called and the first failure is returned.
    // CONNECT_E_NOCONNECTION when the object has no such point.
    HRESULT fire(REFIID outgoing, DISPID dispid, std::span<const VARIANT> args = {});
    // The sinks connected to a point now (0 for no such point).
    size_t connection_count(REFIID outgoing) const;

protected:
    explicit ConnectionPointContainerImpl(std::initializer_list<IID> outgoing);
    ~ConnectionPointContainerImpl();
    ConnectionPointContainerImpl(const ConnectionPointContainerImpl&) = delete;
    ConnectionPointContainerImpl& operator=(const ConnectionPointContainerImpl&) = delete;

private:
    ConnectionPointImpl* find(REFIID iid) const;
    std::vector<std::unique_ptr<ConnectionPointImpl>> points_;
};

}  // namespace rwd::com
