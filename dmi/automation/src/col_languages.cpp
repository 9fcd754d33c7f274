// DMILanguages.
#include "automation/col_languages.h"

#include <memory>
#include <new>

#include "automation/class_ids.h"
#include "automation/enum_variant.h"
#include "com/hresult.h"
#include "engine/dmi_exception.h"

namespace {

// Ends a handler with the engine's failure: its code as a dispatch exception with the engine's text
// for that code.
[[noreturn]] void ThrowEngineError(CDmiException* e) {
    // The code is copied out first, because nothing may be read from e once Delete has run.
    const DWORD code = e->GetErrorCode();
    e->Delete();
    DmiThrowDispatchException(code, CDmiException::MessageIdOf(code));
}

std::vector<CString> ToVector(const CStringArray& a) {
    std::vector<CString> v;
    v.reserve(static_cast<size_t>(a.GetSize()));
    for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back(a.GetAt(i));
    return v;
}

// The node's languages, listed afresh from the provider.
std::vector<CString> ListLanguages(CDmiComponentNode* node) {
    // The array handed back is owned here and deleted on return; a null result counts as no
    // languages. An engine exception passes through to the caller, which decides how to report it.
    std::unique_ptr<CStringArray> listed(node->GetLanguages(FALSE));
    return listed ? ToVector(*listed) : std::vector<CString>();
}

// Exact, case-sensitive match.
BOOL Holds(const std::vector<CString>& list, const CString& text) {
    for (const CString& s : list)
        if (s == text) return TRUE;
    return FALSE;
}

}  // namespace

// The collection is a list of texts, m_languages, beside an optional component node. With a node,
// Remove, RemoveAll and SetItem change the provider first and let the list follow; without one
// they work on the list alone, and Add does nothing.
IMPLEMENT_DYNCREATE(ColLanguages, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColLanguages, DMILanguages)

ColLanguages::ColLanguages() = default;

// Touches the list only: the provider is not called and duplicates are not checked.
LONG ColLanguages::AppendLanguage(const CString& language) {
    m_languages.push_back(language);
    return GetLanguageCount();
}

// Null when there is no owner or it is not a component node, which the members treat as a detached
// collection. The pointer is borrowed from m_ownerNode.
CDmiComponentNode* ColLanguages::Node() const { return dynamic_cast<CDmiComponentNode*>(m_ownerNode.get()); }

void ColLanguages::FillFromNode() {
    CDmiComponentNode* node = Node();
    if (!node) return;
    // The new list is complete before the swap, so a listing that throws leaves m_languages as it
    // was.
    std::vector<CString> listed = ListLanguages(node);
    m_languages.swap(listed);
}

// A string key is compared as text, so "1" is never taken as a position, and the first of equal
// entries wins. Other keys become a zero-based index: with three languages 0 to 2 are valid and 3
// raises no match. A miss throws, so callers may use the result unchecked.
LONG ColLanguages::FindIndex(const VARIANT& key) const {
    CDmiKey k(key);
    if (k.IsString()) {
        const CString text = k.Text();
        for (size_t i = 0; i < m_languages.size(); ++i)
            if (m_languages[i] == text) return static_cast<LONG>(i);
        ThrowNoMatch();
    }
    if (k.IsNull()) ThrowHResult(DISP_E_TYPEMISMATCH);
    VARIANT n;
    VariantInit(&n);
    // The conversion rounds a fractional number, so 1.6 selects index 2.
    if (FAILED(VariantChangeType(&n, &k.Value(), 0, VT_I4))) ThrowHResult(DISP_E_TYPEMISMATCH);
    if (n.lVal < 0 || n.lVal >= GetLanguageCount()) ThrowNoMatch();
    return n.lVal;
}

// ---- Members ----

LPUNKNOWN ColLanguages::GetNewEnum() {
    // The enumerator gets its own copies of the texts, so later edits of the collection do not
    // show in it.
    std::vector<VARIANT> items;
    try {
        // With the room reserved, push_back cannot fail after a string was allocated, which would
        // leave that string outside the cleanup below.
        items.reserve(m_languages.size());
        for (const CString& s : m_languages) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = s.AllocSysString();
            items.push_back(v);
        }
    } catch (...) {
        // A vector of plain VARIANTs does not free their strings, so those made so far are cleared
        // by hand.
        for (VARIANT& v : items) VariantClear(&v);
        ThrowHResult(E_OUTOFMEMORY);
    }
    IUnknown* pUnk = nullptr;
    HRESULT hr = CEnumVariant::Create(std::move(items), &pUnk);
    if (FAILED(hr)) ThrowHResult(hr);
    return pUnk;
}

LONG ColLanguages::Add(LPCSTR language) {
    CDmiComponentNode* node = Node();
    if (!node) return GetLanguageCount();
    try {
        // A refused install is reported as E_INVALIDARG whatever the engine's code was, and the
        // list has not been touched yet.
        node->AddLanguage(CString(language));
    } catch (CDmiException* e) {
        e->Delete();
        ThrowHResult(E_INVALIDARG);
    }
    try {
        // The list is read back rather than appended to, since the provider may list the language
        // under another text than the one given. A failure here carries the engine's own code,
        // because the install itself went through.
        FillFromNode();
    } catch (CDmiException* e) {
        ThrowEngineError(e);
    }
    return GetLanguageCount();
}

LONG ColLanguages::Remove(const VARIANT& key) {
    // An unknown key throws here, before the provider is called.
    const LONG index = FindIndex(key);
    const CString text = m_languages[static_cast<size_t>(index)];
    if (CDmiComponentNode* node = Node()) {
        try {
            node->DeleteLanguage(text);
        } catch (CDmiException* e) {
            e->Delete();
            // This leaves before the erase below, so a language the provider refuses to delete
            // stays in the list.
            ThrowHResult(E_ACCESSDENIED);
        }
        node->RemoveLanguageText(text);
    }
    // Erasing by position takes out one entry, even if the same text is listed twice.
    m_languages.erase(m_languages.begin() + index);
    return GetLanguageCount();
}

void ColLanguages::RemoveAll() {
    CDmiComponentNode* node = Node();
    if (!node) {
        m_languages.clear();
        return;
    }
    // One refusal does not stop the loop. With A, B and C listed and B refused, A and C go, the
    // list ends as B alone, and the caller gets B's error code.
    std::vector<CString> kept;
    DWORD firstFailure = 0;
    BOOL failed = FALSE;
    for (const CString& text : m_languages) {
        try {
            node->DeleteLanguage(text);
            node->RemoveLanguageText(text);
        } catch (CDmiException* e) {
            // A separate flag marks the failure, so that the first code is kept even if it is
            // zero.
            if (!failed) firstFailure = e->GetErrorCode();
            failed = TRUE;
            e->Delete();
            kept.push_back(text);
        }
    }
    // The swap comes before the throw, so the list already shows what is left when the caller sees
    // the error.
    m_languages.swap(kept);
    if (failed) DmiThrowDispatchException(firstFailure, CDmiException::MessageIdOf(firstFailure));
}

CString ColLanguages::GetItem(const VARIANT& key) { return m_languages[static_cast<size_t>(FindIndex(key))]; }

void ColLanguages::SetItem(const VARIANT& key, LPCSTR language) {
    const LONG index = FindIndex(key);
    const CString newText(language);
    CDmiComponentNode* node = Node();
    if (!node) {
        m_languages[static_cast<size_t>(index)] = newText;
        return;
    }
    const CString oldText = m_languages[static_cast<size_t>(index)];
    // What the provider lists before, so that the mapping the install adds can be told (and only that
    // one undone); then the new mapping first: a refused install changes nothing.
    std::vector<CString> before;
    try {
        // Listing inside the same try means a provider that cannot be listed ends the call before
        // anything is installed.
        before = ListLanguages(node);
        node->AddLanguage(newText);
    } catch (CDmiException* e) {
        ThrowEngineError(e);
    }
    // Gives the texts listed now but not before: with A and B before and A, B and C now, the
    // result is C. It is empty when the new text was already listed.
    auto added = [&]() {
        std::vector<CString> found;
        try {
            for (const CString& s : ListLanguages(node))
                if (!Holds(before, s)) found.push_back(s);
        } catch (CDmiException* e) {
            // A failed listing counts as nothing added: the undo then has nothing to delete, and
            // the normal path falls back to newText.
            e->Delete();
        }
        return found;
    };
    try {
        node->DeleteLanguage(oldText);
    } catch (CDmiException* e) {
        // Undo the install, so that the provider keeps what the list shows.
        for (const CString& s : added()) {
            try {
                node->DeleteLanguage(s);
                node->RemoveLanguageText(s);
            } catch (CDmiException* undo) {
                // A failed undo step is dropped, so the remaining ones still run and the caller
                // gets the error of the original delete.
                undo->Delete();
            }
        }
        ThrowEngineError(e);
    }
    // Reached only once the old mapping is gone; a refused delete must keep its text.
    node->RemoveLanguageText(oldText);
    const std::vector<CString> installed = added();
    // The entry keeps its position and takes the provider's own form of the text, the first if
    // several appeared.
    m_languages[static_cast<size_t>(index)] = installed.empty() ? newText : installed.front();
}

DMI_IMPLEMENT_GET_CLASS_ID(ColLanguages)

// ---- Maps ----

BEGIN_DISPATCH_MAP(ColLanguages, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(ColLanguages, "Count", DispidColLanguages::Count, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(ColLanguages, "Add", DispidColLanguages::Add, Add, VT_I4, VTS_BSTR)
    DMI_DISP_FUNCTION_ID(ColLanguages, "Remove", DispidColLanguages::Remove, Remove, VT_I4, VTS_VARIANT)
    DMI_DISP_FUNCTION_ID(ColLanguages, "RemoveAll", DispidColLanguages::RemoveAll, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_PROPERTY_PARAM_ID(ColLanguages, "Item", DispidColLanguages::Item, GetItem, SetItem, VT_BSTR, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColLanguages, "_Item", DispidColLanguages::_Item, GetItem, SetItem, VT_BSTR,
                               VTS_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(ColLanguages, "_NewEnum", DispidColLanguages::_NewEnum, GetNewEnum, SetNotSupported,
                            VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(ColLanguages, CDmiCollection)
    INTERFACE_PART(ColLanguages, DIID_IColLanguages, Dispatch)
    INTERFACE_PART(ColLanguages, IID_IDualColLanguages, DualColLanguages)
    INTERFACE_PART(ColLanguages, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColLanguages, IID_IDualColLanguages)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(ColLanguages, DualColLanguages)
DELEGATE_DUAL_INTERFACE(ColLanguages, DualColLanguages)

// ---- The dual interface ----

DMI_DUAL_LONG_GET(ColLanguages, DualColLanguages, IID_IDualColLanguages, Count, GetCount)

DMI_DUAL_NEW_ENUM(ColLanguages, DualColLanguages, IID_IDualColLanguages, GetNewEnum)

DMI_DUAL_METHOD(ColLanguages, DualColLanguages, IID_IDualColLanguages, Add, (BSTR bstrLanguage, LONG* pCount), pCount,
    pThis->Add(DmiTextOf(bstrLanguage)))

DMI_DUAL_METHOD(ColLanguages, DualColLanguages, IID_IDualColLanguages, Remove, (VARIANT varLang,
    LONG* pCount), pCount, pThis->Remove(varLang))

DMI_DUAL_CALL(ColLanguages, DualColLanguages, IID_IDualColLanguages, RemoveAll, (), pThis->RemoveAll())

// The result is cleared before the call, so a failure hands out no text.
STDMETHODIMP ColLanguages::XDualColLanguages::get_Item(VARIANT varLang, BSTR* pbstrLang) {
    METHOD_PROLOGUE(ColLanguages, DualColLanguages)
    if (!pbstrLang) return E_POINTER;
    *pbstrLang = nullptr;
    // The string is allocated for the caller, who frees it.
    return DmiDualCall(pThis, IID_IDualColLanguages, [&] { *pbstrLang = pThis->GetItem(varLang).AllocSysString(); });
}

// The new text comes by reference (the interface's form of this assignment).
STDMETHODIMP ColLanguages::XDualColLanguages::putref_Item(VARIANT varLang, BSTR* pbstrNewLang) {
    METHOD_PROLOGUE(ColLanguages, DualColLanguages)
    if (!pbstrNewLang) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColLanguages, [&] {
        // The text is copied; the BSTR stays the caller's.
        const CString text = CDmiKey::BstrText(*pbstrNewLang);
        pThis->SetItem(varLang, text);
    });
}
