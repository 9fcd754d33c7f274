// DMIAttribute on the two-machine site: the value rules (live, held, deferred, quiet, the cached-value
// marker through the dual vtable, write-only), the write checks per data type, writes the provider
// refuses, Read by path, bound puts and enumerations; and the ATR1 record against its fixture.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "automation/attribute.h"
#include "automation/col_enumerations.h"
#include "automation/enumeration.h"
#include "automation/persist.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "dmi/status.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_value.h"
#include "model_site.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using engine_test::Held;
using model_test::Arg;
using model_test::EngineSite;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;

// The tests work on an attribute object from two sides: through its dual interface, as a client
// would, and through the C++ object behind it for state the interface does not show. For each site
// test, SetUp installs one MIF on both machines. Paths are built from the ids this returns, and a
// new object is bound by Read or by an attach call. Failures are injected just before the call
// meant to meet them, and a get with the marker then tells the cached value from the provider's.
// The record tests need no provider: they fill a detached object, write it to a temporary
// directory and compare its bytes with a hex listing.
const fs::path kValuesMif = fs::path(RWD_SOURCE_DIR) / "dmi/automation/tests/data/attribute_values.mif";

// The text a test compares a VARIANT by.
std::string Show(const VARIANT& v) {
    // Only text and VT_I4 show their content. The prefix keeps the number 5 ("i4 5") apart from
    // the text "5", and any other type shows its number, so a byte array would give "vt 8209"
    // (8192 for VT_ARRAY plus 17 for VT_UI1).
    switch (v.vt) {
    case VT_EMPTY: return "<empty>";
    case VT_NULL: return "<null>";
    case VT_BSTR: return rwd::com::bstr_to_utf8(v.bstrVal);
    case VT_I4: return "i4 " + std::to_string(v.lVal);
    default: return "vt " + std::to_string(v.vt);
    }
}

// Value through the dual vtable, with the result preset to the cached-value marker or empty.
std::pair<HRESULT, std::string> Get(IDualAttribute* a, bool marker = false) {
    VARIANT v;
    VariantInit(&v);
    // The result argument also serves as input: a VT_I4 holding the marker asks for the cached
    // value, while the VT_EMPTY left by VariantInit asks for the normal get.
    if (marker) {
        v.vt = VT_I4;
        v.lVal = DMI_CACHED_VALUE_MARKER;
    }
    const HRESULT hr = a->get_Value(&v);
    // The text is copied out before VariantClear, which frees the BSTR it comes from.
    std::string s = Show(v);
    VariantClear(&v);
    return {hr, s};
}

// Callers do not release the result, so use it only while the interface pointer it came from is
// held.
CAttribute* Own(IUnknown* p) { return CDmiCollection::OwnObject<CAttribute>(p); }

IDualAttribute* NewAttribute() { return MakeAs<CAttribute, IDualAttribute>(IID_IDualAttribute); }

// Mask 2 makes Read take the text as a node path. The result starts at 7, which is neither
// VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a Read that never sets it cannot pass for an answer.
// A path that leads to no attribute still has to return S_OK; only the flag tells the difference.
VARIANT_BOOL ReadPath(IDualAttribute* a, const std::string& path, Arg mask = Arg(LONG{2})) {
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(a->Read(Arg(path), mask, &ok), S_OK) << path;
    return ok;
}

// Builds a byte-array argument, which can carry a zero byte in the middle. The array is unlocked
// before it is handed over, because a locked SAFEARRAY cannot be destroyed; from then on it
// belongs to the Arg and is not freed here.
Arg Bytes(const std::vector<BYTE>& bytes) {
    Arg a;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(psa, &data);
    std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(data));
    SafeArrayUnaccessData(psa);
    a.get()->vt = VT_ARRAY | VT_UI1;
    a.get()->parray = psa;
    return a;
}

class AttributeSite : public EngineSite {
protected:
    void SetUp() override {
        EngineSite::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this test
        // the installs would run on a site that was never set up.
        if (HasFatalFailure()) return;
        values_ = Install(kLocalName, kValuesMif);
        remoteValues_ = Install(kRemoteName, kValuesMif);
    }
    void TearDown() override {
        // Gives back the one root reference that Root() keeps; it is null when the test never
        // asked for the root.
        if (root_) root_->Release();
        root_ = nullptr;
    }
    // Fetches the root on first use and keeps that single reference for the whole test, so callers
    // must not release what they get.
    CDmiRootNode* Root() {
        if (!root_) root_ = DmiGetRootNode();
        return root_;
    }
    // The value of the writable group's scalar row, locally or through SERVER's 7-segment path.
    std::string ValuePath(DWORD id, bool remote = false) const {
        // With component 5 and attribute 7 the local path is "local|5|2|scalar|7": machine,
        // component, group, row key, attribute. The remote form puts RemotePath() in place of
        // "local"; the last four segments stay the same, so a path of seven leaves three for
        // RemotePath(). It also uses the other component id, since each machine numbers its own
        // installs.
        return (remote ? RemotePath() + "|" + std::to_string(remoteValues_) : "local|" + std::to_string(values_)) +
               "|2|scalar|" + std::to_string(id);
    }
    CDmiAttributeValue* RowValue(DWORD id) {
        // The cast gives null when the path ends at a node that is not an attribute value. The
        // result carries a reference, which callers put into a Held.
        return dynamic_cast<CDmiAttributeValue*>(Root()->ResolvePath(ValuePath(id).c_str()));
    }
    // The caller owns the returned reference. A failed Read is reported but does not stop the
    // test, so the object may come back unbound.
    IDualAttribute* ByPath(const std::string& path) {
        IDualAttribute* a = NewAttribute();
        EXPECT_EQ(ReadPath(a, path), VARIANT_TRUE) << path;
        return a;
    }

    DWORD values_ = 0, remoteValues_ = 0;
    CDmiRootNode* root_ = nullptr;
};

// The first two bind through Read. The others hand over a resolved value: Live is Attach with 3,
// Quiet is Attach with 0, Held is AttachUnlessDeferred with 0 and Deferred is the same call with
// 1. Live and Held load at the attach, except for a write-only attribute; Deferred waits for the
// get, and Quiet shows nothing even then.
enum class How { ByPath, ByRemotePath, Live, Held, Deferred, Quiet };

struct ValueCase {
    const char* name;
    DWORD id;
    How how;
    bool marker;
    const char* cached;  // after the attach
    HRESULT hr;
    const char* value;   // the Value get
};

// What Value gives by the way the object was bound and by data type.
TEST_F(AttributeSite, ValueRulesTable) {
    // The octet string rows share the bytes 01 02 74 61 67 00. The cache keeps them as the hex
    // pairs "010274616700". A get that reads the provider turns them into text: 74 61 67 becomes
    // "tag", the final zero becomes a dot, and 01 and 02 pass through unchanged. A held object and
    // a get with the marker both answer from the cache, hence the hex pairs there.
    const ValueCase cases[] = {
        {"octet string live: printable", 6, How::ByPath, false, "010274616700", S_OK, "\x01\x02tag."},
        {"octet string through 7 segments", 6, How::ByRemotePath, false, "010274616700", S_OK, "\x01\x02tag."},
        {"octet string with the marker: cached", 6, How::ByPath, true, "010274616700", S_OK, "010274616700"},
        {"octet string held: hex pairs", 6, How::Held, false, "010274616700", S_OK, "010274616700"},
        {"octet string deferred: read at the get", 6, How::Deferred, false, "<empty>", S_OK, "\x01\x02tag."},
        {"octet string quiet: nothing", 6, How::Quiet, false, "<empty>", S_OK, "<empty>"},
        {"counter", 1, How::Live, false, "10", S_OK, "10"},
        {"counter64", 2, How::ByPath, false, "20", S_OK, "20"},
        {"gauge", 3, How::Held, false, "30", S_OK, "30"},
        {"integer", 4, How::ByPath, false, "-40", S_OK, "-40"},
        {"integer64", 5, How::ByRemotePath, false, "-50", S_OK, "-50"},
        {"display string", 7, How::ByPath, false, "hello", S_OK, "hello"},
        {"date", 8, How::Live, false, "20240229235959.999999-300", S_OK, "20240229235959.999999-300"},
        {"enumeration: its value", 9, How::ByPath, false, "1", S_OK, "1"},
        {"write-only: not loaded, refused", 10, How::Live, false, "<empty>", E_ACCESSDENIED, "<empty>"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDualAttribute> a;
        if (c.how == How::ByPath || c.how == How::ByRemotePath) {
            a.reset(ByPath(ValuePath(c.id, c.how == How::ByRemotePath)));
        } else {
            a.reset(NewAttribute());
            // The holder goes out of scope at the end of this block, so the get further down works
            // only from what the attach itself kept.
            Held<CDmiAttributeValue> v(RowValue(c.id));
            ASSERT_NE(v.get(), nullptr);
            CAttribute* o = Own(a.get());
            BOOL attached = FALSE;
            if (c.how == How::Live) attached = o->Attach(v.get(), nullptr, 3);
            if (c.how == How::Quiet) attached = o->Attach(v.get(), nullptr, 0);
            if (c.how == How::Held) attached = o->AttachUnlessDeferred(v.get(), nullptr, 0);
            if (c.how == How::Deferred) attached = o->AttachUnlessDeferred(v.get(), nullptr, 1);
            EXPECT_TRUE(attached);
        }
        CAttribute* o = Own(a.get());
        // The cache has to be looked at before the first get, because a deferred object loads its
        // value during that get and the "<empty>" expected here would be gone.
        EXPECT_EQ(Show(o->GetCachedValue()), c.cached);
        const LONG live = o->IsLive();
        auto [hr, text] = Get(a.get(), c.marker);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(text, c.value);
        EXPECT_EQ(o->IsLive(), live) << "the marker leaves the live flag as it was";
    }
}

// A live object reads the provider at every get (the marker skips it); a held one keeps what it
// loaded and refuses puts.
TEST_F(AttributeSite, LiveSeesTheProviderHeldDoesNot) {
    Ref<IDualAttribute> live(ByPath(ValuePath(4)));
    Ref<IDualAttribute> held(NewAttribute());
    {
        Held<CDmiAttributeValue> v(RowValue(4));
        ASSERT_TRUE(Own(held.get())->AttachUnlessDeferred(v.get(), nullptr, 0));
    }
    // The write goes through a third object, so that `live` can learn of the new value only by
    // reading the provider and not from its own put.
    Ref<IDualAttribute> writer(ByPath(ValuePath(4)));
    ASSERT_EQ(writer->put_Value(Arg("12")), S_OK);

    // This get must come before the plain one. Since nothing has been read after the write, the
    // cache still holds -40; the plain get then fetches 12 and leaves it in the cache, which is
    // why the marker gives 12 at the end of the test.
    EXPECT_EQ(Get(live.get(), true), std::make_pair(S_OK, std::string("-40")));
    EXPECT_EQ(Get(live.get()), std::make_pair(S_OK, std::string("12")));
    EXPECT_EQ(Get(held.get()), std::make_pair(S_OK, std::string("-40")));
    EXPECT_EQ(held->put_Value(Arg("13")), E_ACCESSDENIED);

    // A refresh that fails is E_FAIL; the cached value stays.
    InjectStatus(kLocalName, Call::GetAttribute, DMIERR_UNKNOWN_VALUE, 1);
    EXPECT_EQ(Get(live.get()).first, E_FAIL);
    EXPECT_EQ(Get(live.get(), true), std::make_pair(S_OK, std::string("12")));
}

// A write-only attribute is not read at attach: a failure waiting at the provider for the next read
// reaches the readable attribute attached after it.
TEST_F(AttributeSite, AttachingAWriteOnlyAttributeReadsNothing) {
    Held<CDmiNode> group(Root()->ResolvePath(("local|" + std::to_string(values_) + "|2").c_str()));
    auto* g = dynamic_cast<CDmiGroupNode*>(group.get());
    ASSERT_NE(g, nullptr);
    // Live values (no holder) made from the group's definitions: they read the group's scalar row.
    Held<CDmiValueArray> defs(g->GetAttributes());
    Held<CDmiAttributeValue> writeOnly, readable;
    for (INT_PTR i = 0; i < defs->GetCount(); ++i) {
        CDmiAttributeValue* d = defs->ValueAt(i);
        if (d->GetId() != 10 && d->GetId() != 4) continue;
        // Only the description is copied from the definition, with null as the last argument for
        // the missing holder. The parent set below is what ties the new value to the group it
        // reads from.
        CDmiAttributeValue* v = DmiAccess_CreateValue(d->GetDataType(), FALSE);
        v->SetInfo(d->GetId(), d->GetName(), d->GetDescription(), d->GetStorage(), d->GetAccess(), d->GetMaxSize(),
                   d->IsKey(), nullptr);
        v->SetParent(g);
        (d->GetId() == 10 ? writeOnly : readable).reset(v);
    }
    // Each holder is filled only if its id turned up among the definitions, so this stops the test
    // when the MIF no longer has attribute 4 or 10.
    ASSERT_TRUE(writeOnly.get() && readable.get());
    // Armed for one call, and only after the definitions were fetched, so that the attaches below
    // are the first calls that can use it up.
    InjectStatus(kLocalName, Call::GetAttribute, DMIERR_UNKNOWN_VALUE, 1);

    Ref<IDualAttribute> a(NewAttribute());
    EXPECT_TRUE(Own(a.get())->Attach(writeOnly.get(), nullptr, 1));
    EXPECT_EQ(Show(Own(a.get())->GetCachedValue()), "<empty>");
    // The refused get must not reach the provider either: the injected failure still has to be
    // waiting for the attach of the readable attribute.
    EXPECT_EQ(Get(a.get()).first, E_ACCESSDENIED);

    Ref<IDualAttribute> b(NewAttribute());
    EXPECT_TRUE(Own(b.get())->Attach(readable.get(), nullptr, 1)) << "a status other than 0x100/0x10d loads as TRUE";
    EXPECT_EQ(Show(Own(b.get())->GetCachedValue()), "<null>");
    // The single failure was spent on the attach, which left Null in the cache, so this get reads
    // the provider normally and finds -40.
    EXPECT_EQ(Get(b.get()), std::make_pair(S_OK, std::string("-40")));
}

// One put and what a live get shows after it; for a refused put `after` is the value from before.
struct WriteCase {
    const char* name;
    DWORD id;
    Arg value;
    HRESULT hr;
    const char* after;  // the next live get
};

// Puts are checked against the data type; a refused one changes neither the provider nor the cache.
TEST_F(AttributeSite, WritesAreCheckedByDataType) {
    // The rows run in order against one component, so a row sees what earlier rows wrote. For each
    // id the refused put comes first and therefore expects the installed value: the counter is
    // still 10 after "-5" and becomes 17 only in the next row. 4294967296 is one more than 32 bits
    // hold, and -5000000001 lies below the signed 32-bit range. The bytes 41 00 42 come back as
    // "A.B", the zero shown as a dot.
    WriteCase cases[] = {
        {"counter refuses a sign", 1, Arg("-5"), E_FAIL, "10"},
        {"counter takes digits", 1, Arg("17"), S_OK, "17"},
        {"integer refuses hexadecimal", 4, Arg("0x10"), E_FAIL, "-40"},
        {"integer takes a sign", 4, Arg("-12"), S_OK, "-12"},
        {"integer takes a number", 4, Arg(LONG{33}), S_OK, "33"},
        {"gauge refuses a blank", 3, Arg(" 5"), E_FAIL, "30"},
        {"counter64 refuses a sign", 2, Arg("-1"), E_FAIL, "20"},
        {"counter64 takes 2^32", 2, Arg("4294967296"), S_OK, "4294967296"},
        {"integer64 refuses an exponent", 5, Arg("1e3"), E_FAIL, "-50"},
        {"integer64 takes a sign", 5, Arg("-5000000001"), S_OK, "-5000000001"},
        {"octet string from text", 6, Arg("AB"), S_OK, "AB"},
        {"octet string from bytes", 6, Bytes({'A', 0, 'B'}), S_OK, "A.B"},
        {"display string", 7, Arg("bye"), S_OK, "bye"},
        {"date", 8, Arg("20261215101010.000000+000"), S_OK, "20261215101010.000000+000"},
    };
    for (WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row loads its cache from the provider's present value, so `before`
        // is the result of the earlier rows and not of the install.
        Ref<IDualAttribute> a(ByPath(ValuePath(c.id)));
        const std::string before = Get(a.get(), true).second;
        EXPECT_EQ(a->put_Value(c.value), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(Get(a.get(), true).second, before) << "the cached value stays";
        }
        EXPECT_EQ(Get(a.get()), std::make_pair(S_OK, std::string(c.after)));
    }
}

// A write the provider refuses fails the put (0x100 and 0x10d with E_FAIL, any other status with
// 0x80040200 + status and its text) and keeps the cached value.
TEST_F(AttributeSite, AWriteTheProviderRefusesFailsAndKeepsTheValue) {
    const std::pair<DmiErrorStatus, HRESULT> cases[] = {
        {DMIERR_ILLEGAL_TO_SET, DmiCodeToHResult(DMIERR_ILLEGAL_TO_SET)},
        {DMIERR_UNKNOWN_VALUE, DmiCodeToHResult(DMIERR_UNKNOWN_VALUE)},
        {DMIERR_ATTRIBUTE_NOT_SUPPORTED, E_FAIL},
        {DMIERR_ATTRIBUTE_NOT_FOUND, E_FAIL},
    };
    for (const auto& [status, hr] : cases) {
        SCOPED_TRACE(status);
        Ref<IDualAttribute> a(ByPath(ValuePath(7)));
        // Armed after the object is bound and for one call only, so it hits the put below and the
        // next status starts clean.
        InjectStatus(kLocalName, Call::SetMultiple, status, 1);
        EXPECT_EQ(a->put_Value(Arg("refused")), hr);
        if (hr != E_FAIL) {
            IErrorInfo* info = nullptr;
            ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
            BSTR description = nullptr;
            info->GetDescription(&description);
            EXPECT_FALSE(Take(description).empty());
            info->Release();
        }
        // Three copies are checked in turn: the object's cache through the marker, the engine
        // value behind it, and the provider by a plain get. The plain get comes last because it
        // reloads, which could cover up a change in the other two.
        EXPECT_EQ(Get(a.get(), true).second, "hello");
        CString held;
        Own(a.get())->GetEngineValue()->GetText(&held, TextDefault);
        EXPECT_STREQ(held, "hello") << "the engine value holds what it held";
        EXPECT_EQ(Get(a.get()).second, "hello");
    }
}

// Read with a path attaches only to an attribute value; a bound object refuses any Read.
TEST_F(AttributeSite, ReadByPathTable) {
    const std::string comp = "local|" + std::to_string(values_);
    const std::string chassis = "local|" + std::to_string(local_.chassis);
    struct Case {
        const char* name;
        std::string path;
        Arg mask;
        VARIANT_BOOL result;
    } cases[] = {
        {"an attribute", ValuePath(7), Arg(LONG{2}), VARIANT_TRUE},
        {"the mask as text", ValuePath(7), Arg("2"), VARIANT_TRUE},
        {"a group", comp + "|2", Arg(LONG{2}), VARIANT_FALSE},
        {"a row", comp + "|2|scalar", Arg(LONG{2}), VARIANT_FALSE},
        {"a component", comp, Arg(LONG{2}), VARIANT_FALSE},
        {"nothing there", comp + "|2|scalar|99", Arg(LONG{2}), VARIANT_FALSE},
        {"an unsupported attribute (its load fails)", chassis + "|2|scalar|11", Arg(LONG{2}), VARIANT_FALSE},
        {"another mask", ValuePath(7), Arg(LONG{1}), VARIANT_FALSE},
        {"an empty path", "", Arg(LONG{2}), VARIANT_FALSE},
    };
    // A path that cannot be attached is not an error to the caller: Read returns S_OK with
    // VARIANT_FALSE and the object stays unbound, so it could still be read into.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDualAttribute> a(NewAttribute());
        EXPECT_EQ(ReadPath(a.get(), c.path, std::move(c.mask)), c.result);
        EXPECT_EQ(Own(a.get())->IsBound(), c.result == VARIANT_TRUE);
    }
    Ref<IDualAttribute> bound(ByPath(ValuePath(7)));
    VARIANT_BOOL ok = 0;
    // The bound check comes before the mask is looked at: mask 1 gives S_OK and FALSE on an
    // unbound object, as in the table above, but an error here.
    EXPECT_EQ(bound->Read(Arg(ValuePath(7)), Arg(LONG{1}), &ok), DmiCodeToHResult(4));
    EXPECT_EQ(bound->Read(Arg(ValuePath(7)), Arg(LONG{2}), &ok), DmiCodeToHResult(4));
    // A record file is refused too (string 101), and a bound object writes its record.
    const std::string file = (site_.dir() / "bound.dat").string();
    ASSERT_EQ(bound->Write(Arg(file), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(bound->Read(Arg(file), Arg::Missing(), &ok), DmiCodeToHResult(4));
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so it has to be called
    // right after the failing call, and the caller must release what it gets.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(Take(description), "PyxDmiEngine Error: Can not load into a connected object");
    info->Release();
    // The copy gets its value from the file alone and stays unbound, so its get answers "hello"
    // without a provider.
    Ref<IDualAttribute> copy(NewAttribute());
    ASSERT_EQ(copy->Read(Arg(file), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Get(copy.get()), std::make_pair(S_OK, std::string("hello")));
    EXPECT_FALSE(Own(copy.get())->IsBound());
}

// A bound object copies its description and refuses every put; its enumerations are bound too.
TEST_F(AttributeSite, ABoundObjectShowsItsDescriptionAndRefusesPuts) {
    Ref<IDualAttribute> a(ByPath(ValuePath(9)));
    BSTR b = nullptr;
    ASSERT_EQ(a->get_Name(&b), S_OK);
    EXPECT_EQ(Take(b), "Mode");
    ASSERT_EQ(a->get_Path(&b), S_OK);
    {
        Held<CDmiAttributeValue> v(RowValue(9));
        EXPECT_EQ(Take(b), std::string(v->GetPath().GetString()));
    }
    LONG n = 0;
    EXPECT_EQ(a->get_id(&n), S_OK);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(a->get_Access(&n), S_OK);
    EXPECT_EQ(n, static_cast<LONG>(MIF_READ_WRITE));
    // Stored as 1, while VARIANT_TRUE is -1: a client must test for nonzero, because comparing
    // with VARIANT_TRUE would fail.
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(a->get_IsEnumeration(&flag), S_OK);
    EXPECT_EQ(flag, 1) << "the stored flag, not VARIANT_TRUE";

    // The temporary Arg owns the BSTR and lives until the end of the full expression, so the
    // string is valid for the length of the call but not after it.
    EXPECT_EQ(a->put_Name(Arg("x").get()->bstrVal), E_ACCESSDENIED);
    EXPECT_EQ(a->put_id(3), E_ACCESSDENIED);
    EXPECT_EQ(a->put_IsKey(VARIANT_TRUE), E_ACCESSDENIED);
    EXPECT_EQ(a->putref_Enumerations(nullptr), E_ACCESSDENIED);
    ASSERT_EQ(a->get_Name(&b), S_OK);
    EXPECT_EQ(Take(b), "Mode");

    Ref<IDualColEnumerations> en;
    ASSERT_EQ(a->get_Enumerations(en.out()), S_OK);
    ASSERT_EQ(en->get_Count(&n), S_OK);
    EXPECT_EQ(n, 2);
    Ref<IDualEnumeration> item;
    ASSERT_EQ(en->get_Item(Arg("Full Speed"), item.out()), S_OK);
    EXPECT_EQ(item->get_EnumValue(&n), S_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(item->put_EnumValue(5), E_ACCESSDENIED);
    // `en` is still held here, so equal pointers mean the same collection and not a new one at a
    // reused address.
    Ref<IDualColEnumerations> again;
    ASSERT_EQ(a->get_Enumerations(again.out()), S_OK);
    EXPECT_EQ(again.get(), en.get()) << "made once";

    // The same put succeeds on an object that was never bound, so the refusals above come from the
    // binding.
    Ref<IDualAttribute> detached(NewAttribute());
    EXPECT_EQ(detached->put_Name(Arg("x").get()->bstrVal), S_OK);
}

// ---- Detached objects and the record ----

class AttributeRecord : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return (site_.dir() / name).string(); }
    // Binary mode keeps the bytes as they are on disk; a file that cannot be opened gives an empty
    // vector.
    static std::vector<BYTE> FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }
    // Reads hex bytes separated by blanks, skipping empty lines and lines that start with '#'. The
    // token "41" becomes the byte 65.
    static std::vector<BYTE> Fixture(const char* name) {
        std::ifstream in(fs::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
        std::vector<BYTE> bytes;
        std::string line, tok;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            while (words >> tok) bytes.push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
        }
        return bytes;
    }
    // A detached attribute with every field set and one enumeration.
    static IDualAttribute* Filled() {
        // The record test compares this object's bytes with attribute_record.hex, so changing a
        // value here means changing that listing too. The local references to the collection and
        // its element end with this function, and the attribute has to keep its own. The caller
        // owns the returned reference.
        IDualAttribute* a = NewAttribute();
        a->put_Name(Arg("Mode").get()->bstrVal);
        a->put_Description(Arg("Fan mode").get()->bstrVal);
        a->put_Path(Arg("p").get()->bstrVal);
        a->put_id(7);
        a->put_Access(2);
        a->put_Type(8);
        a->put_MaxSize(64);
        a->put_Storage(1);
        a->put_IsEnumeration(VARIANT_TRUE);
        a->put_Value(Arg("on"));
        Ref<IDualColEnumerations> col(MakeAs<ColEnumerations, IDualColEnumerations>(IID_IDualColEnumerations));
        Ref<IDualEnumeration> e(MakeAs<Enumeration, IDualEnumeration>(IID_IDualEnumeration));
        e->put_EnumString(Arg("On").get()->bstrVal);
        e->put_EnumValue(1);
        LONG n = 0;
        col->Add(e.get(), &n);
        EXPECT_EQ(a->putref_Enumerations(col.get()), S_OK);
        return a;
    }

    // Made anew for each test, so a file written by one test is not there for the next.
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
};

TEST_F(AttributeRecord, WriteLaysOutATR1AndReadBringsItBack) {
    Ref<IDualAttribute> a(Filled());
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(a->Write(Arg(Path("attr.dat")), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(FileBytes(Path("attr.dat")), Fixture("attribute_record.hex"));

    Ref<IDualAttribute> back(NewAttribute());
    ASSERT_EQ(back->Read(Arg(Path("attr.dat")), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    BSTR b = nullptr;
    back->get_Description(&b);
    EXPECT_EQ(Take(b), "Fan mode");
    LONG n = 0;
    back->get_MaxSize(&n);
    EXPECT_EQ(n, 64);
    EXPECT_EQ(Get(back.get()), std::make_pair(S_OK, std::string("on")));
    Ref<IDualColEnumerations> en;
    ASSERT_EQ(back->get_Enumerations(en.out()), S_OK);
    en->get_Count(&n);
    EXPECT_EQ(n, 1);
    std::vector<BYTE> again;
    // Writing the loaded object again and comparing all its bytes covers the fields that are not
    // checked one by one above, such as the path, the type and the storage.
    ASSERT_EQ(back->Write(Arg(Path("again.dat")), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(FileBytes(Path("again.dat")), Fixture("attribute_record.hex"));

    // A wrong tag: 102; the framings that read or write nothing answer FALSE.
    std::vector<BYTE> bad = Fixture("attribute_record.hex");
    // Index 3 is the last character of the tag, so ATR1 becomes ATR2 while the rest of the record
    // stays valid.
    bad[3] = '2';
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // Read opens the file.
    std::ofstream(Path("bad.dat"), std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), bad.size());
    EXPECT_EQ(back->Read(Arg(Path("bad.dat")), Arg::Missing(), &ok), DmiCodeToHResult(4));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    info->GetDescription(&b);
    EXPECT_EQ(Take(b), "PyxDmiEngine Error: Unknown or incorrect node version");
    info->Release();
    // This call and the two writes after it return S_OK with VARIANT_TRUE although no file is read
    // or written, so TRUE alone does not prove that a record was transferred.
    EXPECT_EQ(back->Read(Arg(static_cast<IDispatch*>(back.get())), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << "nothing to read from an object";
    EXPECT_EQ(back->Write(Arg(LONG{1}), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << "no file name: nothing written";
    EXPECT_EQ(back->Write(Arg(Path("masked.dat")), Arg(LONG{2}), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << "a mask: nothing written";
    EXPECT_FALSE(fs::exists(Path("masked.dat")));
}

// A value the record cannot hold is refused before the file is made.
TEST_F(AttributeRecord, AValueTheRecordCannotHoldFailsTheWrite) {
    Ref<IDualAttribute> a(NewAttribute());
    // A detached object takes the array, as it has no provider data type to check it against; the
    // refusal comes only when the record is written.
    ASSERT_EQ(a->put_Value(Bytes({1, 2, 3})), S_OK);
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(a->Write(Arg(Path("array.dat")), Arg::Missing(), &ok), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(fs::exists(Path("array.dat")));
}

// Detached puts store; the flags keep 0 or 1; late binding finds IsKey at 12, IsEnumeration at 13.
TEST_F(AttributeRecord, DetachedPropertiesAndDispatchIds) {
    Ref<IDualAttribute> a(NewAttribute());
    EXPECT_EQ(Get(a.get()), std::make_pair(S_OK, std::string("<empty>")));
    EXPECT_EQ(a->put_IsKey(VARIANT_TRUE), S_OK);
    VARIANT_BOOL flag = 0;
    a->get_IsKey(&flag);
    EXPECT_EQ(flag, 1);
    Arg byRef(LONG{5});
    Arg ref;
    // The argument only points at the other VARIANT, so the put has to follow the pointer and copy
    // what it finds. Had it stored the reference, Show would give "vt 16396" (16384 for VT_BYREF
    // plus 12 for VT_VARIANT) and not "i4 5".
    ref.get()->vt = VT_BYREF | VT_VARIANT;
    ref.get()->pvarVal = byRef.get();
    ASSERT_EQ(a->put_Value(*ref.get()), S_OK);
    ref.get()->vt = VT_EMPTY;  // the Arg holds no reference of its own
    EXPECT_EQ(Get(a.get()), std::make_pair(S_OK, std::string("i4 5"))) << "the value, not the reference";

    // Late-bound clients may keep these numbers, so renumbering a member would break them even if
    // its name stayed the same.
    const std::pair<const char16_t*, DISPID> names[] = {{u"IsKey", 12}, {u"IsEnumeration", 13}, {u"Value", 11},
                                                        {u"Read", 14}, {u"Write", 15}, {u"Path", 1}};
    for (const auto& [name, id] : names) {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID got = 0;
        EXPECT_EQ(a->GetIDsOfNames(IID_NULL, &n, 1, 0, &got), S_OK);
        EXPECT_EQ(got, id);
    }
    // Late-bound, the same handlers: Value by its DISPID.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(a->Invoke(11, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(Show(result), "i4 5");
    VariantClear(&result);

    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDualAttribute), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    sei->Release();
    // A collection of another class is not taken as the enumerations.
    IDispatch* foreign = (new CAttribute())->GetIDispatch(FALSE);
    // The cast makes the static type a lie on purpose: putref has to find out the class of the
    // object itself and refuse it before calling it as a collection.
    EXPECT_EQ(a->putref_Enumerations(reinterpret_cast<IDualColEnumerations*>(foreign)), E_INVALIDARG);
    foreign->Release();
}

}  // namespace
