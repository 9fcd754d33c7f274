// Registration helpers for server, control and property-page classes and for interface keys.
#include "com/registration.h"
#include "runtime_internal.h"

using namespace rwd::com::detail;

namespace rwd::com {

namespace {

// Win32 codes go through HRESULT_FROM_WIN32, so ERROR_ACCESS_DENIED (5) comes out as 0x80070005.
HRESULT to_hresult(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// Runs the writes in order and stops at the first refusal.
class Writes {
public:
    // Each step tests rc_ first, so after one failed write the later calls do nothing and result()
    // reports that first code. Callers can list their writes without checks in between; what was
    // already written stays in place.
    void text(const std::string& path, const std::string& name, const std::string& value) {
        if (rc_ == ERROR_SUCCESS) rc_ = write_text(HKEY_CLASSES_ROOT, path, name, value);
    }
    // For keys whose presence alone is the mark, so no value is stored. A key that already exists
    // is opened and is not an error.
    void key(const std::string& path) {
        if (rc_ != ERROR_SUCCESS) return;
        HKEY k = nullptr;
        rc_ = RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
        if (k) RegCloseKey(k);
    }
    void remove_tree(const std::string& path) {
        if (rc_ != ERROR_SUCCESS) return;
        LONG rc = delete_key_tree(HKEY_CLASSES_ROOT, path);
        // An absent key counts as removed, so a first registration passes; any other failure stops
        // the later writes.
        if (rc != ERROR_FILE_NOT_FOUND) rc_ = rc;
    }
    HRESULT result() const { return to_hresult(rc_); }

private:
    LONG rc_ = ERROR_SUCCESS;
};

std::string clsid_key(REFCLSID clsid) { return "CLSID\\" + guid_to_string(clsid); }

// A ProgID is used as a key name directly under HKEY_CLASSES_ROOT. Empty text would address the
// root itself and a backslash would reach into another key's subtree, which matters most when
// remove_prog_id deletes a whole tree.
bool usable_name(const std::string& name) { return !name.empty() && name.find('\\') == std::string::npos; }

// Deletes HKCR\<prog_id> when its CLSID names `clsid`.
LONG remove_prog_id(const std::string& prog_id, REFCLSID clsid) {
    if (!usable_name(prog_id)) return ERROR_SUCCESS;
    std::string text;
    GUID g{};
    // The key goes only when its CLSID value parses and equals `clsid`. Otherwise another class
    // may own the name by now, so nothing is touched and the result is still success.
    if (!read_classes_text(prog_id + "\\CLSID", "", &text) || !parse_guid(text, &g) || !IsEqualGUID(g, clsid))
        return ERROR_SUCCESS;
    LONG rc = delete_key_tree(HKEY_CLASSES_ROOT, prog_id);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

// Both names are checked before the first registry call, so a bad one returns E_INVALIDARG with
// nothing changed. An empty name is allowed and leaves its keys out.
HRESULT register_class(const ClassRegistration& c) {
    if (!usable_name(c.prog_id) && !c.prog_id.empty()) return E_INVALIDARG;
    if (!usable_name(c.version_independent_prog_id) && !c.version_independent_prog_id.empty()) return E_INVALIDARG;
    const std::string key = clsid_key(c.clsid);
    Writes w;
    // Clearing the old tree keeps optional marks such as Control or Insertable from surviving a
    // registration that no longer asks for them.
    w.remove_tree(key);
    w.text(key, "", c.type_name);
    if (!c.prog_id.empty()) w.text(key + "\\ProgID", "", c.prog_id);
    if (!c.version_independent_prog_id.empty())
        w.text(key + "\\VersionIndependentProgID", "", c.version_independent_prog_id);
    w.text(key + "\\InprocServer32", "", c.module_path);
    if (!c.threading_model.empty()) w.text(key + "\\InprocServer32", "ThreadingModel", c.threading_model);
    if (c.programmable) w.key(key + "\\Programmable");
    if (c.control) {
        w.key(key + "\\Control");
        w.text(key + "\\MiscStatus", "", std::to_string(c.misc_status));
    }
    if (c.insertable) w.key(key + "\\Insertable");
    // Module path, comma, resource number: "C:\ctl.dll" with bitmap 101 gives "C:\ctl.dll, 101".
    // Zero means no bitmap.
    if (c.toolbox_bitmap) w.text(key + "\\ToolboxBitmap32", "", c.module_path + ", " + std::to_string(c.toolbox_bitmap));
    if (c.typelib) w.text(key + "\\TypeLib", "", guid_to_string(*c.typelib));
    if (!c.version.empty()) w.text(key + "\\Version", "", c.version);
    const std::string clsid_text = guid_to_string(c.clsid);
    // Unlike the CLSID key, the ProgID keys are written over without being cleared, so subkeys
    // stored there by others survive. That is why Insertable has to be removed by name.
    if (!c.prog_id.empty()) {
        w.text(c.prog_id, "", c.type_name);
        w.text(c.prog_id + "\\CLSID", "", clsid_text);
        if (c.insertable) w.key(c.prog_id + "\\Insertable");
        else w.remove_tree(c.prog_id + "\\Insertable");  // left by an earlier registration
    }
    if (!c.version_independent_prog_id.empty()) {
        w.text(c.version_independent_prog_id, "", c.type_name);
        w.text(c.version_independent_prog_id + "\\CLSID", "", clsid_text);
        if (!c.prog_id.empty()) w.text(c.version_independent_prog_id + "\\CurVer", "", c.prog_id);
    }
    return w.result();
}

// Names passed empty are looked up under the CLSID key, so they must be read before that key is
// deleted. The CLSID key goes last: if removing a ProgID fails, a second call can still find the
// names.
HRESULT unregister_class(REFCLSID clsid, const std::string& prog_id, const std::string& version_independent_prog_id) {
    const std::string key = clsid_key(clsid);
    std::string named_prog_id = prog_id, named_vi = version_independent_prog_id;
    if (named_prog_id.empty()) read_classes_text(key + "\\ProgID", "", &named_prog_id);
    if (named_vi.empty()) read_classes_text(key + "\\VersionIndependentProgID", "", &named_vi);
    if (LONG rc = remove_prog_id(named_vi, clsid)) return to_hresult(rc);
    if (LONG rc = remove_prog_id(named_prog_id, clsid)) return to_hresult(rc);
    // An absent key gives S_OK, so unregistering twice succeeds.
    LONG rc = delete_key_tree(HKEY_CLASSES_ROOT, key);
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : to_hresult(rc);
}

// Goes through register_class, so an existing CLSID tree is replaced here as well.
HRESULT register_property_page_class(REFCLSID clsid, const std::string& type_name, const std::string& module_path,
                                     const std::string& threading_model) {
    ClassRegistration c;
    c.clsid = clsid;
    c.type_name = type_name;
    c.module_path = module_path;
    c.threading_model = threading_model;
    return register_class(c);
}

// Replaces the whole Interface key. Zero methods, no proxy or no type library each leave their
// subkey out.
HRESULT register_interface(const InterfaceRegistration& i) {
    const std::string key = "Interface\\" + guid_to_string(i.iid);
    Writes w;
    w.remove_tree(key);
    w.text(key, "", i.name);
    if (i.num_methods) w.text(key + "\\NumMethods", "", std::to_string(i.num_methods));
    if (i.proxy_stub) w.text(key + "\\ProxyStubClsid32", "", guid_to_string(*i.proxy_stub));
    if (i.typelib) {
        w.text(key + "\\TypeLib", "", guid_to_string(*i.typelib));
        w.text(key + "\\TypeLib", "Version", i.typelib_version);
    }
    return w.result();
}

HRESULT unregister_interface(REFIID iid) {
    LONG rc = delete_key_tree(HKEY_CLASSES_ROOT, "Interface\\" + guid_to_string(iid));
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : to_hresult(rc);
}

// The existence check is needed because write_text creates missing keys: an unregistered class
// would end up with an InprocServer32 key that has no module path.
HRESULT set_threading_model(REFCLSID clsid, const std::string& threading_model) {
    const std::string key = clsid_key(clsid) + "\\InprocServer32";
    if (!key_exists(HKEY_CLASSES_ROOT, key)) return REGDB_E_CLASSNOTREG;
    return to_hresult(write_text(HKEY_CLASSES_ROOT, key, "ThreadingModel", threading_model));
}

}  // namespace rwd::com
