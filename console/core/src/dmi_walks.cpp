// The walks of the link over the automation control's collections: the row walk of the event-log
// page, with the bound every walk over a provider's rows keeps.
#include <cstdlib>

#include "dmi_link.h"
#include "dmi_path.h"
#include "group_adapter.h"

bool KdxBoundedWalk::Admit(const CString& rowPath) {
    if (m_seen.size() >= kMaxRows) return false;
    return m_seen.insert(std::string(static_cast<const char*>(rowPath))).second;
}

HRESULT CKdxDmiLink::GetRowAttributes(const CKdxDmiPath& path, const CString& classString, bool first,
                                      const std::vector<KdxAttributeId>& ids, std::vector<CString>& values,
                                      CString& rowPath) {
    IDualComponentPtr component;
    HRESULT hr = FindComponent(path.GetMachinePath(), std::atol(path.GetComponentId()), CString(), component);
    if (FAILED(hr)) return hr;
    if (!component) return E_FAIL;
    IDualGroupPtr group;
    hr = FindGroupByClass(component, classString, group);
    if (FAILED(hr)) return hr;
    if (hr == 1) return S_FALSE;
    IDualColRowsPtr rows;
    hr = group->get_Rows(&rows);
    if (FAILED(hr)) return hr;
    if (!rows) return E_FAIL;
    KdxBoundedWalk& walk = m_walks[std::string(static_cast<const char*>(path.GetComponentId())) + "|" +
                                   static_cast<const char*>(classString)];
    IDualRowPtr row;
    if (first) {
        walk.Restart();
        _variant_t none;
        hr = rows->GetFirstRow(none, &row);
    } else {
        hr = rows->GetNextRow(&row);
    }
    if (FAILED(hr)) return hr;
    if (!row) return E_FAIL;
    BSTR text = nullptr;
    hr = row->get_Path(&text);
    if (FAILED(hr)) return hr;
    CString found(text);
    SysFreeString(text);
    if (!walk.Admit(found)) return E_FAIL;  // the end of the rows, as GetNextRow answers it

    CKdxAdapterLookup holder;
    holder.path = new CKdxDmiPath(found, this);
    holder.link = this;
    std::vector<CString> texts(ids.size());
    hr = CreateAdapterForPath(holder) ? S_OK : E_FAIL;
    for (size_t i = 0; i < ids.size() && SUCCEEDED(hr); ++i) hr = holder.adapter->GetAttribute(ids[i], texts[i]);
    holder.adapter.reset();
    holder.path->Release();
    ReleaseRows();
    if (FAILED(hr)) return hr;
    values = std::move(texts);
    rowPath = found;
    return S_OK;
}
