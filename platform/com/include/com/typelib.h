// Type libraries: a description of a module's automation types (library, interfaces with their members
// and dispatch ids, co-classes) kept in the module's resources, the minimal ITypeInfo/ITypeLib that
// serve it, loading and registration under HKCR\TypeLib.
//
// The description is text, UTF-8, in a resource of type "TYPELIB" (id 1 unless told otherwise), written
// in the module's resource file as `data "TYPELIB" 1 file "x.tld"`. Its form (see the README):
//
//   # a comment to the end of the line
//   library PyxTestLib {LIBID} version 1.0 {
//       helpstring "Test library"  helpfile "PyxTest.hlp"  helpcontext 0  lcid 0  flags 0
//       dual ITestObject {IID} {              # also: dispinterface, interface (vtable only)
//           helpstring "The test object"
//           get    Name   1 BSTR                            helpstring "The name"
//           put    Name   1 (BSTR value)
//           method Add    2 I4 (I4 a, I4 b, I4 c = 5)      # a default makes a parameter optional
//           method Show   3 (optional VARIANT how)          # no result type: no result
//           get    Item   0 VARIANT (VARIANT index)
//           putref Item   0 (VARIANT index, DISPATCH value)
//       }
//       coclass TestObject {CLSID} { default ITestObject  source default _DTestEvents  interface IOther }
//   }
//
// Types: I1 UI1 I2 UI2 I4 UI4 INT UINT I8 UI8 R4 R8 CY DATE BSTR DISPATCH UNKNOWN ERROR BOOL VARIANT,
// SAFEARRAY(T) for VT_ARRAY|T and a trailing * for VT_BYREF. Interfaces are referred to by name and
// must be described before the co-class that lists them.
#pragma once

#include "com/dispatch.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using HREFTYPE = DWORD;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS, TKIND_UNION, TKIND_MAX };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };
enum REGKIND { REGKIND_DEFAULT, REGKIND_REGISTER, REGKIND_NONE };

#define LIBFLAG_FRESTRICTED 0x1
#define LIBFLAG_FCONTROL 0x2
#define LIBFLAG_FHIDDEN 0x4
#define LIBFLAG_FHASDISKIMAGE 0x8
#define TYPEFLAG_FAPPOBJECT 0x1
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FCONTROL 0x20
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4

struct ARRAYDESC;
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};
struct IDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};

// What GetTypeAttr gives (freed with ReleaseTypeAttr). Filled here: guid, lcid, typekind, cFuncs
// (the members described), cImplTypes (a co-class's interfaces), wTypeFlags, the version (the
// library's); the rest is zero, memidConstructor/memidDestructor MEMBERID_NIL.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// Records this layer does not describe; the slots that would hand them out answer E_NOTIMPL.
struct FUNCDESC;
struct VARDESC;
struct ITypeComp;
struct ITypeLib;

// Slots in the platform's order. Served: GetTypeAttr/ReleaseTypeAttr, GetNames, GetRefTypeOfImplType,
// GetImplTypeFlags, GetIDsOfNames, GetDocumentation, GetRefTypeInfo, GetContainingTypeLib. The others
// answer E_NOTIMPL (Invoke too: calls go through the dispatch table built from this description,
// com/disptable.h). HREFTYPE values are the co-class's interface positions.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    // The member's name, then its parameters' names (a put's value has none), up to cMaxNames.
    // TYPE_E_ELEMENTNOTFOUND for an unknown id.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    // Names compared without case; DISP_E_UNKNOWNNAME (ids MEMBERID_NIL) for an unknown member, and
    // for names after the first that are no parameter of it (their ids MEMBERID_NIL, the others the
    // parameter's position from 0).
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL: the type itself. Any out-pointer may be NULL (that part is not wanted).
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                                WORD* pwOrdinal) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};
using LPTYPEINFO = ITypeInfo*;

// Served: all but GetTypeComp and FindName (E_NOTIMPL). GetDocumentation's index -1 is the library.
struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
    virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                             USHORT* pcFound) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};
using LPTYPELIB = ITypeLib*;

// szFile: a module (a Windows or host path, or a module name found as LoadLibrary finds it), read as a
// data file; "path\N" names the TYPELIB resource N (default 1). TYPE_E_CANTLOADLIBRARY when the file
// cannot be read or has no such resource, TYPE_E_INVDATAREAD (with no library) for a description that
// does not parse; E_POINTER. LoadTypeLibEx with REGKIND_REGISTER also registers it, under the path as
// given (without the "\N"), with that path's folder as the help folder.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// Finds HKCR\TypeLib\{libid}\<major>.<minor'> with minor' >= minor the highest registered, its
// <lcid> (else 0) \win32 path, and loads that. TYPE_E_LIBNOTREGISTERED when nothing fits.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
// Writes, in the current machine's HKCR (versions and the lcid in lower-case hex, as the platform):
//   TypeLib\{LIBID}\<maj>.<min>            (default) = the library's help string, else its name
//   TypeLib\{LIBID}\<maj>.<min>\FLAGS      (default) = the library flags in decimal
//   TypeLib\{LIBID}\<maj>.<min>\<lcid>\win32  (default) = szFullPath
//   TypeLib\{LIBID}\<maj>.<min>\HELPDIR    (default) = szHelpDir (NULL: szFullPath's folder)
//   Interface\{IID} (default) = name, Interface\{IID}\TypeLib (default) = {LIBID}, "Version" = maj.min
//     for every dispinterface and dual interface (no proxy keys: nothing is marshalled here).
// All values REG_SZ. TYPE_E_REGISTRYACCESS when the registry refuses; E_INVALIDARG for a library not
// made by this layer; E_POINTER.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version: the Interface keys whose TypeLib names this
// library (found by loading the registered file; when it cannot be loaded those stay), the version key
// with everything below it, and the {LIBID} key when no other version is left.
// TYPE_E_LIBNOTREGISTERED when that version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

#define TYPE_E_REGISTRYACCESS static_cast<HRESULT>(0x8002801Cu)
#define TYPE_E_INVDATAREAD static_cast<HRESULT>(0x80028018u)

namespace rwd::com {

// ---- The description, as parsed ----------------------------------------------------------------

struct ParamInfo {
    std::u16string name;
    VARTYPE vt = VT_VARIANT;
    bool optional = false;
    bool has_default = false;
    VARIANT default_value{};  // owned: copied with the parameter, cleared when it goes

    ParamInfo() { VariantInit(&default_value); }
    ParamInfo(const ParamInfo& o) : name(o.name), vt(o.vt), optional(o.optional), has_default(o.has_default) {
        VariantInit(&default_value);
        VariantCopy(&default_value, &o.default_value);
    }
    ParamInfo(ParamInfo&& o) noexcept
        : name(std::move(o.name)), vt(o.vt), optional(o.optional), has_default(o.has_default), default_value(o.default_value) {
        VariantInit(&o.default_value);
    }
    ParamInfo& operator=(ParamInfo o) noexcept {
        std::swap(name, o.name);
        vt = o.vt;
        optional = o.optional;
        has_default = o.has_default;
        std::swap(default_value, o.default_value);
        return *this;
    }
    ~ParamInfo() { VariantClear(&default_value); }
};

struct MemberInfo {
    std::u16string name;
    DISPID dispid = 0;
    WORD kind = DISPATCH_METHOD;  // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF
    VARTYPE result = VT_EMPTY;    // VT_EMPTY: no result
    std::vector<ParamInfo> params;  // for a put or putref the last one is the value
    std::u16string help;
    DWORD help_context = 0;
};

enum class InterfaceKind { dispinterface, dual, vtable };

struct InterfaceInfo {
    std::u16string name;
    IID iid{};
    InterfaceKind kind = InterfaceKind::dual;
    std::u16string help;
    DWORD help_context = 0;
    std::vector<MemberInfo> members;
};

struct CoclassInfo {
    struct Impl {
        size_t interface;  // index into LibraryInfo::interfaces
        INT flags;         // IMPLTYPEFLAG_*
    };
    std::u16string name;
    CLSID clsid{};
    std::u16string help;
    DWORD help_context = 0;
    std::vector<Impl> impls;
};

struct LibraryInfo {
    std::u16string name;
    GUID libid{};
    WORD major = 1, minor = 0;
    LCID lcid = 0;
    WORD flags = 0;
    std::u16string help, help_file;
    DWORD help_context = 0;
    std::vector<InterfaceInfo> interfaces;
    std::vector<CoclassInfo> coclasses;

    LibraryInfo() = default;
    LibraryInfo(const LibraryInfo&) = delete;
    LibraryInfo& operator=(const LibraryInfo&) = delete;
};

// Parses a description. On a fault: nothing, and *error (when given) says "line N: what".
std::shared_ptr<const LibraryInfo> parse_type_library(std::string_view text, std::string* error = nullptr);

// A library object (reference count 1) over a description.
HRESULT create_type_lib(std::shared_ptr<const LibraryInfo> info, ITypeLib** out);
// The TYPELIB resource `id` of a loaded module (the module's own code uses its HINSTANCE).
HRESULT load_type_lib_from_module(HMODULE module, UINT id, ITypeLib** out);
// A type information object (reference count 1) for one interface described without a library
// (what a dispatch table built in code hands out from GetTypeInfo). GetContainingTypeLib: E_NOTIMPL.
HRESULT create_type_info(std::shared_ptr<const InterfaceInfo> info, ITypeInfo** out);

// The description behind a library or type information object of this layer, else NULL.
const LibraryInfo* library_info(ITypeLib* lib);
const InterfaceInfo* interface_info(ITypeInfo* info);

// The text form of VARTYPE names used by the description ("I4", "SAFEARRAY(BSTR)", "VARIANT*").
std::string vartype_name(VARTYPE vt);

}  // namespace rwd::com
