// Placeholder definitions of ColLanguages: the owners' operations, until the collection is built.
#include "automation/col_languages.h"

IMPLEMENT_DYNCREATE(ColLanguages, CDmiCollection)

ColLanguages::ColLanguages() = default;
LONG ColLanguages::AppendLanguage(const CString& language) {
    m_languages.push_back(language);
    return GetLanguageCount();
}
HRESULT ColLanguages::GetClassID(CLSID*) { return E_NOTIMPL; }
