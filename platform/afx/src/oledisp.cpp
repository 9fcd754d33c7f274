// Automation-enabled command targets: the IDispatch part answered from the dispatch map, the
// interface-map lookup, the reference counts with aggregation, and the translation of the class
// library's exceptions for Invoke.
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "afx/exception.h"
#include "afx/olesrv.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "base/text.h"
#include "com/variant.h"
#include "olesrv_internal.h"

using rwd::com::DispatchTable;

namespace {

// Gives a command target its COM side: IDispatch answered from a table built out of the dispatch
// map, interface lookup through the interface maps, and reference counts that defer to an outer
// object when aggregated. A call enters through the dispatch part, which finds the table for the
// object's map and runs the handler in the object's module state. The table is built on first use
// and kept in the map's slot, shared by the objects that use that map. Handler results go back
// through the deliver functions, and a thrown CException becomes an EXCEPINFO.
LONG atomic_add(LONG& v, LONG d) { return std::atomic_ref<LONG>(v).fetch_add(d, std::memory_order_acq_rel) + d; }

// The IDispatch part: laid out as CCmdTarget::XDispatch (vtable pointer, object).
class DispatchPart final : public IDispatch {
public:
    // The part lives inside its outer object's m_xDispatch, so the plain back pointer is valid as
    // long as the part is.
    explicit DispatchPart(CCmdTarget* outer) : outer_(outer) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return static_cast<HRESULT>(outer_->ExternalQueryInterface(&riid, ppv));
    }
    // Counts go through the External calls, so references to this part land on the outer object
    // when the target is aggregated.
    ULONG AddRef() override { return outer_->ExternalAddRef(); }
    ULONG Release() override { return outer_->ExternalRelease(); }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        const DispatchTable* t = table();
        return t ? t->GetTypeInfoCount(pctinfo) : E_UNEXPECTED;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        const DispatchTable* t = table();
        return t ? t->GetTypeInfo(iTInfo, lcid, ppTInfo) : E_UNEXPECTED;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
        const DispatchTable* t = table();
        return t ? t->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId) : E_UNEXPECTED;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        const DispatchTable* t = table();
        if (!t) return E_UNEXPECTED;
        // Handlers run in the module state of the object's own module; the previous state returns
        // when the scope ends.
        AFX_MANAGE_STATE(outer_->m_pModuleState);
        return t->Invoke<CCmdTarget>(outer_, dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                     puArgErr);
    }

    CCmdTarget* outer() const { return outer_; }

private:
    const DispatchTable* table() const { return rwd::afx::dispatch_table(outer_->GetDispatchMap()); }
    CCmdTarget* outer_;
};

// EnableAutomation constructs the part in place inside m_xDispatch, so a field added to
// DispatchPart must be matched in XDispatch.
static_assert(sizeof(DispatchPart) == sizeof(CCmdTarget::XDispatch), "the IDispatch part's layout");

// The vtable pointer every IDispatch part carries (FromIDispatch compares it).
void* dispatch_vtable() {
    // The probe is never called, so its null outer does no harm; it exists only to have its vtable
    // pointer copied.
    static const DispatchPart probe(nullptr);
    static void* const vtbl = [] {
        void* v;
        std::memcpy(&v, static_cast<const void*>(&probe), sizeof v);
        return v;
    }();
    return vtbl;
}

// The non-delegating IUnknown of an object that may be aggregated.
class InnerUnknown final : public IUnknown {
public:
    // Calls the Internal functions, never the outer object's. This is what an aggregating object
    // holds to control the inner one's lifetime without calling itself in a loop.
    explicit InnerUnknown(CCmdTarget* outer) : outer_(outer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return static_cast<HRESULT>(outer_->InternalQueryInterface(&riid, ppv));
    }
    ULONG AddRef() override { return outer_->InternalAddRef(); }
    ULONG Release() override { return outer_->InternalRelease(); }

private:
    CCmdTarget* outer_;
};

// ---- Building a dispatch map's table ----

struct Member {
    std::string name;
    DISPID id;
    const AFX_DISPMAP_ENTRY* entry;
};

// Reads lpszParams one byte per parameter: a byte with the high bit set is an optional parameter,
// any other is its VARTYPE. Bytes 3 and 8 give arg1 as VT_I4 and arg2 as VT_BSTR.
void add_member(DispatchTable::Builder<CCmdTarget>& b, const std::u16string& name, DISPID id,
                const AFX_DISPMAP_ENTRY& e) {
    std::vector<rwd::com::Param> params;
    int n = 0;
    for (const char* p = e.lpszParams; p && *p; ++p) {
        auto code = static_cast<unsigned char>(*p);
        const std::u16string pname = u"arg" + std::u16string(1, static_cast<char16_t>(u'1' + (n++ % 9)));
        if (code & 0x80) {
            params.push_back(rwd::com::opt(pname.c_str()));  // Param copies its name
        } else {
            params.push_back(rwd::com::typed(pname.c_str(), static_cast<VARTYPE>(code)));
        }
    }
    const std::u16string member_name = name;
    const char16_t* nm = member_name.c_str();
    auto call = [&](WORD kind, std::vector<rwd::com::Param> ps, VARTYPE result,
                    HRESULT (*fn)(CCmdTarget*, rwd::com::DispCall&)) {
        // A braced list has a length fixed in the source, so each parameter count needs its own
        // case.
        switch (ps.size()) {
        case 0: b.handler(nm, id, kind, {}, result, fn); break;
        case 1: b.handler(nm, id, kind, {ps[0]}, result, fn); break;
        case 2: b.handler(nm, id, kind, {ps[0], ps[1]}, result, fn); break;
        case 3: b.handler(nm, id, kind, {ps[0], ps[1], ps[2]}, result, fn); break;
        case 4: b.handler(nm, id, kind, {ps[0], ps[1], ps[2], ps[3]}, result, fn); break;
        case 5: b.handler(nm, id, kind, {ps[0], ps[1], ps[2], ps[3], ps[4]}, result, fn); break;
        case 6: b.handler(nm, id, kind, {ps[0], ps[1], ps[2], ps[3], ps[4], ps[5]}, result, fn); break;
        case 7: b.handler(nm, id, kind, {ps[0], ps[1], ps[2], ps[3], ps[4], ps[5], ps[6]}, result, fn); break;
        case 8: b.handler(nm, id, kind, {ps[0], ps[1], ps[2], ps[3], ps[4], ps[5], ps[6], ps[7]}, result, fn); break;
        // dispatch_table catches this and drops the whole table, so one oversized member disables
        // every member of the map.
        default: throw std::logic_error("a dispatch-map member with more than 8 parameters");
        }
    };
    if (e.nKind == afxDispFunction) {
        call(DISPATCH_METHOD, params, e.vt, e.pfnGet);
        return;
    }
    call(DISPATCH_PROPERTYGET, params, e.vt, e.pfnGet);
    if (e.pfnSet) {
        std::vector<rwd::com::Param> put = params;
        // The new value comes last, after any index parameters. It counts toward the limit of 8,
        // so a settable property can have at most 7 indexes.
        put.push_back(rwd::com::typed(u"value", e.vt));
        call(DISPATCH_PROPERTYPUT, put, 0, e.pfnSet);
        // A property's put answers a put by reference as well.
        call(DISPATCH_PROPERTYPUTREF, put, 0, e.pfnSet);
    }
}

std::unique_ptr<DispatchTable> build_table(const AFX_DISPMAP* map) {
    std::vector<const AFX_DISPMAP*> chain;
    for (const AFX_DISPMAP* m = map; m; m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr) chain.push_back(m);
    DispatchTable::Builder<CCmdTarget> b(IID_NULL, map->lpszClassName ? map->lpszClassName : u"CCmdTarget");
    // The builder copies every name and parameter when it is given.
    std::vector<Member> members;
    DISPID position = 1;
    // The chain was collected from derived to base, so this walks the base class first. Base
    // members keep their automatic IDs when a derived class adds its own: two in the base take 1
    // and 2, and the derived class starts at 3.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const AFX_DISPMAP_ENTRY* e = (*it)->lpEntries; e && e->lpszName; ++e) {
            if (e->nKind == afxDispDefValue) {
                const Member* target = nullptr;
                // There is no early exit, so when a name is listed twice the later, more derived
                // entry becomes the default member.
                for (const Member& m : members)
                    if (m.name == e->lpszName) target = &m;
                if (!target) throw std::logic_error("DISP_DEFVALUE names no member listed before it");
                // The default member is entered a second time under DISPID_VALUE, with an
                // underscore before its name, and keeps its own ID as well.
                add_member(b, u"_" + rwd::utf8_to_utf16(target->name), DISPID_VALUE, *target->entry);
                continue;
            }
            DISPID id = e->lDispID != DISPID_UNKNOWN ? e->lDispID : position;
            // Members with an explicit ID use up a position too: if the first entry has ID 100,
            // the next automatic one still gets 2. A default-value entry uses none.
            ++position;
            members.push_back({e->lpszName, id, e});
            add_member(b, rwd::utf8_to_utf16(e->lpszName), id, *e);
        }
    }
    return std::make_unique<DispatchTable>(b.build());
}

// ---- Exceptions out of handlers ----

bool translate_exception(EXCEPINFO* ei, HRESULT* hr) {
    CException* caught = nullptr;
    try {
        throw;
    } catch (CException* e) {
        caught = e;
    } catch (...) {
        return false;
    }
    // Building the description can itself throw, so a second try turns that into E_OUTOFMEMORY
    // instead of letting it escape.
    try {
        if (caught->IsKindOf(RUNTIME_CLASS(COleException))) {
            auto* oe = static_cast<COleException*>(caught);
            char text[256] = {};
            caught->GetErrorMessage(text, sizeof text);
            std::memset(ei, 0, sizeof *ei);
            ei->scode = oe->m_sc;
            if (text[0]) ei->bstrDescription = rwd::com::bstr_from_utf8(text);
        } else {
            COleDispatchException::Process(ei, caught);
        }
    } catch (CException* inner) {
        inner->Delete();
        std::memset(ei, 0, sizeof *ei);
        ei->scode = E_OUTOFMEMORY;
    }
    caught->Delete();
    // The same facts as the thread's error information, for clients that ask for it.
    auto u16 = [](BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); };
    // An EXCEPINFO carries either scode or wCode. With scode 0 and wCode 5 the reported error is
    // 0x80040205.
    rwd::com::set_error_info(ei->scode ? ei->scode : static_cast<HRESULT>(0x80040200u + ei->wCode), GUID_NULL,
                             u16(ei->bstrDescription), u16(ei->bstrSource), u16(ei->bstrHelpFile),
                             ei->dwHelpContext);
    *hr = DISP_E_EXCEPTION;
    return true;
}

// Installs the translator during static initialization; the comma expression only supplies a value
// for the variable.
[[maybe_unused]] const bool g_translator_installed = (rwd::afx::install_dispatch_exception_translator(), true);

}  // namespace

namespace rwd::afx {

void install_dispatch_exception_translator() { rwd::com::set_dispatch_exception_translator(&translate_exception); }

const rwd::com::DispatchTable* dispatch_table(const AFX_DISPMAP* map) {
    if (!map || !map->pSlot) return nullptr;
    // Concurrent first callers wait for one build. Catching inside the lambda makes a failed build
    // count as done; an exception leaving it would make call_once try again on every call.
    std::call_once(map->pSlot->once, [map] {
        try {
            map->pSlot->table = build_table(map);
        } catch (const std::exception&) {
            map->pSlot->table.reset();  // the map cannot work: every call answers E_UNEXPECTED
        }
    });
    return map->pSlot->table.get();
}

// Reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. VARIANT_TRUE gives -1, and types
// not listed, strings and by-reference values among them, give 0.
LONGLONG variant_integer(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_BOOL: return v.boolVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: case VT_ERROR: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return static_cast<LONGLONG>(v.ullVal);
    case VT_R4: return static_cast<LONGLONG>(v.fltVal);
    case VT_R8: case VT_DATE: return static_cast<LONGLONG>(v.dblVal);
    default: return 0;
    }
}

double variant_real(const VARIANT& v) {
    if (v.vt == VT_R4) return v.fltVal;
    if (v.vt == VT_R8 || v.vt == VT_DATE) return v.dblVal;
    return static_cast<double>(variant_integer(v));
}

// Takes over the contents of value: they are either cleared or handed to the result bit by bit, so
// the caller must not clear value afterwards.
void deliver_variant(rwd::com::DispCall& c, VARIANT& value) {
    if (!c.result) {
        VariantClear(&value);
        return;
    }
    *c.result = value;  // the result is an out value: written, not cleared
}

void deliver_integer(rwd::com::DispCall& c, LONGLONG value) {
    if (!c.result) return;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = value;
    // A member with no fixed result type answers VT_I4, so a value beyond 32 bits fails the
    // conversion below.
    VARTYPE want = c.result_type == VT_VARIANT || c.result_type == VT_EMPTY ? static_cast<VARTYPE>(VT_I4) : c.result_type;
    // Any nonzero value becomes VARIANT_TRUE, which is -1 and not 1.
    if (want == VT_BOOL) {
        VariantInit(c.result);
        c.result->vt = VT_BOOL;
        c.result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    }
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &v, 0, want);
    // A value that does not fit, such as 70000 for VT_I2, is thrown and reaches the client through
    // translate_exception as a dispatch exception.
    if (FAILED(hr)) AfxThrowOleException(hr);
    *c.result = out;
}

void deliver_real(rwd::com::DispCall& c, double value) {
    if (!c.result) return;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    VARTYPE want = c.result_type == VT_VARIANT || c.result_type == VT_EMPTY ? static_cast<VARTYPE>(VT_R8) : c.result_type;
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &v, 0, want);
    if (FAILED(hr)) AfxThrowOleException(hr);
    *c.result = out;
}

// Always delivers a BSTR, whatever result type is declared. The string is a fresh allocation that
// the result's owner frees.
void deliver_text(rwd::com::DispCall& c, const CString& value) {
    if (!c.result) return;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = const_cast<CString&>(value).AllocSysString();
    *c.result = v;
}

// Only the inner unknown is a separate allocation; the dispatch part is stored inside the target.
// Zeroing the field makes a second call do nothing.
void release_automation_parts(CCmdTarget* target) {
    if (target->m_xInnerUnknown) {
        delete reinterpret_cast<InnerUnknown*>(target->m_xInnerUnknown);
        target->m_xInnerUnknown = 0;
    }
}

}  // namespace rwd::afx

// ---- CCmdTarget's automation members ----

const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const { return GetThisDispatchMap(); }

// The root of every chain: an entry list holding only the terminator, and no base function, which
// ends the walks in build_table and map_declares.
const AFX_DISPMAP* CCmdTarget::GetThisDispatchMap() {
    static const AFX_DISPMAP_ENTRY entries[] = {{nullptr, 0, nullptr, 0, 0, nullptr, nullptr}};
    static rwd::afx::DispTableSlot slot;
    static const AFX_DISPMAP map = {nullptr, &entries[0], u"CCmdTarget", &slot};
    return &map;
}

const AFX_INTERFACEMAP* CCmdTarget::GetInterfaceMap() const { return GetThisInterfaceMap(); }

const AFX_INTERFACEMAP* CCmdTarget::GetThisInterfaceMap() {
    static const AFX_INTERFACEMAP_ENTRY entries[] = {{nullptr, nullptr}};
    static const AFX_INTERFACEMAP map = {nullptr, &entries[0]};
    return &map;
}

void CCmdTarget::SetNotSupported() { AfxThrowOleException(E_NOTIMPL); }

void CCmdTarget::EnableAutomation() {
    // The vtable pointer doubles as the "enabled" mark: constructing the part fills m_vtbl, so a
    // second call returns here. The field must therefore start out null.
    if (m_xDispatch.m_vtbl) return;
    new (&m_xDispatch) DispatchPart(this);
}

void CCmdTarget::EnableAggregation() {
    if (m_xInnerUnknown) return;
    m_xInnerUnknown = reinterpret_cast<DWORD_PTR>(new InnerUnknown(this));
}

// Returns null until EnableAutomation has run. With bAddRef FALSE the pointer is borrowed, and the
// caller must not release it.
LPDISPATCH CCmdTarget::GetIDispatch(BOOL bAddRef) {
    if (!m_xDispatch.m_vtbl) return nullptr;
    auto* part = std::launder(reinterpret_cast<DispatchPart*>(&m_xDispatch));
    if (bAddRef) ExternalAddRef();
    return part;
}

CCmdTarget* CCmdTarget::FromIDispatch(LPDISPATCH lpDispatch) {
    if (!lpDispatch) return nullptr;
    void* vtbl;
    std::memcpy(&vtbl, static_cast<const void*>(lpDispatch), sizeof vtbl);  // every interface starts so
    // Another vtable means another implementation, such as a proxy, where the cast below would
    // read foreign memory as a DispatchPart. The target is returned without a new reference.
    if (vtbl != dispatch_vtable()) return nullptr;
    return static_cast<DispatchPart*>(lpDispatch)->outer();
}

DWORD CCmdTarget::InternalAddRef() { return static_cast<DWORD>(atomic_add(m_dwRef, 1)); }

DWORD CCmdTarget::InternalRelease() {
    // The decision rests on the value this decrement produced, so only the caller that reaches 0
    // runs the final release. That may destroy the object, so the return uses only the local n.
    LONG n = atomic_add(m_dwRef, -1);
    if (n == 0) {
        // The object goes in its own module's state (its destructor unlocks that module's application).
        AFX_MANAGE_STATE(m_pModuleState);
        OnFinalRelease();
    }
    return static_cast<DWORD>(n < 0 ? 0 : n);
}

LPUNKNOWN CCmdTarget::GetInterfaceHook(const void*) { return nullptr; }

// Looks in a fixed order: the hook, the interface maps from derived to base, then the built-in
// IDispatch and IUnknown answers. An earlier source overrides a later one, so a map entry for
// IID_IDispatch replaces the dispatch part.
DWORD CCmdTarget::InternalQueryInterface(const void* iid, LPVOID* ppvObj) {
    if (!ppvObj) return static_cast<DWORD>(E_POINTER);
    *ppvObj = nullptr;
    if (!iid) return static_cast<DWORD>(E_INVALIDARG);
    const IID& riid = *static_cast<const IID*>(iid);
    IUnknown* found = GetInterfaceHook(iid);
    IUnknown* first = nullptr;
    for (const AFX_INTERFACEMAP* m = GetInterfaceMap(); m && !found;
         m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr) {
        for (const AFX_INTERFACEMAP_ENTRY* e = m->pEntry; e && e->piid; ++e) {
            IUnknown* part = e->pfnPart ? e->pfnPart(this) : nullptr;
            // A null part means this object does not offer the interface now; the search goes on,
            // and a base map may still answer.
            if (!part) continue;
            if (!first) first = part;
            if (*e->piid == riid) {
                found = part;
                break;
            }
        }
    }
    if (!found && riid == IID_IDispatch) found = GetIDispatch(FALSE);
    // COM compares objects by their IUnknown pointer, so the choice must stay stable. Enabling
    // automation or aggregation after a client has asked can change which pointer is returned.
    if (!found && riid == IID_IUnknown) {
        if (m_xInnerUnknown) found = reinterpret_cast<InnerUnknown*>(m_xInnerUnknown);
        else if (IUnknown* d = GetIDispatch(FALSE)) found = d;
        else found = first;
    }
    if (!found) return static_cast<DWORD>(E_NOINTERFACE);
    InternalAddRef();
    *ppvObj = found;
    return static_cast<DWORD>(S_OK);
}

DWORD CCmdTarget::ExternalAddRef() {
    if (m_pOuterUnknown) return static_cast<IUnknown*>(m_pOuterUnknown)->AddRef();
    return InternalAddRef();
}

DWORD CCmdTarget::ExternalRelease() {
    if (m_pOuterUnknown) return static_cast<IUnknown*>(m_pOuterUnknown)->Release();
    return InternalRelease();
}

DWORD CCmdTarget::ExternalQueryInterface(const void* iid, LPVOID* ppvObj) {
    if (m_pOuterUnknown) {
        // The outer QueryInterface takes a reference, so a null iid has to be stopped before it is
        // dereferenced.
        if (!iid) return static_cast<DWORD>(E_INVALIDARG);
        return static_cast<DWORD>(
            static_cast<IUnknown*>(m_pOuterUnknown)->QueryInterface(*static_cast<const IID*>(iid), ppvObj));
    }
    return InternalQueryInterface(iid, ppvObj);
}
