// What the machine nodes and the access layer's machine functions share inside the engine.
#pragma once

#include <memory>

#include "afx/sync.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_ref.h"
#include "afx/string.h"
#include "dmi/types.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"

namespace rwd_dmi_machine {

// The process's binding; CDmiException 0x30005 when the client library has not been bound yet.
CDmiClientApi* Api();

// Raises the status as a CDmiException when the success test rejects it.
void Check(DmiErrorStatus status);

// The bytes of an 8-bit DMI string as text: at most `size` bytes, up to the first zero. Null or
// empty gives the empty text.
CString Text8(const DmiString* pString);

// DmiDeleteComponent of a component id on the machine's provider.
void DeleteComponentById(CDmiMachineNode* pMachine, DmiId componentId);

// Holds the engine lock for a scope (re-entrant).

// A DMI string the engine built with the allocator wrapper, freed without the client descriptor.
class OwnString {
public:
    explicit OwnString(const CString& text) : m_p(DmiApi_NewString(Api(), text.GetString())) {}
    ~OwnString() {
        if (m_p) DmiApi_FreeString(Api(), m_p, FALSE);
    }
    OwnString(const OwnString&) = delete;
    OwnString& operator=(const OwnString&) = delete;
    DmiString* get() const { return m_p; }

private:
    DmiString* m_p;
};

}  // namespace rwd_dmi_machine
