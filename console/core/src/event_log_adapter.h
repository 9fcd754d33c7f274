// The system event log adapter: one row of "Orvik|System Event Log|001" (one IPMI SEL record) as the
// record number, a readable time stamp and the decoded texts of the record.
#pragma once

#include "base/errors.h"
#include "group_adapter.h"
#include "sel_decoder.h"

class CKdxSystemEventLogAdapter : public CKdxGroupAdapter {
public:
    CKdxSystemEventLogAdapter(CKdxDmiPath* path, CKdxDmiLink* link);
    int GetNameAttributeId() override { return 0; }
    HRESULT GetAttribute(KdxAttributeId id, CString& value) override;

    // The record id text as four or more upper-case hexadecimal digits ("4660" -> "1234"); a text
    // that is not a decimal integer comes back unchanged.
    static CString FormatRecordId(const CString& decimal);
    // A DMI date "yyyymmddHHMMSS..." as "mm / dd / yyyy - HH:MM:SS"; E_FAIL for fewer than 14 characters.
    static HRESULT FormatTimeStamp(const CString& date, CString& shown);

private:
    HRESULT DecodedText(int part, CString& value);

    // Set only once attribute 5 was read and converted: a failed or short read is tried again and
    // fails again, so no text is ever decoded from bytes that were not read.
    bool m_selDecoded = false;
    KdxSelRecord m_selRecord{};
};

CKdxGroupAdapter* CreateSystemEventLogAdapter(CKdxDmiPath* path, CKdxDmiLink* link);
