// The OLE-server layer through a test automation server (afxole_server): registration through its
// factories into the machine's registry, creation by program id, its dispatch map reached late-bound
// against its dual interface, a dispatch exception from a string id, aggregation, and the unload
// answer while objects and locks live.
#include <gtest/gtest.h>

#include <string>

#include "afx/afx.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "modules/ole_server.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
using rwd::site::testing::TempSite;

std::string value_of(const std::string& path, const char* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[1024] = {};
    DWORD size = sizeof(data), type = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<no value>";
    if (type != REG_SZ) return "<not REG_SZ>";
    return std::string(data);
}

bool key_exists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

template <class F>
F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

std::string text(BSTR b) { return rwd::com::bstr_to_utf8(b); }

class OleServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        module_ = LoadLibrary("afxole_server");
        ASSERT_NE(module_, nullptr) << rwd::base::module_load_detail();
        reg_ = proc<PFN_DLLREGISTERSERVER>(module_, "DllRegisterServer");
        unreg_ = proc<PFN_DLLREGISTERSERVER>(module_, "DllUnregisterServer");
        get_ = proc<PFN_DLLGETCLASSOBJECT>(module_, "DllGetClassObject");
        can_unload_ = proc<PFN_DLLCANUNLOADNOW>(module_, "DllCanUnloadNow");
        ASSERT_TRUE(reg_ && unreg_ && get_ && can_unload_);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        CoUninitialize();
    }
    ITestAuto* create_by_progid() {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"AfxTest.TestAuto", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestAuto);
        ITestAuto* obj = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAuto, reinterpret_cast<void**>(&obj)),
                  S_OK);
        return obj;
    }

    TempSite site_{{"CONSOLE", Kind::WinNT}};
    HMODULE module_ = nullptr;
    PFN_DLLREGISTERSERVER reg_ = nullptr, unreg_ = nullptr;
    PFN_DLLGETCLASSOBJECT get_ = nullptr;
    PFN_DLLCANUNLOADNOW can_unload_ = nullptr;
};

TEST_F(OleServerTest, RegistrationWritesTheServerKeysAndUnregistrationRemovesThem) {
    ASSERT_EQ(reg_(), S_OK);
    const std::string auto_key = "CLSID\\{6A1E0C10-2B3D-4C11-9A01-0000000000B1}";
    EXPECT_EQ(value_of(auto_key), "AfxTest.TestAuto");
    EXPECT_EQ(value_of(auto_key + "\\ProgID"), "AfxTest.TestAuto");
    std::string path = value_of(auto_key + "\\InprocServer32");
    ASSERT_GT(path.size(), std::string("/afxole_server.so").size());
    EXPECT_EQ(path.substr(path.size() - std::string("/afxole_server.so").size()), "/afxole_server.so");
    EXPECT_EQ(path[0], '/');  // the module's full path
    EXPECT_EQ(value_of(auto_key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(value_of("AfxTest.TestAuto"), "AfxTest.TestAuto");
    EXPECT_EQ(value_of("AfxTest.TestAuto\\CLSID"), "{6A1E0C10-2B3D-4C11-9A01-0000000000B1}");
    EXPECT_EQ(value_of("CLSID\\{6A1E0C10-2B3D-4C11-9A01-0000000000B2}\\ProgID"), "AfxTest.TestPlain");
    EXPECT_EQ(value_of("AfxTest.TestPlain\\CLSID"), "{6A1E0C10-2B3D-4C11-9A01-0000000000B2}");
    // The type library from the module's resources.
    EXPECT_EQ(value_of("TypeLib\\{6A1E0C10-2B3D-4C11-9A01-0000000000A0}\\1.0"), "Test automation server");
    EXPECT_EQ(value_of("Interface\\{6A1E0C10-2B3D-4C11-9A01-0000000000A1}"), "ITestAuto");

    ASSERT_EQ(reg_(), S_OK);  // a second registration writes the same
    EXPECT_EQ(value_of(auto_key + "\\InprocServer32"), path);

    ASSERT_EQ(unreg_(), S_OK);
    EXPECT_FALSE(key_exists(auto_key));
    EXPECT_FALSE(key_exists("CLSID\\{6A1E0C10-2B3D-4C11-9A01-0000000000B2}"));
    EXPECT_FALSE(key_exists("AfxTest.TestAuto"));
    EXPECT_FALSE(key_exists("AfxTest.TestPlain"));
    EXPECT_FALSE(key_exists("TypeLib\\{6A1E0C10-2B3D-4C11-9A01-0000000000A0}"));
    EXPECT_FALSE(key_exists("Interface\\{6A1E0C10-2B3D-4C11-9A01-0000000000A1}"));
    // Nothing left to unregister: the type library's step reports it.
    EXPECT_EQ(unreg_(), SELFREG_E_TYPELIB);
}

TEST_F(OleServerTest, TheDispatchMapAnswersLateBoundAsTheDualInterfaceDoes) {
    ASSERT_EQ(reg_(), S_OK);
    ITestAuto* dual = create_by_progid();
    ASSERT_NE(dual, nullptr);
    IDispatch* disp = nullptr;
    ASSERT_EQ(dual->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    // The dispinterface's IID is answered by the same IDispatch part.
    IDispatch* disp2 = nullptr;
    ASSERT_EQ(dual->QueryInterface(DIID_DTestAuto, reinterpret_cast<void**>(&disp2)), S_OK);
    EXPECT_EQ(disp2, disp);
    disp2->Release();
    // Our own IDispatch part is recognised; the dual part and a foreign object are not.
    EXPECT_NE(CCmdTarget::FromIDispatch(disp), nullptr);
    EXPECT_EQ(CCmdTarget::FromIDispatch(dual), nullptr);

    // Ids are the map's positions; the dual's vtable methods give the same results.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"add")};
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_I4;  // b (arguments come last first)
    args[0].lVal = 40;
    args[1].vt = VT_BSTR;  // a, converted to the declared I4
    args[1].bstrVal = rwd::com::bstr_from_utf8("2");
    DISPPARAMS dp{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(disp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    VariantClear(&args[1]);
    LONG sum = 0;
    ASSERT_EQ(dual->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, result.lVal);

    // A put late-bound, read through the vtable and through the default member (DISPID 0).
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = rwd::com::bstr_from_utf8("renamed");
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &put_id, 1, 1};
    ASSERT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    VariantClear(&value);
    BSTR name = nullptr;
    ASSERT_EQ(dual->get_Name(&name), S_OK);
    EXPECT_EQ(text(name), "renamed");
    SysFreeString(name);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(disp->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(text(result.bstrVal), "renamed");
    VariantClear(&result);

    // A parameterised read-only property.
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = 3;
    DISPPARAMS item{&index, nullptr, 1, 0};
    ASSERT_EQ(disp->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &item, &result, nullptr, nullptr), S_OK);
    BSTR by_vtable = nullptr;
    ASSERT_EQ(dual->get_Item(3, &by_vtable), S_OK);
    EXPECT_EQ(text(result.bstrVal), "item 3");
    EXPECT_EQ(text(by_vtable), text(result.bstrVal));
    SysFreeString(by_vtable);
    VariantClear(&result);
    VARIANT put_item[2];
    put_item[0] = index;
    put_item[1] = index;
    DISPPARAMS put2{put_item, &put_id, 2, 1};
    EXPECT_EQ(disp->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put2, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);

    disp->Release();
    dual->Release();
}

TEST_F(OleServerTest, ADispatchExceptionFromAStringIdReachesTheClientAsErrorInformation) {
    ASSERT_EQ(reg_(), S_OK);
    ITestAuto* dual = create_by_progid();
    ASSERT_NE(dual, nullptr);
    IDispatch* disp = nullptr;
    ASSERT_EQ(dual->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO ei{};
    ASSERT_EQ(disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &ei, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.wCode, TEST_FAIL_CODE);
    EXPECT_EQ(ei.scode, 0);
    EXPECT_EQ(text(ei.bstrDescription), "The test server refuses");  // the server module's own string
    EXPECT_FALSE(text(ei.bstrSource).empty());
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(text(description), "The test server refuses");
    SysFreeString(description);
    info->Release();

    // The dual interface: the code as an HRESULT, the same text.
    EXPECT_EQ(dual->Fail(), static_cast<HRESULT>(0x80040200u + TEST_FAIL_CODE));
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(text(description), "The test server refuses");
    SysFreeString(description);
    info->Release();

    disp->Release();
    dual->Release();
}

// An outer object that only counts its references.
struct CountingOuter : IUnknown {
    LONG refs = 1;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
};

TEST_F(OleServerTest, ObjectsAndLocksKeepTheModuleAndAggregationIsOnlyWhereAllowed) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(get_(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    ASSERT_EQ(get_(CLSID_TestAuto, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(can_unload_(), S_OK);

    IUnknown* obj = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj)), S_OK);
    EXPECT_EQ(can_unload_(), S_FALSE);  // the object locks the application
    obj->Release();
    EXPECT_EQ(can_unload_(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(can_unload_(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(can_unload_(), S_OK);

    // Aggregated: the non-delegating IUnknown comes back; its parts count on the outer object.
    CountingOuter outer;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ITestAuto, reinterpret_cast<void**>(&obj)), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&obj)), S_OK);
    ITestAuto* part = nullptr;
    ASSERT_EQ(obj->QueryInterface(IID_ITestAuto, reinterpret_cast<void**>(&part)), S_OK);
    EXPECT_EQ(outer.refs, 1);  // the inner lookup counts on the inner object
    part->AddRef();
    EXPECT_EQ(outer.refs, 2);  // a part's references are the outer object's
    part->Release();
    IUnknown* via_part = nullptr;
    EXPECT_EQ(part->QueryInterface(IID_ITestAuto, reinterpret_cast<void**>(&via_part)), E_NOINTERFACE);  // the outer's answer
    EXPECT_EQ(outer.refs, 2 - 1);
    obj->Release();  // what the inner lookup counted goes back to the inner object
    EXPECT_EQ(can_unload_(), S_FALSE);
    obj->Release();  // the aggregate lets its inner object go
    EXPECT_EQ(can_unload_(), S_OK);
    factory->Release();

    // A class that does not enable aggregation refuses it.
    ASSERT_EQ(get_(CLSID_TestPlain, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&obj)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(obj, nullptr);
    factory->Release();
}

}  // namespace

namespace {

// An automation object of the program itself: class-library exceptions out of its handlers, and
// the end of its life at the last release.
class CLocalAuto : public CCmdTarget {
public:
    static inline int live = 0;
    CLocalAuto() {
        EnableAutomation();
        ++live;
    }
    ~CLocalAuto() override { --live; }
    long Twice(long v) { return 2 * v; }
    void OutOfMemory() { AfxThrowMemoryException(); }
    void Refused() { AfxThrowOleException(E_ACCESSDENIED); }
    void Internal() { AfxThrowNotSupportedException(); }
    void OnCountChanged() { ++m_changes; }
    long m_count = 0;
    int m_changes = 0;
    DECLARE_DISPATCH_MAP()
};

BEGIN_DISPATCH_MAP(CLocalAuto, CCmdTarget)
    DISP_FUNCTION(CLocalAuto, "Twice", Twice, VT_I4, VTS_I4)
    DISP_FUNCTION(CLocalAuto, "OutOfMemory", OutOfMemory, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION(CLocalAuto, "Refused", Refused, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION(CLocalAuto, "Internal", Internal, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_NOTIFY(CLocalAuto, "Count", m_count, OnCountChanged, VT_I4)
END_DISPATCH_MAP()

std::string framework_text(UINT id) {
    CString s;
    s.LoadString(id);
    return std::string(static_cast<LPCSTR>(s));
}

TEST(OleAutomationTest, ClassLibraryExceptionsReachTheCallerAsExceptionRecords) {
    auto* obj = new CLocalAuto;
    IDispatch* disp = obj->GetIDispatch(FALSE);  // takes over the reference of its making
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(CCmdTarget::FromIDispatch(disp), obj);
    CountingOuter foreign;  // any other object: its vtable is not ours
    EXPECT_EQ(CCmdTarget::FromIDispatch(reinterpret_cast<IDispatch*>(static_cast<IUnknown*>(&foreign))), nullptr);
    void* none = nullptr;
    EXPECT_EQ(disp->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);

    struct Case {
        DISPID id;
        HRESULT scode;
        std::string description;
    };
    const Case cases[] = {
        {2, E_OUTOFMEMORY, framework_text(AFX_IDP_FAILED_MEMORY_ALLOC)},
        {3, E_ACCESSDENIED, ""},  // the system's text for the code (not checked here)
        {4, E_UNEXPECTED, framework_text(AFX_IDP_INTERNAL_FAILURE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        DISPPARAMS dp{nullptr, nullptr, 0, 0};
        EXCEPINFO ei{};
        ASSERT_EQ(disp->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &ei, nullptr), DISP_E_EXCEPTION);
        EXPECT_EQ(ei.scode, c.scode);
        EXPECT_NE(ei.bstrDescription, nullptr);
        if (!c.description.empty()) {
            EXPECT_EQ(text(ei.bstrDescription), c.description);
        }
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrHelpFile);
    }
    VARIANT arg, result;
    VariantInit(&arg);
    VariantInit(&result);
    arg.vt = VT_I2;
    arg.iVal = 21;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    ASSERT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    // A member variable as a property: the put notifies, the get reads it back.
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS put{&arg, &put_id, 1, 1};
    ASSERT_EQ(disp->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(obj->m_count, 21);
    EXPECT_EQ(obj->m_changes, 1);
    DISPPARAMS no_args{nullptr, nullptr, 0, 0};
    ASSERT_EQ(disp->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYGET, &no_args, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 21);

    EXPECT_EQ(CLocalAuto::live, 1);
    disp->Release();  // the last reference: OnFinalRelease deletes the object
    EXPECT_EQ(CLocalAuto::live, 0);
}

}  // namespace
