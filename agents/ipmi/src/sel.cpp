// SEL monitor (filled in by the SEL step).
#include "bmq_internal.h"

namespace rwd::bmq {
bool sel_start() { return true; }
void sel_stop() {}
}  // namespace rwd::bmq
