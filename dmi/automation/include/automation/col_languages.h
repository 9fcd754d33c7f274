// DMILanguages (class ColLanguages): the language strings of a component. Bound to the component
// node by the component object, which fills it from the node's language list; Add, Remove, RemoveAll
// and the assignment of Item of a bound collection install and delete language mappings on the
// provider. Elements are texts (the base's element array stays empty); keys: a string finds the
// equal string, anything else (changed to a 32-bit integer) a position from 0.
//
// Decisions (a bound collection; an unbound one changes only its list):
// - Add of a language MIF the provider refuses: E_INVALIDARG, nothing changed. After an install
//   the list is read again from the provider; a failure of that listing is the engine's error and
//   leaves the list as it was.
// - Remove: the string leaves the list only after the provider deleted the mapping; a refusal is
//   E_ACCESSDENIED and the string stays.
// - Item assignment installs the new mapping first and deletes the old one after; when the deletion
//   fails, the new mapping is deleted again, so the provider and the list stay as they were, and
//   the failure is reported. On success the position holds the installed language's name as the
//   provider lists it (the new text itself when the provider's list does not tell it).
// - RemoveAll tries every string in order; those the provider deleted leave the list, the others
//   stay, and the first failure is reported.
// - Failures of the provider that are not refusals of Add or Remove (an Item assignment, RemoveAll,
//   the listing after Add) are reported as 0x80040200 + the engine's code, with the engine's text
//   for that code.
// - Every failed change of a key to an integer is DISP_E_TYPEMISMATCH (Null included).
#pragma once

#include <vector>

#include "automation/collection.h"
#include "automation/dual_collections.h"
#include "engine/dmi_component.h"

class ColLanguages : public CDmiCollection {
    DECLARE_DYNCREATE(ColLanguages)
    DECLARE_OLECREATE(ColLanguages)
public:
    ColLanguages();

    // Appends one language text; the new count.
    LONG AppendLanguage(const CString& language);
    LONG GetLanguageCount() const { return static_cast<LONG>(m_languages.size()); }
    CString LanguageAt(LONG nIndex) const { return m_languages.at(static_cast<size_t>(nIndex)); }

    // Bound: the list becomes the node's languages, listed afresh from the provider (an engine
    // failure propagates and leaves the list as it was). Unbound: nothing.
    void FillFromNode();

    // The position the key names; E_INVALIDARG when none, DISP_E_TYPEMISMATCH for a key that is
    // neither a string nor changes to an integer.
    LONG FindIndex(const VARIANT& key) const;

    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    LONG GetCount() { return GetLanguageCount(); }
    LPUNKNOWN GetNewEnum();
    LONG Add(LPCSTR language);
    LONG Remove(const VARIANT& key);
    void RemoveAll();
    CString GetItem(const VARIANT& key);
    void SetItem(const VARIANT& key, LPCSTR language);

    BEGIN_INTERFACE_PART(DualColLanguages, IDualColLanguages)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
        STDMETHOD(Add)(BSTR bstrLanguage, LONG* pCount) override;
        STDMETHOD(Remove)(VARIANT varLang, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
        STDMETHOD(get_Item)(VARIANT varLang, BSTR* pbstrLang) override;
        STDMETHOD(putref_Item)(VARIANT varLang, BSTR* pbstrNewLang) override;
    END_INTERFACE_PART(DualColLanguages)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

protected:
    // The bound component node (borrowed), or NULL.
    CDmiComponentNode* Node() const;

    std::vector<CString> m_languages;
};
