// The fields of the persisted records and the Read/Write frame.
#include "automation/persist.h"

#include "afx/file.h"
#include "afx/ole.h"
#include "automation/dual_frame.h"
#include "com/bstr.h"

namespace {

[[noreturn]] void ThrowBadRecord() { DmiThrowDispatchException(DMI_PERSIST_ERROR_CODE, IDS_DMI_BAD_RECORD); }

// A VARIANT argument with a by-reference value taken as the value (VT_ERROR when it cannot be).
COleVariant ArgValue(const VARIANT& src) {
    COleVariant v;
    if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&src)))) {
        VariantClear(&v);
        v.vt = VT_ERROR;
    }
    return v;
}

bool Omitted(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR; }

CString TextOf(const VARIANT& v) { return CString(v.bstrVal ? v.bstrVal : u""); }

}  // namespace

void DmiStoreTag(CArchive& ar, DWORD dwTag) { ar << static_cast<DWORD>(dwTag); }

void DmiLoadTag(CArchive& ar, DWORD dwExpected) {
    DWORD tag = 0;
    ar >> tag;
    if (tag != dwExpected) ThrowBadRecord();
}

void DmiCheckDetached(BOOL bAttached) {
    if (bAttached) DmiThrowDispatchException(DMI_PERSIST_ERROR_CODE, IDS_DMI_CONNECTED_OBJECT);
}

void DmiStoreInt(CArchive& ar, LONG value) { ar << static_cast<int>(value); }

LONG DmiLoadInt(CArchive& ar) {
    int value = 0;
    ar >> value;
    return value;
}

void DmiStoreText(CArchive& ar, const CString& text) { ar << text; }

CString DmiLoadText(CArchive& ar) {
    CString text;
    ar >> text;
    return text;
}

void DmiStoreValue(CArchive& ar, const VARIANT& value) {
    // The archive form refuses what it cannot hold before it writes anything.
    ar << *static_cast<const COleVariant*>(&value);
}

void DmiLoadValue(CArchive& ar, VARIANT* pValue) {
    COleVariant loaded;
    ar >> loaded;
    VariantClear(pValue);
    *pValue = loaded.Detach();
}

void DmiStoreCount(CArchive& ar, LONG nCount) { ar << static_cast<int>(nCount); }

ULONGLONG DmiBytesLeft(CArchive& ar) {
    // Flush gives back what the archive read ahead, so the file stands after the last byte loaded.
    ar.Flush();
    CFile* file = ar.GetFile();
    ULONGLONG length = file->GetLength(), position = file->GetPosition();
    return length > position ? length - position : 0;
}

LONG DmiLoadCount(CArchive& ar, DWORD nMinRecordBytes) {
    int count = 0;
    ar >> count;
    if (count < 0) ThrowBadRecord();
    if (count > 0 && nMinRecordBytes > 0 &&
        static_cast<ULONGLONG>(count) > DmiBytesLeft(ar) / nMinRecordBytes)
        ThrowBadRecord();
    return count;
}

BOOL DmiFramedRead(const VARIANT& varReadParm, const VARIANT& varReadMask, const DmiReadHooks& hooks) {
    const COleVariant parm = ArgValue(varReadParm), mask = ArgValue(varReadMask);
    // Reading from an object: there is nothing to read, and that is no failure.
    if (parm.vt == VT_DISPATCH) return TRUE;
    if (parm.vt != VT_BSTR) return FALSE;
    CString text = TextOf(parm);

    if (Omitted(mask)) {
        if (text.IsEmpty()) return FALSE;
        CFile file;
        if (!file.Open(text, CFile::modeRead | CFile::shareCompat)) return FALSE;
        DmiCheckDetached(hooks.isAttached && hooks.isAttached());
        CArchive ar(&file, CArchive::load, DMI_ARCHIVE_BUFFER);
        ar.m_strFileName = text;
        hooks.load(ar);
        ar.Close();
        file.Close();
        return TRUE;
    }

    if (hooks.checkAttachedFirst) DmiCheckDetached(hooks.isAttached && hooks.isAttached());
    VARIANT number;
    VariantInit(&number);
    if (FAILED(VariantChangeType(&number, const_cast<COleVariant*>(&mask), 0, VT_I4)) || number.lVal != 2) return FALSE;
    DmiCheckDetached(hooks.isAttached && hooks.isAttached());
    if (text.IsEmpty() || !hooks.attachPath) return FALSE;
    return hooks.attachPath(text) ? TRUE : FALSE;
}

BOOL DmiFramedWrite(const VARIANT& varWriteParm, const VARIANT& varWriteMask,
                    const std::function<void(CArchive&)>& store) {
    const COleVariant parm = ArgValue(varWriteParm), mask = ArgValue(varWriteMask);
    // Writing to an object fails; with any other parameter than a file name, or with a mask, there
    // is nothing to write, and that is no failure.
    if (parm.vt == VT_DISPATCH) return FALSE;
    if (parm.vt != VT_BSTR || !Omitted(mask)) return TRUE;
    CString text = TextOf(parm);
    if (text.IsEmpty()) return FALSE;
    CFile file;
    if (!file.Open(text, CFile::modeCreate | CFile::modeWrite)) return FALSE;
    CArchive ar(&file, CArchive::store, DMI_ARCHIVE_BUFFER);
    ar.m_strFileName = text;
    store(ar);
    ar.Close();
    file.Close();
    return TRUE;
}
