// The four texts of the string table, loaded once when the module starts: the baseboard component's
// name and the operating-system names looked for in a service layer's description.
#include "afx/module_state.h"
#include "dmisl_internal.h"

namespace rwd::dmisl {

namespace {

CString g_strings[5];

}  // namespace

void load_strings() {
    for (UINT id = IDS_DMISL_BASEBOARD; id <= IDS_DMISL_UNIXWARE; ++id) {
        CString text;
        // The resource source first (a language module when one is installed), then the module's own
        // table: an empty baseboard name would make every presence probe answer "absent".
        if (!text.LoadString(id) || text.IsEmpty()) text.LoadString(AfxGetInstanceHandle(), id);
        g_strings[id] = text;
    }
}

const char* string_text(UINT id) { return id < 5 ? g_strings[id].GetString() : ""; }

}  // namespace rwd::dmisl
