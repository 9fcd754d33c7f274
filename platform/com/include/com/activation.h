// Apartments and activation: CoInitialize and its companions per thread, class factories, creating
// objects of in-process servers found in the current machine's HKEY_CLASSES_ROOT, classes registered
// by the process itself, program identifiers, unloading unused servers, and the task allocator.
//
// Apartments. Every thread initialises its own apartment and calls the objects it creates directly:
// there is no marshalling and no proxy. The first initialisation of a thread into a single-threaded
// apartment creates the thread's hidden top-level window, class "OleMainThreadWndClass", titled
// "OleMainThreadWndName" (a pumping wait finds it with EnumThreadWindows + GetWindowText); the last
// CoUninitialize destroys it. A thread that joins the multithreaded apartment gets no window (that
// apartment has no thread of its own to post to).
//
// Activation. CoGetClassObject looks, in this order, at the class objects registered by the process
// (CoRegisterClassObject) and at HKCR\CLSID\{clsid}\InprocServer32 (its default value names the module,
// loaded through LoadLibrary, so only where the loader finds modules). The module's DllGetClassObject
// gives the class object. A module stays loaded until CoFreeUnusedLibraries finds its DllCanUnloadNow
// answering S_OK (a module without DllCanUnloadNow stays for the life of the process).
#pragma once

#include "com/guid.h"
#include "com/hresult.h"
#include "com/unknown.h"

#include <cstddef>

#ifndef STDAPI
#define STDAPI extern "C" HRESULT STDMETHODCALLTYPE
#define STDAPI_(type) extern "C" type STDMETHODCALLTYPE
#endif

#ifndef CO_E_OBJNOTREG
#define CO_E_OBJNOTREG static_cast<HRESULT>(0x800401FBu)
#endif
#ifndef CO_E_APPNOTFOUND
#define CO_E_APPNOTFOUND static_cast<HRESULT>(0x800401F5u)
#endif

// ---- Class factories ----
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IClassFactory : IUnknown {
    // pUnkOuter non-NULL asks for an aggregated object (riid must then be IID_IUnknown); a class that
    // refuses aggregation answers CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // TRUE keeps the server loaded (a lock count), FALSE drops one lock.
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

// The exports an in-process server offers.
using PFN_DLLGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using PFN_DLLCANUNLOADNOW = HRESULT (*)();
using PFN_DLLREGISTERSERVER = HRESULT (*)();

// ---- Apartments ----
enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

// pvReserved must be NULL (E_INVALIDARG). S_OK for the thread's first initialisation, S_FALSE for each
// further one (each needs its CoUninitialize); another concurrency model than the thread's current one:
// RPC_E_CHANGED_MODE (not counted). Flags other than the four above: E_INVALIDARG. When the hidden
// window cannot be made, the error of CreateWindowEx as an HRESULT and nothing is counted.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);  // CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED)
// Drops one initialisation; the last one revokes the class objects the thread registered and destroys
// the apartment window. A thread that is not initialised: nothing happens.
void CoUninitialize();
// As CoInitialize, counted on its own as well: S_OK the first time on the thread, S_FALSE again;
// RPC_E_CHANGED_MODE on a thread of the multithreaded apartment. OleUninitialize drops one OLE
// initialisation and the apartment initialisation it made; without one it does nothing.
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();

// ---- Activation ----
enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

struct COSERVERINFO;  // remote activation is not served: pServerInfo must be NULL

// Every request naming a server context (in-process, local or remote) is served in process; a request
// for CLSCTX_INPROC_HANDLER alone finds nothing (REGDB_E_CLASSNOTREG; there are no handlers); a
// context without any of these bits: E_INVALIDARG. Errors, in the order checked: E_POINTER (ppv NULL;
// otherwise *ppv is NULL on every failure), CO_E_NOTINITIALIZED (the thread has no apartment),
// E_INVALIDARG (pServerInfo not NULL, bad context), REGDB_E_CLASSNOTREG (neither registered by the
// process nor under HKCR\CLSID with an InprocServer32 naming a module), CO_E_DLLNOTFOUND (the module
// is not found), CO_E_ERRORINDLL (it is found but cannot be loaded: not a shared object, missing
// symbols, its DllMain refused; or it has no DllGetClassObject), then what DllGetClassObject answers
// (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE ...).
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
// CoGetClassObject for IClassFactory, then its CreateInstance(pUnkOuter, riid, ppv).
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
};

// Registers a class object of the process for rclsid: it takes precedence over the registry for every
// thread of the process until revoked (the newest registration of a class wins). The registration holds
// a reference. REGCLS_SINGLEUSE serves one CoGetClassObject, then stays hidden until revoked; a
// REGCLS_SUSPENDED registration is never served (there is no CoResumeClassObjects). Errors: E_POINTER
// (pUnk or lpdwRegister NULL), CO_E_NOTINITIALIZED, E_INVALIDARG (flags). Registrations still held by
// a thread's apartment when it ends (last CoUninitialize) are revoked then.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
// Any thread may revoke. An unknown or revoked cookie: CO_E_OBJNOTREG.
HRESULT CoRevokeClassObject(DWORD dwRegister);

// Asks every module loaded by activation whether it can go (DllCanUnloadNow); those answering S_OK are
// unloaded at once (there is no delay).
void CoFreeUnusedLibraries();

// ---- Program identifiers ----
// HKCR\<ProgID>\CLSID (names compare without case). A ProgID with a CurVer subkey names its current
// version: the CLSID of that ProgID is taken (CurVer is followed up to 8 times; when the current
// version has no CLSID, the ProgID's own CLSID). Errors: E_INVALIDARG (lpszProgID NULL or empty),
// E_POINTER, CO_E_CLASSSTRING (unknown ProgID, or its CLSID text is not a braced GUID).
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID, returned in memory of CoTaskMemAlloc (the caller frees it with
// CoTaskMemFree). REGDB_E_CLASSNOTREG when the class or its ProgID key is not there; E_POINTER.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// In-process objects are always running: S_OK for any object; E_INVALIDARG for NULL.
HRESULT OleRun(LPUNKNOWN pUnknown);

// ---- Task memory ----
// The C heap. CoTaskMemAlloc(0) gives a valid block of its own; CoTaskMemFree(NULL) does nothing.
LPVOID CoTaskMemAlloc(size_t cb);
LPVOID CoTaskMemRealloc(LPVOID pv, size_t cb);
void CoTaskMemFree(LPVOID pv);

namespace rwd::com {
// The calling thread's apartment: 0 when it has none, else COINIT_APARTMENTTHREADED or
// COINIT_MULTITHREADED | 0x100 (so that the multithreaded model is not 0).
DWORD current_apartment();
// The thread's hidden apartment window (NULL for a thread without a single-threaded apartment).
HWND apartment_window();
inline constexpr const char* kApartmentWindowClass = "OleMainThreadWndClass";
inline constexpr const char* kApartmentWindowTitle = "OleMainThreadWndName";
}  // namespace rwd::com
