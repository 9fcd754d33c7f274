// Registration of control and property-page classes.
#include <string>

#include "afx/afx.h"
#include "afx/olectl.h"
#include "com/registration.h"
#include "olesrv_internal.h"

namespace {

// Turns the arguments of a control's or property page's registration call into the values the COM
// registration functions take, and reduces their result to TRUE or FALSE. Both entry points first
// need a non-empty type name from the module's resources and the module's path, and register
// nothing without them. The threading model is shared: free threading wins when both flags are
// set, and neither flag gives an empty string.
std::string threading_of(int nRegFlags) {
    if (nRegFlags & afxRegFreeThreading) return "Free";
    if (nRegFlags & afxRegApartmentThreading) return "Apartment";
    return "";
}

}  // namespace

BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid, WORD wVerMajor,
                                WORD wVerMinor) {
    CString name;
    if (!name.LoadString(hInstance, idTypeName) || name.IsEmpty()) return FALSE;
    std::string path = rwd::afx::module_path(hInstance);
    if (path.empty()) return FALSE;
    rwd::com::ClassRegistration c;
    c.clsid = clsid;
    c.type_name = static_cast<LPCSTR>(name);
    // The ProgID is optional: null is registered as an empty string, whereas a missing type name
    // ends the call.
    c.prog_id = pszProgID ? pszProgID : "";
    c.module_path = path;
    c.threading_model = threading_of(nRegFlags);
    c.control = true;
    c.misc_status = dwMiscStatus;
    c.insertable = (nRegFlags & afxRegInsertable) != 0;
    c.toolbox_bitmap = idBitmap;
    c.typelib = tlid;
    // Plain decimal without padding: 1 and 0 give "1.0", 2 and 10 give "2.10".
    c.version = std::to_string(wVerMajor) + "." + std::to_string(wVerMinor);
    return SUCCEEDED(rwd::com::register_class(c)) ? TRUE : FALSE;
}

BOOL AfxOleRegisterPropertyPageClass(HINSTANCE hInstance, REFCLSID clsid, UINT idTypeName, int nRegFlags) {
    CString name;
    if (!name.LoadString(hInstance, idTypeName) || name.IsEmpty()) return FALSE;
    std::string path = rwd::afx::module_path(hInstance);
    if (path.empty()) return FALSE;
    return SUCCEEDED(rwd::com::register_property_page_class(clsid, static_cast<LPCSTR>(name), path,
                                                            threading_of(nRegFlags)))
               ? TRUE
               : FALSE;
}

