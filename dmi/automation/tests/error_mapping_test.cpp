// What a dual method answers for each way its handler can end, with the error information it
// leaves; the late-bound path under the API mutex; object results.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/message_box.h"
#include "afx/resource_ids.h"
#include "automation/dual_frame.h"
#include "automation/persist.h"
#include "base/sync.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/hresult.h"

namespace {

const IID kIid = rwd::com::make_guid("{61DB0E60-CAAE-11CF-8844-00AA006B21BF}");

// An engine failure that a handler did not convert (the engine's own class is a CSimpleException).
class CStandInEngineException : public CSimpleException {};

// Takes over the string: it is freed once its text is copied, so a caller must not use b
// afterwards.
std::string Text(BSTR b) {
    std::string s = rwd::com::bstr_to_utf8(b);
    SysFreeString(b);
    return s;
}

std::string LoadText(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

struct ErrorRecord {
    bool present = false;
    GUID guid{};
    std::string description, source, helpFile;
    DWORD helpContext = 0;
};

// GetErrorInfo also removes the record from the thread, so a second call would find none. With no
// record the result keeps present false and its other fields empty.
ErrorRecord TakeErrorInfo() {
    ErrorRecord r;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return r;
    r.present = true;
    BSTR b = nullptr;
    info->GetGUID(&r.guid);
    info->GetDescription(&b);
    r.description = Text(b);
    info->GetSource(&b);
    r.source = Text(b);
    info->GetHelpFile(&b);
    r.helpFile = Text(b);
    info->GetHelpContext(&r.helpContext);
    info->Release();
    return r;
}

struct MappingCase {
    const char* name;
    std::function<HRESULT()> handler;
    HRESULT expected;
    bool errorInfo;
    bool guidIsIid;
    std::string description;  // "" with errorInfo: checked by the case's own id below
    UINT descriptionId;       // loaded when description is empty
    std::string source;       // "" : the application's name
    std::string helpFile;
    DWORD helpContext;
};

TEST(ErrorMapping, EveryWayAHandlerEndsGivesItsHResultAndErrorInformation) {
    const std::string app = rwd::afx::app_title();
    // For dispatch exceptions the expected HRESULT is 0x80040200 plus the low 16 bits of the code:
    // 0x10A gives 0x8004030A, and 0x30003 keeps only 3 and gives 0x80040203. These records carry
    // the interface's id, while those for memory and unexpected failures carry GUID_NULL.
    const MappingCase cases[] = {
        {"dmi status 0x10a", [] () -> HRESULT { AfxThrowOleDispatchException(0x10A, "Row not found"); },
         static_cast<HRESULT>(0x8004030Au), true, true, "Row not found", 0, "", "", 0},
        {"engine code 0x30003 keeps its low 16 bits",
         [] () -> HRESULT { DmiThrowDispatchException(0x30003, IDS_DMI_BAD_RECORD); },
         static_cast<HRESULT>(0x80040203u), true, true, "", IDS_DMI_BAD_RECORD, "", "", 0},
        {"string 101 with code 4", [] () -> HRESULT { DmiCheckDetached(TRUE); return S_OK; },
         static_cast<HRESULT>(0x80040204u), true, true, "", IDS_DMI_CONNECTED_OBJECT, "", "", 0},
        {"source and help of the exception kept",
         [] () -> HRESULT {
             // The 5 is the help id and 0x22 the code, hence HID_BASE_DISPATCH + 5 and 0x80040222
             // in the expected values.
             auto* e = new COleDispatchException("Refused", 5, 0x22);
             e->m_strSource = "Provider";
             e->m_strHelpFile = "dmi.hlp";
             throw e;
         },
         static_cast<HRESULT>(0x80040222u), true, true, "Refused", 0, "Provider", "dmi.hlp", HID_BASE_DISPATCH + 5},
        {"memory", [] () -> HRESULT { AfxThrowMemoryException(); }, E_OUTOFMEMORY, true, false, "",
         AFX_IDP_FAILED_MEMORY_ALLOC, "", "", 0},
        {"unconverted engine exception", [] () -> HRESULT { throw new CStandInEngineException(); }, E_UNEXPECTED,
         true, false, "", AFX_IDP_INTERNAL_FAILURE, "", "", 0},
        {"archive error", [] () -> HRESULT { AfxThrowArchiveException(CArchiveException::endOfFile); },
         E_UNEXPECTED, true, false, "", AFX_IDP_INTERNAL_FAILURE, "", "", 0},
        {"C++ allocation failure", [] () -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, true, false, "",
         AFX_IDP_FAILED_MEMORY_ALLOC, "", "", 0},
        {"other C++ exception", [] () -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED, true, false, "",
         AFX_IDP_INTERNAL_FAILURE, "", "", 0},
        {"OLE exception: its status, no record", [] () -> HRESULT { AfxThrowOleException(E_ACCESSDENIED); },
         E_ACCESSDENIED, false, false, "", 0, "", "", 0},
        {"a handler's own HRESULT", [] { return E_INVALIDARG; }, E_INVALIDARG, false, false, "", 0, "", "", 0},
        {"success", [] { return S_OK; }, S_OK, false, false, "", 0, "", "", 0},
    };
    CCmdTarget target;
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case left on this thread; otherwise a case that expects no record
        // could find a stale one.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(DmiDualCall(&target, kIid, c.handler), c.expected);
        ErrorRecord r = TakeErrorInfo();
        ASSERT_EQ(r.present, c.errorInfo);
        // Without a record there is nothing further to compare.
        if (!c.errorInfo) continue;
        EXPECT_TRUE(IsEqualGUID(r.guid, c.guidIsIid ? kIid : GUID_NULL));
        std::string description = c.description.empty() ? LoadText(c.descriptionId) : c.description;
        // Guards the comparison below: if the string failed to load, an empty expected text would
        // match an empty description.
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(r.description, description);
        EXPECT_EQ(r.source, c.source.empty() ? app : c.source);
        EXPECT_EQ(r.helpFile, c.helpFile);
        EXPECT_EQ(r.helpContext, c.helpContext);
    }
}

TEST(ErrorMapping, CodesCollideOnlyInTheirLow16Bits) {
    EXPECT_EQ(DmiCodeToHResult(0x10A), static_cast<HRESULT>(0x8004030Au));
    // Both codes end in 0003, so they give the same HRESULT and a caller cannot tell them apart by
    // it.
    EXPECT_EQ(DmiCodeToHResult(0x30003), DmiCodeToHResult(0x10003));
    EXPECT_EQ(DmiCodeToHResult(0x30000), static_cast<HRESULT>(0x80040200u));
}

// A dispatch-map object whose handlers run under the API mutex.
class CLockedObject : public CCmdTarget {
public:
    CLockedObject() { EnableAutomation(); }
    long Probe() {
        // Held by this thread while the handler runs: another thread cannot take it.
        DWORD other = 0;
        // A second thread is needed because a mutex can be taken again by the thread that already
        // owns it, so a wait here would succeed either way.
        std::thread t([&] {
            other = WaitForSingleObject(g_hDmiApiMutex, 0);
            // Only the thread that took the mutex can release it, so this must happen before the
            // thread ends.
            if (other == WAIT_OBJECT_0) ReleaseMutex(g_hDmiApiMutex);
        });
        // The join must come before other is read, since the thread writes it by reference.
        t.join();
        return other == WAIT_TIMEOUT ? 1 : 0;
    }
    void Fail() { DmiThrowDispatchException(4, IDS_DMI_BAD_RECORD); }
    long GetValue() { return value_; }
    void SetValue(long v) { value_ = v; }
    long GetFixed() { return 9; }

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    long value_ = 0;
};

// The entries are numbered by their place, from 1: Probe 1, Fail 2, Value 3, Fixed 4. The tests
// call by these numbers, so a new entry belongs at the end.
BEGIN_DISPATCH_MAP(CLockedObject, CCmdTarget)
    DMI_DISP_FUNCTION(CLockedObject, "Probe", Probe, VT_I4, VTS_NONE)
    DMI_DISP_FUNCTION(CLockedObject, "Fail", Fail, VT_EMPTY, VTS_NONE)
    DMI_DISP_PROPERTY_EX(CLockedObject, "Value", GetValue, SetValue, VT_I4)
    DMI_DISP_PROPERTY_EX(CLockedObject, "Fixed", GetFixed, SetNotSupported, VT_I4)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(CLockedObject, CCmdTarget)
    INTERFACE_PART(CLockedObject, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(CLockedObject, kIid)

HRESULT Call(IDispatch* d, DISPID id, WORD flags, VARIANT* args, UINT nargs, VARIANT* result, EXCEPINFO* ei) {
    // A property put must pass its value as an argument named DISPID_PROPERTYPUT; the other calls
    // have no named arguments.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{args, flags == DISPATCH_PROPERTYPUT ? &named : nullptr, nargs, flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return d->Invoke(id, IID_NULL, 0, flags, &p, result, ei, nullptr);
}

TEST(DispatchPath, HandlersRunUnderTheApiMutexAndReportTheirExceptions) {
    auto* obj = new CLockedObject;
    IDispatch* d = obj->GetIDispatch(FALSE);
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, 1, DISPATCH_METHOD, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 1) << "the API mutex was not held by the late-bound call";

    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 42;
    EXPECT_EQ(Call(d, 3, DISPATCH_PROPERTYPUT, &v, 1, nullptr, nullptr), S_OK);
    VariantInit(&r);
    EXPECT_EQ(Call(d, 3, DISPATCH_PROPERTYGET, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.lVal, 42);
    // Fixed has a getter but is mapped to SetNotSupported, so writing it is answered as a missing
    // member.
    EXPECT_EQ(Call(d, 4, DISPATCH_PROPERTYPUT, &v, 1, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);

    EXCEPINFO ei{};
    // The handler's exception does not cross Invoke: it comes back as DISP_E_EXCEPTION, with the
    // code and text in ei.
    EXPECT_EQ(Call(d, 2, DISPATCH_METHOD, nullptr, 0, nullptr, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.wCode, 4);
    EXPECT_EQ(Text(ei.bstrDescription), LoadText(IDS_DMI_BAD_RECORD));
    // The strings in ei belong to the caller. Text has already freed the description, so only
    // these two remain.
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);

    // Released after every call.
    std::thread t([] {
        // This runs after the call that failed as well, so it also shows that an exception does
        // not leave the mutex held. It uses a new thread because this one could retake a mutex it
        // still owned.
        EXPECT_EQ(WaitForSingleObject(g_hDmiApiMutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(g_hDmiApiMutex);
    });
    t.join();

    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(kIid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    sei->Release();
    d->Release();
}

TEST(DualResults, ObjectResultsAreHandedOutAsTheSignaturesInterface) {
    auto* obj = new CLockedObject;
    IDispatch* d = obj->GetIDispatch(FALSE);
    // The count is now 2. The call adds one for out and gives back the handler's, so it stays 2,
    // and releasing out returns 1.
    d->AddRef();  // the handler's reference
    IUnknown* out = nullptr;
    EXPECT_EQ(DmiDualReturnObject(d, IID_IUnknown, reinterpret_cast<void**>(&out)), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Release(), 1u) << "the handler's reference was given back";

    d->AddRef();
    // The pointer starts as a non-null marker, so finding null afterwards proves that the failing
    // call wrote it.
    IErrorInfo* wrong = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(DmiDualReturnObject(d, IID_IErrorInfo, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);

    void* none = reinterpret_cast<void*>(1);
    // A null object counts as a failure by default; passing FALSE as the last argument, as below,
    // makes it a valid empty result.
    EXPECT_EQ(DmiDualReturnObject(nullptr, IID_IDispatch, &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    none = reinterpret_cast<void*>(1);
    EXPECT_EQ(DmiDualReturnObject(nullptr, IID_IDispatch, &none, FALSE), S_OK);
    EXPECT_EQ(none, nullptr);
    // Reaching 0 also shows that the E_NOINTERFACE call gave back the reference added for it;
    // otherwise 1 would be left.
    EXPECT_EQ(d->Release(), 0u);
}

}  // namespace
