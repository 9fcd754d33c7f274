// Module state: what the class library keeps per module (program or library) — its application
// object, its instance handle, the handle its resources are loaded from, its application's name and
// the chain of extension modules whose resources it also sees — and the current module state of each
// thread, which decides whose resources a call sees.
//
// Decisions:
// - The program's state belongs to the class library itself (it is the state a thread sees when
//   nothing else was made current). A library that has an application object, or that switches
//   state at its entry points, links the class library's library part (the CMake target
//   rwd_afx_dll): it gives the library its own state, AfxGetStaticModuleState() answering it inside
//   that library, and the library's DllMain, which fills the state at process attach and runs the
//   application object (see afx/app.h). An extension library writes its own DllMain and calls
//   AfxInitExtensionModule; it has no state of its own and works in its caller's.
// - Each thread has a current module state; AFX_MANAGE_STATE(p) makes p current for the rest of the
//   scope and puts the previous one back when the scope is left (exceptions included). A thread
//   started by AfxBeginThread starts in the state that was current where it was started.
// - Resources are looked up in the current state's resource handle first, then along its chain of
//   extension modules (the newest link first; links marked as system libraries after the others),
//   then, for strings, in the class library's own messages. CString::LoadString, AfxLoadString and
//   AfxFindResourceHandle follow that order. A string that is present but empty ends the search.
// - AfxTermExtensionModule removes the extension's links from every module state, so no link
//   outlives its module; with bAll it also removes every other link of the current state.
#pragma once

#include "afx/cmdtarget.h"
#include "base/types.h"

class CWinApp;
class CDynLinkLibrary;

struct AFX_MODULE_STATE {
    explicit AFX_MODULE_STATE(BOOL bDLL);
    ~AFX_MODULE_STATE();
    AFX_MODULE_STATE(const AFX_MODULE_STATE&) = delete;
    AFX_MODULE_STATE& operator=(const AFX_MODULE_STATE&) = delete;

    CWinApp* m_pCurrentWinApp;
    HINSTANCE m_hCurrentInstanceHandle;
    HINSTANCE m_hCurrentResourceHandle;
    LPCSTR m_lpszCurrentAppName;
    BOOL m_bDLL;     // the state of a library
    BOOL m_bSystem;  // the class library's own state
    CDynLinkLibrary* m_pFirstLibrary;  // the extension chain, newest first (under the class library's lock)
    class COleObjectFactory* m_pFactoryFirst;  // the module's class factories (afx/olesrv.h), newest first
    LONG m_nObjectCount;  // the application lock: live objects and locks (AfxOleLockApp)
};

// Keeps a module state current for its scope (the object behind AFX_MANAGE_STATE).
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pModuleState);
    ~AFX_MAINTAIN_STATE2();
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevModuleState;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

// The calling thread's current module state (the program's when none was made current).
AFX_MODULE_STATE* AfxGetModuleState();
// Makes pNewState current on the calling thread (NULL: the program's) and returns the previous one.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* pNewState);
// The state of the module this call is compiled into: a library's own with rwd_afx_dll, else the
// program's.
AFX_MODULE_STATE* AfxGetStaticModuleState();
// The program's state.
AFX_MODULE_STATE* AfxGetAppModuleState();

HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);
// The module of the search order (above) that holds resource lpszName of lpszType; the current
// resource handle when none does.
HINSTANCE AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType);
// String nID through the search order into lpszBuf (nMaxBuf bytes with the terminator, cut as
// LoadString cuts). Returns the bytes copied; 0 when no module has it (lpszBuf is then empty).
int AfxLoadString(UINT nID, LPSTR lpszBuf, UINT nMaxBuf = 256);

// An extension module's record, filled by AfxInitExtensionModule from its DllMain.
struct AFX_EXTENSION_MODULE {
    BOOL bInitialized;
    HMODULE hModule;
    HMODULE hResource;
    CRuntimeClass* pFirstSharedClass;
    void* pFirstSharedFactory;
};

// Fills the record for module hMod (hModule and hResource both hMod). FALSE when hMod is not a
// loaded module. A second call for an initialised record does nothing and answers TRUE.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hMod);
// Deletes the links made for this extension from every module state (bAll: also every other link
// of the current state); call it from the extension's process detach.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

// A link of an extension module into the current module state's resource chain (made with new by
// the extension, deleted by AfxTermExtensionModule or when it is deleted). It copies the record's
// module and resource handles when it is made.
class CDynLinkLibrary : public CCmdTarget {
    DECLARE_DYNAMIC(CDynLinkLibrary)
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem = FALSE);
    CDynLinkLibrary(HINSTANCE hModule, HINSTANCE hResource);
    ~CDynLinkLibrary() override;

    HMODULE m_hModule;
    HMODULE m_hResource;
    BOOL m_bSystem;  // searched after the other links
    CDynLinkLibrary* m_pNextDLL;
    AFX_MODULE_STATE* m_pOwnerState;  // the state whose chain holds it

private:
    void Link();
};

namespace rwd::afx {

// Called by the library part when its state goes: deletes the state's chain and forgets it.
void module_state_gone(AFX_MODULE_STATE* state);

// The state of a library (one with m_bDLL) whose image holds `address` (a static object of that
// library), else NULL.
AFX_MODULE_STATE* library_state_holding(const void* address);

}  // namespace rwd::afx
