// The application lock of a module state and the OLE start-up calls.
#include <atomic>

#include "afx/olesrv.h"
#include "com/activation.h"

namespace {
std::atomic_ref<LONG> count_of(AFX_MODULE_STATE* s) { return std::atomic_ref<LONG>(s->m_nObjectCount); }
}  // namespace

void AfxOleLockApp() { count_of(AfxGetModuleState()).fetch_add(1, std::memory_order_acq_rel); }

void AfxOleUnlockApp() {
    auto c = count_of(AfxGetModuleState());
    LONG n = c.load(std::memory_order_acquire);
    // An unlock without a lock is ignored: the count never goes below zero.
    while (n > 0 && !c.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

BOOL AfxOleCanExitApp() { return count_of(AfxGetModuleState()).load(std::memory_order_acquire) == 0 ? TRUE : FALSE; }

HRESULT AfxDllCanUnloadNow() { return AfxOleCanExitApp() ? S_OK : S_FALSE; }

BOOL AfxOleInit() {
    rwd::afx::install_dispatch_exception_translator();
    return SUCCEEDED(OleInitialize(nullptr)) ? TRUE : FALSE;
}

void AfxOleInitModule() { rwd::afx::install_dispatch_exception_translator(); }

void AfxOleTerm(BOOL) { OleUninitialize(); }
