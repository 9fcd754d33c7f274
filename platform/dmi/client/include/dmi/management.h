// The DMI 2.0 management calls as one interface, so that the client library can be written once over
// whatever carries them: a connection to a provider daemon (dmi/client.h) or, in tests, a provider
// session in the same process. The arguments, statuses and memory rules are those of
// rwd::dmi::provider::Session (dmi/provider.h): replies are allocated with the utility library under
// the descriptor the implementation was made with, and belong to the caller.
#pragma once

#include "dmi/management_calls.h"
#include "dmi/types.h"

namespace rwd::dmi {

class Management {
public:
    virtual ~Management() = default;

#define RWD_DMI_MANAGEMENT_METHOD(name, params, args, wire) virtual DmiErrorStatus Dmi##name params = 0;
    DMI_MANAGEMENT_CALLS(RWD_DMI_MANAGEMENT_METHOD)
#undef RWD_DMI_MANAGEMENT_METHOD
};

}  // namespace rwd::dmi
