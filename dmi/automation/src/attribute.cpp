// DMIAttribute.
#include "automation/attribute.h"

#include "afx/file.h"
#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/col_enumerations.h"
#include "automation/collection.h"
#include "automation/enumeration.h"
#include "automation/path_read.h"
#include "automation/persist.h"
#include "dmi/status.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"

namespace {

// The statuses a failed load or store answers FALSE for (the attribute is not there).
bool IsMissingAttribute(DWORD code) { return code == DMIERR_ATTRIBUTE_NOT_FOUND || code == DMIERR_ATTRIBUTE_NOT_SUPPORTED; }

// A text of decimal digits only (at least one), after one "-" when bSigned.
bool IsDecimalText(BSTR text, bool bSigned) {
    // A NULL BSTR counts as length 0, so NULL and empty texts both end as false at the i == n
    // test.
    const UINT n = text ? SysStringLen(text) : 0;
    UINT i = 0;
    if (bSigned && i < n && text[i] == u'-') ++i;
    // This refuses the empty text and a lone minus sign: for "-" with bSigned, n is 1 and i is
    // already 1. "-12" goes on to the digit loop, while "+5" fails there because a plus sign is
    // not a digit.
    if (i == n) return false;
    for (; i < n; ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

// The text of a VARIANT changed to a BSTR with the standard conversion (its failure raised).
CString TextOfVariant(const VARIANT& value) {
    // A text that is already a BSTR skips the conversion. Any other type is changed into a local
    // variant, so the caller's value is left as it was.
    if (value.vt == VT_BSTR) return CDmiKey::BstrText(value.bstrVal);
    COleVariant text;
    AfxCheckError(VariantChangeType(&text, const_cast<VARIANT*>(&value), 0, VT_BSTR));
    return CDmiKey::BstrText(text.bstrVal);
}

// Whether Write would store a record for these arguments (a file name and no mask).
bool WouldWriteFile(const VARIANT& parm, const VARIANT& mask) {
    // Both arguments are resolved first, so a by-reference file name or mask, as script clients
    // pass them, is judged by the value behind it.
    const COleVariant p = DmiValueOf(parm), m = DmiValueOf(mask);
    // An optional argument left out of an Automation call arrives as VT_ERROR, so that type counts
    // as no mask, just like VT_EMPTY and VT_NULL.
    const bool omitted = m.vt == VT_EMPTY || m.vt == VT_NULL || m.vt == VT_ERROR;
    return p.vt == VT_BSTR && p.bstrVal && SysStringLen(p.bstrVal) > 0 && omitted;
}

}  // namespace

IMPLEMENT_DYNCREATE(CAttribute, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(CAttribute, DMIAttribute)

CAttribute::CAttribute()
    : m_nId(0), m_nAccess(0), m_nType(0), m_nMaxSize(0), m_nStorage(0), m_nLive(1), m_nIsEnumeration(0),
      m_nIsKey(0), m_nEnumerationsLoaded(0) {
    // m_value is a plain VARIANT without a constructor. It must be initialised before any
    // VariantClear sees it, the destructor's included.
    VariantInit(&m_value);
    EnableAutomation();
    // The lock is balanced by AfxOleUnlockApp in the destructor, so the module stays loaded while
    // a client still holds an attribute.
    AfxOleLockApp();
}

CAttribute::~CAttribute() {
    m_enumerations = nullptr;
    // The engine value is let go before the owner, so the reference to the owner outlasts the one
    // to the value.
    m_engineValue.reset();
    m_owner.reset();
    VariantClear(&m_value);
    AfxOleUnlockApp();
}

// ---- Attach ----

void CAttribute::Bind(CDmiAttributeValue* pValue, CDmiObject* pOwner) {
    // Share takes a reference of its own and leaves the caller's alone, whereas Adopt, used for
    // the enumeration items below, takes over the one it is given.
    m_engineValue = Ref<CDmiAttributeValue>::Share(pValue);
    m_owner = Ref<CDmiObject>::Share(pOwner);
    m_strPath = pValue->GetPath();
    m_nId = static_cast<LONG>(pValue->GetId());
    m_strName = pValue->GetName();
    m_strDescription = pValue->GetDescription();
    m_nAccess = static_cast<LONG>(pValue->GetAccess());
    m_nType = static_cast<LONG>(pValue->GetDataType());
    m_nMaxSize = static_cast<LONG>(pValue->GetMaxSize());
    m_nStorage = static_cast<LONG>(pValue->GetStorage());
    m_nIsEnumeration = pValue->HasEnumeration() ? 1 : 0;
    m_nIsKey = pValue->IsKey() ? 1 : 0;
}

// Live here means that every GetValue asks the provider again. FALSE comes from a NULL value,
// which changes nothing, or from LoadValue finding the attribute missing, in which case the object
// is already bound.
BOOL CAttribute::Attach(CDmiAttributeValue* pValue, CDmiObject* pOwner, LONG nLive) {
    if (!pValue) return FALSE;
    Bind(pValue, pOwner);
    m_nLive = nLive != 0 ? 1 : 0;
    if (m_nAccess != static_cast<LONG>(MIF_WRITE_ONLY) && m_nLive) return LoadValue(TextDefault);
    return TRUE;
}

// The flag works the other way round from Attach. nDefer 0 takes the value now and makes the
// object a snapshot (m_nLive 0) that SetValue refuses to change; a non-zero nDefer loads nothing
// and leaves the reading to the first GetValue.
BOOL CAttribute::AttachUnlessDeferred(CDmiAttributeValue* pValue, CDmiObject* pOwner, LONG nDefer) {
    if (!pValue) return FALSE;
    Bind(pValue, pOwner);
    m_nLive = nDefer != 0 ? 1 : 0;
    if (m_nAccess != static_cast<LONG>(MIF_WRITE_ONLY) && !m_nLive) return LoadValue(TextDefault);
    return TRUE;
}

// ---- The value ----

BOOL CAttribute::LoadValue(ValueTextMode mode) {
    // A detached object has no engine value to copy from, so its m_value stays as the client or a
    // record set it.
    if (!m_engineValue) return TRUE;
    try {
        // Numbers, dates and octet strings are cached as text, so a counter of 42 becomes the BSTR
        // "42". Display strings keep the variant the engine gives. A type outside this list leaves
        // m_value alone and still answers TRUE.
        switch (m_nType) {
        case MIF_COUNTER:
        case MIF_GAUGE:
        case MIF_INTEGER:
        case MIF_COUNTER64:
        case MIF_INTEGER64:
        case MIF_OCTETSTRING:
        case MIF_DATE: {
            CString text;
            m_engineValue->GetText(&text, mode);
            // The new variant is built before the old value is cleared, so an exception up to this
            // point loses nothing. Detach then hands the BSTR to m_value; without it, v's
            // destructor would free the text m_value points to.
            COleVariant v(text);
            VariantClear(&m_value);
            m_value = v.Detach();
            break;
        }
        case MIF_DISPLAYSTRING: {
            COleVariant v;
            m_engineValue->GetVariant(&v);
            VariantClear(&m_value);
            m_value = v.Detach();
            break;
        }
        default:
            break;
        }
    } catch (CDmiException* e) {
        // The code is copied out first because Delete destroys the exception object.
        const DWORD code = e->GetErrorCode();
        e->Delete();
        AfxCheckError(VariantChangeType(&m_value, &m_value, 0, VT_NULL));
        // Only the two "attribute is not there" statuses give FALSE. Other engine errors answer
        // TRUE, so TRUE does not prove that a value was read.
        return IsMissingAttribute(code) ? FALSE : TRUE;
    }
    return TRUE;
}

// FALSE means that there is no engine value, that the text is not a number of the attribute's
// type, or that the attribute is missing; SetValue turns it into E_FAIL. Other engine errors leave
// as a dispatch exception with their own code.
BOOL CAttribute::StoreValue(const VARIANT& given) {
    if (!m_engineValue) return FALSE;
    // The copy has any by-reference wrapping removed, so the type tests below see the real type.
    COleVariant value = DmiValueOf(given);
    const bool isText = value.vt == VT_BSTR;
    switch (m_nType) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_COUNTER64:
        // Only texts are checked, and only for their form: "-5" is refused for a counter or gauge
        // but accepted for an integer below, and no range is tested here. Numeric variants go to
        // the engine unchecked.
        if (isText && !IsDecimalText(value.bstrVal, false)) return FALSE;
        break;
    case MIF_INTEGER:
    case MIF_INTEGER64:
        if (isText && !IsDecimalText(value.bstrVal, true)) return FALSE;
        break;
    default:
        break;
    }
    // A held value keeps what it is given until it is stored: what it held comes back when the
    // provider refuses the write (its read error, when it held no data).
    COleVariant previous;
    bool havePrevious = false;
    // The error is noted before GetVariant is tried, so that what is put back later is the state
    // from before this call.
    const DWORD previousError = m_engineValue->GetLastError();
    const bool held = m_engineValue->IsHeld() != FALSE;
    if (held) {
        // An exception here is no reason to refuse the write. It only leaves havePrevious false,
        // which makes the failure path restore the old error instead of an old value.
        try {
            m_engineValue->GetVariant(&previous);
            havePrevious = true;
        } catch (CException* e) {
            e->Delete();
        }
    }
    try {
        switch (m_nType) {
        case MIF_COUNTER:
        case MIF_GAUGE:
        case MIF_INTEGER:
            if (isText)
                m_engineValue->SetText(CDmiKey::BstrText(value.bstrVal));
            else
                m_engineValue->SetVariant(&value);
            break;
        case MIF_OCTETSTRING:
            // Bytes as they are; anything else is the text whose bytes are the value.
            if (value.vt == (VT_ARRAY | VT_UI1))
                m_engineValue->SetVariant(&value);
            else
                m_engineValue->SetText(TextOfVariant(value));
            break;
        case MIF_DATE:
            m_engineValue->SetText(TextOfVariant(value));
            break;
        // The 64-bit types come here too, so their text, although checked for digits above,
        // reaches the engine as a BSTR variant and not through SetText.
        default:
            m_engineValue->SetVariant(&value);
            break;
        }
        // A live value's setter has written it; a held one keeps it until it is stored.
        if (held) m_engineValue->Store();
    } catch (CDmiException* e) {
        const DWORD code = e->GetErrorCode();
        e->Delete();
        if (held) {
            // A failure while restoring is swallowed, so the caller is told why the write failed
            // and not why the undo did.
            try {
                if (havePrevious) m_engineValue->SetVariant(&previous);
            } catch (CException* restoreFailure) {
                restoreFailure->Delete();
            }
            if (!havePrevious) m_engineValue->SetLastError(previousError);
        }
        // This runs after the restore, so a held value has been put back whether the caller gets
        // FALSE or an exception.
        if (IsMissingAttribute(code)) return FALSE;
        DmiThrowDispatchException(code, CDmiException::MessageIdOf(code));
    }
    // The cache is updated only after the engine has accepted the value, and it keeps the type the
    // client gave: storing 42 as VT_I4 caches a VT_I4, while a later load would cache the text
    // "42". A deep copy is needed because value frees its own content on return.
    VARIANT copy;
    VariantInit(&copy);
    AfxCheckError(VariantCopy(&copy, &value));
    VariantClear(&m_value);
    m_value = copy;
    return TRUE;
}

// A live, bound attribute is loaded from the provider and m_value refreshed; otherwise the cached
// value is the answer. Write-only access is refused first, whether bound or not.
VARIANT CAttribute::GetValue() {
    if (m_nAccess == static_cast<LONG>(MIF_WRITE_ONLY)) AfxThrowOleException(E_ACCESSDENIED);
    if (m_nLive && m_engineValue) {
        bool failed = false;
        try {
            // Load fetches the data into the engine value; LoadValue below only copies it from
            // there into m_value, so the two must run in this order.
            m_engineValue->Load();
        } catch (CException* e) {
            e->Delete();
            failed = true;
        } catch (...) {
            failed = true;
        }
        // Whatever Load raised reaches the client as E_FAIL. It is thrown after the handlers have
        // ended, with the caught exception already deleted and m_value unchanged.
        if (failed) AfxThrowOleException(E_FAIL);
        // Octet strings are asked for in the printable form here, but in the default form when
        // attaching, so a cached text and a freshly read one can differ in form for the same
        // bytes.
        LoadValue(m_nType == static_cast<LONG>(MIF_OCTETSTRING) ? TextPrintable : TextDefault);
    }
    // The caller gets a copy of its own to clear; m_value keeps its content for the next cached
    // read.
    VARIANT copy;
    VariantInit(&copy);
    AfxCheckError(VariantCopy(&copy, &m_value));
    return copy;
}

void CAttribute::SetValue(const VARIANT& value) {
    // The checks hold for detached objects too: one whose access was set to read-only refuses a
    // value. An attached snapshot is refused through m_nLive.
    if (m_nAccess == static_cast<LONG>(MIF_READ_ONLY) || !m_nLive) AfxThrowOleException(E_ACCESSDENIED);
    // A detached object takes any variant, without looking at m_nType. VariantCopyInd follows a
    // by-reference argument, so m_value does not point into the caller's memory after the call,
    // and the old value is cleared only once the copy has succeeded.
    if (!m_engineValue) {
        VARIANT copy;
        VariantInit(&copy);
        AfxCheckError(VariantCopyInd(&copy, const_cast<VARIANT*>(&value)));
        VariantClear(&m_value);
        m_value = copy;
        return;
    }
    if (!StoreValue(value)) AfxThrowOleException(E_FAIL);
}

// ---- The description ----

void CAttribute::CheckUnbound() const {
    // Each setter of the description calls this before it changes anything, as does
    // SetEnumerations: once bound, the engine's node defines these fields. SetValue does not use
    // it, because a bound value may be written.
    if (m_engineValue) AfxThrowOleException(E_ACCESSDENIED);
}

void CAttribute::SetPath(LPCSTR text) {
    CheckUnbound();
    m_strPath = text;
}
// The number is stored unchecked but has an effect at once: GetValue and SetValue test it on
// detached objects as well.
void CAttribute::SetAccess(LONG value) {
    CheckUnbound();
    m_nAccess = value;
}
void CAttribute::SetDescription(LPCSTR text) {
    CheckUnbound();
    m_strDescription = text;
}
void CAttribute::SetName(LPCSTR text) {
    CheckUnbound();
    m_strName = text;
}
void CAttribute::SetPragma(LPCSTR text) {
    CheckUnbound();
    m_strPragma = text;
}
void CAttribute::SetType(LONG value) {
    CheckUnbound();
    m_nType = value;
}
void CAttribute::SetId(LONG value) {
    CheckUnbound();
    m_nId = value;
}
void CAttribute::SetMaxSize(LONG value) {
    CheckUnbound();
    m_nMaxSize = value;
}
void CAttribute::SetStorage(LONG value) {
    CheckUnbound();
    m_nStorage = value;
}
// Any non-zero value becomes 1, so a VARIANT_TRUE of -1 is kept, and stored in the record, as 1.
void CAttribute::SetIsKey(BOOL value) {
    CheckUnbound();
    m_nIsKey = value ? 1 : 0;
}
void CAttribute::SetIsEnumeration(BOOL value) {
    CheckUnbound();
    m_nIsEnumeration = value ? 1 : 0;
}

// ---- Enumerations ----

LPDISPATCH CAttribute::GetEnumerations() {
    // The collection is made on the first call and kept, so later calls hand out the same object.
    // A detached attribute gets an empty one that the client can fill, and NULL is returned if it
    // cannot be created.
    if (!m_enumerations) {
        ColEnumerations* col = nullptr;
        try {
            col = new ColEnumerations();
        } catch (...) {
            return nullptr;
        }
        m_enumerations.Attach(col->GetIDispatch(FALSE));  // the creation reference
        if (m_engineValue && m_engineValue->HasEnumeration()) {
            Ref<CDmiEnumItemArray> items;
            try {
                items = Ref<CDmiEnumItemArray>::Adopt(m_engineValue->GetEnumeration());
                const INT_PTR n = items ? items->GetCount() : 0;
                for (INT_PTR i = 0; i < n; ++i) {
                    auto* item = dynamic_cast<CDmiEnumItem*>(items->GetAt(i, FALSE));
                    // An array element that is not a CDmiEnumItem is passed over, so the
                    // collection can be shorter than the array.
                    if (!item) continue;
                    auto* e = new Enumeration();
                    e->SetFromItem(item);
                    // GetIDispatch(FALSE) adds no reference, so the one the new Enumeration was
                    // created with passes to the collection and must not be released here.
                    col->AppendTakingReference(e->GetIDispatch(FALSE));
                }
            } catch (CException* ex) {
                ex->Delete();  // the walk ends; what it appended stays
            }
        }
        // The flag is set even when the collection is empty or the walk ended early. Merely
        // getting the collection therefore makes it part of the next stored record.
        m_nEnumerationsLoaded = 1;
    }
    // The temporary pointer adds a reference and Detach gives it to the caller, while
    // m_enumerations keeps its own.
    return IDispatchPtr(m_enumerations).Detach();
}

void CAttribute::SetEnumerations(LPDISPATCH pEnumerations) {
    CheckUnbound();
    IDispatchPtr own;
    if (pEnumerations) {
        // Only this engine's own collection class is accepted, because storing and loading the
        // record reach the object through that class and not through its IDispatch.
        if (!CDmiCollection::OwnObject<ColEnumerations>(pEnumerations)) AfxThrowOleException(E_INVALIDARG);
        own.Attach(DmiDispatchOf(pEnumerations));
    }
    // The replacement comes after the checks, so a refused argument leaves the old collection in
    // place. NULL drops the collection and clears the flag, which also leaves it out of the
    // record.
    m_enumerations = std::move(own);
    m_nEnumerationsLoaded = m_enumerations ? 1 : 0;
}

// ---- The record ----

void CAttribute::StoreRecord(CArchive& ar) {
    // The order is the file format and must match the loading half of Serialize: the tag, eight
    // integers beginning with the enumerations flag, four texts, the value, then the enumerations
    // if the flag is set.
    DmiStoreTag(ar, DMI_TAG_ATR1);
    DmiStoreInt(ar, m_nEnumerationsLoaded);
    DmiStoreInt(ar, m_nId);
    DmiStoreInt(ar, m_nAccess);
    DmiStoreInt(ar, m_nType);
    DmiStoreInt(ar, m_nMaxSize);
    DmiStoreInt(ar, m_nStorage);
    DmiStoreInt(ar, m_nIsEnumeration);
    DmiStoreInt(ar, m_nIsKey);
    DmiStoreText(ar, m_strName);
    DmiStoreText(ar, m_strPragma);
    DmiStoreText(ar, m_strDescription);
    DmiStoreText(ar, m_strPath);
    DmiStoreValue(ar, m_value);
    if (m_nEnumerationsLoaded) {
        // If the flag is set but no collection is held, a count of zero is written, because the
        // reader expects this part whenever the flag is non-zero.
        if (ColEnumerations* col = CDmiCollection::OwnObject<ColEnumerations>(m_enumerations))
            col->Serialize(ar);
        else
            DmiStoreCount(ar, 0);
    }
}

void CAttribute::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        StoreRecord(ar);
        return;
    }
    // Loading is for detached objects only, since the record replaces the very fields that the
    // engine defines for a bound one. Storing works in both states.
    DmiCheckDetached(IsBound());
    DmiLoadTag(ar, DMI_TAG_ATR1);
    // Everything up to the value is read into locals first, so a truncated or foreign record
    // raises its exception before a member has changed. The enumerations come last and are read
    // straight into their collection.
    LONG fields[8];
    for (LONG& f : fields) f = DmiLoadInt(ar);
    CString name = DmiLoadText(ar);
    CString pragma = DmiLoadText(ar);
    CString description = DmiLoadText(ar);
    CString path = DmiLoadText(ar);
    COleVariant value;
    DmiLoadValue(ar, &value);
    // The indices follow the order of StoreRecord: 0 is the enumerations flag, 1 the id, and so on
    // up to 7 for the key flag.
    m_nEnumerationsLoaded = fields[0] != 0 ? 1 : 0;
    m_nId = fields[1];
    m_nAccess = fields[2];
    m_nType = fields[3];
    m_nMaxSize = fields[4];
    m_nStorage = fields[5];
    m_nIsEnumeration = fields[6];
    m_nIsKey = fields[7];
    m_strName = name;
    m_strPragma = pragma;
    m_strDescription = description;
    m_strPath = path;
    VariantClear(&m_value);
    m_value = value;
    // The assignment above copied the variant bit by bit, so both now refer to the same BSTR or
    // array. Resetting the local one without clearing it leaves m_value as the only owner.
    VariantInit(&value);
    if (m_nEnumerationsLoaded) {
        // A collection already held is loaded in place, so a client that obtained it earlier still
        // has the object this attribute uses.
        if (!CDmiCollection::OwnObject<ColEnumerations>(m_enumerations))
            m_enumerations.Attach((new ColEnumerations())->GetIDispatch(FALSE));  // the creation reference
        CDmiCollection::OwnObject<ColEnumerations>(m_enumerations)->Serialize(ar);
    }
}

DMI_IMPLEMENT_GET_CLASS_ID(CAttribute)

BOOL CAttribute::Read(const VARIANT& varReadParm, const VARIANT& varReadMask) {
    // The hooks supply what is special to an attribute: whether it is bound, how a record is
    // loaded, and how a path is attached. DmiFramedRead interprets the arguments and uses them.
    DmiReadHooks hooks;
    hooks.isAttached = [this] { return IsBound(); };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) {
        return DmiAttachByPath(path, [this](CDmiNode* node) -> BOOL {
            // A path that names a group, a row or another kind of node answers FALSE and leaves
            // this object as it was.
            if (node->GetKind() != DMI_NODE_ATTRIBUTE) return FALSE;
            auto* value = dynamic_cast<CDmiAttributeValue*>(node);
            if (!value) return FALSE;
            // The provider is asked before Attach runs, so a CDmiException here becomes FALSE in
            // DmiAttachByPath with the object still unbound.
            value->Load();
            // The attribute is bound live and without an owner. The result of Attach is not passed
            // on: once the node is found and loaded, Read answers TRUE.
            Attach(value, nullptr, 1);
            return TRUE;
        });
    };
    hooks.checkAttachedFirst = TRUE;
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL CAttribute::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    CMemFile record;
    if (WouldWriteFile(varWriteParm, varWriteMask)) {
        // The whole record first: a value the record cannot hold is refused before the file is made.
        try {
            CArchive ar(&record, CArchive::store);
            StoreRecord(ar);
            // Close flushes the archive's buffer into the memory file; the length taken in the
            // callback below is complete only after that.
            ar.Close();
        } catch (CArchiveException* e) {
            // badClass is the cause that stands for a value the record cannot hold, and the client
            // sees it as a type mismatch. Any other archive error is rethrown as it is, so it must
            // not be deleted here.
            const bool badClass = e->m_cause == CArchiveException::badClass;
            if (!badClass) throw;
            e->Delete();
            AfxThrowOleException(DISP_E_TYPEMISMATCH);
        }
    }
    return DmiFramedWrite(varWriteParm, varWriteMask, [&record](CArchive& ar) {
        // The length must be taken before Detach, which leaves the memory file empty.
        const UINT n = static_cast<UINT>(record.GetLength());
        BYTE* bytes = record.Detach();
        try {
            ar.Write(bytes, n);
        } catch (...) {
            // After Detach the buffer belongs to this function. CMemFile allocates with malloc, so
            // free is its counterpart, needed both here and on the normal way out.
            free(bytes);
            throw;
        }
        free(bytes);
    });
}

// ---- Maps ----

BEGIN_DISPATCH_MAP(CAttribute, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Path", 1, GetPath, SetPath, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Access", 2, GetAccess, SetAccess, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Description", 3, GetDescription, SetDescription, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Name", 4, GetName, SetName, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Pragma", 5, GetPragma, SetPragma, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Type", 6, GetType, SetType, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "id", 7, GetId, SetId, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "MaxSize", 8, GetMaxSize, SetMaxSize, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Enumerations", 9, GetEnumerations, SetEnumerations, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Storage", 10, GetStorage, SetStorage, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "Value", 11, GetValue, SetValue, VT_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "IsKey", 12, GetIsKey, SetIsKey, VT_BOOL)
    DMI_DISP_PROPERTY_EX_ID(CAttribute, "IsEnumeration", 13, GetIsEnumeration, SetIsEnumeration, VT_BOOL)
    DMI_DISP_FUNCTION_ID(CAttribute, "Read", 14, Read, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
    DMI_DISP_FUNCTION_ID(CAttribute, "Write", 15, Write, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(CAttribute, CCmdTarget)
    INTERFACE_PART(CAttribute, DIID_IAttribute, Dispatch)
    INTERFACE_PART(CAttribute, IID_IDualAttribute, DualAttribute)
    INTERFACE_PART(CAttribute, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(CAttribute, IID_IDualAttribute)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(CAttribute, DualAttribute)
DELEGATE_DUAL_INTERFACE(CAttribute, DualAttribute)

// ---- The dual interface ----

DMI_DUAL_TEXT_GET(CAttribute, DualAttribute, IID_IDualAttribute, Path, GetPath)
DMI_DUAL_TEXT_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Path, SetPath)
DMI_DUAL_TEXT_GET(CAttribute, DualAttribute, IID_IDualAttribute, Description, GetDescription)
DMI_DUAL_TEXT_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Description, SetDescription)
DMI_DUAL_TEXT_GET(CAttribute, DualAttribute, IID_IDualAttribute, Name, GetName)
DMI_DUAL_TEXT_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Name, SetName)
DMI_DUAL_TEXT_GET(CAttribute, DualAttribute, IID_IDualAttribute, Pragma, GetPragma)
DMI_DUAL_TEXT_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Pragma, SetPragma)
DMI_DUAL_LONG_GET(CAttribute, DualAttribute, IID_IDualAttribute, Access, GetAccess)
DMI_DUAL_LONG_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Access, SetAccess)
DMI_DUAL_LONG_GET(CAttribute, DualAttribute, IID_IDualAttribute, Type, GetType)
DMI_DUAL_LONG_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Type, SetType)
DMI_DUAL_LONG_GET(CAttribute, DualAttribute, IID_IDualAttribute, id, GetId)
DMI_DUAL_LONG_PUT(CAttribute, DualAttribute, IID_IDualAttribute, id, SetId)
DMI_DUAL_LONG_GET(CAttribute, DualAttribute, IID_IDualAttribute, MaxSize, GetMaxSize)
DMI_DUAL_LONG_PUT(CAttribute, DualAttribute, IID_IDualAttribute, MaxSize, SetMaxSize)
DMI_DUAL_LONG_GET(CAttribute, DualAttribute, IID_IDualAttribute, Storage, GetStorage)
DMI_DUAL_LONG_PUT(CAttribute, DualAttribute, IID_IDualAttribute, Storage, SetStorage)

// The flags travel as the stored 0 or 1 (not VARIANT_TRUE), and any non-zero value sets them.
DMI_DUAL_METHOD(CAttribute, DualAttribute, IID_IDualAttribute, get_IsEnumeration, (VARIANT_BOOL* pOut), pOut,
    static_cast<VARIANT_BOOL>(pThis->GetIsEnumeration()))
DMI_DUAL_CALL(CAttribute, DualAttribute, IID_IDualAttribute, put_IsEnumeration, (VARIANT_BOOL value),
    pThis->SetIsEnumeration(value != 0))

// The flags travel as the stored 0 or 1 (not VARIANT_TRUE), and any non-zero value sets them.
DMI_DUAL_METHOD(CAttribute, DualAttribute, IID_IDualAttribute, get_IsKey, (VARIANT_BOOL* pOut), pOut,
    static_cast<VARIANT_BOOL>(pThis->GetIsKey()))
DMI_DUAL_CALL(CAttribute, DualAttribute, IID_IDualAttribute, put_IsKey, (VARIANT_BOOL value),
    pThis->SetIsKey(value != 0))

DMI_DUAL_OBJECT_GET(CAttribute, DualAttribute, IID_IDualAttribute, Enumerations, GetEnumerations,
    IDualColEnumerations, IID_IDualColEnumerations)

// An argument that gives no IDispatch is refused with E_INVALIDARG, inside the call.
STDMETHODIMP CAttribute::XDualAttribute::putref_Enumerations(IDualColEnumerations* pEnumerations) {
    METHOD_PROLOGUE(CAttribute, DualAttribute)
    return DmiDualCall(pThis, IID_IDualAttribute, [&] {
        IDispatchPtr d;
        // A NULL argument is not a failure: it gives S_OK with d empty, and SetEnumerations then
        // removes the collection.
        if (FAILED(DmiDispatchInto(pEnumerations, d))) return E_INVALIDARG;
        // SetEnumerations takes a reference of its own, so the one in d is released when the
        // lambda ends.
        pThis->SetEnumerations(d);
        return S_OK;
    });
}

// A preset result (the cached-value marker) reads the cached value without asking the provider.
STDMETHODIMP CAttribute::XDualAttribute::get_Value(VARIANT* pValue) {
    METHOD_PROLOGUE(CAttribute, DualAttribute)
    if (!pValue) return E_POINTER;
    // The caller's preset result asks for the cached value without a read.
    const bool cached = pValue->vt == VT_I4 && pValue->lVal == static_cast<LONG>(DMI_CACHED_VALUE_MARKER);
    // The marker has to be read before this line overwrites it. Initialising instead of clearing
    // is right for an out parameter, and it leaves the caller a valid empty VARIANT if the call
    // fails.
    VariantInit(pValue);
    return DmiDualCall(pThis, IID_IDualAttribute, [&] {
        // The live flag is restored by a destructor because GetValue can throw, for example on a
        // write-only attribute. Otherwise a failed cached read would turn a live attribute into a
        // snapshot for good.
        struct LiveRestore {
            LONG& live;
            LONG saved;
            ~LiveRestore() { live = saved; }
        } restore{pThis->m_nLive, pThis->m_nLive};
        // With the flag at 0, GetValue skips the load and copies m_value. For a live attribute
        // saved is 1, the flag is 0 during the call, and it is 1 again afterwards. The write-only
        // refusal still applies.
        if (cached) pThis->m_nLive = 0;
        *pValue = pThis->GetValue();
    });
}

// SetValue works on a copy of the argument, so the caller keeps its VARIANT and clears it itself.
DMI_DUAL_CALL(CAttribute, DualAttribute, IID_IDualAttribute, put_Value, (VARIANT value), pThis->SetValue(value))

DMI_DUAL_METHOD(CAttribute, DualAttribute, IID_IDualAttribute, Read, (VARIANT varReadParm, VARIANT varReadMask,
    VARIANT_BOOL* pResult), pResult, pThis->Read(varReadParm, varReadMask) ? VARIANT_TRUE : VARIANT_FALSE)

DMI_DUAL_METHOD(CAttribute, DualAttribute, IID_IDualAttribute, Write, (VARIANT varWriteParm, VARIANT varWriteMask,
    VARIANT_BOOL* pResult), pResult, pThis->Write(varWriteParm, varWriteMask) ? VARIANT_TRUE : VARIANT_FALSE)
