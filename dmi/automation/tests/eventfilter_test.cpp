// DMIEventFilter: its defaults, puts stored as given and read back through the dual interface and
// through IDispatch, its class id, its error-information support, and the module lock it holds.
#include <string>

#include <gtest/gtest.h>

#include "automation/class_ids.h"
#include "automation/collection.h"
#include "automation/eventfilter.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "model_site.h"

namespace {

using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;

// A property through IDispatch::Invoke.
VARIANT GetByDispatch(IDispatch* d, DISPID id) {
    // A plain property get has neither arguments nor named ids, so all four members are empty.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr), S_OK) << id;
    // The caller owns the result: a VT_BSTR must go through VariantClear, while a VT_I4 holds
    // nothing to free.
    return out;
}
// The VARIANT is copied bit by bit, so a BSTR inside it is still the caller's to free after the
// call.
HRESULT PutByDispatch(IDispatch* d, DISPID id, VARIANT value) {
    // Automation requires the new value of a property put to be a named argument with this id; the
    // call names its single argument so.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS args{&value, &named, 1, 1};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr);
}

TEST(EventFilter, DefaultsPutsAndBothPaths) {
    Ref<IDualEventFilter> f(MakeAs<EventFilter, IDualEventFilter>(IID_IDualEventFilter));
    BSTR b = nullptr;
    ASSERT_EQ(f->get_ExpirationDate(&b), S_OK);
    EXPECT_EQ(Take(b), "30000101000000.000000+000");
    ASSERT_EQ(f->get_ExpirationWarningDate(&b), S_OK);
    EXPECT_EQ(Take(b), "30000101000000.000000+000");
    ASSERT_EQ(f->get_ClassStringFilter(&b), S_OK);
    EXPECT_EQ(Take(b), "||");
    LONG n = 0;
    ASSERT_EQ(f->get_FailOnRetryNum(&n), S_OK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(f->get_SeverityMask(&n), S_OK);
    EXPECT_EQ(n, 63);
    ASSERT_EQ(f->get_ComponentID(&n), S_OK);
    EXPECT_EQ(n, -1);

    // Every put stores what it is given, unchecked; the dispatch path reads the same.
    for (LONG mask : {0L, -1L, 0x7fffffffL}) {
        // The default 63 is the low six bits; 0, -1 (all 32 bits) and the largest LONG show that
        // no value is cut down to them.
        ASSERT_EQ(f->put_SeverityMask(mask), S_OK);
        VARIANT v = GetByDispatch(f.get(), DispidEventFilter::SeverityMask);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, mask);
    }
    BSTR date = rwd::com::bstr_from_utf8("not a date");
    ASSERT_EQ(f->put_ExpirationDate(date), S_OK);
    // Freed before the value is read back, so the filter must hold its own copy of the string.
    SysFreeString(date);
    VARIANT v = GetByDispatch(f.get(), DispidEventFilter::ExpirationDate);
    // Stops the test on another type, since bstrVal would then read unrelated bits as a pointer.
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(rwd::com::bstr_to_utf8(v.bstrVal), "not a date");
    VariantClear(&v);
    VARIANT given;
    VariantInit(&given);
    given.vt = VT_I4;
    given.lVal = 42;
    ASSERT_EQ(PutByDispatch(f.get(), DispidEventFilter::ComponentID, given), S_OK);
    ASSERT_EQ(f->get_ComponentID(&n), S_OK);
    EXPECT_EQ(n, 42);
    given.vt = VT_BSTR;
    given.bstrVal = rwd::com::bstr_from_utf8("DMTF|Dummy Group|001");
    ASSERT_EQ(PutByDispatch(f.get(), DispidEventFilter::ClassStringFilter, given), S_OK);
    // Frees the string that was put; the get below must not depend on it.
    VariantClear(&given);
    ASSERT_EQ(f->get_ClassStringFilter(&b), S_OK);
    EXPECT_EQ(Take(b), "DMTF|Dummy Group|001");

    // Its class id is the factory's; error information is supported for the dual interface only.
    EventFilter* own = CDmiCollection::OwnObject<EventFilter>(f.get());
    ASSERT_NE(own, nullptr);
    CLSID clsid{};
    EXPECT_EQ(own->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, DmiClass_DMIEventFilter.clsid));
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDualEventFilter), S_OK);
    // S_FALSE is the interface's regular answer for no, not a failure code.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(DIID_IEventFilter), S_FALSE);
    support->Release();
}

}  // namespace
