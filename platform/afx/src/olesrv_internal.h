// What the OLE-server layer shares inside the class library.
#pragma once

#include "com/unknown.h"

class CCmdTarget;

namespace rwd::afx {

// Frees what EnableAggregation made (from CCmdTarget's destructor).
void release_automation_parts(CCmdTarget* target);

}  // namespace rwd::afx

// The class-object interface of the COM runtime's activation part. Declared here, privately, until
// the runtime publishes it; the slot order is the platform's.
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
