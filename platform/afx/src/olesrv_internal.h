// What the OLE-server layer shares inside the class library.
#pragma once

#include <string>

#include "com/activation.h"
#include "com/unknown.h"

class CCmdTarget;

namespace rwd::afx {

// The host path of a loaded module; "" when it has none.
std::string module_path(HINSTANCE h);

// Frees what EnableAggregation made (from CCmdTarget's destructor).
void release_automation_parts(CCmdTarget* target);

}  // namespace rwd::afx

