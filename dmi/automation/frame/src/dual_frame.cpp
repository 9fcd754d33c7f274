// The API mutex, the pumping lock, and the mapping of exceptions to dual-method HRESULTs.
#include "automation/dual_frame.h"

#include <string>

#include "afx/resource_ids.h"
#include "afx/string.h"
#include "base/sync.h"
#include "base/text.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/hresult.h"

// Provides a scoped hold on one process-wide mutex and turns exceptions into HRESULTs with error
// information. DmiApiLock waits in its constructor while OLE and paint messages are still served;
// after a failed wait, DmiApiLockFailure turns the wait result into an HRESULT. Exceptions meet in
// ExceptionToDualHResult, which has an EXCEPINFO filled and hands it to SetFromExcepInfo;
// map_foreign_exception reaches the same path with a local class-library exception.
HANDLE g_hDmiApiMutex = CreateMutex(nullptr, FALSE, nullptr);

namespace {

// Closes the API mutex when the module goes.
struct ApiMutexCloser {
    ~ApiMutexCloser() {
        if (g_hDmiApiMutex) CloseHandle(g_hDmiApiMutex);
        g_hDmiApiMutex = nullptr;
    }
} g_apiMutexCloser;

// Taking the length from SysStringLen keeps embedded null characters; a null BSTR becomes an empty
// string.
std::u16string FromBstr(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Sets the error information of an EXCEPINFO that COleDispatchException::Process filled (and frees
// its strings). Returns hr, or the failure to make the error information.
HRESULT SetFromExcepInfo(HRESULT hr, REFGUID guid, EXCEPINFO& info) {
    std::u16string description = FromBstr(info.bstrDescription), source = FromBstr(info.bstrSource),
                   helpFile = FromBstr(info.bstrHelpFile);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    return rwd::com::set_error_info(hr, guid, description, source, helpFile, info.dwHelpContext);
}

}  // namespace

DmiApiLock::DmiApiLock() : m_dwWait(MsgWaitForObject(g_hDmiApiMutex, INFINITE, TRUE)) {
    // An abandoned mutex (128) is owned by this thread just like a normal acquisition (0), so it
    // must be released too; 129, 258 and WAIT_FAILED leave nothing to release.
    m_bAcquired = m_dwWait == WAIT_OBJECT_0 || m_dwWait == WAIT_ABANDONED_0;
}

DmiApiLock::~DmiApiLock() {
    // The mutex is recursive, so an unconditional release after a failed nested wait would drop
    // the hold of an outer lock on the same thread.
    if (m_bAcquired) ReleaseMutex(g_hDmiApiMutex);
}

HRESULT DmiApiLockFailure(REFIID iid, DWORD dwWaitResult) {
    if (dwWaitResult == DMI_WAIT_QUIT)
        return rwd::com::set_error_info(RPC_E_CALL_CANCELED, iid,
                                        u"The call was cancelled: the thread received a quit message while it "
                                        u"waited for the DMI automation lock");
    return rwd::com::set_error_info(E_UNEXPECTED, iid, u"The DMI automation lock could not be waited for");
}

HRESULT ExceptionToDualHResult(REFIID iid, const CException* pException) {
    EXCEPINFO info{};
    try {
        COleDispatchException::Process(&info, pException);
    } catch (CException* e) {
        // This is an exception raised by Process itself; pException stays the caller's to delete.
        e->Delete();
        return E_OUTOFMEMORY;
    }
    const auto* pDispatch = dynamic_cast<const COleDispatchException*>(pException);
    if (pDispatch) return SetFromExcepInfo(DmiCodeToHResult(pDispatch->m_wCode), iid, info);
    // Other exceptions carry no dispatch code, so the scode Process chose is returned, with
    // GUID_NULL as the error source's interface.
    return SetFromExcepInfo(info.scode, GUID_NULL, info);
}

void DmiThrowDispatchException(DWORD dwCode, UINT nDescriptionID) {
    // Only the low 16 bits of the code survive: 0x10004 is raised as 4.
    AfxThrowOleDispatchException(static_cast<WORD>(dwCode & 0xFFFFu), nDescriptionID, 0);
}

namespace rwd::dmi::automation {

HRESULT map_foreign_exception(REFIID iid, bool out_of_memory) {
    if (out_of_memory) {
        CMemoryException memory;
        return ExceptionToDualHResult(iid, &memory);
    }
    CException other;
    return ExceptionToDualHResult(iid, &other);
}

}  // namespace rwd::dmi::automation

HRESULT DmiDualReturnObject(LPDISPATCH pDispatch, REFIID iid, void** ppv, BOOL bNullIsFailure) {
    IDispatchPtr given(pDispatch, false);  // the handler's reference, let go on every way out
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!given) return bNullIsFailure ? E_FAIL : S_OK;
    // A successful query adds the caller's own reference before the handler's is dropped on
    // return.
    return given.QueryInterface(iid, ppv);
}
