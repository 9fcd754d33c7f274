// What the OLE-server layer shares inside the class library.
#pragma once

#include "com/activation.h"
#include "com/unknown.h"

class CCmdTarget;

namespace rwd::afx {

// Frees what EnableAggregation made (from CCmdTarget's destructor).
void release_automation_parts(CCmdTarget* target);

}  // namespace rwd::afx

