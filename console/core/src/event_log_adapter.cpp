// The system event log adapter.
#include "event_log_adapter.h"

#include <cstdio>
#include <cstdlib>

#include "base/errors.h"

// Turns one System Event Log row into the texts the console shows. GetAttribute picks the source
// by the console's id: a DMI attribute passed through, one reshaped by a static formatter, or a
// part of the hexadecimal record that DecodedText decodes. The record is read on the first decoded
// request and kept for the adapter's life, so later parts cost no further read.
CKdxSystemEventLogAdapter::CKdxSystemEventLogAdapter(CKdxDmiPath* path, CKdxDmiLink* link)
    : CKdxGroupAdapter(path, link) {}

CKdxGroupAdapter* CreateSystemEventLogAdapter(CKdxDmiPath* path, CKdxDmiLink* link) {
    return new CKdxSystemEventLogAdapter(path, link);
}

CString CKdxSystemEventLogAdapter::FormatRecordId(const CString& decimal) {
    const char* p = decimal;
    size_t digits = 0;
    unsigned long long v = 0;
    for (; p[digits]; ++digits) {
        // Stopping at ten digits keeps v far below the 64-bit limit; a sign, a blank or an
        // eleventh digit returns the text as it came.
        if (p[digits] < '0' || p[digits] > '9' || digits >= 10) return decimal;
        v = v * 10 + static_cast<unsigned>(p[digits] - '0');
    }
    // Empty text and ten-digit numbers above 4294967295 also come back unchanged; 26 passes and
    // becomes 001A.
    if (digits == 0 || v > 0xFFFFFFFFull) return decimal;
    char text[16];
    std::snprintf(text, sizeof text, "%04llX", v);
    return CString(text);
}

HRESULT CKdxSystemEventLogAdapter::FormatTimeStamp(const CString& date, CString& shown) {
    if (date.GetLength() < 14) return E_FAIL;
    const char* d = date;
    char text[32];
    std::snprintf(text, sizeof text, "%c%c / %c%c / %c%c%c%c - %c%c:%c%c:%c%c", d[4], d[5], d[6], d[7], d[0], d[1],
                  d[2], d[3], d[8], d[9], d[10], d[11], d[12], d[13]);
    shown = text;
    return S_OK;
}

HRESULT CKdxSystemEventLogAdapter::DecodedText(int part, CString& value) {
    if (!m_selDecoded) {
        CString hex;
        HRESULT hr = ReadAttribute(5, hex);
        if (FAILED(hr)) return hr;
        if (hex.GetLength() < 18) return E_FAIL;
        // Eighteen characters make nine bytes, stored from offset 7; the bytes before that offset
        // are not taken from the row.
        HexToBytes(m_selRecord.bytes + 7, 9, static_cast<const char*>(hex));  // the first 18 characters
        m_selDecoded = true;
    }
    DecodeSelRecord(m_selRecord, &value, part);
    return S_OK;
}

HRESULT CKdxSystemEventLogAdapter::GetAttribute(KdxAttributeId id, CString& value) {
    CString text;
    HRESULT hr = S_OK;
    switch (id) {
    case 1:
        hr = ReadAttribute(1, text);
        if (SUCCEEDED(hr)) value = FormatRecordId(text);
        return hr;
    case 23: return ReadAttribute(3, value);
    case 37:
        hr = ReadAttribute(2, text);
        if (FAILED(hr)) return hr;
        return FormatTimeStamp(text, value);
    case 38: return DecodedText(3, value);
    case 39: return DecodedText(2, value);
    case 40: return DecodedText(4, value);
    case 140: return ReadAttribute(4, value);
    case 141: GetDisplayName(value); return S_OK;
    default: return E_KDX_NOT_HANDLED;
    }
}
