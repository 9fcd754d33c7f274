// Objects the automation tests share: a dual test interface and its implementation, a counting
// IUnknown, a recording event sink.
#pragma once

#include "com/com.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

// inline gives these constants one definition across the sources that include the header.
inline const IID IID_ITestObject = rwd::com::make_guid("{5E1A7C10-3B2D-4C11-9A01-0000000000A1}");
inline const IID IID_DTestEvents = rwd::com::make_guid("{5E1A7C10-3B2D-4C11-9A01-0000000000A2}");
inline const IID IID_IOtherEvents = rwd::com::make_guid("{5E1A7C10-3B2D-4C11-9A01-0000000000A3}");
inline const GUID LIBID_TestLib = rwd::com::make_guid("{5E1A7C10-3B2D-4C11-9A01-0000000000A0}");

// The marker a caller puts in get_Value's output to ask for the cached value.
inline constexpr LONG kCachedMarker = 0xFFFFA;

// The methods appear by member pointer in TestTable::table, so a change to a signature here must
// fit the entry there.
struct ITestObject : IDispatch {
    virtual HRESULT get_Name(BSTR* p) = 0;
    virtual HRESULT put_Name(BSTR v) = 0;
    virtual HRESULT Add(LONG a, LONG b, LONG c, LONG* r) = 0;
    virtual HRESULT get_Value(VARIANT* p) = 0;
    virtual HRESULT get_Item(VARIANT index, VARIANT* p) = 0;
    virtual HRESULT put_Item(VARIANT index, VARIANT v) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* p) = 0;
    virtual HRESULT Fail(LONG how) = 0;
    virtual HRESULT Show(VARIANT how, BSTR* r) = 0;
};

// Reference count starts at 1; counts its live instances.
template <class Derived, class... I>
struct Counted : I... {
    // The creator owns the first reference and must release it, so objects made with new need no
    // AddRef.
    std::atomic<ULONG> refs{1};
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        // The result is kept in a local because the object may be gone before the return. The cast
        // lets delete run the destructor of the actual type.
        ULONG r = --refs;
        if (r == 0) {
            --alive;
            delete static_cast<Derived*>(this);
        }
        return r;
    }
};

// Tells IDispatchImpl where to find the member table. Only the declaration is needed at this
// point; the definition follows below.
struct TestTable {
    static const rwd::com::DispatchTable& table();
};

class TestObject final : public rwd::com::IDispatchImpl<ITestObject, TestTable>, public ISupportErrorInfo {
public:
    // TestObject keeps its own count instead of using Counted. Its AddRef and Release serve both
    // base interfaces, so references through either share it.
    std::atomic<ULONG> refs{1};
    std::u16string name = u"initial";
    std::vector<std::pair<std::string, std::string>> items;
    // Rises only when get_Value isn't asked for the cached value, so a test can tell the two kinds
    // of read apart.
    int fresh_reads = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // These three interfaces give the same pointer, which keeps the IUnknown identity stable
        // even for a query made through ISupportErrorInfo.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ITestObject)) {
            *ppv = static_cast<ITestObject*>(this);
        } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        ULONG r = --refs;
        if (r == 0) delete this;
        return r;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return rwd::com::SupportErrorInfoList{IID_ITestObject}.answer(riid);
    }

    HRESULT get_Name(BSTR* p) override {
        *p = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        return S_OK;
    }
    HRESULT put_Name(BSTR v) override {
        name = rwd::com::bstr_view(v);
        return S_OK;
    }
    HRESULT Add(LONG a, LONG b, LONG c, LONG* r) override {
        *r = a + b + c;
        return S_OK;
    }
    // The preset output: VT_I4 kCachedMarker asks for the cached value; anything else reads afresh.
    HRESULT get_Value(VARIANT* p) override {
        // p is read before it is written, so the caller must pass an initialised VARIANT. Both the
        // type and the number must match to count as a request for the cached value.
        bool cached = p->vt == VT_I4 && p->lVal == kCachedMarker;
        if (!cached) ++fresh_reads;
        p->vt = VT_BSTR;
        p->bstrVal = SysAllocString(cached ? u"cached" : u"fresh");
        return S_OK;
    }
    HRESULT get_Item(VARIANT index, VARIANT* p) override {
        _variant_t key(index);
        // Keys are compared as text, so the number 3 and the string "3" find the same item. An
        // index that can't become text makes ChangeType throw.
        key.ChangeType(VT_BSTR);
        for (auto& [k, v] : items)
            if (k == _bstr_t(key).utf8()) {
                p->vt = VT_BSTR;
                p->bstrVal = rwd::com::bstr_from_utf8(v);
                return S_OK;
            }
        // No item has this key. p is left as the caller passed it.
        return E_INVALIDARG;
    }
    HRESULT put_Item(VARIANT index, VARIANT v) override {
        _variant_t key(index), value(v);
        key.ChangeType(VT_BSTR);
        value.ChangeType(VT_BSTR);
        items.emplace_back(_bstr_t(key).utf8(), _bstr_t(value).utf8());
        return S_OK;
    }
    HRESULT get_Flag(VARIANT_BOOL* p) override {
        *p = VARIANT_TRUE;
        return S_OK;
    }
    // Produces one kind of failure per number: 1 records error information and returns a code,
    // while 2, 3 and 4 throw a DispatchError, a standard exception and a _com_error. A direct C++
    // caller sees those exceptions itself. Any other number succeeds.
    HRESULT Fail(LONG how) override {
        switch (how) {
            case 1: return rwd::com::set_error_info(E_ACCESSDENIED, IID_ITestObject, u"no entry", u"Test.Object");
            case 2: throw rwd::com::DispatchError{3, 0, u"member error three", u"Test.Object", {}, 0};
            case 3: throw std::runtime_error("plain failure");
            case 4: throw _com_error(E_NOTIMPL);
            default: return S_OK;
        }
    }
    HRESULT Show(VARIANT how, BSTR* r) override {
        // Automation passes an omitted optional argument as a VT_ERROR variant holding
        // DISP_E_PARAMNOTFOUND, so both fields are checked before the value is treated as real.
        if (how.vt == VT_ERROR && how.scode == DISP_E_PARAMNOTFOUND) {
            *r = SysAllocString(u"omitted");
            return S_OK;
        }
        _variant_t t(how);
        t.ChangeType(VT_BSTR);
        *r = _bstr_t(t).copy();
        return S_OK;
    }
};

inline const rwd::com::DispatchTable& TestTable::table() {
    using namespace rwd::com;
    // Built on the first call and reused afterwards; a local static is initialised once even with
    // several threads. A property's get and put share one id, Value uses 0, the automation id of
    // the default member, and Flag names VT_BOOL because VARIANT_BOOL is just a short to the C++
    // type system.
    static const DispatchTable t = DispatchTable::Builder<ITestObject>(IID_ITestObject, u"ITestObject")
                                       .get(u"Name", 1, &ITestObject::get_Name, {}, 0, u"The object's name")
                                       .put(u"Name", 1, &ITestObject::put_Name, {u"value"})
                                       .method(u"Add", 2, &ITestObject::Add, {u"a", u"b", opt(u"c", 5)})
                                       .get(u"Value", 0, &ITestObject::get_Value)
                                       .get(u"Item", 3, &ITestObject::get_Item, {u"index"})
                                       .put(u"Item", 3, &ITestObject::put_Item, {u"index", u"value"})
                                       .get(u"Flag", 4, &ITestObject::get_Flag, {}, VT_BOOL)
                                       .method(u"Fail", 5, &ITestObject::Fail, {u"how"})
                                       .method(u"Show", 6, &ITestObject::Show, {opt(u"how")})
                                       .build();
    return t;
}

// An event sink that records the calls it gets; answers IDispatch and the events' IID.
struct Sink final : Counted<Sink, IDispatch> {
    IID events;
    std::vector<std::pair<DISPID, std::vector<std::string>>> calls;  // arguments as text, first first
    // Optional hook run during delivery, for tests that change the connections while an event is
    // being fired.
    std::function<void()> on_call;
    explicit Sink(const IID& e = IID_DTestEvents) : events(e) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The event interface is answered with the IDispatch pointer, because events arrive
        // through Invoke. Advise depends on this answer to accept the sink.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Reports no type information. The name lookup is refused as well, so events have to be
    // delivered by id.
    HRESULT GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override {
        std::vector<std::string> args;
        // DISPPARAMS stores arguments last first, so walking from the end restores their order:
        // with two arguments i takes 1, then 0. Testing before the decrement keeps the unsigned
        // index valid and skips the loop when there are none.
        for (UINT i = dp->cArgs; i-- > 0;) {
            _variant_t t(dp->rgvarg[i]);
            t.ChangeType(VT_BSTR);
            args.push_back(_bstr_t(t).utf8());
        }
        // Recorded before the hook runs, so a sink that disconnects itself in on_call has still
        // counted that event.
        calls.emplace_back(id, std::move(args));
        if (on_call) on_call();
        return S_OK;
    }
};

// An IUnknown that answers nothing else.
struct Plain final : Counted<Plain, IUnknown> {
    // Refusing other interfaces makes this a sink that Advise must turn down, and a bare owner
    // whose count shows who holds it.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

}  // namespace fixtures
