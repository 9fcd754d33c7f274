// Error information, enumerators, connection points and the support classes.
#include "dispatch_fixtures.h"

#include <gtest/gtest.h>

#include <thread>

using namespace fixtures;
using rwd::com::bstr_to_utf8;

namespace {

std::string take_description() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "<none>";
    BSTR d = nullptr;
    info->GetDescription(&d);
    info->Release();
    std::string s = bstr_to_utf8(d);
    SysFreeString(d);
    return s;
}

TEST(ErrorInfo, SetReadAndTakenOncePerThread) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(IID_ITestObject);
    create->SetDescription(const_cast<LPOLESTR>(u"it broke"));
    create->SetSource(const_cast<LPOLESTR>(u"Test.Object"));
    create->SetHelpContext(7);
    IErrorInfo* info = nullptr;
    // Both pointers refer to one object: the first interface fills it in, the second reads it. It
    // lives on through info after create is released.
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    EXPECT_EQ(info->Release(), 1u);  // the slot holds its own reference

    std::string elsewhere;
    // Reads on another thread. It must find nothing there and must leave this thread's slot alone,
    // which the successful GetErrorInfo below confirms.
    std::thread([&] { elsewhere = take_description(); }).join();
    EXPECT_EQ(elsewhere, "<none>");  // per thread

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    GUID g;
    // file starts non-null so that the later comparison shows GetHelpFile wrote a null for a value
    // that was never set.
    BSTR src = nullptr, file = reinterpret_cast<BSTR>(1);
    DWORD ctx = 0;
    got->GetGUID(&g);
    got->GetSource(&src);
    got->GetHelpFile(&file);
    got->GetHelpContext(&ctx);
    EXPECT_TRUE(IsEqualGUID(g, IID_ITestObject));
    EXPECT_EQ(bstr_to_utf8(src), "Test.Object");
    EXPECT_EQ(file, nullptr);  // never set
    EXPECT_EQ(ctx, 7u);
    SysFreeString(src);
    // Zero means the slot handed over its reference instead of keeping one of its own.
    EXPECT_EQ(got->Release(), 0u);

    IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);  // taken
    EXPECT_EQ(again, nullptr);
    // The first argument is reserved and must be 0.
    EXPECT_EQ(GetErrorInfo(1, &again), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
    EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);

    // Returns the HRESULT it was given, so a method can record the error and return the code in
    // one statement, as TestObject::Fail does.
    EXPECT_EQ(rwd::com::set_error_info(E_FAIL, GUID_NULL, u"first"), E_FAIL);
    rwd::com::set_error_info(E_FAIL, GUID_NULL, u"second");  // replaces (and releases) the first
    EXPECT_EQ(take_description(), "second");
    rwd::com::set_error_info(E_FAIL, GUID_NULL, u"cleared");
    // A null object empties the slot.
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(take_description(), "<none>");

    auto* obj = new TestObject;
    ISupportErrorInfo* sup = obj;
    EXPECT_EQ(sup->InterfaceSupportsErrorInfo(IID_ITestObject), S_OK);
    EXPECT_EQ(sup->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    obj->Release();
}

// Allocates a string the caller owns. Each result needs a VariantClear.
VARIANT text(const char* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = rwd::com::bstr_from_utf8(s);
    return v;
}

TEST(EnumVariant, NextSkipResetCloneOverASnapshot) {
    VARIANT items[5] = {text("a"), text("b"), text("c"), text("d"), text("e")};
    auto* owner = new Plain;
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(rwd::com::make_enum_variant(items, owner, &e), S_OK);
    EXPECT_EQ(owner->refs, 2u);  // held by the snapshot
    VariantClear(&items[0]);     // the snapshot has its own copies
    items[0] = text("changed");

    // Reads up to n items and joins their text for comparison. fetched starts at 99, so a call
    // that didn't write it would be noticed. Returned items are copies to be cleared here, and n
    // may not exceed the 8 places in out.
    auto next = [](IEnumVARIANT* en, ULONG n, HRESULT want, std::string expect) {
        VARIANT out[8];
        ULONG fetched = 99;
        EXPECT_EQ(en->Next(n, out, &fetched), want);
        std::string got;
        for (ULONG i = 0; i < fetched; ++i) {
            got += bstr_to_utf8(out[i].bstrVal);
            VariantClear(&out[i]);
        }
        EXPECT_EQ(got, expect);
    };
    next(e, 2, S_OK, "ab");
    // Taken after two items were read, so the clone starts at "c" however far e moves afterwards.
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    next(e, 8, S_FALSE, "cde");  // a short read
    next(e, 1, S_FALSE, "");
    VARIANT one;
    EXPECT_EQ(e->Next(1, &one, nullptr), S_FALSE);  // NULL count is allowed for one item
    VARIANT two[2];
    EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER);  // and only then
    ASSERT_EQ(e->Reset(), S_OK);
    // Moves from the start to index 4, leaving just "e". One more Skip then has nothing to pass
    // and reports S_FALSE.
    EXPECT_EQ(e->Skip(4), S_OK);
    next(e, 1, S_OK, "e");
    EXPECT_EQ(e->Skip(1), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    // Asking to skip 9 of 5 items stops at the end, so the following read gets nothing.
    EXPECT_EQ(e->Skip(9), S_FALSE);
    next(e, 1, S_FALSE, "");
    EXPECT_EQ(e->Release(), 0u);
    // The clone keeps the snapshot and its owner alive, at the position it was made.
    EXPECT_EQ(owner->refs, 2u);
    // Still "cde": the reads, resets and release of the original enumerator didn't move the clone.
    next(clone, 3, S_OK, "cde");
    // The count pointer may be left out for exactly one item, so a request for zero items needs it
    // as well. With it, zero items is a success.
    EXPECT_EQ(clone->Next(0, nullptr, nullptr), E_POINTER);
    ULONG none = 5;
    EXPECT_EQ(clone->Next(0, nullptr, &none), S_OK);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(owner->refs, 1u);
    owner->Release();
    for (auto& v : items) VariantClear(&v);

    IEnumVARIANT* empty = nullptr;
    // An empty list and a null owner are both accepted, and the first read reports the end.
    ASSERT_EQ(rwd::com::make_enum_variant({}, nullptr, &empty), S_OK);
    next(empty, 1, S_FALSE, "");
    empty->Release();
    EXPECT_EQ(rwd::com::make_enum_variant({}, nullptr, nullptr), E_POINTER);
}

// An object with two outgoing interfaces.
struct Source final : Counted<Source, IUnknown>, rwd::com::ConnectionPointContainerImpl {
    // The order given here is the order EnumConnectionPoints reports, which the test checks by
    // comparing the first point with the one for IID_DTestEvents.
    Source() : ConnectionPointContainerImpl({IID_DTestEvents, IID_IOtherEvents}) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // Source has two IUnknown bases, one through Counted and one through the container.
        // IUnknown is answered with the same pointer on each query, as COM identity requires.
        if (IsEqualIID(riid, IID_IUnknown)) *ppv = static_cast<IConnectionPointContainer*>(this);
        else if (IsEqualIID(riid, IID_IConnectionPointContainer)) *ppv = static_cast<IConnectionPointContainer*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Overrides the method in both base branches, so references taken through either one share a
    // single count. The qualified call avoids calling itself.
    ULONG AddRef() override { return Counted::AddRef(); }
    ULONG Release() override { return Counted::Release(); }
};

TEST(ConnectionPoints, AdviseFireUnadviseAndErrors) {
    auto* src = new Source;
    IConnectionPointContainer* cpc = src;
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(IID_DTestEvents, &cp), S_OK);
    EXPECT_EQ(src->refs, 2u);  // a point holds its container
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(cpc->FindConnectionPoint(IID_ITestObject, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    IID iid{};
    cp->GetConnectionInterface(&iid);
    EXPECT_TRUE(IsEqualIID(iid, IID_DTestEvents));
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, cpc);
    back->Release();

    auto* a = new Sink;
    auto* b = new Sink;
    auto* plain = new Plain;
    DWORD ca = 0, cb = 0, cx = 77;
    ASSERT_EQ(cp->Advise(a, &ca), S_OK);
    ASSERT_EQ(cp->Advise(b, &cb), S_OK);
    // Plain answers only IUnknown, so the query for the event interface fails. cx started at 77
    // and must come back as 0.
    EXPECT_EQ(cp->Advise(plain, &cx), CONNECT_E_CANNOTCONNECT);  // no such interface
    EXPECT_EQ(cx, 0u);
    EXPECT_EQ(cp->Advise(nullptr, &cx), E_POINTER);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);
    // One reference for the test and one for the connection.
    EXPECT_EQ(a->refs, 2u);

    VARIANT args[2] = {text("first"), text("second")};
    // The caller gives the arguments in natural order. Sink reads the argument array from its end,
    // so "first" must come out first again.
    ASSERT_EQ(src->fire(IID_DTestEvents, 7, args), S_OK);
    ASSERT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(a->calls[0].first, 7);
    EXPECT_EQ(a->calls[0].second, (std::vector<std::string>{"first", "second"}));  // given in order
    EXPECT_EQ(b->calls.size(), 1u);
    EXPECT_EQ(src->fire(IID_IOtherEvents, 1), S_OK);  // nobody listens
    // An interface the object doesn't offer is an error, unlike an offered one without listeners
    // above.
    EXPECT_EQ(src->fire(IID_ITestObject, 1), CONNECT_E_NOCONNECTION);

    IEnumConnections* conns = nullptr;
    ASSERT_EQ(cp->EnumConnections(&conns), S_OK);
    CONNECTDATA cd[4];
    ULONG n = 0;
    // Four are requested and two exist, hence S_FALSE with n at 2. Each entry carries a reference
    // that the loop below releases.
    EXPECT_EQ(conns->Next(4, cd, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(cd[0].dwCookie, ca);
    EXPECT_EQ(cd[1].dwCookie, cb);
    for (ULONG i = 0; i < n; ++i) cd[i].pUnk->Release();
    conns->Release();

    // A sink that disconnects itself while the event is delivered; the other one still gets it.
    a->on_call = [&] { EXPECT_EQ(cp->Unadvise(ca), S_OK); };
    // a records event 8 before it disconnects inside the callback, so both sinks reach two calls
    // and one connection is left.
    ASSERT_EQ(src->fire(IID_DTestEvents, 8, args), S_OK);
    EXPECT_EQ(a->calls.size(), 2u);
    EXPECT_EQ(b->calls.size(), 2u);
    EXPECT_EQ(src->connection_count(IID_DTestEvents), 1u);
    EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
    // a still has its callback set. If the event reached it, its Unadvise would fail on the used
    // cookie, so this also shows it is really disconnected.
    ASSERT_EQ(src->fire(IID_DTestEvents, 9, args), S_OK);
    EXPECT_EQ(a->calls.size(), 2u);
    EXPECT_EQ(b->calls.size(), 3u);
    EXPECT_EQ(a->refs, 1u);

    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* got[3] = {};
    ASSERT_EQ(points->Next(3, got, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(got[0], cp);
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
    points->Release();

    // The point holds its container, so it must go first for the next release to reach 0.
    cp->Release();
    // The object goes with its last reference and releases the sinks still connected.
    EXPECT_EQ(src->Release(), 0u);
    // b was never disconnected. The dying source gave up that reference, leaving the test's own.
    EXPECT_EQ(b->refs, 1u);
    a->Release();
    b->Release();
    plain->Release();
    for (auto& v : args) VariantClear(&v);
    // The live-instance counters would expose a leaked sink or source.
    EXPECT_EQ(Sink::alive, 0);
    EXPECT_EQ(Source::alive, 0);
}

TEST(SupportClasses, SmartPointerReferencesNeverDoubleRelease) {
    auto* obj = new TestObject;
    {
        IDispatchPtr d(obj);  // adds a reference
        EXPECT_EQ(obj->refs, 2u);
        IDispatchPtr copy = d;
        // obj, d and copy make 3 references. Moving passes one on, so the count stays at 3 and
        // copy becomes empty.
        IDispatchPtr moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(obj->refs, 3u);
        moved = moved;  // self-assignment keeps the reference
        EXPECT_EQ(obj->refs, 3u);
        IDispatchPtr target;
        target = std::move(moved);  // a move assignment hands the reference on
        EXPECT_FALSE(moved);
        EXPECT_EQ(obj->refs, 3u);
        moved = std::move(target);
        EXPECT_EQ(obj->refs, 3u);
        // Asks for another interface of the same object, which adds a fourth reference beside
        // those of obj, d and moved.
        ISupportErrorInfoPtr s(d);  // QueryInterface
        EXPECT_TRUE(s);
        EXPECT_EQ(obj->refs, 4u);
        IErrorInfoPtr refused(d);  // E_NOINTERFACE leaves it NULL without throwing
        EXPECT_FALSE(refused);
        // Using an empty pointer throws _com_error instead of dereferencing null, and so does
        // calling Release on it.
        EXPECT_THROW(refused->GetGUID(nullptr), _com_error);
        try {
            refused.Release();
            FAIL();
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_POINTER);
        }
        // Gives up the pointer without releasing it, so the count stays at 4 and Attach must take
        // it back to keep the balance.
        IDispatch* raw = d.Detach();
        EXPECT_FALSE(d);
        d.Attach(raw);  // takes the reference back without adding one
        EXPECT_EQ(obj->refs, 4u);
        // Taking the address empties d first, since a callee would overwrite the pointer and lose
        // the reference. That leaves obj, moved and s.
        IDispatch** slot = &d;  // releases what it held, for an out parameter
        EXPECT_EQ(*slot, nullptr);
        EXPECT_EQ(obj->refs, 3u);
        _variant_t v(static_cast<IDispatch*>(obj));
        IUnknownPtr u(v);
        EXPECT_TRUE(u);
    }
    // The holders in the block gave back what they held, including the variant and u, so only the
    // first reference remains.
    EXPECT_EQ(obj->refs, 1u);
    EXPECT_EQ(obj->Release(), 0u);
}

TEST(SupportClasses, ComErrorCarriesTheErrorInformation) {
    auto* obj = new TestObject;
    HRESULT hr = obj->Fail(1);  // sets error information for ITestObject
    try {
        // Takes the pending error information only if the object says, through ISupportErrorInfo,
        // that it supplies it for the given interface.
        _com_issue_errorex(hr, static_cast<ITestObject*>(obj), IID_ITestObject);
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        EXPECT_EQ(e.Description().utf8(), "no entry");
        EXPECT_EQ(e.Source().utf8(), "Test.Object");
        EXPECT_TRUE(IsEqualGUID(e.GUID(), IID_ITestObject));
        _com_error copy = e;
        EXPECT_EQ(copy.Description().utf8(), "no entry");
    }
    rwd::com::set_error_info(E_FAIL, GUID_NULL, u"not for this interface");
    try {
        // TestObject reports support for IID_ITestObject alone, so the pending text isn't attached
        // to an error raised for IID_IDispatch.
        _com_issue_errorex(E_FAIL, static_cast<ITestObject*>(obj), IID_IDispatch);
    } catch (const _com_error& e) {
        EXPECT_EQ(e.ErrorInfo(), nullptr);
        EXPECT_EQ(e.Description().utf8(), "");
    }
    // Leaves the thread's slot empty so that no error text reaches a later test.
    SetErrorInfo(0, nullptr);
    // Code 3 maps to 0x80040203, that is 0x80040200 plus 3, and the next line converts it back.
    EXPECT_STREQ(_com_error(_com_error::WCodeToHRESULT(3)).ErrorMessage(), "IDispatch error #3");
    EXPECT_EQ(_com_error(0x80040203).WCode(), 3);
    EXPECT_STREQ(_com_error(static_cast<HRESULT>(0x8123ABCDu)).ErrorMessage(), "Unknown error 0x8123ABCD");
    EXPECT_NE(std::string(_com_error(E_OUTOFMEMORY).ErrorMessage()), "");
    obj->Release();
}

TEST(SupportClasses, BstrAndVariantHolders) {
    _bstr_t a("Grüße"), b = a;
    EXPECT_EQ(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));  // shared
    // Counts UTF-16 units: 5 here, although the same text takes 7 bytes in UTF-8.
    EXPECT_EQ(a.length(), 5u);
    EXPECT_STREQ(static_cast<const char*>(a), "Grüße");
    b += " und mehr";
    EXPECT_EQ(a.utf8(), "Grüße");  // the shared data was replaced, not changed
    EXPECT_EQ(b.utf8(), "Grüße und mehr");
    // Ownership passes to own, leaving b empty. The length of 14 is 5 plus the 9 characters
    // appended.
    BSTR own = b.Detach();
    EXPECT_TRUE(!b);
    EXPECT_EQ(SysStringLen(own), 14u);
    SysFreeString(own);
    _bstr_t empty;
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.copy(), nullptr);
    // A holder made from a null pointer equals an empty one.
    EXPECT_TRUE(empty == _bstr_t(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(_bstr_t("a") < _bstr_t("b"));

    _variant_t n(42L);
    EXPECT_EQ(static_cast<_bstr_t>(n).utf8(), "42");
    _variant_t t("17");
    EXPECT_EQ(static_cast<LONG>(t), 17);
    _variant_t bad("x");
    try {
        (void)static_cast<LONG>(bad);
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
    _variant_t big(int64_t{1} << 40);
    // 2 to the power of 40 doesn't fit a 32-bit LONG, so the conversion throws instead of cutting
    // the value off.
    EXPECT_THROW((void)static_cast<LONG>(big), _com_error);
    _variant_t flag(true);
    EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
    EXPECT_TRUE(flag == _variant_t(true));
    VARIANT raw = t.Detach();
    EXPECT_EQ(t.vt, VT_EMPTY);
    // With false the holder takes the contents without copying and sets raw to VT_EMPTY, so the
    // string has one owner and is freed once.
    _variant_t back(raw, false);  // takes it over
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(static_cast<_bstr_t>(back).utf8(), "17");
    back.ChangeType(VT_I2);
    EXPECT_EQ(back.vt, VT_I2);
    // A SHORT can't be stored under the type VT_BSTR, so the constructor throws.
    EXPECT_THROW(_variant_t(SHORT{1}, VT_BSTR), _com_error);
}

}  // namespace
