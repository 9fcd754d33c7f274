// A DMI path as the core services take it apart: machine part (RPC type, transport, address),
// component id, group id and row key, and the machine, group and row paths built from them.
//
// Segments are separated by "|"; a bar preceded by a backslash belongs to its segment (the engine
// writes every bar and backslash inside a key value with a backslash in front), so key values that
// hold a bar are kept whole.
#pragma once

#include "afx/string.h"
#include "base/types.h"

class CKdxDmiLink;

class CKdxDmiPath {
public:
    // Parses `text`. A first segment "local" (any case) is the engine's own path of the local
    // provider: "local|component|group|key" is the console's "dce|ncalrpc|Local|component|group|key".
    // A component segment whose integer value is 0 is a DMI component name, resolved
    // through a temporary link with its own node (an unreachable server sets the process's lost
    // flag); a group segment whose integer value is 0 is dropped. `link` serves the lookups of the
    // related-row form only; the path keeps no pointer to it.
    CKdxDmiPath(const CString& text, CKdxDmiLink* link);
    // The row with key 1="key" of the group with `classString` in `base`'s component; the group id
    // comes from `link` (empty when the lookup fails). Bars and backslashes of the key are escaped.
    CKdxDmiPath(const CString& classString, const CString& key, const CKdxDmiPath& base, CKdxDmiLink& link);

    // "local" when the address is exactly "Local" (the engine's name of the local provider), else
    // rpc|transport|address.
    CString GetMachinePath() const;
    const CString& GetComponentId() const { return m_component; }
    const CString& GetGroupId() const { return m_group; }
    const CString& GetRowKey() const { return m_rowKey; }
    CString GetGroupPath() const;  // machine|component|group
    CString GetRowPath() const;    // group path|row key (ends in "|" without a row key)

    const CString& GetRpc() const { return m_rpc; }
    const CString& GetTransport() const { return m_transport; }
    const CString& GetAddress() const { return m_address; }

    // Whether the row key is "scalar", empty, or id=value pairs joined by "+" with decimal ids and
    // closed quotes; the link reads no row for a key that is not.
    bool RowKeyWellFormed() const;

    // Shared paths (an adapter holder and its adapters): one reference at construction.
    LONG AddRef() { return ++m_refs; }
    // Drops one reference and deletes a heap path at 0; a count already 0 stays 0.
    LONG Release();

    // "QMKkey:...=value" forms become the text after their first "="; other keys stay.
    static CString StripManagerKeyPrefix(const CString& key);
    // A value as it stands inside a key's quotation marks: bars and backslashes escaped.
    static CString EscapeKeyValue(const CString& value);
    // The row-key part of `text` (after its last unescaped bar): a key holding "=" (prefix stripped),
    // or "scalar" in any case as written; else empty.
    static CString ParseRowKey(const CString& text);
    // The first segment of `text` and the rest after its first unescaped bar.
    static CString FirstSegment(const CString& text, CString* rest);

private:
    LONG m_refs = 1;
    CString m_rpc, m_transport, m_address, m_component, m_group, m_rowKey;
};

// The machine address that names the local provider in the core's paths, and the engine's own name
// of it: the engine knows only "local" in lower case.
inline constexpr const char* kKdxLocalAddress = "Local";
inline constexpr const char* kKdxEngineLocal = "local";
// The RPC type and transport of the machine path the console writes for itself ("dce|ncalrpc|Local").
inline constexpr const char* kKdxLocalRpc = "dce";
inline constexpr const char* kKdxLocalTransport = "ncalrpc";
