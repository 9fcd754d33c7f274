// The test server: one class on the server template layer, registered by its script resource.
#include "base/text.h"
#include "com/atl.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/disptable.h"
#include "com/errorinfo.h"
#include "test_server.h"

#include <string>

namespace {

// A class reached only through its own vtable interface, with no IDispatch. The COM map lists what
// QueryInterface may hand out.
class CRwdTestCounter : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CRwdTestCounter, &CLSID_RwdTestCounter>,
                        public IRwdTestCounter {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CRwdTestCounter)
    COM_INTERFACE_ENTRY(IRwdTestCounter)
    END_COM_MAP()

    HRESULT Add(LONG n, LONG* total) override {
        // Checked before the total changes, so a refused call leaves the object as it was.
        if (!total) return E_POINTER;
        total_ += n;
        *total = total_;
        return S_OK;
    }
    HRESULT get_Name(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = rwd::com::bstr_from_utf8("Rackwarden test counter");
        // A null string means that the allocation failed, and the caller must not see that as
        // success.
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_ModuleLocks(LONG* locks) override {
        if (!locks) return E_POINTER;
        *locks = _pAtlModule->GetLockCount();
        return S_OK;
    }

private:
    LONG total_ = 0;
};

// Declared ahead of the class because IDispatchImpl takes it as a template argument. The table
// itself is defined further down.
struct DualTable {
    static const rwd::com::DispatchTable& table();
};

// The dual class: its IDispatch serves from DualTable, its vtable methods are its own; it supports
// error information on its dual interface and fires Rung through a connection point.
class CRwdTestDual : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CRwdTestDual, &CLSID_RwdTestDual>,
                     public rwd::com::IDispatchImpl<IRwdTestDual, DualTable>,
                     public ISupportErrorInfo,
                     public rwd::com::ConnectionPointContainerImpl {
public:
    // Lists the event interfaces that sinks can connect to; Ring fires on this same id.
    CRwdTestDual() : ConnectionPointContainerImpl({DIID_DRwdTestDualEvents}) {}

    DECLARE_REGISTRY_RESOURCEID(103)
    BEGIN_COM_MAP(CRwdTestDual)
    COM_INTERFACE_ENTRY(IRwdTestDual)
    COM_INTERFACE_ENTRY2(IDispatch, IRwdTestDual)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    HRESULT get_Total(LONG* total) override {
        if (!total) return E_POINTER;
        *total = total_;
        return S_OK;
    }
    HRESULT Add(LONG n, LONG* total) override {
        if (!total) return E_POINTER;
        total_ += n;
        *total = total_;
        return S_OK;
    }
    // The HRESULT keeps only the low 16 bits of code, while the description shows all of it. Code
    // 5 returns 0x80040205 with the text "refused with code 5".
    HRESULT Fail(LONG code) override {
        return rwd::com::set_error_info(rwd_test_fail_hresult(code), IID_IRwdTestDual,
                                        u"refused with code " + rwd::utf8_to_utf16(std::to_string(code)),
                                        u"RwdTest.Dual");
    }
    HRESULT Ring(BSTR text) override {
        // The arguments stand in the event's own order, text and then total. They are filled in
        // directly and never cleared, because clearing args[0] would free the caller's string.
        VARIANT args[2];
        args[0].vt = VT_BSTR;
        args[0].bstrVal = text;  // the caller's: passed on, not freed
        args[1].vt = VT_I4;
        args[1].lVal = total_;
        return fire(DIID_DRwdTestDualEvents, kEventRung, args);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // Must name the same interface that Fail passes to set_error_info, or clients that ask
        // here first would ignore the error information.
        return rwd::com::SupportErrorInfoList{IID_IRwdTestDual}.answer(riid);
    }

private:
    LONG total_ = 0;
};

// Built once, from members of the interface and not of the class, so the calls go through the
// vtable. Add names only n, which leaves total as the result that Invoke returns.
const rwd::com::DispatchTable& DualTable::table() {
    using rwd::com::DispatchTable;
    static const DispatchTable t = DispatchTable::Builder<IRwdTestDual>(IID_IRwdTestDual, u"IRwdTestDual")
                                       .get(u"Total", kDispTotal, &IRwdTestDual::get_Total)
                                       .method(u"Add", kDispAdd, &IRwdTestDual::Add, {u"n"})
                                       .method(u"Fail", kDispFail, &IRwdTestDual::Fail, {u"code"})
                                       .method(u"Ring", kDispRing, &IRwdTestDual::Ring, {u"text"})
                                       .build();
    return t;
}

CComModule _Module;

// The classes that the module can create and register. A new class needs an entry here as well as
// its own definition.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_RwdTestCounter, CRwdTestCounter)
OBJECT_ENTRY(CLSID_RwdTestDual, CRwdTestDual)
END_OBJECT_MAP()

}  // namespace

// {6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0A0}: the type library, registered with the classes.
const GUID LIBID_RwdTestServerLib = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0A0}");
// Generates the DLL's entry points for this module and map. It stands outside the unnamed
// namespace because exported functions need external linkage.
RWD_ATL_SERVER_EXPORTS_TYPELIB(_Module, ObjectMap, &LIBID_RwdTestServerLib)
