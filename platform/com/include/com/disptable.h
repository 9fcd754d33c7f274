// The dispatch facility every automation class uses: a table per class of its members (name, dispatch
// id, kind, parameter types with optional arguments and defaults, result type, handler) that answers
// IDispatch's four methods, and IDispatchImpl, the base that makes a dual interface's IDispatch
// methods serve from the table while its vtable methods stay real methods.
//
// Invoke, decided here (see also the README):
// - riid must be IID_NULL (DISP_E_UNKNOWNINTERFACE); pDispParams NULL, or arguments announced but not
//   given, E_INVALIDARG; wFlags must be a combination of the four DISPATCH_* bits (E_INVALIDARG).
// - The member is chosen by dispatch id and flags: DISPATCH_METHOD finds a method, DISPATCH_PROPERTYGET
//   a property get, both together either (a method first); DISPATCH_PROPERTYPUT a put, PROPERTYPUTREF
//   a put-ref, both together either (a put first). Nothing fits: DISP_E_MEMBERNOTFOUND (so a put of a
//   read-only property, or an id the class does not have).
// - Arguments come last first. The only named argument is DISPID_PROPERTYPUT, the value of a put (any
//   other named argument: DISP_E_NONAMEDARGS); a put's value may also come unnamed, as rgvarg[0].
// - More arguments than parameters, or fewer than the required ones: DISP_E_BADPARAMCOUNT. A missing
//   optional one, or one given as VT_ERROR with DISP_E_PARAMNOTFOUND, becomes its default, or (a
//   VARIANT parameter without a default) VT_ERROR/DISP_E_PARAMNOTFOUND. Given so for a required one:
//   DISP_E_PARAMNOTOPTIONAL.
// - Each argument is changed to its parameter's type with VariantChangeType (VARIANT parameters are
//   passed as given; VT_BYREF parameters need exactly that type); a failure is returned
//   (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) with *puArgErr the argument's index in rgvarg.
// - The result goes to pVarResult (which may be NULL); it is written, not cleared first: it is an out
//   value. A get of a VARIANT result hands the handler an empty VARIANT.
// - A handler's failure is the call's: with pExcepInfo given it is filled (scode = the failure, the
//   thread's error information taken for description, source and help) and DISP_E_EXCEPTION is
//   returned; without it the failure itself. A handler may throw DispatchError (wCode or scode with
//   texts) or _com_error: EXCEPINFO filled likewise, DISP_E_EXCEPTION. std::bad_alloc: E_OUTOFMEMORY.
//   Any other exception: scode E_UNEXPECTED with the exception's text, DISP_E_EXCEPTION.
//
// GetIDsOfNames: riid IID_NULL; names compared without case (Unicode simple upper-casing); an unknown
// member name gives DISP_E_UNKNOWNNAME with every id DISPID_UNKNOWN; the names after the first
// (parameter names) get DISPID_UNKNOWN and DISP_E_UNKNOWNNAME, since arguments are not passed by name.
// GetTypeInfoCount answers 1; GetTypeInfo(0) the type information of the table (from the type library
// it was built from, or made from the table itself), DISP_E_BADINDEX for another index.
#pragma once

#include "com/dispatch.h"
#include "com/typelib.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rwd::com {

// What a handler throws to fail with an exception record. code != 0: EXCEPINFO.wCode = code and
// scode 0 (as a member's own error number); else scode = scode.
struct DispatchError {
    WORD code = 0;
    HRESULT scode = E_FAIL;
    std::u16string description, source, help_file;
    DWORD help_context = 0;
};

// One call as a handler sees it: the arguments in declared order (first parameter first), already
// changed to the declared types (owned by the call: a handler copies what it keeps), and the result
// VARIANT (VT_EMPTY on entry; NULL when the caller wants no result).
struct DispCall {
    VARIANT* args = nullptr;
    UINT count = 0;
    VARIANT* result = nullptr;
    WORD flags = 0;            // the kind of the member that was chosen
    VARTYPE result_type = 0;   // its declared result type (VT_EMPTY: none)
    VARIANT& arg(UINT i) const { return args[i]; }
};

// A parameter as a table built in code declares it. A plain name is a required parameter of the
// type the handler's C++ signature gives; opt() makes it optional, with a default when one is given;
// typed() states its VARTYPE where the C++ type does not tell it (VARIANT_BOOL is a 16-bit integer:
// typed(u"flag", VT_BOOL); DATE is a double: VT_DATE; a SAFEARRAY* parameter's element type).
struct Param {
    Param(const char16_t* n) : name(n) {}  // NOLINT: a name alone is the common case
    std::u16string name;
    VARTYPE vt = 0;  // 0: from the C++ type
    bool optional = false;
    bool has_default = false;
    std::shared_ptr<VARIANT> def;  // cleared when the last copy goes
};
Param opt(const char16_t* name);  // optional, no default (VARIANT parameters only)
Param opt(const char16_t* name, LONG def, VARTYPE vt = 0);
Param opt(const char16_t* name, double def, VARTYPE vt = 0);
Param opt(const char16_t* name, const char16_t* def);
Param typed(const char16_t* name, VARTYPE vt);

namespace detail {

// The VARTYPE a C++ parameter type stands for, and whether it is a pointer to a value (an out or
// in/out parameter, VT_BYREF).
template <class T>
constexpr VARTYPE vt_of() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, BSTR>) return VT_BSTR;
    else if constexpr (std::is_same_v<U, VARIANT>) return VT_VARIANT;
    else if constexpr (std::is_same_v<U, SAFEARRAY*>) return VT_ARRAY | VT_VARIANT;
    else if constexpr (std::is_same_v<U, float>) return VT_R4;
    else if constexpr (std::is_same_v<U, double>) return VT_R8;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 1) return std::is_signed_v<U> ? VT_I1 : VT_UI1;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 2) return std::is_signed_v<U> ? VT_I2 : VT_UI2;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 4) return std::is_signed_v<U> ? VT_I4 : VT_UI4;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) return std::is_signed_v<U> ? VT_I8 : VT_UI8;
    else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<IDispatch, std::remove_pointer_t<U>>) return VT_DISPATCH;
    else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<IUnknown, std::remove_pointer_t<U>>) return VT_UNKNOWN;
    else if constexpr (std::is_pointer_v<U>) return VT_BYREF | vt_of<std::remove_pointer_t<U>>();
    else {
        static_assert(sizeof(U) == 0, "a dispatch handler parameter of a type the table cannot pass");
        return 0;
    }
}

// Whether a declared VARTYPE can be passed in a C++ parameter whose own VARTYPE is `cpp`.
bool storage_fits(VARTYPE declared, VARTYPE cpp);

template <class T>
T take_arg(VARIANT& v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, VARIANT>) {
        return v;
    } else if constexpr (std::is_pointer_v<U> && vt_of<U>() & VT_BYREF) {
        return static_cast<U>(v.byref);
    } else if constexpr (std::is_pointer_v<U> && !std::is_same_v<U, BSTR> && !std::is_same_v<U, SAFEARRAY*>) {
        static_assert(std::is_same_v<U, IDispatch*> || std::is_same_v<U, IUnknown*>,
                      "interface parameters are passed as IDispatch* or IUnknown*");
        if constexpr (std::is_same_v<U, IDispatch*>) return v.pdispVal;
        else return v.punkVal;
    } else {
        U out;
        std::memcpy(&out, &v.llVal, sizeof(U));
        return out;
    }
}

// Where a result comes back: a C++ value initialised empty, then placed in the result VARIANT.
template <class P>
struct ResultSlot {
    using T = std::remove_pointer_t<P>;
    T value{};
    ResultSlot() {
        if constexpr (std::is_same_v<T, VARIANT>) VariantInit(&value);
    }
    void deliver(VARIANT* out, VARTYPE vt) {
        if constexpr (std::is_same_v<T, VARIANT>) {
            *out = value;
        } else {
            VariantInit(out);
            if constexpr (std::is_pointer_v<T>) {
                if constexpr (std::is_same_v<T, BSTR> || std::is_same_v<T, SAFEARRAY*>) {
                    out->byref = value;
                } else if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<T>>) {
                    out->pdispVal = value;
                } else {
                    out->punkVal = value;
                }
            } else {
                std::memcpy(&out->llVal, &value, sizeof(T));
            }
            out->vt = vt;
        }
    }
    void discard(VARTYPE vt) {
        VARIANT v;
        deliver(&v, vt);
        VariantClear(&v);
    }
};

template <class C, class... A, size_t... I>
HRESULT call_in(HRESULT (C::*pm)(A...), C* self, DispCall& c, std::index_sequence<I...>) {
    return (self->*pm)(take_arg<A>(c.args[I])...);
}

template <class C, class... A, size_t... I>
HRESULT call_with_result(HRESULT (C::*pm)(A...), C* self, DispCall& c, VARTYPE rvt, std::index_sequence<I...>) {
    using Tuple = std::tuple<A...>;
    using Last = std::tuple_element_t<sizeof...(A) - 1, Tuple>;
    ResultSlot<Last> slot;
    HRESULT hr = (self->*pm)(take_arg<std::tuple_element_t<I, Tuple>>(c.args[I])..., &slot.value);
    if (SUCCEEDED(hr)) {
        if (c.result) slot.deliver(c.result, rvt);
        else slot.discard(rvt);
    }
    return hr;
}

}  // namespace detail

class DispatchTable {
public:
    using Handler = std::function<HRESULT(void* self, DispCall& call)>;

    template <class C>
    class Builder;

    // The IDispatch methods for an object `self` of the class the table was built for (Invoke with a
    // pointer of another class answers E_UNEXPECTED and calls nothing).
    HRESULT GetTypeInfoCount(UINT* pctinfo) const;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) const;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) const;
    template <class C>
    HRESULT Invoke(C* self, DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const {
        if (self_type_ && *self_type_ != typeid(C)) return E_UNEXPECTED;
        return invoke(self, dispIdMember, riid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

    // The description the table serves (names, ids, kinds, parameters).
    const InterfaceInfo& info() const { return *info_; }
    // The dispatch id of a member name (DISPID_UNKNOWN when unknown), as GetIDsOfNames finds it.
    DISPID id_of(std::u16string_view name) const;

private:
    DispatchTable() = default;
    HRESULT invoke(void* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei,
                   UINT* argerr) const;
    const MemberInfo* choose(DISPID id, WORD flags, size_t* index) const;

    std::shared_ptr<const InterfaceInfo> info_;
    std::shared_ptr<const LibraryInfo> library_;  // when built from a type library
    ITypeInfo* type_info_ = nullptr;              // made once, kept for the table's life
    std::vector<Handler> handlers_;               // parallel to info_->members; empty: not bound
    std::unordered_multimap<DISPID, size_t> by_id_;
    std::unordered_map<std::u16string, DISPID> by_name_;  // upper-cased
    const std::type_info* self_type_ = nullptr;

public:
    DispatchTable(DispatchTable&&) noexcept;
    DispatchTable& operator=(DispatchTable&&) = delete;
    DispatchTable(const DispatchTable&) = delete;
    ~DispatchTable();

    // Building (used by Builder).
    struct Entry {
        MemberInfo member;
        Handler handler;
        std::vector<VARTYPE> cpp_params;  // the handler's C++ parameter types (checked when given)
        bool typed = false;  // the C++ types are known
        bool explicit_params = false;
        std::vector<Param> params;
    };
    static DispatchTable make(std::shared_ptr<InterfaceInfo> info, std::vector<Entry> entries,
                              const std::type_info* self_type);
    static DispatchTable make_from(ITypeInfo* ti, std::vector<Entry> entries, const std::type_info* self_type);
};

// Builds a table for objects of class C (the object Invoke is given; for a dual interface the
// interface class itself). In code:
//
//   static const DispatchTable t = DispatchTable::Builder<ITestObject>(IID_ITestObject, u"ITestObject")
//       .get(u"Name", 1, &ITestObject::get_Name)
//       .put(u"Name", 1, &ITestObject::put_Name)
//       .method(u"Add", 2, &ITestObject::Add, {u"a", u"b", opt(u"c", 5)})
//       .build();
//
// or over a type library's description of the interface, binding members by name (ids, parameters
// and help come from the description; a member left unbound answers DISP_E_MEMBERNOTFOUND):
//
//   DispatchTable::Builder<ITestObject>(type_lib, IID_ITestObject).get(u"Name", &ITestObject::get_Name)...build();
//
// A member function handler: its parameters are the member's parameters in order; for a get, and for
// a method whose declared parameters are one fewer than the C++ ones, the last C++ parameter is a
// pointer to the result. build() throws std::logic_error for a table that cannot work (a C++
// signature that does not fit the declared types, a name the type library does not have, a typed
// optional parameter without a default, a put without a value).
template <class C>
class DispatchTable::Builder {
public:
    Builder(REFIID iid, const char16_t* name) : info_(std::make_shared<InterfaceInfo>()) {
        info_->iid = iid;
        info_->name = name;
        info_->kind = InterfaceKind::dual;
    }
    // Over a type library's description of an interface (the builder holds a reference). A type
    // information object of another implementation, or a library without that interface, makes
    // build() throw.
    explicit Builder(ITypeInfo* from) : from_(from), from_set_(true) {
        if (from_) from_->AddRef();
    }
    Builder(ITypeLib* lib, REFIID iid) : from_set_(true) {
        if (lib && FAILED(lib->GetTypeInfoOfGuid(iid, &from_))) from_ = nullptr;
    }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder() {
        if (from_) from_->Release();
    }

    Builder& help(const char16_t* text) {
        if (info_) info_->help = text;
        return *this;
    }

    // params: the declared parameters (none given: one unnamed parameter per C++ parameter); result:
    // the result's VARTYPE where the C++ type does not tell it (VT_BOOL for a VARIANT_BOOL*).
    template <class... A>
    Builder& method(const char16_t* name, DISPID id, HRESULT (C::*pm)(A...), std::initializer_list<Param> params = {},
                    VARTYPE result = 0, const char16_t* help = nullptr) {
        return add(DISPATCH_METHOD, name, id, pm, params, result, help, params.size() != 0);
    }
    template <class... A>
    Builder& get(const char16_t* name, DISPID id, HRESULT (C::*pm)(A...), std::initializer_list<Param> params = {},
                 VARTYPE result = 0, const char16_t* help = nullptr) {
        return add(DISPATCH_PROPERTYGET, name, id, pm, params, result, help, params.size() != 0);
    }
    template <class... A>
    Builder& put(const char16_t* name, DISPID id, HRESULT (C::*pm)(A...), std::initializer_list<Param> params = {}) {
        return add(DISPATCH_PROPERTYPUT, name, id, pm, params, 0, nullptr, params.size() != 0);
    }
    template <class... A>
    Builder& putref(const char16_t* name, DISPID id, HRESULT (C::*pm)(A...), std::initializer_list<Param> params = {}) {
        return add(DISPATCH_PROPERTYPUTREF, name, id, pm, params, 0, nullptr, params.size() != 0);
    }
    // Over a type library: the id, parameters and result come from the description.
    template <class... A>
    Builder& method(const char16_t* name, HRESULT (C::*pm)(A...)) { return add(DISPATCH_METHOD, name, 0, pm, {}, 0, nullptr, false); }
    template <class... A>
    Builder& get(const char16_t* name, HRESULT (C::*pm)(A...)) { return add(DISPATCH_PROPERTYGET, name, 0, pm, {}, 0, nullptr, false); }
    template <class... A>
    Builder& put(const char16_t* name, HRESULT (C::*pm)(A...)) { return add(DISPATCH_PROPERTYPUT, name, 0, pm, {}, 0, nullptr, false); }
    template <class... A>
    Builder& putref(const char16_t* name, HRESULT (C::*pm)(A...)) { return add(DISPATCH_PROPERTYPUTREF, name, 0, pm, {}, 0, nullptr, false); }

    // A hand-written handler: parameters (types required: typed() or a default's type, else VARIANT)
    // and result type stated here.
    Builder& handler(const char16_t* name, DISPID id, WORD kind, std::initializer_list<Param> params, VARTYPE result,
                     HRESULT (*fn)(C* self, DispCall& call)) {
        Entry e;
        e.member.name = name;
        e.member.dispid = id;
        e.member.kind = kind;
        e.member.result = result;
        e.explicit_params = true;
        e.params.assign(params.begin(), params.end());
        e.handler = [fn](void* self, DispCall& c) { return fn(static_cast<C*>(self), c); };
        entries_.push_back(std::move(e));
        return *this;
    }

    DispatchTable build() {
        if (from_set_) return DispatchTable::make_from(from_, std::move(entries_), &typeid(C));
        return DispatchTable::make(info_, std::move(entries_), &typeid(C));
    }

private:
    template <class... A>
    Builder& add(WORD kind, const char16_t* name, DISPID id, HRESULT (C::*pm)(A...), std::initializer_list<Param> params,
                 VARTYPE result, const char16_t* help, bool explicit_params) {
        Entry e;
        e.member.name = name;
        e.member.dispid = id;
        e.member.kind = kind;
        e.member.result = result;
        if (help) e.member.help = help;
        e.typed = true;
        e.explicit_params = explicit_params;
        e.params.assign(params.begin(), params.end());
        (e.cpp_params.push_back(detail::vt_of<A>()), ...);
        constexpr size_t n = sizeof...(A);
        // Whether the last C++ parameter is the result is settled by build() from the declared
        // parameter count; both callers are made here.
        e.handler = [pm](void* self, DispCall& c) -> HRESULT {
            C* obj = static_cast<C*>(self);
            if (c.count == n) return detail::call_in(pm, obj, c, std::make_index_sequence<n>{});
            if constexpr (n > 0) {
                using Last = std::tuple_element_t<n - 1, std::tuple<A...>>;
                if constexpr (std::is_pointer_v<Last> && (detail::vt_of<Last>() & VT_BYREF)) {
                    if (c.count + 1 == n)
                        return detail::call_with_result(pm, obj, c, c.result_type, std::make_index_sequence<n - 1>{});
                }
            }
            return E_UNEXPECTED;
        };
        entries_.push_back(std::move(e));
        return *this;
    }

    std::shared_ptr<InterfaceInfo> info_;
    ITypeInfo* from_ = nullptr;
    bool from_set_ = false;
    std::vector<Entry> entries_;
};

// The base of an object that implements dual interface Dual: its IDispatch methods serve from
// Table::table() (a static function returning const DispatchTable&, built for Dual), the other
// methods of Dual are the object's own. IUnknown stays for the object (or an object-root layer) to
// implement.
template <class Dual, class Table>
class IDispatchImpl : public Dual {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return Table::table().GetTypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        return Table::table().GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
        return Table::table().GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        return Table::table().Invoke(static_cast<Dual*>(this), dispIdMember, riid, lcid, wFlags, pDispParams,
                                     pVarResult, pExcepInfo, puArgErr);
    }
};

// Fills an exception record (the caller frees its texts) from an HRESULT and the thread's error
// information, which it takes. For callers that turn a failure into DISP_E_EXCEPTION themselves.
void fill_excepinfo(EXCEPINFO* ei, HRESULT scode);

// For the exceptions of a layer above (the class library's): called inside Invoke's handler for an
// exception other than DispatchError, _com_error and std::bad_alloc. It rethrows (`throw;`), catches
// what it knows, fills *ei (zeroed on entry; always given) and *hr (what Invoke returns) and answers
// true; false for an exception it does not know either (then the rule for other exceptions holds).
// One per process; NULL removes it.
using DispatchExceptionTranslator = bool (*)(EXCEPINFO* ei, HRESULT* hr);
void set_dispatch_exception_translator(DispatchExceptionTranslator translator);

}  // namespace rwd::com
