// The module's entry and registration functions (module/entry.cpp exports them under the names
// the daemon looks up). Also linked into the tests.
#pragma once

#include "probeio/probeio.h"

namespace rwd::probeio::module {

int get_api_info(DriverApiStruct** list, int* count, DimRegisterFn* reg, DimUnregisterFn* unreg, CIDIMObject* owner);
int register_events(EVENT_BASED_API_CLASS* entries, int count, DimEventCallback callback);
int unregister_events(EVENT_BASED_API_CLASS* entries, int count);
// The event thread and the control socket (started by get_api_info); stop() ends both and is the
// cleanup the module hands to its owner.
void start();
void stop();

}  // namespace rwd::probeio::module
