// The dispatch table: building it, and IDispatch's methods over it.
#include "com/disptable.h"

#include "com/comutil.h"
#include "com/errorinfo.h"

#include "base/text.h"
#include "base/text_case.h"

#include <atomic>
#include <new>

namespace rwd::com {

namespace {

// Builds a table from member entries and runs IDispatch calls through it. make settles each entry
// against its handler's C++ signature and creates type information, while make_from fits handlers
// to the members an existing ITypeInfo describes; both throw logic_error on a mismatch. The
// handlers run parallel to the members, which are indexed by id and by name. A caller gets an id
// from GetIDsOfNames and passes it to invoke, where choose picks the member, the arguments are
// ordered, defaulted and converted, the handler runs, and its exceptions become an HRESULT and an
// EXCEPINFO.
std::shared_ptr<VARIANT> shared_variant(const VARIANT& v) {
    return std::shared_ptr<VARIANT>(new VARIANT(v), [](VARIANT* p) {
        VariantClear(p);
        delete p;
    });
}

// The Param takes over the contents of v: shared_variant copies the struct bit by bit and its
// deleter clears it, so the caller must not clear v.
Param with_default(const char16_t* name, const VARIANT& v, VARTYPE vt) {
    Param p(name);
    p.optional = true;
    p.has_default = true;
    p.vt = vt;
    p.def = shared_variant(v);
    return p;
}

// The storage class of a VARTYPE: what C++ type holds it.
int storage_class(VARTYPE vt) {
    if (vt & VT_BYREF) return 100;
    // The element type is not looked at: arrays of VT_I4 and of VT_BSTR are one class.
    if (vt & VT_ARRAY) return 20;
    switch (vt) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
        case VT_I8: case VT_UI8: case VT_CY: return 8;
        case VT_R4: return 10;
        case VT_R8: case VT_DATE: return 11;
        case VT_BSTR: return 12;
        case VT_DISPATCH: return 13;
        case VT_UNKNOWN: return 14;
        case VT_VARIANT: return 15;
        default: return -1;
    }
}

[[noreturn]] void bad_table(const InterfaceInfo& info, const std::u16string& member, const std::string& what) {
    throw std::logic_error("dispatch table " + utf16_to_utf8(info.name) + ", member " + utf16_to_utf8(member) + ": " + what);
}

void set_text(BSTR* out, std::u16string_view s) {
    *out = s.empty() ? nullptr : SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

}  // namespace

namespace {
// A result may also be declared VT_UNKNOWN where the C++ result is an IDispatch (it is an IUnknown).
bool result_fits(VARTYPE declared, VARTYPE cpp) {
    // This goes one way only: a result declared VT_DISPATCH over a C++ IUnknown is refused, as its
    // receiver would call IDispatch methods the pointer may not have.
    return detail::storage_fits(declared, cpp) || (declared == VT_UNKNOWN && cpp == VT_DISPATCH);
}
}  // namespace

namespace detail {

bool storage_fits(VARTYPE declared, VARTYPE cpp) {
    // VT_BYREF must be on both sides or on neither. VT_BYREF|VT_BOOL fits VT_BYREF|VT_I2, but not
    // plain VT_I2.
    if ((declared & VT_BYREF) || (cpp & VT_BYREF)) {
        if (!((declared & VT_BYREF) && (cpp & VT_BYREF))) return false;
        return storage_fits(declared & ~VT_BYREF, cpp & ~VT_BYREF);
    }
    int a = storage_class(declared), b = storage_class(cpp);
    // Two types without a class both give -1 and must not pass as equal.
    return a >= 0 && a == b;
}

}  // namespace detail

// An argument left out reaches the handler as VT_ERROR with DISP_E_PARAMNOTFOUND, which needs a
// VARIANT to hold it; settle insists on that type.
Param opt(const char16_t* name) {
    Param p(name);
    p.optional = true;
    p.vt = VT_VARIANT;
    return p;
}

// The default is stored as VT_I4 and converted to the parameter's type in settle. With VT_I2, 5 is
// accepted, but 70000 overflows and makes building the table fail.
Param opt(const char16_t* name, LONG def, VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = def;
    return with_default(name, v, vt);
}

Param opt(const char16_t* name, double def, VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = def;
    return with_default(name, v, vt);
}

Param opt(const char16_t* name, const char16_t* def) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(def);
    return with_default(name, v, VT_BSTR);
}

Param typed(const char16_t* name, VARTYPE vt) {
    Param p(name);
    p.vt = vt;
    return p;
}

// ---- Building ---------------------------------------------------------------------------------------

namespace {

// Settles an entry's declared parameters and result from what the builder was told and from the
// handler's C++ signature.
void settle(const InterfaceInfo& info, DispatchTable::Entry& e, MemberInfo* m) {
    const auto& cpp = e.cpp_params;
    const bool is_put = (m->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // Parameters declared by the builder win over the C++ signature. A handler that is not typed
    // has no signature to read, so its list is taken as given, even when empty.
    if (e.explicit_params || !e.typed) {
        m->params.clear();
        for (size_t i = 0; i < e.params.size(); ++i) {
            const Param& p = e.params[i];
            ParamInfo pi;
            pi.name = p.name;
            pi.optional = p.optional;
            pi.has_default = p.has_default;
            // The first source that has a type decides: the builder, the C++ parameter, the
            // default value, and at last VT_VARIANT.
            pi.vt = p.vt ? p.vt : (e.typed && i < cpp.size()) ? cpp[i] : p.has_default ? p.def->vt : VARTYPE{VT_VARIANT};
            if (p.has_default) {
                // VT_VARIANT is no type to convert a value to, so such a default is copied and
                // keeps its own type.
                HRESULT hr = pi.vt == VT_VARIANT ? VariantCopy(&pi.default_value, p.def.get())
                                                 : VariantChangeType(&pi.default_value, p.def.get(), 0, pi.vt);
                if (FAILED(hr)) bad_table(info, m->name, "the default of parameter " + utf16_to_utf8(p.name) + " does not fit its type");
            }
            m->params.push_back(std::move(pi));
        }
    } else {
        size_t n = cpp.size();
        // A last by-reference parameter is taken for the result: VT_I4, VT_BYREF|VT_BSTR gives one
        // parameter and a VT_BSTR result. If it is meant as an argument, the builder has to
        // declare the parameters. A put has no result, so there it stays a parameter.
        bool has_result = !is_put && n > 0 && (cpp.back() & VT_BYREF);
        m->params.clear();
        for (size_t i = 0; i < n - (has_result ? 1 : 0); ++i) {
            ParamInfo pi;
            pi.vt = cpp[i];
            m->params.push_back(std::move(pi));
        }
    }
    if (e.typed) {
        size_t n = cpp.size(), declared = m->params.size();
        // One C++ parameter more than declared has to be the result, and equal numbers mean there
        // is none. This also checks lists that came from the builder.
        if (n == declared + 1 && !is_put && (cpp.back() & VT_BYREF)) {
            VARTYPE cpp_result = cpp.back() & ~VT_BYREF;
            if (m->result == VT_EMPTY) m->result = cpp_result;
            if (!result_fits(m->result, cpp_result))
                bad_table(info, m->name, "the result's C++ type does not hold " + vartype_name(m->result));
        } else if (n == declared) {
            if (e.explicit_params && m->result != VT_EMPTY) bad_table(info, m->name, "no C++ parameter takes the result");
            m->result = VT_EMPTY;
        } else {
            bad_table(info, m->name, "the C++ signature has " + std::to_string(n) + " parameters for " +
                                         std::to_string(declared) + " declared");
        }
        for (size_t i = 0; i < declared; ++i)
            if (!detail::storage_fits(m->params[i].vt, cpp[i]))
                bad_table(info, m->name, "parameter " + std::to_string(i + 1) + " is declared " +
                                             vartype_name(m->params[i].vt) + " but its C++ type holds " + vartype_name(cpp[i]));
    }
    bool optional_seen = false;
    for (const auto& p : m->params) {
        if (p.optional && !p.has_default && p.vt != VT_VARIANT)
            bad_table(info, m->name, "an optional parameter without a default must be a VARIANT");
        // A put may have optional indexes although its required value comes last, so that one
        // parameter is exempt.
        if (optional_seen && !p.optional && !(is_put && &p == &m->params.back()))
            bad_table(info, m->name, "a required parameter after an optional one");
        optional_seen |= p.optional;
    }
    // invoke stores rgvarg[0] in a put's last parameter, so there has to be one.
    if (is_put && (m->params.empty() || m->params.back().optional))
        bad_table(info, m->name, "a property put needs its value as the last, required parameter");
    if (m->kind == DISPATCH_PROPERTYGET && m->result == VT_EMPTY) bad_table(info, m->name, "a property get gives no result");
}

}  // namespace

// The type information is held by one reference, so the source is left with null; otherwise both
// destructors would release it.
DispatchTable::DispatchTable(DispatchTable&& o) noexcept
    : info_(std::move(o.info_)),
      library_(std::move(o.library_)),
      type_info_(std::exchange(o.type_info_, nullptr)),
      handlers_(std::move(o.handlers_)),
      by_id_(std::move(o.by_id_)),
      by_name_(std::move(o.by_name_)),
      self_type_(o.self_type_) {}

DispatchTable::~DispatchTable() {
    if (type_info_) type_info_->Release();
}

// The members are added to info itself. It must come in without any, since handlers_ is filled
// from index 0 and each handler must have the index of its member.
DispatchTable DispatchTable::make(std::shared_ptr<InterfaceInfo> info, std::vector<Entry> entries,
                                  const std::type_info* self_type) {
    DispatchTable t;
    t.self_type_ = self_type;
    for (Entry& e : entries) {
        MemberInfo m = e.member;
        settle(*info, e, &m);
        for (const auto& o : info->members) {
            // A property's get and put share an id and a name but differ in kind. Otherwise names
            // and ids pair one to one, ignoring case: Value as 1 and value as 2 are refused.
            if (o.dispid == m.dispid && o.kind == m.kind) bad_table(*info, m.name, "the id and kind are given twice");
            if (o.dispid == m.dispid && compare_no_case(o.name, m.name) != 0)
                bad_table(*info, m.name, "dispatch id " + std::to_string(m.dispid) + " already has a name");
            if (o.dispid != m.dispid && compare_no_case(o.name, m.name) == 0)
                bad_table(*info, m.name, "the name already has another dispatch id");
        }
        info->members.push_back(std::move(m));
        t.handlers_.push_back(std::move(e.handler));
    }
    t.info_ = info;
    if (FAILED(create_type_info(info, &t.type_info_))) throw std::bad_alloc();
    for (size_t i = 0; i < t.info_->members.size(); ++i) {
        const MemberInfo& m = t.info_->members[i];
        t.by_id_.emplace(m.dispid, i);
        t.by_name_.emplace(upper_case(m.name), m.dispid);
    }
    return t;
}

// The description is fixed, so the entries may cover just some of its members and come in any
// order; they are matched by kind and by name, ignoring case.
DispatchTable DispatchTable::make_from(ITypeInfo* ti, std::vector<Entry> entries, const std::type_info* self_type) {
    const InterfaceInfo* base = interface_info(ti);
    if (!base) throw std::logic_error("dispatch table: no type information of this layer for the interface");
    DispatchTable t;
    t.self_type_ = self_type;
    // The table's destructor releases this reference, also when bad_table throws below. info_ owns
    // nothing and is valid only as long as this reference is held.
    ti->AddRef();
    t.type_info_ = ti;
    t.info_ = std::shared_ptr<const InterfaceInfo>(std::shared_ptr<const InterfaceInfo>(), base);  // lives with ti
    // A member that gets no entry keeps an empty handler, and invoke answers DISP_E_MEMBERNOTFOUND
    // for it.
    t.handlers_.resize(base->members.size());
    for (Entry& e : entries) {
        size_t found = base->members.size();
        for (size_t i = 0; i < base->members.size(); ++i)
            if (base->members[i].kind == e.member.kind && compare_no_case(base->members[i].name, e.member.name) == 0) found = i;
        if (found == base->members.size())
            bad_table(*base, e.member.name, "the type library describes no such member of that kind");
        // Check the C++ signature against the description.
        const MemberInfo& check = base->members[found];
        e.explicit_params = false;
        e.typed = true;
        const auto& cpp = e.cpp_params;
        size_t declared = check.params.size();
        bool with_result = check.result != VT_EMPTY;
        // The result takes one more C++ parameter, the last one: two described parameters and a
        // result need three.
        if (cpp.size() != declared + (with_result ? 1 : 0))
            bad_table(*base, e.member.name, "the C++ signature does not match the description's parameters");
        for (size_t i = 0; i < declared; ++i)
            if (!detail::storage_fits(check.params[i].vt, cpp[i]))
                bad_table(*base, e.member.name, "parameter " + std::to_string(i + 1) + " does not fit its C++ type");
        if (with_result && (!(cpp.back() & VT_BYREF) || !result_fits(check.result, cpp.back() & ~VT_BYREF)))
            bad_table(*base, e.member.name, "the result does not fit its C++ type");
        t.handlers_[found] = std::move(e.handler);
    }
    for (size_t i = 0; i < base->members.size(); ++i) {
        t.by_id_.emplace(base->members[i].dispid, i);
        t.by_name_.emplace(upper_case(base->members[i].name), base->members[i].dispid);
    }
    return t;
}

// ---- IDispatch ----------------------------------------------------------------------------------------

HRESULT DispatchTable::GetTypeInfoCount(UINT* pctinfo) const {
    if (!pctinfo) return E_POINTER;
    *pctinfo = type_info_ ? 1 : 0;
    return S_OK;
}

HRESULT DispatchTable::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) const {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0 || !type_info_) return DISP_E_BADINDEX;
    type_info_->AddRef();
    *ppTInfo = type_info_;
    return S_OK;
}

DISPID DispatchTable::id_of(std::u16string_view name) const {
    // The keys were stored in upper case, so the lookup ignores case.
    auto it = by_name_.find(upper_case(name));
    return it == by_name_.end() ? DISPID_UNKNOWN : it->second;
}

HRESULT DispatchTable::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) const {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0) return S_OK;
    if (!rgszNames || !rgDispId) return E_POINTER;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
    rgDispId[0] = id_of(rgszNames[0]);
    // Names after the first would name parameters, which are not resolved. For a member and one
    // parameter the member's id is written, but the call fails and the second id stays
    // DISPID_UNKNOWN.
    if (rgDispId[0] == DISPID_UNKNOWN || cNames > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

const MemberInfo* DispatchTable::choose(DISPID id, WORD flags, size_t* index) const {
    auto [lo, hi] = by_id_.equal_range(id);
    // Members may share an id, so the flags decide. With DISPATCH_METHOD|DISPATCH_PROPERTYGET a
    // method wins over a get; once a put flag is set, only puts are looked at,
    // DISPATCH_PROPERTYPUT first.
    const WORD order[2] = {
        static_cast<WORD>(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF) ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD),
        static_cast<WORD>(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF) ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYGET)};
    for (WORD want : order) {
        if (!(flags & want)) continue;
        for (auto it = lo; it != hi; ++it)
            if (info_->members[it->second].kind == want) {
                *index = it->second;
                return &info_->members[it->second];
            }
    }
    return nullptr;
}

namespace {
// Shared by all tables and threads; being atomic, it can be set while calls are running.
std::atomic<DispatchExceptionTranslator> translator{nullptr};

// Asks the translator about the exception being handled; true when it knew it.
bool translated(EXCEPINFO* ei, HRESULT* hr) {
    DispatchExceptionTranslator t = translator.load();
    if (!t) return false;
    EXCEPINFO local{};
    HRESULT r = DISP_E_EXCEPTION;
    bool known = false;
    try {
        // This runs inside a catch block of invoke, so the translator can rethrow the current
        // exception to learn its type. Whatever escapes from it counts as not known and does not
        // reach the COM caller.
        known = t(&local, &r);
    } catch (...) {
        known = false;
    }
    // The struct copy hands the strings to the caller's record. If nobody takes them, they are
    // freed here; SysFreeString accepts null.
    if (known && ei) {
        *ei = local;
    } else {
        SysFreeString(local.bstrDescription);
        SysFreeString(local.bstrSource);
        SysFreeString(local.bstrHelpFile);
    }
    if (known) *hr = r;
    return known;
}
}  // namespace

void set_dispatch_exception_translator(DispatchExceptionTranslator t) { translator.store(t); }

void fill_excepinfo(EXCEPINFO* ei, HRESULT scode) {
    if (!ei) return;
    *ei = EXCEPINFO{};
    ei->scode = scode;
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the error object away from the thread, so it is reported once. Without
    // one, the record holds just scode.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetDescription(&ei->bstrDescription);
        info->GetSource(&ei->bstrSource);
        info->GetHelpFile(&ei->bstrHelpFile);
        info->GetHelpContext(&ei->dwHelpContext);
        info->Release();
    }
}

HRESULT DispatchTable::invoke(void* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* dp, VARIANT* result,
                              EXCEPINFO* ei, UINT* argerr) const {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!dp || (dp->cArgs && !dp->rgvarg) || (dp->cNamedArgs && !dp->rgdispidNamedArgs) || dp->cNamedArgs > dp->cArgs)
        return E_INVALIDARG;
    if (flags == 0 || (flags & ~(DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return E_INVALIDARG;
    size_t index = 0;
    const MemberInfo* m = choose(id, flags, &index);
    if (!m || !handlers_[index]) return DISP_E_MEMBERNOTFOUND;
    const bool is_put = (m->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // The one named argument accepted is DISPID_PROPERTYPUT, the mark of a put's value. A put
    // without it passes too, as the value is read from rgvarg[0] either way.
    if (dp->cNamedArgs > (is_put ? 1u : 0u) || (dp->cNamedArgs == 1 && dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
        return DISP_E_NONAMEDARGS;
    const UINT n = static_cast<UINT>(m->params.size());
    const UINT given = dp->cArgs;
    // Too few arguments are no error yet, since the missing ones may be optional; the loop below
    // decides for each parameter.
    if (given > n || (is_put && given == 0)) return DISP_E_BADPARAMCOUNT;

    // Where parameter i comes from in rgvarg (-1: not given). A put's value is rgvarg[0]; the
    // arguments before it (an indexed property's) fill the first parameters.
    auto position = [&](UINT i) -> int {
        if (is_put) {
            if (i == n - 1) return 0;
            // For a put with n = 3 and two given, parameter 0 comes from rgvarg[1], parameter 1 is
            // missing, and parameter 2, the value, comes from rgvarg[0].
            return i + 1 < given ? static_cast<int>(given - 1 - i) : -1;
        }
        // With n = 3 and two given, parameters 0, 1 and 2 get the positions 1, 0 and -1.
        return i < given ? static_cast<int>(given - 1 - i) : -1;
    };

    constexpr UINT kInline = 8;
    VARIANT inline_args[kInline];
    // Marks the arguments copied or converted here. The others are bitwise copies whose contents
    // belong to the caller, and clearing them would free the caller's data.
    bool inline_owned[kInline];
    std::unique_ptr<VARIANT[]> heap_args;
    std::unique_ptr<bool[]> heap_owned;
    VARIANT* args = inline_args;
    bool* owned = inline_owned;
    if (n > kInline) {
        heap_args.reset(new VARIANT[n]);
        heap_owned.reset(new bool[n]);
        args = heap_args.get();
        owned = heap_owned.get();
    }
    // Counts the finished arguments. It rises in the loop's step, so while argument i is worked
    // on, cleanup stops before it and never reads a slot that is not set up.
    UINT ready = 0;
    auto cleanup = [&] {
        for (UINT i = 0; i < ready; ++i)
            if (owned[i]) VariantClear(&args[i]);
    };
    for (UINT i = 0; i < n; ++i, ready = i) {
        const ParamInfo& p = m->params[i];
        VariantInit(&args[i]);
        owned[i] = false;
        int r = position(i);
        const VARIANT* a = r >= 0 ? &dp->rgvarg[r] : nullptr;
        // COM callers leave out an argument in the middle by passing VT_ERROR with
        // DISP_E_PARAMNOTFOUND in its place, so that counts as not given.
        bool missing = !a || (a->vt == VT_ERROR && a->scode == DISP_E_PARAMNOTFOUND);
        if (missing) {
            if (!p.optional) {
                cleanup();
                // An argument not passed at all has no position to report; for a placeholder,
                // argerr gets its index in rgvarg, not the parameter's number.
                if (!a) return DISP_E_BADPARAMCOUNT;
                if (argerr) *argerr = static_cast<UINT>(r);
                return DISP_E_PARAMNOTOPTIONAL;
            }
            if (p.has_default) {
                owned[i] = true;
                if (HRESULT hr = VariantCopy(&args[i], &p.default_value); FAILED(hr)) {
                    cleanup();
                    return hr;
                }
            } else {
                args[i].vt = VT_ERROR;
                args[i].scode = DISP_E_PARAMNOTFOUND;
            }
            continue;
        }
        if (p.vt == VT_VARIANT || a->vt == p.vt) {
            args[i] = *a;  // passed as given; the caller keeps it
            continue;
        }
        // A by-reference argument must match exactly, because the handler's writes into a
        // converted copy would not reach the caller's variable.
        if (p.vt & VT_BYREF) {
            cleanup();
            if (argerr) *argerr = static_cast<UINT>(r);
            return DISP_E_TYPEMISMATCH;
        }
        owned[i] = true;
        if (HRESULT hr = VariantChangeType(&args[i], a, 0, p.vt); FAILED(hr)) {
            owned[i] = false;
            cleanup();
            if (argerr) *argerr = static_cast<UINT>(r);
            return hr;
        }
    }
    ready = n;

    VARIANT local;
    VariantInit(&local);
    DispCall call;
    call.args = args;
    call.count = n;
    call.result = m->result != VT_EMPTY ? &local : nullptr;
    call.flags = m->kind;
    call.result_type = m->result;

    // Only what this call leaves goes into the exception record.
    SetErrorInfo(0, nullptr);
    HRESULT hr;
    bool thrown = false;
    try {
        hr = handlers_[index](self, call);
    } catch (const DispatchError& e) {
        thrown = true;
        hr = DISP_E_EXCEPTION;
        if (ei) {
            *ei = EXCEPINFO{};
            ei->wCode = e.code;
            // EXCEPINFO carries its error in wCode or in scode, and the other one has to be 0.
            ei->scode = e.code ? 0 : e.scode;
            set_text(&ei->bstrDescription, e.description);
            set_text(&ei->bstrSource, e.source);
            set_text(&ei->bstrHelpFile, e.help_file);
            ei->dwHelpContext = e.help_context;
        }
    } catch (const _com_error& e) {
        thrown = true;
        hr = DISP_E_EXCEPTION;
        if (ei) {
            *ei = EXCEPINFO{};
            ei->scode = e.Error();
            _bstr_t d = e.Description(), s = e.Source(), f = e.HelpFile();
            // Without a description, the record gets the message that belongs to the HRESULT.
            ei->bstrDescription = !d ? bstr_from_utf8(e.ErrorMessage()) : d.copy();
            ei->bstrSource = s.copy();
            ei->bstrHelpFile = f.copy();
            ei->dwHelpContext = e.HelpContext();
        }
    } catch (const std::bad_alloc&) {
        // thrown stays false here, so this goes on as a failed HRESULT and its record is filled by
        // fill_excepinfo below.
        hr = E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        thrown = true;
        hr = DISP_E_EXCEPTION;
        // The translator is asked even when ei is null, since it may also replace hr. The plain
        // record is written only for an exception it does not know.
        if (!translated(ei, &hr) && ei) {
            *ei = EXCEPINFO{};
            ei->scode = E_UNEXPECTED;
            ei->bstrDescription = bstr_from_utf8(e.what());
        }
    } catch (...) {
        thrown = true;
        hr = DISP_E_EXCEPTION;
        if (!translated(ei, &hr) && ei) {
            *ei = EXCEPINFO{};
            ei->scode = E_UNEXPECTED;
        }
    }
    cleanup();
    // The catch block has already filled the record if there is one; the branch for failed results
    // below would overwrite it.
    if (thrown) {
        VariantClear(&local);
        return hr;
    }
    if (FAILED(hr)) {
        // A caller with a record gets DISP_E_EXCEPTION and finds hr in scode. Without a record hr
        // would be lost that way, so it is returned itself.
        if (!ei) return hr;
        fill_excepinfo(ei, hr);
        return DISP_E_EXCEPTION;
    }
    if (result) {
        *result = local;  // an out value: written, not cleared first
    } else {
        // Nobody takes the result, so whatever the handler stored is freed.
        VariantClear(&local);
    }
    return hr;
}

}  // namespace rwd::com
