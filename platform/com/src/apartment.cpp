// Apartments: the per-thread initialisation counts and the hidden apartment window.
#include "com/activation.h"
#include "runtime_internal.h"

#include "base/sync.h"
#include "ui/window.h"

#include <mutex>

namespace {

// State of one thread's apartment. com_count counts the successful CoInitializeEx calls still to
// be balanced, and ole_count is the part of them made through OleInitialize.
struct Apartment {
    DWORD model = 0;  // 0: none; COINIT_APARTMENTTHREADED; COINIT_MULTITHREADED | 0x100
    int com_count = 0;
    int ole_count = 0;
    HWND window = nullptr;
};

// One instance per thread, so no lock is needed, and the window is destroyed by the thread that
// created it.
thread_local Apartment t_apartment;

// COINIT_MULTITHREADED is 0, so the extra bit keeps this model distinct from 0, which means no
// apartment.
constexpr DWORD kMultithreaded = COINIT_MULTITHREADED | 0x100;
constexpr DWORD kKnownFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

LRESULT CALLBACK apartment_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProc(hwnd, msg, wp, lp);
}

// The class is registered once per process; it is global so that any module's thread finds it.
DWORD ensure_window_class() {
    // The outcome is kept for the process: if registration fails, every later call returns the
    // same error without trying again.
    static std::once_flag once;
    static DWORD error = 0;
    std::call_once(once, [] {
        WNDCLASS wc{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = apartment_window_proc;
        wc.lpszClassName = rwd::com::kApartmentWindowClass;
        if (!RegisterClass(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) error = GetLastError();
    });
    return error;
}

// A last error of 0 must become E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and would report
// success.
HRESULT hresult_of_last_error() {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

}  // namespace

namespace rwd::com {
DWORD current_apartment() { return t_apartment.model; }
HWND apartment_window() { return t_apartment.window; }
}  // namespace rwd::com

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved || (dwCoInit & ~kKnownFlags)) return E_INVALIDARG;
    DWORD model = (dwCoInit & COINIT_APARTMENTTHREADED) ? DWORD(COINIT_APARTMENTTHREADED) : kMultithreaded;
    Apartment& a = t_apartment;
    // Nested calls must ask for the same model; only the threading bit is compared, so other flags
    // may differ.
    if (a.com_count > 0) {
        if (a.model != model) return RPC_E_CHANGED_MODE;
        ++a.com_count;
        return S_FALSE;
    }
    if (model == COINIT_APARTMENTTHREADED) {
        if (DWORD e = ensure_window_class()) return HRESULT_FROM_WIN32(e);
        // A hidden top-level window (not message-only), owned by nobody.
        HWND w = CreateWindowEx(0, rwd::com::kApartmentWindowClass, rwd::com::kApartmentWindowTitle,
                                WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (!w) return hresult_of_last_error();
        a.window = w;
    }
    // Set only once the window exists, so a failure above leaves the thread uninitialised.
    a.model = model;
    a.com_count = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    Apartment& a = t_apartment;
    if (a.com_count == 0) return;
    if (--a.com_count > 0) return;
    // Runs while the model and window are still set, because releasing the class objects can run
    // their code on this thread.
    rwd::com::detail::revoke_thread_registrations(GetCurrentThreadId());
    if (a.window) {
        DestroyWindow(a.window);
        a.window = nullptr;
    }
    a.model = 0;
    a.ole_count = 0;
}

HRESULT OleInitialize(LPVOID pvReserved) {
    HRESULT hr = CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return hr;
    // S_OK marks the first OLE initialisation even if COM was already initialised and
    // CoInitializeEx gave S_FALSE.
    return t_apartment.ole_count++ == 0 ? S_OK : S_FALSE;
}

void OleUninitialize() {
    Apartment& a = t_apartment;
    if (a.ole_count == 0) return;
    --a.ole_count;
    CoUninitialize();
}

HRESULT OleRun(LPUNKNOWN pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }
