// What the application layer's sources (module states, threads, applications) share.
#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "afx/exception.h"
#include "afx/resource_ids.h"
#include "afx/module_state.h"
#include "ui/ui_types.h"

namespace rwd::afx {

// The class library's lock over the module states and their chains. Never held while the loader or a
// handler runs.
std::recursive_mutex& globals_lock();

// Every live module state (the program's first); call with globals_lock() held.
std::vector<AFX_MODULE_STATE*>& all_module_states();

// The handles a resource is looked for in, in order: the state's resource handle, its links, its
// system links.
std::vector<HINSTANCE> resource_search_order(const AFX_MODULE_STATE* state);

// A class-library exception that a handler let out while msg was dispatched: handed to the current
// thread's ProcessWndProcException (the rules of CWinThread when there is no thread object),
// deleted, and the message's result returned.
LRESULT process_dispatch_exception(CException* e, const MSG& msg);

// Runs a dispatch; whatever exception it lets out is reported and the loop goes on: class-library
// exceptions as above, std::bad_alloc as a memory exception, any other std::exception as an internal
// failure. The unwinding of ExitThread is no exception and passes.
template <class F>
LRESULT guarded_dispatch(const MSG& msg, F&& f) {
    try {
        return f();
    } catch (CException* e) {
        return process_dispatch_exception(e, msg);
    } catch (const std::bad_alloc&) {
        return process_dispatch_exception(new CMemoryException(TRUE, AFX_IDS_MEMORY_EXCEPTION), msg);
    } catch (const std::exception&) {
        return process_dispatch_exception(new CException(TRUE), msg);
    }
}

// Whether a key message means something to a dialog (Tab, the arrows, Enter, Esc) or, with
// `sheet_keys`, to a property sheet too (Ctrl+PgDn, Ctrl+PgUp). Other keys (F5, Ctrl+letters ...)
// go on along the pre-translation chain, so the main window's accelerators get their chance.
bool is_dialog_key(const MSG* msg, bool sheet_keys);

}  // namespace rwd::afx
