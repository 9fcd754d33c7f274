// What every instrumentation control module shares: IKdxControl's Init and Refresh around the
// control's own part, and the registration of the control class and its property page.
#include <new>
#include <string>

#include "automation/dual_frame.h"
#include "base/sync.h"
#include "com/bstr.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxctl/kdx_control_template.h"
#include "kdxfw/kdx_util.h"
#include "ui/services.h"

namespace kdxctl {
namespace {

// Runs f, answering what the class library's and other exceptions map to for IKdxControl.
template <class F>
HRESULT guarded(F&& f) noexcept {
    // COleException derives from CException, so its handler must come first or its own m_sc would
    // go through the general mapping. Both arrive as pointers and are released with Delete, after
    // their code has been read.
    try {
        return f();
    } catch (COleException* e) {
        HRESULT hr = e->m_sc;
        e->Delete();
        return hr;
    } catch (CException* e) {
        HRESULT hr = ExceptionToDualHResult(IID_IKdxControl, e);
        e->Delete();
        return hr;
    } catch (const std::bad_alloc&) {
        return rwd::dmi::automation::map_foreign_exception(IID_IKdxControl, true);
    } catch (...) {
        return rwd::dmi::automation::map_foreign_exception(IID_IKdxControl, false);
    }
}

std::string hex(HRESULT hr) {
    char buf[16];
    // "0x", eight digits and the terminator take 11 of the 16 bytes; E_FAIL becomes "0x80004005".
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace

HRESULT run_init(CKdxOleControl* control, BSTR bstrPath, LONG lEMCContext, bool* pagesMade,
                 const std::function<HRESULT(BSTR)>& addPages) {
    if (GetCurrentThreadId() != control->m_dwThreadId) return RPC_E_WRONG_THREAD;
    return guarded([&]() -> HRESULT {
        control->Init(CString(bstrPath), lEMCContext);
        // This check comes before pagesMade is touched, so an Init that fails here leaves the flag
        // false and a later Init can still add the pages.
        if (!control->m_pKdxCore) {
            std::u16string text = u"The core services could not be created (";
            text += rwd::utf8_to_utf16(hex(control->m_hrKdxCore));
            text += u").";
            rwd::com::set_error_info(E_FAIL, IID_IKdxControl, text);
            return E_FAIL;
        }
        // The flag is set before addPages runs. If that fails or throws halfway, the next Init
        // returns S_OK here and does not add the same pages twice.
        if (*pagesMade) return S_OK;
        *pagesMade = true;
        BSTR dmi = control->m_strDmiPath.AllocSysString();
        HRESULT hr = S_OK;
        // The BSTR is a raw allocation, so it is freed on the throwing path too; the rethrown
        // exception is then mapped by guarded.
        try {
            hr = addPages(dmi);
        } catch (...) {
            SysFreeString(dmi);
            throw;
        }
        SysFreeString(dmi);
        return hr;
    });
}

HRESULT run_refresh(CKdxOleControl* control, LONG lRefreshDelay) {
    if (GetCurrentThreadId() != control->m_dwThreadId) return RPC_E_WRONG_THREAD;
    return guarded([&]() -> HRESULT {
        control->Refresh(lRefreshDelay);
        return S_OK;
    });
}

// The core pointer must be set, which run_init has checked before it calls addPages.
bool ask_item(CKdxOleControl* control, BSTR bstrDmiPath, const char* method,
              HRESULT (IKdxCore::*question)(BSTR, VARIANT_BOOL*), bool* lost) {
    VARIANT_BOOL answer = VARIANT_FALSE;
    HRESULT hr = (control->m_pKdxCore.GetInterfacePtr()->*question)(bstrDmiPath, &answer);
    // The flag is set but never cleared, so a caller can pass the same one to several questions.
    // The code is itself a failure, so the loss is also logged below.
    if (hr == E_KDX_CONNECTION_LOST) *lost = true;
    if (FAILED(hr)) {
        rwd::ui::log_service_note(AfxGetAppName() + std::string(": ") + method + "(" +
                                  static_cast<LPCSTR>(control->m_strDmiPath) + ") = " + hex(hr));
        return false;
    }
    // S_FALSE passes the FAILED test but still counts as no, whatever the answer holds.
    return hr == S_OK && answer != VARIANT_FALSE;
}

BOOL register_control(REFCLSID clsid, LPCSTR progid, BOOL bRegister, REFGUID libid) {
    if (!bRegister) return AfxOleUnregisterClass(clsid, progid);
    if (!AfxOleRegisterControlClass(AfxGetInstanceHandle(), clsid, progid, 1, 1, afxRegApartmentThreading,
                                    KDX_CONTROL_MISC_STATUS, libid, 1, 0))
        return FALSE;
    // This has to follow the class registration, which writes the apartment model itself and would
    // overwrite an earlier change. The array is a writable copy of the literal.
    char model[] = KDX_CONTROL_THREADING_MODEL;
    return CKdxUtil::ChangeThreadingModel(clsid, model) ? TRUE : FALSE;
}

BOOL register_page(REFCLSID clsid, BOOL bRegister) {
    // The page is registered without a program id, so there is none to remove.
    if (!bRegister) return AfxOleUnregisterClass(clsid, nullptr);
    return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), clsid, 2);
}

}  // namespace kdxctl
