// IKdxControl: the interface through which the container drives an instrumentation control. Init
// gives the control its control path (the server's name, "@" and the node's DMI path) and the
// host-console context; Refresh asks for a refresh after a delay in milliseconds (0: at once).
//
// A dual interface: the seven slots of IDispatch, then Init (slot 7) and Refresh (slot 8). Each
// control implements it as a nested interface of its control object; its IDispatch methods go to
// the control's own dispatch map, so the container calls Init and Refresh through the vtable.
// Header-only: the declaration is all the host and the controls share.
#pragma once

#include "com/dispatch.h"

// {528B1B28-5F84-11D1-8928-00A0C936CFB8} "IKdxControl Interface", dual
inline constexpr IID IID_IKdxControl{0x528B1B28, 0x5F84, 0x11D1, {0x89, 0x28, 0x00, 0xA0, 0xC9, 0x36, 0xCF, 0xB8}};

struct IKdxControl : IDispatch {
    // DISPID 1, "Initialize the control."
    virtual HRESULT Init(BSTR bstrPath, LONG lEMCContext) = 0;
    // DISPID 2, "Refresh the control."
    virtual HRESULT Refresh(LONG lRefreshDelay) = 0;
};
