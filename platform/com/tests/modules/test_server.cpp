// The test server: one class on the server template layer, registered by its script resource.
#include "com/atl.h"
#include "com/bstr.h"
#include "test_server.h"

namespace {

class CRwdTestCounter : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CRwdTestCounter, &CLSID_RwdTestCounter>,
                        public IRwdTestCounter {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CRwdTestCounter)
    COM_INTERFACE_ENTRY(IRwdTestCounter)
    END_COM_MAP()

    HRESULT Add(LONG n, LONG* total) override {
        if (!total) return E_POINTER;
        total_ += n;
        *total = total_;
        return S_OK;
    }
    HRESULT get_Name(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = rwd::com::bstr_from_utf8("Rackwarden test counter");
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

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_RwdTestCounter, CRwdTestCounter)
END_OBJECT_MAP()

}  // namespace

RWD_ATL_SERVER_EXPORTS(_Module, ObjectMap)
