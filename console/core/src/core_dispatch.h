// What every implementation of IKdxCore shares (the core's class and its test double): the dispatch
// table built from the type library resource 1 of the module that holds it, and the checked reading
// of the array arguments.
#pragma once

#include <vector>

#include "afx/string.h"
#include "com/disptable.h"
#include "kdxcore/kdxcore.h"

struct KdxCoreDispatch {
    static const rwd::com::DispatchTable& table();
};

// The ids of an id array: a one-dimensional SAFEARRAY (a VT_BYREF VARIANT looked through) of VT_I2,
// or of VT_I4, VT_UI2 or VT_VARIANT elements that each fit 16 bits. E_INVALIDARG otherwise.
HRESULT KdxTakeIds(const VARIANT& arg, std::vector<KdxAttributeId>& ids);
// The texts of a text array: one-dimensional VT_BSTR, or VT_VARIANT elements that change to texts.
HRESULT KdxTakeTexts(const VARIANT& arg, std::vector<CString>& texts);
// A new one-dimensional VT_ARRAY|VT_BSTR of the texts, lower bound 0, stored in *out (not cleared
// first); E_OUTOFMEMORY when it cannot be made.
HRESULT KdxStoreTexts(const std::vector<CString>& texts, VARIANT* out);
// Parallel text arrays into their outputs (as KdxStoreTexts): all of them or, when one cannot be
// made, none.
HRESULT KdxStoreTextArrays(const std::vector<const std::vector<CString>*>& arrays, const std::vector<VARIANT*>& outs);
