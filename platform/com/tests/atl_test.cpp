// The server template layer inside the test program: interface maps and identity, reference counts,
// the module's lock count, class factories, aggregation allowed and refused, singleton class objects,
// and class objects registered by the process taking precedence over the registry.
#include "com/atl.h"
#include "com/com.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "site/testing/temp_site.h"

namespace {

// {7A000001-0000-4000-8000-000000000001} ...
const CLSID CLSID_Plain = rwd::com::make_guid("{7A000001-0000-4000-8000-000000000001}");
const CLSID CLSID_Aggregatable = rwd::com::make_guid("{7A000001-0000-4000-8000-000000000002}");
const CLSID CLSID_Single = rwd::com::make_guid("{7A000001-0000-4000-8000-000000000003}");
const IID IID_IRwdTestSecond = rwd::com::make_guid("{7A000001-0000-4000-8000-0000000000A2}");

// Derives from IUnknown on its own rather than from IRwdTestCounter, so an object with both
// interfaces contains two IUnknown bases at different addresses. That is what gives the identity
// check in the first test something to prove.
struct IRwdTestSecond : IUnknown {
    virtual HRESULT Twice(LONG n, LONG* out) = 0;
};

// Raised by ~CounterBase for each test class alike. SetUp sets it back to 0, so a test reads only
// the destructions since its own start.
int g_destroyed = 0;

// Shared body of the three test classes. The derived class passes itself as Derived so that
// get_Name can read its kName, and it supplies the IUnknown methods through its interface map and
// the object wrapper, so this template can't be instantiated alone.
template <class Derived>
class CounterBase : public IRwdTestCounter, public IRwdTestSecond {
public:
    HRESULT Add(LONG n, LONG* total) override {
        // The total stays with the object between calls. Adding 2 through one pointer and 3
        // through another gives 5 only if both pointers reach the same instance, which the
        // singleton test relies on.
        total_ += n;
        *total = total_;
        return S_OK;
    }
    // The caller owns the returned string and frees it with SysFreeString.
    HRESULT get_Name(BSTR* name) override {
        *name = rwd::com::bstr_from_utf8(Derived::kName);
        return S_OK;
    }
    HRESULT get_ModuleLocks(LONG* locks) override {
        *locks = _pAtlModule->GetLockCount();
        return S_OK;
    }
    HRESULT Twice(LONG n, LONG* out) override {
        *out = 2 * n;
        return S_OK;
    }
    ~CounterBase() { ++g_destroyed; }

private:
    LONG total_ = 0;
};

// The only class here whose map lists both interfaces. It declares nothing about aggregation, and
// the tests expect its factory to refuse an outer object.
class CPlain : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CPlain, &CLSID_Plain>,
               public CounterBase<CPlain> {
public:
    static constexpr const char* kName = "in-process double";
    BEGIN_COM_MAP(CPlain)
    COM_INTERFACE_ENTRY(IRwdTestCounter)
    COM_INTERFACE_ENTRY(IRwdTestSecond)
    END_COM_MAP()
};

// Inherits IRwdTestSecond through CounterBase but leaves it out of the map. The map decides what
// QueryInterface answers, not the list of base classes.
class CAggregatable : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CAggregatable, &CLSID_Aggregatable>,
                      public CounterBase<CAggregatable> {
public:
    static constexpr const char* kName = "aggregatable";
    DECLARE_AGGREGATABLE(CAggregatable)
    BEGIN_COM_MAP(CAggregatable)
    COM_INTERFACE_ENTRY(IRwdTestCounter)
    END_COM_MAP()
};

// The singleton macro replaces the usual class factory with one that keeps a single instance and
// returns it for each creation request.
class CSingle : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CSingle, &CLSID_Single>,
                public CounterBase<CSingle> {
public:
    static constexpr const char* kName = "single";
    DECLARE_CLASSFACTORY_SINGLETON(CSingle)
    BEGIN_COM_MAP(CSingle)
    COM_INTERFACE_ENTRY(IRwdTestCounter)
    END_COM_MAP()
};

CComModule _Module;

// Links each CLSID to the class that serves it. _Module.GetClassObject searches this table, and a
// CLSID without an entry, such as CLSID_NULL in the first test, gives CLASS_E_CLASSNOTAVAILABLE.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Plain, CPlain)
OBJECT_ENTRY(CLSID_Aggregatable, CAggregatable)
OBJECT_ENTRY(CLSID_Single, CSingle)
END_OBJECT_MAP()

// An outer object that aggregates: it counts its references and answers only IUnknown itself.
struct Outer : IUnknown {
    // Starts at 1 for the test that owns the object. Release only counts down and deletes nothing,
    // because the tests keep Outer on the stack.
    LONG refs = 1;
    IUnknown* inner = nullptr;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Other interfaces come from the inner object's own IUnknown, so inner must be set before
        // a client can reach them through the outer object.
        return inner ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

class Atl : public ::testing::Test {
protected:
    void SetUp() override {
        // The module is global and shared by the tests, so each one starts with a fresh Init and
        // ends with Term in TearDown.
        ASSERT_EQ(_Module.Init(ObjectMap, nullptr), S_OK);
        g_destroyed = 0;
    }
    void TearDown() override {
        // Term comes first so that the count is read after the module has dropped its factories.
        // The singleton test has already called Term itself, so there it runs a second time.
        _Module.Term();
        EXPECT_EQ(_Module.GetLockCount(), 0);
    }
    // Activation that falls through to the registry reads this site's machine.
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    // Returns a reference the caller must release. While it is held it also counts as a lock on
    // the module, so a forgotten Release shows up in the TearDown check.
    IClassFactory* factory(REFCLSID clsid) {
        IClassFactory* f = nullptr;
        // EXPECT is used because ASSERT needs a function returning void. On failure f stays null,
        // which callers can test for.
        EXPECT_EQ(_Module.GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
        return f;
    }
};

TEST_F(Atl, InterfaceMapIdentityAndCounts) {
    IClassFactory* f = factory(CLSID_Plain);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_Module.GetLockCount(), 1) << "a factory held by a client locks the module";
    IRwdTestCounter* counter = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IRwdTestCounter, reinterpret_cast<void**>(&counter)), S_OK);
    // One lock for the held factory and one for the new object. Releasing the factory brings the
    // count back to 1.
    EXPECT_EQ(_Module.GetLockCount(), 2);
    f->Release();
    EXPECT_EQ(_Module.GetLockCount(), 1) << "the module's own reference to its factory locks nothing";

    IRwdTestSecond* second = nullptr;
    ASSERT_EQ(counter->QueryInterface(IID_IRwdTestSecond, reinterpret_cast<void**>(&second)), S_OK);
    LONG out = 0;
    EXPECT_EQ(second->Twice(21, &out), S_OK);
    EXPECT_EQ(out, 42);
    IUnknown *u1 = nullptr, *u2 = nullptr;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
    EXPECT_EQ(u1, u2) << "one identity whichever interface is asked";
    // A non-null start value shows that the failed query itself writes null to the output.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(counter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    u1->Release();
    u2->Release();
    second->Release();
    // The object was held four times: by counter, second, u1 and u2. Three releases leave 1, so
    // this one reaches 0 and destroys it.
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(_Module.GetLockCount(), 0);

    // An object made directly starts at 0: a release there is refused, it is not destroyed.
    CComObject<CPlain>* direct = nullptr;
    ASSERT_EQ(CComObject<CPlain>::CreateInstance(&direct), S_OK);
    EXPECT_EQ(direct->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    // Takes the count from 0 to 1, so the next Release is a real last release and g_destroyed goes
    // from 1 to 2.
    EXPECT_EQ(direct->AddRef(), 1u);
    EXPECT_EQ(direct->Release(), 0u);
    EXPECT_EQ(g_destroyed, 2);

    EXPECT_EQ(_Module.GetClassObject(CLSID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Atl, LockServerAndUnbalancedUnlock) {
    IClassFactory* f = factory(CLSID_Plain);
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    // The lock taken by LockServer doesn't depend on the factory reference. With the pointer
    // released the count is still 1, and CanUnloadNow answers S_FALSE.
    f->Release();
    EXPECT_EQ(_Module.GetLockCount(), 1);
    EXPECT_EQ(_Module.CanUnloadNow(), S_FALSE);
    f = factory(CLSID_Plain);
    // The count is 2 here, the earlier lock plus the factory just fetched. Unlocking leaves 1 and
    // the release leaves 0. A lock belongs to the module, so it can be undone through a newly
    // fetched factory pointer.
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    f->Release();
    EXPECT_EQ(_Module.CanUnloadNow(), S_OK);
    EXPECT_EQ(_Module.Unlock(), 0) << "never below zero";
    EXPECT_EQ(_Module.GetLockCount(), 0);
}

TEST_F(Atl, AggregationRefusedUnlessAllowed) {
    Outer outer;
    IClassFactory* plain = factory(CLSID_Plain);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(plain->CreateInstance(&outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // No destructor has run, so the refusal didn't build an instance and throw it away.
    EXPECT_EQ(g_destroyed, 0);
    plain->Release();

    IClassFactory* agg = factory(CLSID_Aggregatable);
    EXPECT_EQ(agg->CreateInstance(&outer, IID_IRwdTestCounter, &p), CLASS_E_NOAGGREGATION)
        << "an aggregate must be asked for its IUnknown";
    IUnknown* inner = nullptr;
    // This pointer is the inner object's own IUnknown, with its own count. Creating the aggregate
    // leaves outer.refs at 1, since an inner object holding its outer would form a cycle that
    // never ends.
    ASSERT_EQ(agg->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    agg->Release();
    outer.inner = inner;
    EXPECT_EQ(outer.refs, 1);

    IRwdTestCounter* counter = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IRwdTestCounter, reinterpret_cast<void**>(&counter)), S_OK);
    EXPECT_EQ(outer.refs, 2) << "the contained interface counts on the outer object";
    IUnknown* identity = nullptr;
    // The contained interface passes the query to the outer object, which returns itself. This
    // takes outer.refs to 3, and the two releases below bring it back to 1.
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    LONG total = 0;
    EXPECT_EQ(counter->Add(5, &total), S_OK);
    EXPECT_EQ(total, 5);
    counter->Release();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(_Module.GetLockCount(), 1) << "the inner object locks the module";
    // Counts on the inner object rather than on outer, so the single reference from CreateInstance
    // is the last one and the object is destroyed.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);

    // Without an outer unknown the aggregatable class makes a plain object.
    agg = factory(CLSID_Aggregatable);
    ASSERT_EQ(agg->CreateInstance(nullptr, IID_IRwdTestCounter, reinterpret_cast<void**>(&counter)), S_OK);
    agg->Release();
    counter->Release();
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(Atl, SingletonClassObjectHandsOutOneInstance) {
    IClassFactory* f = factory(CLSID_Single);
    IRwdTestCounter *a = nullptr, *b = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IRwdTestCounter, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IRwdTestCounter, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    LONG total = 0;
    a->Add(2, &total);
    b->Add(3, &total);
    EXPECT_EQ(total, 5);
    Outer outer;
    void* p = nullptr;
    EXPECT_EQ(f->CreateInstance(&outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    f->Release();
    // Two clients hold the instance, yet the count is 1: the lock follows the instance being in
    // use, not the number of its clients.
    EXPECT_EQ(_Module.GetLockCount(), 1) << "clients of the instance lock the module";
    a->Release();
    b->Release();
    EXPECT_EQ(_Module.GetLockCount(), 0) << "the factory's own reference to the instance does not";
    EXPECT_EQ(g_destroyed, 0);
    // Called here rather than left to TearDown so that the destruction can be observed. Before
    // this point g_destroyed is still 0, as the factory keeps the instance alive without clients.
    _Module.Term();
    EXPECT_EQ(g_destroyed, 1) << "the instance goes with its factory";
}

TEST_F(Atl, ProcessRegisteredClassObjects) {
    // A thread of its own gives the test a COM apartment to open and close without touching the
    // thread that runs the other tests. The join keeps the captured fixture alive until it ends.
    std::thread([this] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        IClassFactory* f = factory(CLSID_Plain);
        DWORD multi = 0, single = 0;
        // Registers the CPlain factory under the CLSID of another class. The name "in-process
        // double" read below then proves that this registration answered the activation.
        ASSERT_EQ(CoRegisterClassObject(CLSID_RwdTestCounter, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &multi), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_Aggregatable, f, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &single), S_OK);
        EXPECT_NE(multi, single);
        // The flags value 0x40 is rejected as invalid, and the next call shows that a null class
        // object is rejected too.
        EXPECT_EQ(CoRegisterClassObject(CLSID_Plain, f, CLSCTX_INPROC_SERVER, 0x40, &single), E_INVALIDARG);
        EXPECT_EQ(CoRegisterClassObject(CLSID_Plain, nullptr, CLSCTX_INPROC_SERVER, 0, &single), E_POINTER);

        // Two rounds, because a multiple-use registration must still answer after its first
        // activation.
        for (int i = 0; i < 2; ++i) {
            IRwdTestCounter* c = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_RwdTestCounter, nullptr, CLSCTX_ALL, IID_IRwdTestCounter,
                                       reinterpret_cast<void**>(&c)),
                      S_OK);
            BSTR name = nullptr;
            c->get_Name(&name);
            EXPECT_EQ(rwd::com::bstr_to_utf8(name), "in-process double");
            SysFreeString(name);
            c->Release();
        }
        void* p = nullptr;
        ASSERT_EQ(CoGetClassObject(CLSID_Aggregatable, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), S_OK);
        static_cast<IUnknown*>(p)->Release();
        EXPECT_EQ(CoGetClassObject(CLSID_Aggregatable, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p),
                  REGDB_E_CLASSNOTREG)
            << "a single-use registration serves once";
        // The class is registered, but for CLSCTX_INPROC_SERVER only. A request for another
        // context doesn't match it, and a context of 0 is an invalid argument.
        EXPECT_EQ(CoGetClassObject(CLSID_RwdTestCounter, CLSCTX_INPROC_HANDLER, nullptr, IID_IClassFactory, &p),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(CoGetClassObject(CLSID_RwdTestCounter, 0, nullptr, IID_IClassFactory, &p), E_INVALIDARG);

        EXPECT_EQ(CoRevokeClassObject(multi), S_OK);
        EXPECT_EQ(CoRevokeClassObject(multi), CO_E_OBJNOTREG);
        // Would be 5 if revoking multi had kept its reference. The used-up single-use registration
        // still holds one, although it no longer answers.
        EXPECT_EQ(f->AddRef(), 4u) << "the module's, the caller's, the single-use registration's and this one";
        f->Release();
        // Must come before the last release. The count is 3 here, the apartment's end drops the
        // single-use registration to leave 2, and releasing f leaves the module's 1.
        CoUninitialize();
        EXPECT_EQ(f->Release(), 1u) << "the ending apartment revoked its registration";
        EXPECT_EQ(_Module.GetLockCount(), 0);
    }).join();
}

}  // namespace
