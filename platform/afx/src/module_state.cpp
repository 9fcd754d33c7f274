// Module states, the current state of each thread, and the resource search along a state's chain of
// extension modules.
#include "afx/module_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "afx/app.h"
#include "base/errors.h"
#include "base/module.h"
#include "base/resource.h"
#include "internal.h"
#include "module_internal.h"

namespace rwd::afx {

// Recursive because it is taken again while held: module_state_gone deletes chain links under it,
// and each ~CDynLinkLibrary locks once more. It is never freed, so a state destroyed late in
// process exit can still lock it.
std::recursive_mutex& globals_lock() {
    static auto* m = new std::recursive_mutex;  // kept to the end of the process
    return *m;
}

// The pointers are borrowed: the AFX_MODULE_STATE constructor adds one, module_state_gone takes it
// out, and the list owns no state.
std::vector<AFX_MODULE_STATE*>& all_module_states() {
    static auto* states = new std::vector<AFX_MODULE_STATE*>;  // kept to the end of the process
    return *states;
}

namespace {

// Null stands for the program's state, so a thread that never selected one needs no set-up;
// AfxGetModuleState turns null into program_state().
thread_local AFX_MODULE_STATE* t_current = nullptr;

// Built on first use; the language runs the initializer once even when several threads arrive
// together. The constructor enters the state in all_module_states().
AFX_MODULE_STATE& program_state() {
    static AFX_MODULE_STATE* state = [] {
        auto* s = new AFX_MODULE_STATE(FALSE);  // lives as long as the process
        s->m_hCurrentInstanceHandle = GetModuleHandle(nullptr);
        s->m_hCurrentResourceHandle = s->m_hCurrentInstanceHandle;
        return s;
    }();
    return *state;
}

}  // namespace

// Compares load bases: that of the module containing address with that of the module containing
// the state object itself. A library's state is therefore found only when it is stored inside the
// library's own image; one made with new would not match.
AFX_MODULE_STATE* library_state_holding(const void* address) {
    Dl_info where{};
    if (!address || !dladdr(address, &where) || !where.dli_fbase) return nullptr;
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    for (AFX_MODULE_STATE* s : all_module_states()) {
        Dl_info info{};
        if (s->m_bDLL && dladdr(s, &info) && info.dli_fbase == where.dli_fbase) return s;
    }
    return nullptr;
}

// Runs from the state's destructor. The loop over the links ends because ~CDynLinkLibrary advances
// m_pFirstLibrary of the owner recorded in the link, whichever state is current at the time.
void module_state_gone(AFX_MODULE_STATE* state) {
    // t_current is per thread, so this resets the calling thread's selection, which then falls
    // back to the program's state.
    if (t_current == state) t_current = nullptr;
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    while (CDynLinkLibrary* link = state->m_pFirstLibrary) delete link;  // each unlinks itself
    auto& states = all_module_states();
    states.erase(std::remove(states.begin(), states.end(), state), states.end());
}

std::vector<HINSTANCE> resource_search_order(const AFX_MODULE_STATE* state) {
    std::vector<HINSTANCE> order;
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    if (state->m_hCurrentResourceHandle) order.push_back(state->m_hCurrentResourceHandle);
    // Pass 0 takes the ordinary libraries, pass 1 the system ones, each in chain order, newest
    // first. With resource handle R and A, system S and B linked in that order, the result is R,
    // B, A, S. A handle already listed is not added again, so its earliest place counts.
    for (int pass = 0; pass < 2; ++pass) {
        for (CDynLinkLibrary* l = state->m_pFirstLibrary; l; l = l->m_pNextDLL) {
            if ((l->m_bSystem != FALSE) == (pass == 1) && l->m_hResource &&
                std::find(order.begin(), order.end(), l->m_hResource) == order.end())
                order.push_back(l->m_hResource);
        }
    }
    // A library whose resources come from a language module falls back on its own copy for what
    // that module lacks (an older or partial translation).
    if (state->m_bDLL && state->m_hCurrentInstanceHandle &&
        std::find(order.begin(), order.end(), state->m_hCurrentInstanceHandle) == order.end())
        order.push_back(state->m_hCurrentInstanceHandle);
    return order;
}

// The string through the current state's search order, then the class library's own messages.
// The handles are copied first so that no lock of ours is held while the loader's is taken.
bool load_chain_string(UINT nID, std::string& out) {
    for (HINSTANCE h : resource_search_order(AfxGetModuleState())) {
        // A module without the string may change the thread's last error; restoring it keeps a
        // search over several modules invisible to the caller.
        DWORD saved = GetLastError();
        std::optional<std::string> text = rwd::base::load_string(h, nID);
        SetLastError(saved);
        if (text) {
            out = std::move(*text);
            return true;
        }
    }
    std::string_view text = framework_string(nID);
    if (text.empty()) return false;
    out.assign(text);
    return true;
}

}  // namespace rwd::afx

using rwd::afx::globals_lock;

// ---- states -------------------------------------------------------------------------------------

AFX_MODULE_STATE::AFX_MODULE_STATE(BOOL bDLL)
    : m_pCurrentWinApp(nullptr),
      m_hCurrentInstanceHandle(nullptr),
      m_hCurrentResourceHandle(nullptr),
      m_lpszCurrentAppName(nullptr),
      m_bDLL(bDLL),
      m_bSystem(FALSE),
      m_pFirstLibrary(nullptr),
      m_pFactoryFirst(nullptr),
      m_nObjectCount(0) {
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    rwd::afx::all_module_states().push_back(this);
}

AFX_MODULE_STATE::~AFX_MODULE_STATE() { rwd::afx::module_state_gone(this); }

// The guard holds the state selected before it, so nested guards must end in reverse order, as
// scoped objects do.
AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pModuleState)
    : m_pPrevModuleState(AfxSetModuleState(pModuleState)) {}

AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() { AfxSetModuleState(m_pPrevModuleState); }

AFX_MODULE_STATE* AfxGetModuleState() {
    return rwd::afx::t_current ? rwd::afx::t_current : &rwd::afx::program_state();
}

// Returns the effective state, which is never null, so the result can be handed back later to
// restore it. Null and the program's state are both stored as null.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* pNewState) {
    AFX_MODULE_STATE* previous = AfxGetModuleState();
    rwd::afx::t_current = pNewState == &rwd::afx::program_state() ? nullptr : pNewState;
    return previous;
}

AFX_MODULE_STATE* AfxGetAppModuleState() { return &rwd::afx::program_state(); }

// A library built with the library part has its own definition, which its own calls reach.
AFX_MODULE_STATE* AfxGetStaticModuleState() { return &rwd::afx::program_state(); }

HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

HINSTANCE AfxGetResourceHandle() { return AfxGetModuleState()->m_hCurrentResourceHandle; }

void AfxSetResourceHandle(HINSTANCE hInstResource) { AfxGetModuleState()->m_hCurrentResourceHandle = hInstResource; }

// When no module has the resource, the state's own resource handle is returned, so a non-null
// result does not prove that the resource exists.
HINSTANCE AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    DWORD saved = GetLastError();
    HINSTANCE found = nullptr;
    for (HINSTANCE h : rwd::afx::resource_search_order(state)) {
        if (FindResource(h, lpszName, lpszType)) {
            found = h;
            break;
        }
    }
    SetLastError(saved);
    return found ? found : state->m_hCurrentResourceHandle;
}

// Returns the length that was stored, not the length of the full string, so a text cut to fit
// reports the cut length. A string that is not found gives 0 and an empty buffer.
int AfxLoadString(UINT nID, LPSTR lpszBuf, UINT nMaxBuf) {
    if (!lpszBuf || nMaxBuf == 0) return 0;
    std::string text;
    if (!rwd::afx::load_chain_string(nID, text)) {
        lpszBuf[0] = '\0';
        return 0;
    }
    rwd::afx::copy_truncated(lpszBuf, nMaxBuf, text);
    return static_cast<int>(std::strlen(lpszBuf));
}

// ---- extension modules --------------------------------------------------------------------------

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hMod) {
    // A repeated call keeps the handles of the first one until AfxTermExtensionModule clears the
    // flag.
    if (state.bInitialized) return TRUE;
    if (!hMod || !rwd::base::module_info(hMod)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    state.hModule = hMod;
    state.hResource = hMod;
    state.pFirstSharedClass = nullptr;
    state.pFirstSharedFactory = nullptr;
    state.bInitialized = TRUE;
    return TRUE;
}

// Searches the chains of all states, since a link sits in whichever state was current when it was
// made. With bAll the current state's chain is emptied as well, whatever modules its links name.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll) {
    if (!state.bInitialized) return;
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    AFX_MODULE_STATE* current = AfxGetModuleState();
    for (AFX_MODULE_STATE* s : rwd::afx::all_module_states()) {
        CDynLinkLibrary* l = s->m_pFirstLibrary;
        while (l) {
            // Read before the delete, which frees l along with its m_pNextDLL.
            CDynLinkLibrary* next = l->m_pNextDLL;
            if (l->m_hModule == state.hModule || (bAll && s == current)) delete l;
            l = next;
        }
    }
    state.bInitialized = FALSE;
}

IMPLEMENT_DYNAMIC(CDynLinkLibrary, CCmdTarget)

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(bSystem), m_pNextDLL(nullptr),
      m_pOwnerState(nullptr) {
    Link();
}

CDynLinkLibrary::CDynLinkLibrary(HINSTANCE hModule, HINSTANCE hResource)
    : m_hModule(hModule), m_hResource(hResource), m_bSystem(FALSE), m_pNextDLL(nullptr), m_pOwnerState(nullptr) {
    Link();
}

// Puts the link at the front, so the library linked last is searched first, and records the owner
// because another state may be current when the link is destroyed.
void CDynLinkLibrary::Link() {
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    m_pOwnerState = AfxGetModuleState();
    m_pNextDLL = m_pOwnerState->m_pFirstLibrary;
    m_pOwnerState->m_pFirstLibrary = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    std::lock_guard<std::recursive_mutex> g(globals_lock());
    if (!m_pOwnerState) return;
    // p points at the pointer that leads to the current link, so removing the first link and
    // removing a later one are the same assignment.
    for (CDynLinkLibrary** p = &m_pOwnerState->m_pFirstLibrary; *p; p = &(*p)->m_pNextDLL) {
        if (*p == this) {
            *p = m_pNextDLL;
            break;
        }
    }
    m_pOwnerState = nullptr;
}
