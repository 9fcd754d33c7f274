// The dispatch table: Invoke's rules, names, type information, and a dual object answering the same
// by vtable and by Invoke.
#include "dispatch_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;
using rwd::com::bstr_from_utf8;
using rwd::com::bstr_to_utf8;
using rwd::com::DispatchTable;

namespace {

// These helpers return the VARIANT by value, and VariantInit comes first so that the fields they
// don't set start out as an empty variant's.
VARIANT v_i4(LONG x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
// The returned VARIANT owns a new BSTR. Whoever receives it must clear it; invoke does that for
// the arguments it is given.
VARIANT v_text(const char* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_utf8(s);
    return v;
}
// VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's marker for an argument left out. It keeps its
// place in the list, so a later parameter can be omitted explicitly instead of by a shorter list.
VARIANT v_missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// Makes results comparable as plain strings. An empty variant and a failed conversion get their
// own markers, and VT_BOOL gets a prefix: VARIANT_TRUE becomes "bool:-1", which an integer -1
// could not be mistaken for.
std::string text_of(const VARIANT& v) {
    if (v.vt == VT_EMPTY) return "<empty>";
    VARIANT t;
    VariantInit(&t);
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "<?>";
    std::string s = (v.vt == VT_BOOL ? "bool:" : "") + bstr_to_utf8(t.bstrVal);
    // t owns the converted string, and s already holds a copy of it.
    VariantClear(&t);
    return s;
}

// One Invoke: arguments given first first (reversed here, as Invoke takes them).
struct Call {
    HRESULT hr;
    std::string result;
    // An index into the reversed argument array, so 0 means the last argument as written; 999
    // means Invoke did not write it.
    UINT argerr;
    EXCEPINFO ei;
};

// Takes over the arguments: they are cleared before it returns, so a caller must not use or clear
// them again. The result comes back as text and needs no cleanup, but strings in the returned ei
// belong to the caller, who passes them to free_excep.
Call invoke(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, bool named_put = false,
            bool want_excep = true, const IID& riid = IID_NULL, std::vector<DISPID> named = {}) {
    // Invoke wants the last argument first: {2, 3} becomes rgvarg[0] = 3 and rgvarg[1] = 2. The
    // copies are bitwise and share their BSTRs with args.
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    // A property put names its new value with DISPID_PROPERTYPUT. Named arguments stand first in
    // rgvarg, so the value must be the last element of args, which the reversal puts at index 0.
    if (named_put) {
        dp.rgdispidNamedArgs = &put;
        dp.cNamedArgs = 1;
    }
    // An explicit list of named ids replaces the one set for a put.
    if (!named.empty()) {
        dp.rgdispidNamedArgs = named.data();
        dp.cNamedArgs = static_cast<UINT>(named.size());
    }
    VARIANT result;
    VariantInit(&result);
    // Zeroing the record keeps its string pointers null when Invoke fills nothing in, so they can
    // still be read or freed.
    Call c{};
    c.argerr = 999;
    c.hr = d->Invoke(id, riid, 0, flags, &dp, &result, want_excep ? &c.ei : nullptr, &c.argerr);
    c.result = text_of(result);
    VariantClear(&result);
    // Only the originals are cleared. Clearing rev as well would free each shared BSTR twice.
    for (auto& a : args) VariantClear(&a);
    return c;
}

// SysFreeString accepts null, so a partly filled record is fine. The pointers are not reset, so
// call this once per record and read the strings first.
void free_excep(EXCEPINFO& ei) {
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
}

// Gives each test its own object, starting with one reference. The destructor expects the last
// Release to return 0, so a reference leaked by a test or by Invoke fails that test. disp is the
// same object without a reference of its own.
struct Fixture : ::testing::Test {
    TestObject* obj = new TestObject;
    IDispatch* disp = obj;
    ~Fixture() override { EXPECT_EQ(obj->Release(), 0u); }
};

using InvokeTable = Fixture;

// All the cases run in order on one object, so their effects add up: "property get" must come
// before the put that changes the name from "initial" to "renamed". The checks after the loop look
// at what the whole run left behind.
TEST_F(InvokeTable, FlagsCountsCoercionAndErrors) {
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        // A function, not a ready list, because invoke clears its arguments. Each call builds
        // fresh BSTRs.
        std::vector<VARIANT> (*args)();
        bool named_put;
        HRESULT hr;
        std::string result;
        // Stays 999 unless the error blames one argument. For {"x", 1, 1} the bad first argument
        // has index 2 after the reversal; for {1, "x"} the bad one has index 0.
        UINT argerr = 999;
    };
    using V = std::vector<VARIANT>;
    // The results for id 2 fit a sum whose third operand defaults to 5: 2+3 gives 10, 2+3+1 gives
    // 6, and 1+1 gives 7. The omitted marker must give the same 10 as the shorter list.
    const Case cases[] = {
        {"method with its default", 2, DISPATCH_METHOD, [] { return V{v_i4(2), v_i4(3)}; }, false, S_OK, "10"},
        {"all arguments", 2, DISPATCH_METHOD, [] { return V{v_i4(2), v_i4(3), v_i4(1)}; }, false, S_OK, "6"},
        {"omitted marker takes the default", 2, DISPATCH_METHOD, [] { return V{v_i4(2), v_i4(3), v_missing()}; }, false, S_OK, "10"},
        {"text coerced to I4", 2, DISPATCH_METHOD, [] { return V{v_text(" 2"), v_i4(3)}; }, false, S_OK, "10"},
        {"method and get together", 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, [] { return V{v_i4(1), v_i4(1)}; }, false, S_OK, "7"},
        {"text that does not parse", 2, DISPATCH_METHOD, [] { return V{v_i4(1), v_text("x")}; }, false, DISP_E_TYPEMISMATCH, "<empty>", 0},
        {"first argument does not parse", 2, DISPATCH_METHOD, [] { return V{v_text("x"), v_i4(1), v_i4(1)}; }, false, DISP_E_TYPEMISMATCH, "<empty>", 2},
        {"overflow", 2, DISPATCH_METHOD, [] { return V{v_text("99999999999"), v_i4(1)}; }, false, DISP_E_OVERFLOW, "<empty>", 1},
        {"too few", 2, DISPATCH_METHOD, [] { return V{v_i4(1)}; }, false, DISP_E_BADPARAMCOUNT, "<empty>"},
        {"too many", 2, DISPATCH_METHOD, [] { return V{v_i4(1), v_i4(1), v_i4(1), v_i4(1)}; }, false, DISP_E_BADPARAMCOUNT, "<empty>"},
        {"required one omitted", 2, DISPATCH_METHOD, [] { return V{v_missing(), v_i4(1)}; }, false, DISP_E_PARAMNOTOPTIONAL, "<empty>", 1},
        {"a method is no property", 2, DISPATCH_PROPERTYGET, [] { return V{v_i4(1), v_i4(1)}; }, false, DISP_E_MEMBERNOTFOUND, "<empty>"},
        {"property get", 1, DISPATCH_PROPERTYGET, [] { return V{}; }, false, S_OK, "initial"},
        {"property get as method|get", 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, [] { return V{}; }, false, S_OK, "initial"},
        {"a property is no method", 1, DISPATCH_METHOD, [] { return V{}; }, false, DISP_E_MEMBERNOTFOUND, "<empty>"},
        {"put with the named value", 1, DISPATCH_PROPERTYPUT, [] { return V{v_text("renamed")}; }, true, S_OK, "<empty>"},
        {"put without a value", 1, DISPATCH_PROPERTYPUT, [] { return V{}; }, false, DISP_E_BADPARAMCOUNT, "<empty>"},
        {"put of a read-only property", 4, DISPATCH_PROPERTYPUT, [] { return V{v_i4(0)}; }, true, DISP_E_MEMBERNOTFOUND, "<empty>"},
        {"put-ref where only put exists", 3, DISPATCH_PROPERTYPUTREF, [] { return V{v_i4(1), v_i4(2)}; }, true, DISP_E_MEMBERNOTFOUND, "<empty>"},
        {"put|put-ref takes the put", 3, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, [] { return V{v_i4(1), v_text("one")}; }, true, S_OK, "<empty>"},
        {"VARIANT_BOOL result typed VT_BOOL", 4, DISPATCH_PROPERTYGET, [] { return V{}; }, false, S_OK, "bool:-1"},
        {"default member", DISPID_VALUE, DISPATCH_PROPERTYGET, [] { return V{}; }, false, S_OK, "fresh"},
        {"optional VARIANT omitted", 6, DISPATCH_METHOD, [] { return V{}; }, false, S_OK, "omitted"},
        {"optional VARIANT given", 6, DISPATCH_METHOD, [] { return V{v_i4(42)}; }, false, S_OK, "42"},
        {"unknown id", 99, DISPATCH_METHOD, [] { return V{}; }, false, DISP_E_MEMBERNOTFOUND, "<empty>"},
        {"no flags", 1, 0, [] { return V{}; }, false, E_INVALIDARG, "<empty>"},
        {"unknown flag bits", 1, 0x10 | DISPATCH_PROPERTYGET, [] { return V{}; }, false, E_INVALIDARG, "<empty>"},
        {"named argument on a method", 2, DISPATCH_METHOD, [] { return V{v_i4(1), v_i4(1)}; }, true, DISP_E_NONAMEDARGS, "<empty>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Call r = invoke(disp, c.id, c.flags, c.args(), c.named_put);
        EXPECT_EQ(r.hr, c.hr);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.argerr, c.argerr);
    }
    // The puts must have reached the object itself, not just returned S_OK.
    EXPECT_EQ(obj->name, u"renamed");
    // One item only: the refused put-ref with (1, 2) must not have stored anything before it
    // failed.
    ASSERT_EQ(obj->items.size(), 1u);
    // The index was passed as the integer 1 and arrives as the text "1", so it was coerced to the
    // handler's parameter type.
    EXPECT_EQ(obj->items[0], (std::pair<std::string, std::string>{"1", "one"}));
    EXPECT_EQ(invoke(disp, 3, DISPATCH_PROPERTYGET, {v_i4(1)}).result, "one");

    // From here Invoke is called directly, with null pointers and a riid that the helper would not
    // pass. Invoke requires riid to be IID_NULL.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(disp->Invoke(1, IID_ITestObject, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Claims two arguments but has no array for them, which must be refused before an argument is
    // read.
    DISPPARAMS missing{nullptr, nullptr, 2, 0};
    EXPECT_EQ(disp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &missing, nullptr, nullptr, nullptr), E_INVALIDARG);
    // No result wanted: the handler's result is freed, not leaked (the sanitizer build checks).
    EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), S_OK);
}

// Id 5 fails in the way its argument selects, and each failure must come back as DISP_E_EXCEPTION
// with the details in the record. The record carries its code in either wCode or scode and leaves
// the other 0: case 2 has wCode 3 and scode 0.
TEST_F(InvokeTable, FailuresBecomeExceptionRecords) {
    struct Case {
        LONG how;
        WORD wcode;
        HRESULT scode;
        const char* description;
        const char* source;
    };
    const Case cases[] = {
        {1, 0, E_ACCESSDENIED, "no entry", "Test.Object"},          // failure with error information
        {2, 3, 0, "member error three", "Test.Object"},              // DispatchError with its own code
        {3, 0, E_UNEXPECTED, "plain failure", ""},                   // any other exception
        {4, 0, E_NOTIMPL, "", ""},                                   // _com_error (its message as text)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Call r = invoke(disp, 5, DISPATCH_METHOD, {v_i4(c.how)});
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.ei.wCode, c.wcode);
        EXPECT_EQ(r.ei.scode, c.scode);
        // A case without an expected description only requires that some text is there, because
        // the wording of a _com_error message comes from the library.
        if (*c.description) EXPECT_EQ(bstr_to_utf8(r.ei.bstrDescription), c.description);
        else EXPECT_NE(SysStringLen(r.ei.bstrDescription), 0u);
        EXPECT_EQ(bstr_to_utf8(r.ei.bstrSource), c.source);
        free_excep(r.ei);
    }
    // A layer above translates its own exceptions; others keep the general rule.
    rwd::com::set_dispatch_exception_translator([](EXCEPINFO* ei, HRESULT* hr) {
        // The translator runs while the exception is being handled, so a bare throw raises it
        // again and lets it be caught by type. No exception may escape from here, hence the
        // catch-all.
        try {
            throw;
        } catch (const std::runtime_error&) {
            ei->wCode = 9;
            ei->bstrDescription = SysAllocString(u"translated");
            *hr = DISP_E_EXCEPTION;
            // True means that the record and the result code are filled in and final; false hands
            // the exception back to the general rule.
            return true;
        } catch (...) {
            return false;
        }
    });
    // The same failure that gave scode E_UNEXPECTED in the table above now carries the
    // translator's code 9.
    Call t = invoke(disp, 5, DISPATCH_METHOD, {v_i4(3)});
    EXPECT_EQ(t.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(t.ei.wCode, 9);
    EXPECT_EQ(bstr_to_utf8(t.ei.bstrDescription), "translated");
    free_excep(t.ei);
    // The translator writes through ei without checking it, so Invoke must not hand it a null
    // record even though this caller passed none.
    EXPECT_EQ(invoke(disp, 5, DISPATCH_METHOD, {v_i4(3)}, false, false).hr, DISP_E_EXCEPTION);  // no record wanted
    // The translator is not tied to the fixture. Left installed, it would change the results of
    // tests that run later, so it is removed, and the next call shows the general rule is back.
    rwd::com::set_dispatch_exception_translator(nullptr);
    t = invoke(disp, 5, DISPATCH_METHOD, {v_i4(3)});
    EXPECT_EQ(t.ei.wCode, 0);
    free_excep(t.ei);
    // The error information was taken into the record.
    IErrorInfo* left = nullptr;
    // S_FALSE means the thread has no error object left. Otherwise a later, unrelated failure
    // could pick up this old description.
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
    // Without a record, a failure comes back as itself (and its error information stays for the caller).
    EXPECT_EQ(invoke(disp, 5, DISPATCH_METHOD, {v_i4(1)}, false, false).hr, E_ACCESSDENIED);
    // GetErrorInfo passes its reference to the caller and empties the thread's slot, so left has
    // to be released here.
    ASSERT_EQ(GetErrorInfo(0, &left), S_OK);
    left->Release();
    // This failure has only its own code 3 and no HRESULT to return, so it stays DISP_E_EXCEPTION
    // even without a record.
    EXPECT_EQ(invoke(disp, 5, DISPATCH_METHOD, {v_i4(2)}, false, false).hr, DISP_E_EXCEPTION);
}

// Compares two name lookups. The object's own GetIDsOfNames resolves member names only, in any
// letter case, while its type information also resolves parameter names.
TEST_F(InvokeTable, NamesCaseAndTypeInformation) {
    DISPID ids[3];
    // The API takes non-const strings, so the literals need a cast; they must never be written
    // through.
    LPOLESTR one[] = {const_cast<LPOLESTR>(u"aDD")};
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, one, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Subtract")};
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
    // A name that isn't found still gets its slot written, as DISPID_UNKNOWN, so no stale id is
    // left behind.
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    // A member name followed by one of its parameters. The call as a whole fails, yet the member's
    // id is still filled in. This matches Invoke, which refuses named arguments on methods.
    LPOLESTR with_params[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"b")};
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, with_params, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(disp->GetIDsOfNames(IID_ITestObject, one, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    UINT count = 0;
    ASSERT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* ti = nullptr;
    // One type description means that index 0 is the only valid one.
    EXPECT_EQ(disp->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    ASSERT_EQ(disp->GetTypeInfo(0, 0, &ti), S_OK);
    BSTR names[5];
    UINT got = 0;
    ASSERT_EQ(ti->GetNames(2, names, 5, &got), S_OK);
    // The member's name comes first, then its three parameters. Each BSTR returned belongs to the
    // caller.
    ASSERT_EQ(got, 4u);
    std::string joined;
    for (UINT i = 0; i < got; ++i) {
        joined += bstr_to_utf8(names[i]) + " ";
        SysFreeString(names[i]);
    }
    EXPECT_EQ(joined, "Add a b c ");
    MEMBERID mids[2];
    ASSERT_EQ(ti->GetIDsOfNames(with_params, 2, mids), S_OK);  // the type information knows parameters
    // A parameter's id is its zero-based position: a is 0, b is 1, c is 2.
    EXPECT_EQ(mids[1], 1);
    BSTR doc = nullptr, name = nullptr;
    ASSERT_EQ(ti->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(bstr_to_utf8(name), "Name");
    EXPECT_EQ(bstr_to_utf8(doc), "The object's name");
    SysFreeString(name);
    SysFreeString(doc);
    EXPECT_EQ(ti->GetNames(77, names, 5, &got), TYPE_E_ELEMENTNOTFOUND);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_TRUE(IsEqualGUID(ta->guid, IID_ITestObject));
    // Get and put count as separate functions: two each for ids 1 and 3, and one each for ids 2,
    // 4, 5, 6 and the default member make nine.
    EXPECT_EQ(ta->cFuncs, 9);
    // The attributes belong to the type information and must go back to it before it is released.
    ti->ReleaseTypeAttr(ta);
    ti->Release();
}

// Every change made on one route is read back on the other, which shows that both work on the same
// object state and not on copies.
TEST_F(InvokeTable, DualObjectAnswersTheSameByVtableAndByInvoke) {
    ITestObject* dual = obj;
    LONG sum = 0;
    ASSERT_EQ(dual->Add(4, 5, 6, &sum), S_OK);
    EXPECT_EQ(invoke(disp, 2, DISPATCH_METHOD, {v_i4(4), v_i4(5), v_i4(6)}).result, std::to_string(sum));

    BSTR x = SysAllocString(u"x");
    ASSERT_EQ(dual->put_Name(x), S_OK);
    // An input BSTR stays the caller's, so put_Name must have kept its own copy for the next check
    // to read "x".
    SysFreeString(x);
    EXPECT_EQ(invoke(disp, 1, DISPATCH_PROPERTYGET, {}).result, "x");
    EXPECT_EQ(invoke(disp, 1, DISPATCH_PROPERTYPUT, {v_text("y")}, true).hr, S_OK);
    BSTR n = nullptr;
    ASSERT_EQ(dual->get_Name(&n), S_OK);
    EXPECT_EQ(bstr_to_utf8(n), "y");
    SysFreeString(n);

    // The vtable get_Value sees its caller's preset output; Invoke hands it an empty one.
    VARIANT preset = v_i4(kCachedMarker);
    ASSERT_EQ(dual->get_Value(&preset), S_OK);
    EXPECT_EQ(bstr_to_utf8(preset.bstrVal), "cached");
    VariantClear(&preset);
    // No fresh read yet, so "cached" was chosen because of the preset marker. If Invoke passed a
    // caller's old result through, it could take this path too.
    EXPECT_EQ(obj->fresh_reads, 0);
    EXPECT_EQ(invoke(disp, DISPID_VALUE, DISPATCH_PROPERTYGET, {}).result, "fresh");
    EXPECT_EQ(obj->fresh_reads, 1);

    // IDispatch from the dual and from QueryInterface run the same handlers.
    IDispatch* q = nullptr;
    // QueryInterface adds a reference. Without the Release below, the fixture's final count would
    // not be 0.
    ASSERT_EQ(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&q)), S_OK);
    EXPECT_EQ(invoke(q, 2, DISPATCH_METHOD, {v_i4(1), v_i4(1)}).result, "7");
    q->Release();
}

// Tables that cannot work are refused when they are built.
TEST(DispatchTableBuild, SignaturesThatDoNotFitAreRefused) {
    using B = DispatchTable::Builder<ITestObject>;
    // Add takes a LONG here, so declaring the parameter as VT_BSTR contradicts its signature. No
    // object is needed: the builder judges the member's type alone.
    EXPECT_THROW(B(IID_ITestObject, u"I").method(u"Add", 2, &ITestObject::Add, {rwd::com::typed(u"a", VT_BSTR), u"b", u"c"}).build(),
                 std::logic_error);
    // Add has three inputs and a result, so a single name leaves inputs without a description.
    EXPECT_THROW(B(IID_ITestObject, u"I").method(u"Add", 2, &ITestObject::Add, {u"a"}).build(), std::logic_error);
    // Two getters with one id would leave Invoke no way to choose between them.
    EXPECT_THROW(B(IID_ITestObject, u"I").get(u"Name", 1, &ITestObject::get_Name).get(u"Other", 1, &ITestObject::get_Name).build(),
                 std::logic_error);
    EXPECT_THROW(B(IID_ITestObject, u"I").method(u"Fail", 5, &ITestObject::Fail, {rwd::com::opt(u"how")}).build(),
                 std::logic_error);  // an optional I4 needs a default
    // VARIANT_BOOL is a plain short in C++, so the signature alone cannot say that it is a
    // boolean. VT_BOOL fits as an explicit type; VT_BSTR does not.
    EXPECT_NO_THROW(B(IID_ITestObject, u"I").get(u"Flag", 4, &ITestObject::get_Flag, {}, VT_BOOL).build());
    EXPECT_THROW(B(IID_ITestObject, u"I").get(u"Flag", 4, &ITestObject::get_Flag, {}, VT_BSTR).build(), std::logic_error);
}

// A hand-written class (no dual interface) serving its members from a table with its own handlers.
struct Counter final : Counted<Counter, IDispatch> {
    LONG value = 0;
    // Built on first use and then shared by all Counter objects. The table holds no object, which
    // is why Invoke must be given the one to work on.
    static const DispatchTable& table() {
        static const DispatchTable t =
            DispatchTable::Builder<Counter>(IID_IDispatch, u"Counter")
                .handler(u"Bump", 1, DISPATCH_METHOD, {rwd::com::opt(u"by", 1)}, VT_I4,
                         [](Counter* self, rwd::com::DispCall& c) {
                             // Argument 0 can be read even when the caller passed none, because
                             // the declared default 1 takes its place. It has already been coerced
                             // to I4.
                             self->value += c.arg(0).lVal;
                             // The caller may not want a result, so the pointer has to be checked.
                             if (c.result) *c.result = v_i4(self->value);
                             return S_OK;
                         })
                .method(u"Twice", 2, &Counter::Twice, {u"value"})  // an in/out parameter
                .build();
        return t;
    }
    // The table gives this pointer a name, which makes it a parameter. The unnamed last pointer of
    // a method such as Add is its result instead.
    HRESULT Twice(LONG* inout) {
        *inout *= 2;
        return S_OK;
    }
    // Gives out no interface at all, so the reference from new is the only one and the test calls
    // the object directly.
    HRESULT QueryInterface(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    HRESULT GetTypeInfoCount(UINT* p) override { return table().GetTypeInfoCount(p); }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** p) override { return table().GetTypeInfo(i, l, p); }
    HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
        return table().GetIDsOfNames(r, n, c, l, d);
    }
    HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* dp, VARIANT* res, EXCEPINFO* ei, UINT* ae) override {
        return table().Invoke(this, id, r, l, f, dp, res, ei, ae);
    }
};

TEST(DispatchTableBuild, HandWrittenHandlers) {
    // The two calls share the counter: the default step takes it from 0 to 1, then the text "10"
    // is coerced and takes it to 11.
    auto* c = new Counter;
    EXPECT_EQ(invoke(c, 1, DISPATCH_METHOD, {}).result, "1");
    EXPECT_EQ(invoke(c, 1, DISPATCH_METHOD, {v_text("10")}).result, "11");
    EXPECT_EQ(c->table().id_of(u"BUMP"), 1);
    LONG x = 21;
    // Built by hand because the helpers only make values. The variant merely points at x, so x
    // must outlive the call and there is nothing to clear.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &x;
    DISPPARAMS dp{&ref, nullptr, 1, 0};
    ASSERT_EQ(c->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(x, 42);
    // A plain value has no caller variable to write the doubled number back to, so it is refused,
    // not converted.
    Call by_value = invoke(c, 2, DISPATCH_METHOD, {v_i4(1)});
    EXPECT_EQ(by_value.hr, DISP_E_TYPEMISMATCH);  // a by-reference parameter takes exactly its type
    EXPECT_EQ(by_value.argerr, 0u);
    EXPECT_EQ(c->Release(), 0u);
}

}  // namespace
