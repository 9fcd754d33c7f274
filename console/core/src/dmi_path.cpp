// The core's DMI path parser and builders.
#include "dmi_path.h"

#include <cstdlib>

#include "dmi_link.h"

namespace {

// The position of the first bar at or after `from` that no backslash protects, or -1.
int find_bar(const CString& text, int from) {
    for (int i = from; i < text.GetLength(); ++i) {
        if (text[i] == '\\' && i + 1 < text.GetLength()) {
            ++i;  // the escaped character belongs to the segment
            continue;
        }
        if (text[i] == '|') return i;
    }
    return -1;
}

int find_last_bar(const CString& text) {
    int last = -1;
    for (int at = find_bar(text, 0); at >= 0; at = find_bar(text, at + 1)) last = at;
    return last;
}

CString escape_key_value(const CString& value) { return CKdxDmiPath::EscapeKeyValue(value); }

}  // namespace

// Bars and backslashes of a key value get a backslash in front, as the engine writes them.
CString CKdxDmiPath::EscapeKeyValue(const CString& value) {
    CString out;
    for (int i = 0; i < value.GetLength(); ++i) {
        if (value[i] == '|' || value[i] == '\\') out += '\\';
        out += value[i];
    }
    return out;
}

namespace {

// A component named rather than numbered: its id through a link of its own.
CString resolve_component(const CString& segment, const CString& machine) {
    if (std::atol(segment) != 0) return segment;
    CKdxDmiLink resolver;
    resolver.CreateNode();
    resolver.CheckConnection(machine);  // its result is not looked at: a loss is already recorded
    CString id;
    if (FAILED(resolver.GetComponentIdByName(id, machine, segment))) id.Empty();
    return id;
}

}  // namespace

CString CKdxDmiPath::FirstSegment(const CString& text, CString* rest) {
    int bar = find_bar(text, 0);
    if (bar < 0) {
        CString first = text;  // before *rest changes: the two may be one string
        if (rest) rest->Empty();
        return first;
    }
    CString first = text.Left(bar);  // before *rest changes: the two may be one string
    if (rest) *rest = text.Mid(bar + 1);
    return first;
}

CString CKdxDmiPath::StripManagerKeyPrefix(const CString& key) {
    if (key.Find("QMKkey:") >= 0 && key.Find('=') >= 0) return key.Mid(key.Find('=') + 1);
    return key;
}

CString CKdxDmiPath::ParseRowKey(const CString& text) {
    int bar = find_last_bar(text);
    if (bar < 0) return CString();
    CString last = text.Mid(bar + 1);
    if (last.Find('=') < 0) return last.CompareNoCase("scalar") == 0 ? last : CString();
    return StripManagerKeyPrefix(last);
}

CKdxDmiPath::CKdxDmiPath(const CString& text, CKdxDmiLink*) {
    CString rest = text;
    m_rpc = FirstSegment(rest, &rest);
    if (m_rpc.CompareNoCase(kKdxEngineLocal) == 0) {
        // The engine's own path of the local provider ("local|component|group|key", as it writes the
        // paths of the rows and groups it lists there): the console's own machine, "dce|ncalrpc|Local".
        m_rpc = kKdxLocalRpc;
        m_transport = kKdxLocalTransport;
        m_address = kKdxLocalAddress;
    } else {
        m_transport = FirstSegment(rest, &rest);
        m_address = FirstSegment(rest, &rest);
    }
    if (rest.IsEmpty()) return;
    m_component = resolve_component(FirstSegment(rest, &rest), GetMachinePath());
    if (rest.IsEmpty()) return;
    m_rowKey = ParseRowKey(rest);
    if (!m_rowKey.IsEmpty()) rest = rest.Left(find_last_bar(rest));
    if (!rest.IsEmpty() && std::atol(rest) != 0) m_group = rest;
}

CKdxDmiPath::CKdxDmiPath(const CString& classString, const CString& key, const CKdxDmiPath& base, CKdxDmiLink& link)
    : m_rpc(base.m_rpc), m_transport(base.m_transport), m_address(base.m_address), m_component(base.m_component) {
    m_rowKey = "1=\"" + escape_key_value(StripManagerKeyPrefix(key)) + "\"";
    if (FAILED(link.GetGroupIdByClass(m_group, GetMachinePath(), m_component, classString))) m_group.Empty();
}

CString CKdxDmiPath::GetMachinePath() const {
    if (m_address == kKdxLocalAddress) return kKdxEngineLocal;
    return m_rpc + "|" + m_transport + "|" + m_address;
}

CString CKdxDmiPath::GetGroupPath() const { return GetMachinePath() + "|" + m_component + "|" + m_group; }

CString CKdxDmiPath::GetRowPath() const { return GetGroupPath() + "|" + m_rowKey; }

bool CKdxDmiPath::RowKeyWellFormed() const {
    const CString& k = m_rowKey;
    if (k.IsEmpty() || k.CompareNoCase("scalar") == 0) return true;
    int i = 0, n = k.GetLength();
    while (true) {
        int digits = 0;
        while (i < n && k[i] >= '0' && k[i] <= '9') ++i, ++digits;
        if (digits == 0 || i >= n || k[i] != '=') return false;
        ++i;
        if (i < n && k[i] == '"') {
            ++i;
            while (i < n && k[i] != '"') i += (k[i] == '\\' && i + 1 < n) ? 2 : 1;
            if (i >= n) return false;  // an unclosed quote
            ++i;
        } else {
            while (i < n && k[i] != '+') ++i;
        }
        if (i == n) return true;
        if (k[i] != '+') return false;
        ++i;
    }
}

LONG CKdxDmiPath::Release() {
    if (m_refs == 0) return 0;
    LONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}
