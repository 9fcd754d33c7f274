// A test automation server on the class library's OLE-server layer: two creatable classes with
// factories, a dispatch map with a dual interface over the same handlers, a dispatch exception
// raised from a string id, and the in-process server's four exports.
#include "afx/afx.h"
#include "com/errorinfo.h"
#include "ole_server.h"

namespace {

// Its objects lock the application while they live and may be aggregated.
class CTestAuto : public CCmdTarget {
    DECLARE_DYNCREATE(CTestAuto)
    DECLARE_OLECREATE(CTestAuto)
public:
    // The lock taken here is held for the object's whole life and matched by the destructor, so
    // the two calls must stay paired for DllCanUnloadNow to answer correctly.
    CTestAuto() {
        EnableAutomation();
        EnableAggregation();
        AfxOleLockApp();
    }
    ~CTestAuto() override { AfxOleUnlockApp(); }

    CString GetName() { return m_name; }
    void SetName(LPCSTR name) { m_name = name; }
    long Add(long a, long b) { return a + b; }
    // The throw reaches callers in two ways: through the dispatch map the class library turns it
    // into exception information, while XDual::Fail catches it and returns an HRESULT.
    void Fail() { AfxThrowOleDispatchException(TEST_FAIL_CODE, static_cast<UINT>(IDS_TEST_FAIL), 0); }
    // No index is refused: 3 gives "item 3" and -1 gives "item -1". The dispatch map pairs this
    // getter with SetNotSupported and the dual part has no setter, so Item is read-only both ways.
    CString GetItem(long index) {
        CString s;
        s.Format("item %ld", index);
        return s;
    }

    // The first four methods are IDispatch's and get their bodies from DELEGATE_DUAL_INTERFACE;
    // the other five are written out below and forward to the same handlers the dispatch map uses.
    BEGIN_INTERFACE_PART(Dual, ITestAuto)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Name)(BSTR* pName) override;
        STDMETHOD(put_Name)(BSTR name) override;
        STDMETHOD(Add)(LONG a, LONG b, LONG* pSum) override;
        STDMETHOD(Fail)() override;
        STDMETHOD(get_Item)(LONG index, BSTR* pText) override;
    END_INTERFACE_PART(Dual)

    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    CString m_name = "initial";
};

IMPLEMENT_DYNCREATE(CTestAuto, CCmdTarget)
IMPLEMENT_OLECREATE(CTestAuto, "AfxTest.TestAuto", 0x6A1E0C10, 0x2B3D, 0x4C11, 0x9A, 0x01, 0, 0, 0, 0, 0, 0xB1)

BEGIN_DISPATCH_MAP(CTestAuto, CCmdTarget)
    DISP_PROPERTY_EX(CTestAuto, "Name", GetName, SetName, VT_BSTR)
    DISP_FUNCTION(CTestAuto, "Add", Add, VT_I4, VTS_I4 VTS_I4)
    DISP_FUNCTION(CTestAuto, "Fail", Fail, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_PARAM(CTestAuto, "Item", GetItem, SetNotSupported, VT_BSTR, VTS_I4)
    DISP_DEFVALUE(CTestAuto, "Name")
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(CTestAuto, CCmdTarget)
    INTERFACE_PART(CTestAuto, IID_ITestAuto, Dual)
    INTERFACE_PART(CTestAuto, DIID_DTestAuto, Dispatch)
END_INTERFACE_MAP()

IMPLEMENT_INTERFACE_PART_IUNKNOWN(CTestAuto, Dual)
DELEGATE_DUAL_INTERFACE(CTestAuto, Dual)

STDMETHODIMP CTestAuto::XDual::get_Name(BSTR* pName) {
    // The part is a nested object, so pThis has to be recovered from it before the outer object's
    // handlers can be called. The string returned is a new BSTR that the caller must free.
    METHOD_PROLOGUE(CTestAuto, Dual)
    if (!pName) return E_POINTER;
    *pName = pThis->GetName().AllocSysString();
    return S_OK;
}

STDMETHODIMP CTestAuto::XDual::put_Name(BSTR name) {
    METHOD_PROLOGUE(CTestAuto, Dual)
    pThis->SetName(CString(name));
    return S_OK;
}

STDMETHODIMP CTestAuto::XDual::Add(LONG a, LONG b, LONG* pSum) {
    METHOD_PROLOGUE(CTestAuto, Dual)
    if (!pSum) return E_POINTER;
    *pSum = static_cast<LONG>(pThis->Add(a, b));
    return S_OK;
}

// A C++ exception must not cross a COM method, so the dispatch exception becomes a failure HRESULT
// with error information attached.
STDMETHODIMP CTestAuto::XDual::Fail() {
    METHOD_PROLOGUE(CTestAuto, Dual)
    try {
        pThis->Fail();
    } catch (COleDispatchException* e) {
        // The code is added to 0x80040200, in the range for interface-defined errors: a code of 1
        // would give 0x80040201.
        HRESULT hr = static_cast<HRESULT>(0x80040200u + e->m_wCode);
        // The description is read from the exception, so this must run before Delete releases it.
        rwd::com::set_error_info(hr, IID_ITestAuto, rwd::utf8_to_utf16(static_cast<LPCSTR>(e->m_strDescription)));
        e->Delete();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CTestAuto::XDual::get_Item(LONG index, BSTR* pText) {
    METHOD_PROLOGUE(CTestAuto, Dual)
    if (!pText) return E_POINTER;
    *pText = pThis->GetItem(index).AllocSysString();
    return S_OK;
}

// A class that refuses aggregation and takes no lock.
class CTestPlain : public CCmdTarget {
    DECLARE_DYNCREATE(CTestPlain)
    DECLARE_OLECREATE(CTestPlain)
public:
    CTestPlain() { EnableAutomation(); }
};

IMPLEMENT_DYNCREATE(CTestPlain, CCmdTarget)
IMPLEMENT_OLECREATE(CTestPlain, "AfxTest.TestPlain", 0x6A1E0C10, 0x2B3D, 0x4C11, 0x9A, 0x01, 0, 0, 0, 0, 0, 0xB2)

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    // The host calls in with its own module state current. The factories belong to this library's
    // state, so the switch has to come before the lookup, as it does in the other three exports.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // AfxGetInstanceHandle reads the current module state, so it names this library only after the
    // switch above. If the type library fails to register, no class is registered.
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_TestAutoLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleUnregisterTypeLib(LIBID_TestAutoLib)) return SELFREG_E_TYPELIB;
    // FALSE removes the entries of the factories in this library's state, where DllRegisterServer
    // passes TRUE to write them.
    if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
    return S_OK;
}
