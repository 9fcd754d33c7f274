// CKdxUtil and the framework's link into a control module's resource chain.
#include "kdxfw/kdx_util.h"

#include <cstring>

#include "afx/message_box.h"
#include "afx/module_state.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/safearray.h"
#include "framework_module.h"
#include "registry/registry.h"

// Packs integer and string arrays into SAFEARRAYs held by a VARIANT and unpacks them again. The
// packers complete the array before touching the output VARIANT, and the three unpackers share one
// template that checks type and dimension before clearing the output, so a refused array leaves
// the caller's data as it was. Other helpers rewrite a registered class's ThreadingModel value,
// cut the machine part out of a path split by bars, and link the framework's module into the
// current module state's library chain.
CKdxUtil::CKdxUtil() = default;
CKdxUtil::~CKdxUtil() = default;

// Only the low 16 bits of each value survive, so 70000 is stored as 4464 and 40000 as -25536. A
// count of 0 gives a valid empty array, and values may then be NULL. On success the caller must
// clear the VARIANT; whatever out held before is overwritten, not released.
BOOL CKdxUtil::CreateSafeArray(int* values, int count, VARIANT* out) {
    if (count < 0 || (count > 0 && !values) || !out) return FALSE;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(count));
    if (!sa) return FALSE;
    for (LONG i = 0; i < count; ++i) {
        auto element = static_cast<SHORT>(static_cast<uint16_t>(values[i] & 0xFFFF));
        if (FAILED(SafeArrayPutElement(sa, &i, &element))) {
            SafeArrayDestroy(sa);
            return FALSE;
        }
    }
    out->vt = VT_ARRAY | VT_I2;
    out->parray = sa;
    return TRUE;
}

BOOL CKdxUtil::CreateSafeArray(CStringArray& values, VARIANT* out) {
    if (!out) return FALSE;
    const INT_PTR count = values.GetSize();
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
    if (!sa) return FALSE;
    for (LONG i = 0; i < count; ++i) {
        BSTR b = values[i].AllocSysString();
        // SafeArrayPutElement copies the string.
        HRESULT hr = b ? SafeArrayPutElement(sa, &i, b) : E_OUTOFMEMORY;
        // Freed before the result is tested so that both paths release it; SysFreeString accepts
        // the NULL of a failed allocation.
        SysFreeString(b);
        if (FAILED(hr)) {
            SafeArrayDestroy(sa);
            return FALSE;
        }
    }
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = sa;
    return TRUE;
}

BOOL CKdxUtil::ExtractSafeArrayBounds(long& lower, long& upper, SAFEARRAY* array) {
    LONG lo = 0, hi = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lo)) || FAILED(SafeArrayGetUBound(array, 1, &hi))) return FALSE;
    lower = lo;
    upper = hi;
    return TRUE;
}

namespace {

// The one-dimensional array of a VARIANT of exactly type vt, locked, with its bounds; NULL otherwise.
template <class Element, class Out, class Convert>
BOOL extract(VARTYPE vt, const VARIANT& in, Out& out, Convert convert) {
    if (in.vt != (VT_ARRAY | vt) || !in.parray || SafeArrayGetDim(in.parray) != 1) return FALSE;
    long lower = 0, upper = 0;
    if (!CKdxUtil::ExtractSafeArrayBounds(lower, upper, in.parray)) return FALSE;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(in.parray, &data))) return FALSE;
    out.RemoveAll();
    const auto* elements = static_cast<const Element*>(data);
    // The data pointer already addresses the element at the lower bound, so indexes start at 0. An
    // empty array has upper = lower - 1 and the loop does not run.
    for (long i = 0; i <= upper - lower; ++i) out.Add(convert(elements[i]));
    return SUCCEEDED(SafeArrayUnaccessData(in.parray));
}

}  // namespace

BOOL CKdxUtil::ExtractSafeArray(CStringArray& out, VARIANT in) {
    return extract<BSTR>(VT_BSTR, in, out, [](BSTR b) { return b ? CString(b) : CString(); });
}

BOOL CKdxUtil::ExtractSafeArray(CUIntArray& out, VARIANT in) {
    // Widening through int extends the sign: -1 becomes 0xFFFFFFFF, not 65535.
    return extract<SHORT>(VT_I2, in, out, [](SHORT s) { return static_cast<UINT>(static_cast<int>(s)); });
}

BOOL CKdxUtil::ExtractSafeArray(CWordArray& out, VARIANT in) {
    return extract<VARIANT_BOOL>(VT_BOOL, in, out, [](VARIANT_BOOL b) { return static_cast<WORD>(b); });
}

bool CKdxUtil::ChangeThreadingModel(const GUID& clsid, char* model) {
    OLECHAR wide[64] = {};
    // 39 is the 38 characters of a braced GUID plus the terminating null.
    if (!model || StringFromGUID2(clsid, wide, 64) != 39) return false;
    CString key;
    key.Format("CLSID\\%s", static_cast<LPCSTR>(CString(wide)));
    HKEY cls = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &cls) != ERROR_SUCCESS) return false;
    HKEY server = nullptr;
    // Opens without creating, so a class that has no InprocServer32 key fails here and the
    // registry stays unchanged.
    LONG rc = RegOpenKeyEx(cls, "InprocServer32", 0, KEY_WRITE, &server);
    RegCloseKey(cls);
    if (rc != ERROR_SUCCESS) return false;
    rc = RegSetValueEx(server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                       static_cast<DWORD>(std::strlen(model) + 1));
    RegCloseKey(server);
    return rc == ERROR_SUCCESS;
}

// Missing fields stay empty but their bars are still written: "dce|tcp" gives "dce|tcp|", or an
// empty text when addressOnly is non-zero. Anything after the third field is dropped.
CString CKdxUtil::GetMachinePath(CString dmiPath, int addressOnly) {
    if (dmiPath.IsEmpty()) return dmiPath;
    CString fields[3];
    int start = 0;
    for (CString& field : fields) {
        if (start < 0) break;
        int bar = dmiPath.Find('|', start);
        field = bar < 0 ? dmiPath.Mid(start) : dmiPath.Mid(start, bar - start);
        start = bar < 0 ? -1 : bar + 1;
    }
    if (addressOnly) return fields[2];
    return fields[0] + "|" + fields[1] + "|" + fields[2];
}

bool CKdxUtil::TestServerConnection(CString dmiPath, int messageId) {
    CString text;
    AfxFormatString1(text, static_cast<UINT>(messageId), GetMachinePath(dmiPath, 1));
    AfxMessageBox(text, MB_ICONERROR);
    return false;
}

bool InitKdxSharedResourceDLL() {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    // An existing link counts as success, so repeated calls do not grow the chain.
    if (kdxfw::framework_links(state) > 0) return true;
    AFX_EXTENSION_MODULE& record = kdxfw::framework_record();
    if (!record.bInitialized) return false;
    // The constructor puts the object into the module state's chain, so the pointer is not kept
    // here; the recount confirms the link.
    new CDynLinkLibrary(record);
    return kdxfw::framework_links(state) > 0;
}

namespace kdxfw {

HINSTANCE framework_instance() { return framework_record().hModule; }
HINSTANCE framework_resources() { return framework_record().hResource; }

int framework_links(AFX_MODULE_STATE* state) {
    if (!state) return 0;
    HMODULE self = framework_record().hModule;
    int n = 0;
    for (CDynLinkLibrary* link = state->m_pFirstLibrary; link; link = link->m_pNextDLL) {
        if (self && link->m_hModule == self) ++n;
    }
    return n;
}

}  // namespace kdxfw
