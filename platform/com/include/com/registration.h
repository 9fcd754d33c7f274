// What self-registering modules write into HKEY_CLASSES_ROOT, as helpers: a server class with its
// program identifiers, a control class, a property-page class and interface keys; and the undoing
// of each. Texts are UTF-8. Every helper returns S_OK or HRESULT_FROM_WIN32 of the registry's refusal,
// and unregistering what is not there succeeds.
#pragma once

#include "com/guid.h"
#include "com/hresult.h"

#include <optional>
#include <string>

namespace rwd::com {

// The keys of one class:
//   HKCR\CLSID\{clsid}                    = type_name
//       ProgID                            = prog_id                     (when given)
//       VersionIndependentProgID          = version_independent_prog_id (when given)
//       InprocServer32                    = module_path, value ThreadingModel (when given)
//       Programmable                      (empty key, when programmable)
//       Control                           (empty key, when control)
//       MiscStatus                        = decimal text of misc_status (when control)
//       Insertable                        (empty key, when insertable)
//       ToolboxBitmap32                   = "<module_path>, <toolbox_bitmap>" (when non-zero)
//       TypeLib                           = {typelib} (when given)
//       Version                           = version (when given)
//   HKCR\<prog_id>                        = type_name, CLSID = {clsid}, Insertable (when insertable)
//   HKCR\<version_independent_prog_id>    = type_name, CLSID = {clsid}, CurVer = prog_id
// Registering first deletes HKCR\CLSID\{clsid} with everything under it, so a class registered
// again has exactly these keys.
struct ClassRegistration {
    CLSID clsid{};
    std::string type_name;
    std::string prog_id;                      // "Vendor.Class.1"; "" writes none
    std::string version_independent_prog_id;  // "Vendor.Class"; "" writes none
    std::string module_path;                  // InprocServer32's value
    std::string threading_model;              // "Apartment", "Both", "Free"; "" writes no value
    bool programmable = false;
    bool control = false;
    DWORD misc_status = 0;     // controls only
    bool insertable = false;   // listed among the objects a container may insert
    UINT toolbox_bitmap = 0;   // a bitmap resource id of the module; 0 writes none
    std::optional<GUID> typelib;
    std::string version;       // "1.1"; "" writes none
};

HRESULT register_class(const ClassRegistration& c);
// Deletes HKCR\CLSID\{clsid} with its tree, and each ProgID key named by the class's ProgID and
// VersionIndependentProgID values (or by the names given) only when its CLSID names this class, so a
// program identifier taken over by another class stays.
HRESULT unregister_class(REFCLSID clsid, const std::string& prog_id = "",
                         const std::string& version_independent_prog_id = "");

// A property page: HKCR\CLSID\{clsid} = type_name, InprocServer32 = module_path with ThreadingModel.
HRESULT register_property_page_class(REFCLSID clsid, const std::string& type_name, const std::string& module_path,
                                     const std::string& threading_model = "Apartment");

// HKCR\Interface\{iid} = name; NumMethods = decimal count (when non-zero); ProxyStubClsid32 = {proxy}
// (when given); TypeLib = {typelib} with value Version = typelib_version (when given).
struct InterfaceRegistration {
    IID iid{};
    std::string name;
    UINT num_methods = 0;
    std::optional<CLSID> proxy_stub;
    std::optional<GUID> typelib;
    std::string typelib_version = "1.0";
};
HRESULT register_interface(const InterfaceRegistration& i);
HRESULT unregister_interface(REFIID iid);

// Sets HKCR\CLSID\{clsid}\InprocServer32's ThreadingModel (as controls do after registering:
// "Apartment" first, then "Both"). REGDB_E_CLASSNOTREG when the class has no InprocServer32 key.
HRESULT set_threading_model(REFCLSID clsid, const std::string& threading_model);

}  // namespace rwd::com
