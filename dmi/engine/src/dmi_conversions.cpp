// The access layer's conversions between engine values and the DMI data types: decoding DMI strings,
// building attribute-value lists and data unions to send, storing received data into values, and the
// value factory.
#include <cstring>
#include <string>

#include "base/text.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_value.h"

namespace {

CDmiClientApi* Api() {
    CDmiClientApi* api = DmiClientApi();
    if (!api) DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    return api;
}

// The storage a data type travels in.
enum class Form { Int32, Int64, Octets, Text, Date };

Form FormOf(DmiDataType type) {
    switch (type) {
    case MIF_COUNTER64:
    case MIF_INTEGER64: return Form::Int64;
    case MIF_OCTETSTRING: return Form::Octets;
    case MIF_DISPLAYSTRING: return Form::Text;
    case MIF_DATE: return Form::Date;
    default: return Form::Int32;
    }
}

}  // namespace

CString DmiAccess_DmiStringToText(const CString& language, const DmiString* pString) {
    if (!pString || !pString->body || pString->size == 0) return CString();
    if (language.Find("unicode") >= 0) {
        // UTF-16 (host order) bounded by the size; an odd trailing byte is not part of any character
        // and is dropped. The text ends at the first zero character.
        const size_t units = pString->size / 2;
        std::u16string text(units, u'\0');
        std::memcpy(text.data(), pString->body, units * 2);
        const size_t end = text.find(u'\0');
        if (end != std::u16string::npos) text.resize(end);
        const std::string utf8 = rwd::utf16_to_utf8(text);
        return CString(utf8.data(), static_cast<int>(utf8.size()));
    }
    // 8-bit text, bounded by the size and ending at the first zero byte.
    size_t n = 0;
    while (n < pString->size && pString->body[n] != '\0') ++n;
    return CString(pString->body, static_cast<int>(n));
}

void DmiAccess_FillDataUnion(CDmiAttributeValue* pValue, DmiDataUnion* pData) {
    CDmiClientApi* api = Api();
    const DmiDataType type = pValue->GetDataType();
    pData->type = type;
    // The values' own storage is sent (a live value's setter stored what it writes).
    switch (FormOf(type)) {
    case Form::Int32:
        pData->value.integer = static_cast<CDmiIntegerValue*>(pValue)->RawValue();
        break;
    case Form::Int64: {
        auto* p = static_cast<CDmiInteger64Value*>(pValue);
        pData->value.integer64.low = p->RawLow();
        pData->value.integer64.high = p->RawHigh();
        break;
    }
    case Form::Octets: {
        CByteArray* pBytes = static_cast<CDmiOctetStringValue*>(pValue)->RawBytes();
        pData->value.octetstring =
            DmiApi_NewOctetString(api, static_cast<DmiUnsigned>(pBytes->GetSize()), pBytes->GetData());
        break;
    }
    case Form::Text:
        pData->value.string = DmiApi_NewString(api, static_cast<CDmiDisplayStringValue*>(pValue)->RawString());
        break;
    case Form::Date: {
        // Exactly the 25 characters of a DMI date: a longer text is cut, a shorter one padded with
        // blanks (the provider refuses such a date; nothing is read past the text's end).
        const CString& text = static_cast<CDmiDisplayStringValue*>(pValue)->RawString();
        DmiTimestamp* pStamp = DmiApi_NewTimestamp(api);
        char chars[DMI_DATE_TEXT_LENGTH];
        std::memset(chars, ' ', sizeof chars);
        const size_t n = static_cast<size_t>(text.GetLength()) < sizeof chars ? static_cast<size_t>(text.GetLength())
                                                                              : sizeof chars;
        std::memcpy(chars, text.GetString(), n);
        std::memcpy(pStamp, chars, sizeof chars);
        pData->value.date = pStamp;
        break;
    }
    }
}

DmiAttributeValues* DmiAccess_BuildAttributeValues(CDmiValueArray* pValues) {
    if (!pValues) return nullptr;
    CDmiClientApi* api = Api();
    pValues->Lock();
    DmiAttributeValues* pList = nullptr;
    try {
        const INT_PTR n = pValues->GetCount();
        if (n > 0) {
            pList = DmiApi_NewAttributeValues(api, static_cast<DmiUnsigned>(n));
            for (INT_PTR i = 0; i < n; ++i) {
                CDmiAttributeValue* pValue = pValues->ValueAt(i);
                pList->list[i].id = pValue->GetId();
                DmiAccess_FillDataUnion(pValue, &pList->list[i].data);
            }
        }
    } catch (...) {
        if (pList) DmiApi_FreeAttributeValues(api, pList, FALSE);
        pValues->Unlock();
        throw;
    }
    pValues->Unlock();
    return pList;
}

void DmiAccess_StoreDataUnion(CDmiAttributeValue* pValue, const DmiDataUnion* pData, const CString& language) {
    if (!pData) return;
    const DmiDataType type = pValue->GetDataType();
    // Data of another storage than the value's would be read through the wrong member of the union.
    if (FormOf(type) != FormOf(pData->type)) DmiThrowException(DMIERR_ILL_FORMED_COMMAND);
    switch (FormOf(type)) {
    case Form::Int32:
        static_cast<CDmiIntegerValue*>(pValue)->StoreRaw(pData->value.integer);
        break;
    case Form::Int64:
        static_cast<CDmiInteger64Value*>(pValue)->StoreRaw(pData->value.integer64.low, pData->value.integer64.high);
        break;
    case Form::Octets: {
        CByteArray* pBytes = static_cast<CDmiOctetStringValue*>(pValue)->RawBytes();
        const DmiOctetString* p = pData->value.octetstring;
        const INT_PTR n = (p && p->body) ? static_cast<INT_PTR>(p->size) : 0;
        pBytes->SetSize(n);
        if (n > 0) std::memcpy(pBytes->GetData(), p->body, static_cast<size_t>(n));
        break;
    }
    case Form::Text:
        static_cast<CDmiDisplayStringValue*>(pValue)->StoreRaw(DmiAccess_DmiStringToText(language, pData->value.string));
        break;
    case Form::Date: {
        // At most the 25 characters of the time stamp (it has no terminator), ending at a zero byte.
        const DmiTimestamp* p = pData->value.date;
        CString text;
        if (p) {
            const char* chars = reinterpret_cast<const char*>(p);
            size_t n = 0;
            while (n < DMI_DATE_TEXT_LENGTH && chars[n] != '\0') ++n;
            text = CString(chars, static_cast<int>(n));
        }
        static_cast<CDmiDisplayStringValue*>(pValue)->StoreRaw(text);
        break;
    }
    }
}

CDmiAttributeValue* DmiAccess_CreateValue(DmiDataType type, BOOL bHeld) {
    CDmiAttributeValue* pValue = nullptr;
    switch (type) {
    case MIF_COUNTER: pValue = new CDmiCounterValue(); break;
    case MIF_COUNTER64: pValue = new CDmiCounter64Value(); break;
    case MIF_GAUGE: pValue = new CDmiGaugeValue(); break;
    case MIF_INTEGER64: pValue = new CDmiInteger64Value(); break;
    case MIF_OCTETSTRING: pValue = new CDmiOctetStringValue(bHeld); break;
    case MIF_DISPLAYSTRING: pValue = new CDmiDisplayStringValue(); break;
    case MIF_DATE: pValue = new CDmiDateValue(); break;
    default: pValue = new CDmiIntegerValue(); break;  // 5 and every type not listed
    }
    if (bHeld) pValue->SetHeldMarker();
    return pValue;
}
