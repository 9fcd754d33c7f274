// DMILanguages (class ColLanguages): the language strings of a component. Bound to the component
// node by the component object, which fills it from the node's language list; Add, Remove, RemoveAll
// and the assignment of Item of a bound collection install and delete language mappings on the
// provider. Elements are texts (the base's element array stays empty); keys: a string finds the
// equal string, anything else (changed to a 32-bit integer) a position from 0.
#pragma once

#include <vector>

#include "automation/collection.h"
#include "automation/dual_collections.h"

class ColLanguages : public CDmiCollection {
    DECLARE_DYNCREATE(ColLanguages)
public:
    ColLanguages();

    // Appends one language text; the new count.
    LONG AppendLanguage(const CString& language);
    LONG GetLanguageCount() const { return static_cast<LONG>(m_languages.size()); }
    CString LanguageAt(LONG nIndex) const { return m_languages.at(static_cast<size_t>(nIndex)); }

    virtual HRESULT GetClassID(CLSID* pClsid);

protected:
    std::vector<CString> m_languages;
};
