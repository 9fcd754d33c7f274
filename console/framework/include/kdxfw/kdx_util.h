// CKdxUtil: the packing and unpacking of IKdxCore's SAFEARRAY-in-VARIANT arguments, the threading
// model of a registered control, the machine part of a DMI path and the connection-failure box; and
// InitKdxSharedResourceDLL, which links the framework's resources into the calling module's chain.
//
// Argument conventions (IKdxCore's): an id list is VT_ARRAY | VT_I2, one dimension, lower bound 0; a
// value list VT_ARRAY | VT_BSTR. VARIANTs passed in stay the caller's: read or copied, never freed.
// Every member is static and keeps no state, so any thread may call them.
#pragma once

#include "afx/afx.h"
#include "afx/collections.h"
#include "com/variant.h"

// The threading model every control registers (see console/framework/README.md, "Decisions").
#define KDX_CONTROL_THREADING_MODEL "Both"

class CKdxUtil : public CObject {
public:
    CKdxUtil();
    ~CKdxUtil() override;

    // A one-dimensional VT_I2 array of `count` elements, element i the low 16 bits of values[i]; only
    // the type and the array pointer of *out are set (it is not cleared first). FALSE when the array
    // cannot be made or filled (*out untouched). count 0: an empty array and TRUE.
    static BOOL CreateSafeArray(int* values, int count, VARIANT* out);
    // The same with one BSTR per string (UTF-8 to UTF-16) and the type VT_ARRAY | VT_BSTR.
    static BOOL CreateSafeArray(CStringArray& values, VARIANT* out);
    // The bounds of dimension 1; FALSE when either query fails.
    static BOOL ExtractSafeArrayBounds(long& lower, long& upper, SAFEARRAY* array);
    // The type must be exactly VT_ARRAY | VT_BSTR (resp. VT_I2, VT_BOOL) over a one-dimensional array,
    // else FALSE with out unchanged. out is emptied only after the data could be locked; each element
    // in order from the array's own lower bound (a NULL BSTR gives an empty string, UTF-16 to UTF-8;
    // an I2 is sign-extended, -1 giving 0xFFFFFFFF; a BOOL kept as its word, VARIANT_TRUE 0xFFFF). The
    // result is whether unlocking the data succeeded.
    static BOOL ExtractSafeArray(CStringArray& out, VARIANT in);
    static BOOL ExtractSafeArray(CUIntArray& out, VARIANT in);
    static BOOL ExtractSafeArray(CWordArray& out, VARIANT in);
    // Writes "ThreadingModel" = model (REG_SZ) under HKCR\CLSID\{clsid}\InprocServer32, which must
    // exist: opened without creating, so a class without it gives false and nothing is made.
    static bool ChangeThreadingModel(const GUID& clsid, char* model);
    // The machine part of a DMI path: the first three "|" fields (RPC type, transport, address; a
    // missing one empty) joined by "|", or the address alone with addressOnly non-zero; an empty path
    // unchanged. The "local" form of a path is not interpreted, and a path with fewer fields is not
    // refused: its only caller (the alert-actions page's paging address) decides that with the
    // control framework's second part.
    static CString GetMachinePath(CString dmiPath, int addressOnly);
    // Shows string messageId with the path's address as "%1" in the class library's box (error icon)
    // and answers false. Makes no connection attempt.
    static bool TestServerConnection(CString dmiPath, int messageId);
};

// Links the framework's resources into the resource chain of the module state current at the call
// (the control module's: its factory made it current) when that chain has no link for them yet. TRUE
// when the chain has the link afterwards.
bool InitKdxSharedResourceDLL();

namespace kdxfw {
// The framework's module handle (its own resources), NULL before its start-up.
HINSTANCE framework_instance();
// The handle the framework's resources come from: its language pack, or the module itself.
HINSTANCE framework_resources();
// How many links for the framework the chain of `state` holds (tests).
int framework_links(struct AFX_MODULE_STATE* state);
}  // namespace kdxfw
