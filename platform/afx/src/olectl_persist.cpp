// A control's properties in a stream: the PX_ exchanges, the CArchive over an IStream, and the
// control's IPersistStreamInit.
#include <algorithm>

#include "afx/afx.h"
#include "afx/archive.h"
#include "afx/file.h"
#include "afx/olectl.h"

namespace {

// Runs one property list, the control's DoPropExchange, against interchangeable exchange objects
// that reset, load or store the values. The PX_ helpers reduce each typed value to a type code and
// two pointers, and the exchange object decides what happens to it. Stream data passes from
// exchange to archive to file adapter to IStream, while sizing puts a byte counter in the stream's
// place. Property names are not written, so the order of the exchange calls is the stream's
// format, with the version first. Load, Save and InitNew share the control's m_bInitialized and
// m_bModified flags.
inline constexpr OLE_COLOR kNoColor = 0xFFFFFFFFu;

// A CFile over a stream: what the archive reads and writes goes straight to the stream.
class CStreamFile : public CFile {
public:
    // The stream is borrowed: no reference is taken, so the adapter must not outlive the call that
    // supplied the pointer.
    explicit CStreamFile(IStream* stream) : stream_(stream) {}
    UINT Read(void* lpBuf, UINT nCount) override {
        ULONG got = 0;
        if (FAILED(stream_->Read(lpBuf, nCount, &got))) AfxThrowFileException(CFileException::genericException);
        return got;
    }
    void Write(const void* lpBuf, UINT nCount) override {
        ULONG put = 0;
        // A short write fails even when the stream reports success, since Write returns nothing
        // that could tell the archive about dropped bytes.
        if (FAILED(stream_->Write(lpBuf, nCount, &put)) || put != nCount)
            AfxThrowFileException(CFileException::diskFull);
    }
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override {
        LARGE_INTEGER move;
        move.QuadPart = lOff;
        ULARGE_INTEGER pos{};
        // CFile's begin, current and end origins share the values 0, 1 and 2 with the stream's, so
        // nFrom passes through unchanged.
        if (FAILED(stream_->Seek(move, nFrom, &pos))) AfxThrowFileException(CFileException::badSeek);
        return pos.QuadPart;
    }
    void Flush() override {}
    void Close() override {}
    void Abort() override {}

private:
    IStream* stream_;
};

// Counts what an archive writes (GetSizeMax).
class CCountingFile : public CFile {
public:
    UINT Read(void*, UINT) override { return 0; }
    void Write(const void*, UINT nCount) override { count += nCount; }
    void Flush() override {}
    void Close() override {}
    void Abort() override {}
    ULONGLONG count = 0;
};

// Copies through the pointer type that vt names, so both pointers must really point to that type.
// VT_BSTR differs: pv is a CString, but pdef is the character pointer itself.
void assign_default(VARTYPE vt, void* pv, const void* pdef) {
    if (!pdef) return;  // no default: the value stays as it is
    switch (vt) {
    case VT_BOOL: *static_cast<BOOL*>(pv) = *static_cast<const BOOL*>(pdef); break;
    case VT_I2: *static_cast<short*>(pv) = *static_cast<const short*>(pdef); break;
    case VT_I4: *static_cast<LONG*>(pv) = *static_cast<const LONG*>(pdef); break;
    case VT_UI4: *static_cast<ULONG*>(pv) = *static_cast<const ULONG*>(pdef); break;
    case VT_COLOR: *static_cast<OLE_COLOR*>(pv) = *static_cast<const OLE_COLOR*>(pdef); break;
    case VT_R8: *static_cast<double*>(pv) = *static_cast<const double*>(pdef); break;
    case VT_BSTR: *static_cast<CString*>(pv) = static_cast<LPCSTR>(pdef); break;
    default: break;
    }
}

// Resetting: every value takes its default.
class CResetPropExchange : public CPropExchange {
public:
    // Resetting counts as loading because values flow into the control, so an exchange that tests
    // the direction takes its reading path.
    CResetPropExchange() { m_bLoading = TRUE; }
    BOOL ExchangeVersion(DWORD& loaded, DWORD def, BOOL) override {
        loaded = m_dwVersion = def;
        return TRUE;
    }
    BOOL ExchangeProp(LPCSTR, VARTYPE vt, void* pv, const void* pdef) override {
        assign_default(vt, pv, pdef);
        return TRUE;
    }
};

// Loading from or storing into an archive, in the order the exchange runs.
class CArchivePropExchange : public CPropExchange {
public:
    CArchivePropExchange(CArchive& ar, BOOL loading) : ar_(ar) { m_bLoading = loading; }
    BOOL failed() const { return failed_; }

    BOOL ExchangeVersion(DWORD& loaded, DWORD def, BOOL) override {
        if (!m_bLoading) {
            ar_ << static_cast<unsigned>(def);
            loaded = m_dwVersion = def;
            return TRUE;
        }
        unsigned v = 0;
        try {
            ar_ >> v;
        } catch (CArchiveException* e) {
            e->Delete();
            failed_ = TRUE;  // not even a version: not a control's stream
            return FALSE;
        }
        // Only the high words are compared. With def 0x00010000, a stored 0x00010005 is accepted
        // and 0x00020000 is refused.
        if (HIWORD(v) > HIWORD(def)) {
            failed_ = TRUE;  // written by a newer major version
            return FALSE;
        }
        loaded = m_dwVersion = v;
        return TRUE;
    }

    BOOL ExchangeProp(LPCSTR, VARTYPE vt, void* pv, const void* pdef) override {
        if (!m_bLoading) {
            store(vt, pv);
            return TRUE;
        }
        // DoPropExchange carries on after a refused version, so this check is what keeps the
        // values behind it from being read.
        if (failed_) return FALSE;
        if (ended_) {
            assign_default(vt, pv, pdef);
            return TRUE;
        }
        // A stream holding the version and two of three properties still loads, with the third at
        // its default; one too short for the version fails.
        try {
            load(vt, pv);
        } catch (CArchiveException* e) {
            if (e->m_cause != CArchiveException::endOfFile) throw;  // the load's own catch deletes it
            e->Delete();
            // A stream that ends early: this value and every later one take their defaults.
            ended_ = TRUE;
            assign_default(vt, pv, pdef);
        }
        return TRUE;
    }

private:
    // Each case must write the archive type that load reads back, or every later value shifts. An
    // unlisted type writes nothing and load reads nothing for it, so the two stay in step.
    void store(VARTYPE vt, const void* pv) {
        switch (vt) {
        // Any nonzero BOOL becomes true, so 2 is stored as true and loads as TRUE.
        case VT_BOOL: ar_ << (*static_cast<const BOOL*>(pv) != 0); break;
        case VT_I2: ar_ << *static_cast<const short*>(pv); break;
        case VT_I4: ar_ << static_cast<int>(*static_cast<const LONG*>(pv)); break;
        case VT_UI4: ar_ << static_cast<unsigned>(*static_cast<const ULONG*>(pv)); break;
        case VT_COLOR: ar_ << static_cast<unsigned>(*static_cast<const OLE_COLOR*>(pv)); break;
        case VT_R8: ar_ << *static_cast<const double*>(pv); break;
        case VT_BSTR: ar_ << *static_cast<const CString*>(pv); break;
        default: break;
        }
    }
    void load(VARTYPE vt, void* pv) {
        switch (vt) {
        case VT_BOOL: {
            bool b = false;
            ar_ >> b;
            *static_cast<BOOL*>(pv) = b ? TRUE : FALSE;
            break;
        }
        case VT_I2: ar_ >> *static_cast<short*>(pv); break;
        case VT_I4: {
            int i = 0;
            ar_ >> i;
            *static_cast<LONG*>(pv) = i;
            break;
        }
        case VT_UI4:
        case VT_COLOR: {
            unsigned u = 0;
            ar_ >> u;
            if (vt == VT_UI4) *static_cast<ULONG*>(pv) = u;
            else *static_cast<OLE_COLOR*>(pv) = u;
            break;
        }
        case VT_R8: ar_ >> *static_cast<double*>(pv); break;
        case VT_BSTR: {
            // Reading into a local leaves *pv alone if the archive throws, which matters for a
            // string that has no default.
            CString s;
            ar_ >> s;
            *static_cast<CString*>(pv) = s;
            break;
        }
        default: break;
        }
    }
    CArchive& ar_;
    BOOL failed_ = FALSE;
    BOOL ended_ = FALSE;
};

// Searches the class's own entries first and then each base map; a null name ends an entry list
// and a missing base function ends the chain.
bool map_declares(const AFX_DISPMAP* map, DISPID dispid) {
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e && e->lpszName; ++e)
            if (e->lDispID == dispid) return true;
    return false;
}

}  // namespace

// ---- PX_ ----

BOOL PX_Bool(CPropExchange* pPX, LPCSTR n, BOOL& v) { return pPX->ExchangeProp(n, VT_BOOL, &v, nullptr); }
BOOL PX_Bool(CPropExchange* pPX, LPCSTR n, BOOL& v, BOOL d) { return pPX->ExchangeProp(n, VT_BOOL, &v, &d); }
BOOL PX_Short(CPropExchange* pPX, LPCSTR n, short& v) { return pPX->ExchangeProp(n, VT_I2, &v, nullptr); }
BOOL PX_Short(CPropExchange* pPX, LPCSTR n, short& v, short d) { return pPX->ExchangeProp(n, VT_I2, &v, &d); }
BOOL PX_Long(CPropExchange* pPX, LPCSTR n, LONG& v) { return pPX->ExchangeProp(n, VT_I4, &v, nullptr); }
BOOL PX_Long(CPropExchange* pPX, LPCSTR n, LONG& v, LONG d) { return pPX->ExchangeProp(n, VT_I4, &v, &d); }
BOOL PX_ULong(CPropExchange* pPX, LPCSTR n, ULONG& v) { return pPX->ExchangeProp(n, VT_UI4, &v, nullptr); }
BOOL PX_ULong(CPropExchange* pPX, LPCSTR n, ULONG& v, ULONG d) { return pPX->ExchangeProp(n, VT_UI4, &v, &d); }
BOOL PX_Double(CPropExchange* pPX, LPCSTR n, double& v) { return pPX->ExchangeProp(n, VT_R8, &v, nullptr); }
BOOL PX_Double(CPropExchange* pPX, LPCSTR n, double& v, double d) { return pPX->ExchangeProp(n, VT_R8, &v, &d); }
BOOL PX_String(CPropExchange* pPX, LPCSTR n, CString& v) { return pPX->ExchangeProp(n, VT_BSTR, &v, nullptr); }
BOOL PX_String(CPropExchange* pPX, LPCSTR n, CString& v, LPCSTR d) {
    // A null default becomes an empty string, because a null pdef would mean "no default" and
    // leave v as it was.
    return pPX->ExchangeProp(n, VT_BSTR, &v, d ? d : "");
}
BOOL PX_Color(CPropExchange* pPX, LPCSTR n, OLE_COLOR& v) { return pPX->ExchangeProp(n, VT_COLOR, &v, nullptr); }
BOOL PX_Color(CPropExchange* pPX, LPCSTR n, OLE_COLOR& v, OLE_COLOR d) {
    return pPX->ExchangeProp(n, VT_COLOR, &v, &d);
}

// ---- The control's side ----

void COleControl::DoPropExchange(CPropExchange* pPX) {
    // MAKELONG(0, 1) is 0x00010000, so the high word that loading compares is 1. The version must
    // precede the properties, since it decides whether they are read.
    ExchangeVersion(pPX, MAKELONG(0, 1));
    ExchangeStockProps(pPX);
}

BOOL COleControl::ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert) {
    DWORD loaded = dwVersionDefault;
    BOOL ok = pPX->ExchangeVersion(loaded, dwVersionDefault, bConvert);
    // A refused version leaves the old value in place. Resetting and storing set it too, to the
    // default version.
    if (ok) m_dwVersionLoaded = loaded;
    return ok;
}

// Only stock properties named in the dispatch map are exchanged, always in this order. Adding or
// removing one of these map entries therefore changes the layout of the control's stream.
BOOL COleControl::ExchangeStockProps(CPropExchange* pPX) {
    const AFX_DISPMAP* map = GetDispatchMap();
    BOOL ok = TRUE;
    if (map_declares(map, DISPID_BACKCOLOR)) ok &= PX_Color(pPX, "BackColor", m_clrBackColor, kNoColor);
    if (map_declares(map, DISPID_FORECOLOR)) ok &= PX_Color(pPX, "ForeColor", m_clrForeColor, kNoColor);
    if (map_declares(map, DISPID_ENABLED)) ok &= PX_Bool(pPX, "Enabled", m_bEnabled, TRUE);
    return ok;
}

void COleControl::OnResetState() {
    // The defaults come from the same PX_ calls that load and store; a property exchanged without
    // a default keeps its current value.
    CResetPropExchange px;
    DoPropExchange(&px);
    InvalidateControl();
}

void COleControl::ResetToDefaults() {
    OnResetState();
    if (m_hWnd) ::EnableWindow(m_hWnd, m_bEnabled);
}

void COleControl::SetModifiedFlag(BOOL bModified) { m_bModified = bModified ? TRUE : FALSE; }
BOOL COleControl::IsModified() { return m_bModified; }

HRESULT COleControl::LoadFrom(IStream* pStm) {
    ResetToDefaults();
    BOOL failed = FALSE;
    try {
        CStreamFile file(pStm);
        CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        CArchivePropExchange px(ar, TRUE);
        DoPropExchange(&px);
        failed = px.failed();
        // Close belongs inside the try because moving the stream back can throw.
        if (!failed) ar.Close();  // gives back what the archive read ahead
        else ar.Abort();
    } catch (CException* e) {
        e->Delete();
        failed = TRUE;
    }
    if (failed) {
        // A failed load may have set some properties already, so the defaults are put back.
        // m_bInitialized is not touched, so InitNew can still follow a failed first load.
        ResetToDefaults();
        return E_FAIL;
    }
    m_bInitialized = TRUE;
    m_bModified = FALSE;
    // The reset enabled the window by the default value; the stream may have brought another.
    if (m_hWnd) ::EnableWindow(m_hWnd, m_bEnabled);
    InvalidateControl();
    return S_OK;
}

STDMETHODIMP COleControl::XPersistStreamInit::GetClassID(CLSID* pClassID) {
    METHOD_PROLOGUE_EX(COleControl, PersistStreamInit)
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_NULL;  // a control that leaves it unwritten answers zeros
    return pThis->GetClassID(pClassID);
}

STDMETHODIMP COleControl::XPersistStreamInit::IsDirty() {
    METHOD_PROLOGUE_EX(COleControl, PersistStreamInit)
    return pThis->m_bModified ? S_OK : S_FALSE;
}

STDMETHODIMP COleControl::XPersistStreamInit::Load(IStream* pStm) {
    METHOD_PROLOGUE_EX(COleControl, PersistStreamInit)
    if (!pStm) return E_POINTER;
    return pThis->LoadFrom(pStm);
}

STDMETHODIMP COleControl::XPersistStreamInit::Save(IStream* pStm, BOOL fClearDirty) {
    METHOD_PROLOGUE_EX(COleControl, PersistStreamInit)
    if (!pStm) return E_POINTER;
    try {
        CStreamFile file(pStm);
        CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
        CArchivePropExchange px(ar, FALSE);
        pThis->DoPropExchange(&px);
        // The archive does not flush when destroyed, so this Close writes out the buffer. Inside
        // the try, a failing last write is still reported.
        ar.Close();
    } catch (CException* e) {
        e->Delete();
        return STG_E_MEDIUMFULL;
    }
    // Reached only after everything was written, so a failed save leaves the control dirty.
    if (fClearDirty) pThis->m_bModified = FALSE;
    return S_OK;
}

STDMETHODIMP COleControl::XPersistStreamInit::GetSizeMax(ULARGE_INTEGER* pCbSize) {
    METHOD_PROLOGUE_EX(COleControl, PersistStreamInit)
    if (!pCbSize) return E_POINTER;
    pCbSize->QuadPart = 0;
    try {
        // A dry run of Save: the same exchange writes into a counter, so the size follows the
        // current values, string lengths included.
        CCountingFile file;
        {
            CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
            CArchivePropExchange px(ar, FALSE);
            pThis->DoPropExchange(&px);
            // Buffered bytes reach the counter only here, so count must be read after this.
            ar.Close();
        }
        pCbSize->QuadPart = file.count;
    } catch (CException* e) {
        e->Delete();
        return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP COleControl::XPersistStreamInit::InitNew() {
    // Refused once a Load or an earlier InitNew has succeeded, which keeps loaded properties from
    // being reset.
    METHOD_PROLOGUE_EX(COleControl, PersistStreamInit)
    if (pThis->m_bInitialized) return E_UNEXPECTED;
    pThis->ResetToDefaults();
    pThis->m_bInitialized = TRUE;
    pThis->m_bModified = FALSE;
    return S_OK;
}
