// DMIEvent, DMINotification and DMIEventFilter as the module registers them: created by program
// identifier, their defaults, their class ids (the event and the notification registered under their
// dispinterface ids, so that the type library's coclass ids are not registered), the puts that the
// event and the notification refuse and the filter stores, their error-information support, and the
// module lock an event object holds. Then the event and the notification as the control fills them:
// what they give back and the engine indication they release.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/class_ids.h"
#include "automation/collection.h"
#include "automation/event.h"
#include "automation/eventfilter.h"
#include "automation/notification.h"
#include "base/module.h"
#include "base/text.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "engine/dmi_indications.h"
#include "model_site.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

template <class I>
using Held = model_test::Ref<I>;  // an interface pointer released at the end of scope

// A value as text for comparison: a BSTR's text, an I4's number, "(null object)" or "(object)".
std::string Show(const VARIANT& v) {
    switch (v.vt) {
    case VT_BSTR: return rwd::com::bstr_to_utf8(v.bstrVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_DISPATCH: return v.pdispVal ? "(object)" : "(null object)";
    default: return "(type " + std::to_string(v.vt) + ")";
    }
}

std::string Get(IDispatch* d, DISPID id, HRESULT* hr = nullptr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT out;
    VariantInit(&out);
    HRESULT got = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
    if (hr) *hr = got;
    std::string s = SUCCEEDED(got) ? Show(out) : "(failed)";
    VariantClear(&out);
    return s;
}

HRESULT Put(IDispatch* d, DISPID id, VARIANT value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS args{&value, &named, 1, 1};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr);
}

struct Property {
    DISPID id;
    std::string initial;  // what a new object answers
    VARTYPE vt;
};

struct ClassCase {
    const DmiAutomationClass* cls;
    CLSID libraryClsid;  // the coclass id of the type library
    bool puts;           // whether puts are stored (else refused)
    IID errorInfoIid;    // the interface that supports error information (GUID_NULL: none)
    std::vector<Property> properties;
};

const char kNever[] = "30000101000000.000000+000";
const char kLanguage[] = "Addition and Removal Language Notifications are not supported";

std::vector<ClassCase> Cases() {
    using E = DispidEvent;
    using N = DispidNotification;
    using F = DispidEventFilter;
    return {
        {&DmiClass_DMIEvent, CLSID_DMIEventTypeLib, false, GUID_NULL,
         {{E::Language, "", VT_BSTR},
          {E::Rows, "(null object)", VT_DISPATCH},
          {E::CompId, "0", VT_I4},
          {E::MachinePath, "", VT_BSTR},
          {E::EventTime, "", VT_BSTR}}},
        {&DmiClass_DMINotification, CLSID_DMINotificationTypeLib, false, GUID_NULL,
         {{N::_Description, "", VT_BSTR},
          {N::Description, "", VT_BSTR},
          {N::Language, kLanguage, VT_BSTR},
          {N::Notification, "(null object)", VT_DISPATCH}}},
        {&DmiClass_DMIEventFilter, DmiClass_DMIEventFilter.clsid, true, IID_IDualEventFilter,
         {{F::ExpirationDate, kNever, VT_BSTR},
          {F::ExpirationWarningDate, kNever, VT_BSTR},
          {F::FailOnRetryNum, "1", VT_I4},
          {F::ComponentID, "-1", VT_I4},
          {F::ClassStringFilter, "||", VT_BSTR},
          {F::SeverityMask, "63", VT_I4}}},
    };
}

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.cls->coclass; }

class RegisteredClass : public ::testing::TestWithParam<ClassCase> {
protected:
    void SetUp() override {
        HKEY k = nullptr;  // the key every machine has for type libraries
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        module_ = LoadLibrary("PyxDmiEngine.dll");
        ASSERT_NE(module_, nullptr) << rwd::base::module_load_detail();
        using Entry = HRESULT (*)();
        auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
        canUnload_ = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        ASSERT_TRUE(reg && canUnload_);
        ASSERT_EQ(reg(), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        if (module_) FreeLibrary(module_);
    }

    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    HMODULE module_ = nullptr;
    HRESULT (*canUnload_)() = nullptr;
};

TEST_P(RegisteredClass, ByProgramIdentifier) {
    const ClassCase& c = GetParam();
    const std::u16string progId = rwd::utf8_to_utf16(c.cls->progId);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, c.cls->clsid)) << rwd::com::guid_to_string(clsid);

    // The type library's coclass id: registered for the filter only.
    {
        Held<IDispatch> other;
        HRESULT hr = CoCreateInstance(c.libraryClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(other.out()));
        EXPECT_EQ(hr, IsEqualCLSID(c.libraryClsid, c.cls->clsid) ? S_OK : REGDB_E_CLASSNOTREG);
    }

    EXPECT_EQ(canUnload_(), S_OK);
    {
        Held<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(object.out())),
                  S_OK);
        // An object alive keeps the module loaded.
        EXPECT_EQ(canUnload_(), S_FALSE);

        for (const Property& p : c.properties) EXPECT_EQ(Get(object.get(), p.id), p.initial) << p.id;

        // Every put: stored as given by the filter, refused by the event and the notification
        // (the value read back unchanged).
        for (const Property& p : c.properties) {
            VARIANT v;
            VariantInit(&v);
            std::string expected;
            if (p.vt == VT_BSTR) {
                v.vt = VT_BSTR;
                v.bstrVal = rwd::com::bstr_from_utf8("not a date");
                expected = "not a date";
            } else if (p.vt == VT_I4) {
                v.vt = VT_I4;
                v.lVal = 0x7fffffff;
                expected = "2147483647";
            } else {
                v.vt = VT_DISPATCH;
                v.pdispVal = nullptr;
                expected = p.initial;
            }
            HRESULT hr = Put(object.get(), p.id, v);
            VariantClear(&v);
            if (c.puts) {
                EXPECT_EQ(hr, S_OK) << p.id;
                EXPECT_EQ(Get(object.get(), p.id), expected) << p.id;
            } else {
                EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND) << p.id;
                EXPECT_EQ(Get(object.get(), p.id), p.initial) << p.id;
            }
        }

        // Error information: for the filter's dual interface only; the others have no support.
        ISupportErrorInfo* support = nullptr;
        HRESULT hr = object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
        if (IsEqualIID(c.errorInfoIid, GUID_NULL)) {
            EXPECT_EQ(hr, E_NOINTERFACE);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.errorInfoIid), S_OK);
            EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
            support->Release();
        }
    }
    EXPECT_EQ(canUnload_(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(EventObjects, RegisteredClass, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClassCase>& info) {
                             return std::string(info.param.cls->coclass);
                         });

// Each object's GetClassID answers the id its factory registers under.
TEST(EventObjects, ClassIdsAreTheFactories) {
    auto check = [](auto* object, const DmiAutomationClass& cls) {
        CLSID clsid{};
        EXPECT_EQ(object->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, cls.clsid)) << cls.coclass;
        EXPECT_EQ(object->GetClassID(nullptr), E_POINTER);
        object->GetIDispatch(FALSE)->Release();
    };
    check(new Event(), DmiClass_DMIEvent);
    check(new Notification(), DmiClass_DMINotification);
    check(new EventFilter(), DmiClass_DMIEventFilter);
    EXPECT_TRUE(IsEqualCLSID(DmiClass_DMIEvent.clsid, DIID_IEvent));
    EXPECT_TRUE(IsEqualCLSID(DmiClass_DMINotification.clsid, DIID_INotification));
}

// Filled as the control fills them: the event's texts and component id come from the engine's
// event, its rows and path from the caller; the notification's description is also its default
// value. Each holds its indication until it goes, and hands out its object with a new reference.
TEST(EventObjects, FilledFromTheEngineAndReleasingIt) {
    const LONG live = CDmiObject::LiveObjects();
    auto* rows = new Notification();  // any automation object stands for the rows collection
    IDispatchPtr rowsDispatch(rows->GetIDispatch(FALSE), false);
    {
        auto* event = new Event();
        IDispatchPtr d(event->GetIDispatch(FALSE), false);
        event->Attach(Ref<CDmiEvent>::Adopt(new CDmiEvent(nullptr, "ENG", 0xFFFFFFFE, "20261215120000.000000+000",
                                                           nullptr)),
                      "DCE:ncacn_ip_tcp:127.0.0.2", rowsDispatch);
        EXPECT_EQ(CDmiObject::LiveObjects(), live + 1);
        EXPECT_EQ(Get(d, DispidEvent::Language), "ENG");
        EXPECT_EQ(Get(d, DispidEvent::EventTime), "20261215120000.000000+000");
        EXPECT_EQ(Get(d, DispidEvent::CompId), "-2");
        EXPECT_EQ(Get(d, DispidEvent::MachinePath), "DCE:ncacn_ip_tcp:127.0.0.2");
        EXPECT_EQ(Get(d, DispidEvent::Rows), "(object)");
        EXPECT_EQ(rows->m_dwRef, 2);  // ours and the event's: the get's reference went with the value
    }
    EXPECT_EQ(CDmiObject::LiveObjects(), live);
    EXPECT_EQ(rows->m_dwRef, 1);
    {
        auto* n = new Notification();
        IDispatchPtr d(n->GetIDispatch(FALSE), false);
        n->Attach(Ref<CDmiChangeNotification>::Adopt(new CDmiChangeNotification(DMI_CHANGE_ADDED, nullptr)),
                  "Component Added", rowsDispatch);
        EXPECT_EQ(CDmiObject::LiveObjects(), live + 1);
        EXPECT_EQ(Get(d, DISPID_VALUE), "Component Added");
        EXPECT_EQ(Get(d, DispidNotification::Description), "Component Added");
        EXPECT_EQ(Get(d, DispidNotification::Language), kLanguage);
        EXPECT_EQ(Get(d, DispidNotification::Notification), "(object)");
    }
    EXPECT_EQ(CDmiObject::LiveObjects(), live);
    EXPECT_EQ(rows->m_dwRef, 1);
}

}  // namespace
