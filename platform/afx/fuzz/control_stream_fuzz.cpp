// Loads a control's persisted properties from arbitrary bytes through IPersistStreamInit::Load: a
// control with a version, a string, a long, a bool, a double and the stock colours. Every load must
// answer S_OK or E_FAIL, never crash, and a failed load must leave the defaults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "afx/afx.h"
#include "afx/olectl.h"

namespace {

class CFuzzCtl : public COleControl {
public:
    CFuzzCtl() { InitializeIIDs(&IID_IDispatch, nullptr); }
    HRESULT GetClassID(LPCLSID p) override {
        *p = CLSID_NULL;
        return S_OK;
    }
    UINT GetUserTypeNameID() override { return 0; }
    DWORD GetMiscStatus() override { return 0; }
    void DoPropExchange(CPropExchange* pPX) override {
        ExchangeVersion(pPX, MAKELONG(1, 1));
        PX_String(pPX, "Caption", caption, "default");
        PX_Long(pPX, "Number", number, 7);
        PX_Bool(pPX, "Flag", flag, TRUE);
        PX_Double(pPX, "Ratio", ratio, 0.5);
        PX_Color(pPX, "Colour", colour, 0x80000005u);
        ExchangeStockProps(pPX);
    }
    CString caption = "default";
    LONG number = 7;
    BOOL flag = TRUE;
    double ratio = 0.5;
    OLE_COLOR colour = 0x80000005u;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] { return SUCCEEDED(CoInitialize(nullptr)); }();
    (void)started;
    CFuzzCtl* ctl = new CFuzzCtl;
    IPersistStreamInit* persist = nullptr;
    ctl->ExternalQueryInterface(&IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    IStream* stream = nullptr;
    if (persist && SUCCEEDED(rwd::com::create_memory_stream(&stream, data, size))) {
        HRESULT hr = persist->Load(stream);
        if (hr != S_OK && hr != E_FAIL) std::abort();
        if (hr == E_FAIL && (ctl->caption != "default" || ctl->number != 7 || ctl->flag != TRUE)) std::abort();
        stream->Release();
    }
    if (persist) persist->Release();
    ctl->ExternalRelease();
    return 0;
}
