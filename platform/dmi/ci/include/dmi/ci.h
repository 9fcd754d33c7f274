// libdmi2api.so: the component-instrumentation library of a UnixWare machine. A program that serves
// a component (the baseboard daemon) registers its entry points with the machine's own provider and
// is then called on threads of this library; it also reaches that provider's management calls and
// originates events. Every call goes to the local provider over its local socket (owner-only,
// peer-checked by the provider); replies are allocated under the default memory descriptor.
//
// Decisions where the interface leaves things open:
// - Each DmiRegisterCi opens its own connection to the provider and serves the calls into that
//   registration on a pool of five threads: one reads the connection, and the one that read a call
//   serves it (passing the reading on), so up to four calls are served at once (a set that blocks
//   does not hold up gets) and no call waits for a hand-off between threads. The calls come only
//   from that connection: nothing else can call in.
// - DmiUnregisterCi withdraws the registration, then waits for the calls in flight to finish and
//   closes the connection; no entry point is called after it returns. If the provider goes away the
//   registration is gone with it (DmiUnregisterCi then answers DMIERR_UNKNOWN_CI_REGISTRY).
// - A malformed frame from the provider closes that registration's connection.
// - The management calls share one connection per process, made at the first call and made again
//   after it broke. They are also C entry points of this library (DmiRegister ... DmiDeleteLanguage,
//   with WDMC.so's arguments and statuses), over that connection; the utility calls (allocations,
//   frees, DmiGetDefaultMemDsc) come from the utility library this one links. A call that cannot
//   reach the provider answers the status of the connection's failure.
#pragma once

#include <cstdint>
#include <memory>

#include "dmi/management.h"
#include "dmi/management_calls.h"
#include "dmi/types.h"

extern "C" {

#define RWD_DMI_CI_MANAGEMENT_CALL(name, params, args, wire) DmiErrorStatus Dmi##name params;
DMI_MANAGEMENT_CALLS(RWD_DMI_CI_MANAGEMENT_CALL)
#undef RWD_DMI_CI_MANAGEMENT_CALL

DmiErrorStatus DmiRegisterCi(const DmiRegisterInfo* regInfo, DmiHandle* ciHandle, DmiString** dmiSpecLevel);
DmiErrorStatus DmiUnregisterCi(DmiHandle ciHandle);
// time null: the provider stamps the event with its own time. language null: the default language.
DmiErrorStatus DmiOriginateEvent(DmiId compId, const DmiString* language, const DmiTimestamp* timestamp,
                                 const DmiMultiRowData* rowData);

}  // extern "C"

namespace rwd::dmi::ci {

// The management interface of the local provider (the process-wide connection; null with the
// status when the provider cannot be reached). Its replies are under the default descriptor.
std::shared_ptr<Management> local_provider(DmiErrorStatus* status);
// The number of the process-wide connection to the local provider, connecting first when there is
// none or it broke: it changes with every new connection, so a caller can tell that management
// handles it holds belong to an earlier one (and mean nothing to the provider now). 0 with the
// status when the provider cannot be reached.
uint64_t local_connection(DmiErrorStatus* status);
// Forgets the process-wide connection (tests that change the client's connector); the next call
// connects again.
void drop_local_provider();

// Whether a registration of this process still stands: false once its connection to the provider
// is gone (the provider stopped or restarted) or for an unknown handle. A lost registration is
// withdrawn with DmiUnregisterCi and made again with DmiRegisterCi.
bool registration_alive(DmiHandle ciHandle);

}  // namespace rwd::dmi::ci
