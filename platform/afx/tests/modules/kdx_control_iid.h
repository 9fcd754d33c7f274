// IKdxControl as the host and the test control need it now: its IID and its two slots after
// IDispatch. The console's shared header (kdx/kdx_control.h) replaces this one when it lands.
#pragma once

#include "com/dispatch.h"

inline constexpr IID IID_IKdxControl{0x528B1B28, 0x5F84, 0x11D1, {0x89, 0x28, 0x00, 0xA0, 0xC9, 0x36, 0xCF, 0xB8}};

struct IKdxControl : IDispatch {
    virtual HRESULT Init(BSTR bstrPath, LONG lEMCContext) = 0;
    virtual HRESULT Refresh(LONG lRefreshDelay) = 0;
};
