/*
 * Moves attribute values between three forms: the attribute's own storage, the tagged
 * LocalAttrVal, and a DMI library record. Outwards, createCopy lets the attribute's get fill a
 * LocalAttrVal and LocalDmiAttr::create builds a library-allocated record from it. Inwards, set
 * takes a record's value as it is, while loadFromDMI passes it through the loadDirect overload for
 * its type; both refuse a record of another type. String values are lent on the way out, so a
 * filled LocalAttrVal must be used before its attribute changes or is destroyed.
 */
#include "ci_attribute.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <algorithm>

#include "dmi/util.h"

const char LocalAttrVal::nullString[1] = {0};

// Frees the bytes only when they are owned, so lent text and the shared nullString are never
// deleted. Type and value stay as they were; callers set them afterwards.
void LocalAttrVal::clear() {
    if (owns) delete[] bytes;
    bytes = nullptr;
    owns = false;
}

// The length counts the terminating zero: "abc" gives 4. The old buffer is freed before the text
// is read, so the text must not lie in this value's own buffer.
void LocalAttrVal::copy(const char* text) {
    clear();
    const size_t n = std::strlen(text) + 1;
    char* b = new char[n];
    std::memcpy(b, text, n);
    bytes = b;
    owns = true;
    value.length = static_cast<int32_t>(n);
}

// The extra zero after the bytes is not counted, so "abc" with length 3 keeps length 3. Length 0
// also changes the type to DISPLAYSTRING, through setNullString.
void LocalAttrVal::copy(const char* src, uint32_t length) {
    if (length == 0) return setNullString();
    clear();
    char* b = new char[length + 1];
    std::memcpy(b, src, length);
    b[length] = 0;
    bytes = b;
    owns = true;
    value.length = static_cast<int32_t>(length);
}

void LocalAttrVal::setNullString() {
    clear();
    type = DMI_DISPLAYSTRING;
    bytes = nullString;
    value.length = 1;
}

// Nothing is copied: the text must outlive every use of this value.
void LocalAttrVal::lend(const char* text) {
    clear();
    type = DMI_DISPLAYSTRING;
    bytes = text;
    value.length = -1;
}

void LocalAttrVal::set_u32(int32_t t, uint32_t v) {
    clear();
    type = t;
    std::memset(&value, 0, sizeof value);
    value.u32 = v;
}

void LocalAttrVal::set_u64(int32_t t, uint32_t low, uint32_t high) {
    clear();
    type = t;
    std::memset(&value, 0, sizeof value);
    value.words[0] = low;
    value.words[1] = high;
}

void dmi_date_text(int64_t seconds, char out[28]) {
    const time_t now_raw = std::time(nullptr);
    std::tm local{}, utc{};
    localtime_r(&now_raw, &local);
    const time_t now = std::mktime(&local);
    gmtime_r(&now_raw, &utc);
    utc.tm_isdst = local.tm_isdst;  // the same daylight rule, so the difference is the zone's offset
    // mktime reads its fields as local time, so feeding it the UTC fields gives a count shifted by
    // the zone's offset. Two hours east of UTC, gm is 7200 below now and the suffix becomes "+002
    // ".
    const time_t gm = std::mktime(&utc);
    char suffix[16];
    if (now < gm) std::snprintf(suffix, sizeof suffix, "-%03d   ", static_cast<int>((gm - now) / 3600));
    else std::snprintf(suffix, sizeof suffix, "+%03d   ", static_cast<int>((now - gm) / 3600));
    const time_t when = static_cast<time_t>(seconds);
    std::tm f{};
    gmtime_r(&when, &f);  // the calendar fields of `seconds` read as a UTC count
    char text[64];
    // With a four-digit year this is 14 digits, 7 characters of ".000000" and a 7-character
    // suffix: exactly 28. The output therefore has no terminating zero.
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u.000000%s", static_cast<unsigned>(f.tm_year + 1900),
                  static_cast<unsigned>(f.tm_mon + 1), static_cast<unsigned>(f.tm_mday),
                  static_cast<unsigned>(f.tm_hour), static_cast<unsigned>(f.tm_min),
                  static_cast<unsigned>(f.tm_sec), suffix);
    std::memset(out, ' ', 28);
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), 28));
}

void LocalAttrVal::loadTime(int64_t seconds) { dmi_date_text(seconds, value.date); }

// ---- CIAttribute -----------------------------------------------------------------------------------

DmiAttributeData* CIAttribute::createCopy() const {
    LocalAttrVal v;
    get(v);
    return LocalDmiAttr::create(m_id, v);
}

// Hands the copy's string or date over to `out` instead of allocating a second time. Whatever
// value `out` held before is overwritten without being freed.
int CIAttribute::dupeData(DmiAttributeData* out) const {
    if (!out) return 0;
    DmiAttributeData* copy = createCopy();
    if (!copy) return 0;
    out->id = copy->id;
    out->data = copy->data;
    // The copy's value now belongs to `out`: free only the outer record.
    copy->data.type = DMI_INTEGER;
    copy->data.value.integer = 0;
    DmiFreeAttributeData(copy, nullptr);
    return 1;
}

// Strings and dates take the text route here, unlike in set: loadDirect stops at the first zero,
// even for an octet string, whereas set keeps all counted bytes.
int CIAttribute::loadFromDMI(const DmiAttributeData* d) {
    if (!d || d->data.type != static_cast<DmiDataType>(getType())) return 0;
    switch (d->data.type) {
    case DMI_COUNTER:
    case DMI_GAUGE:
    case DMI_INTEGER: return loadDirect(static_cast<int32_t>(d->data.value.integer), 0);
    case DMI_COUNTER64:
    case DMI_INTEGER64: {
        const int32_t words[2] = {static_cast<int32_t>(d->data.value.integer64.low),
                                  static_cast<int32_t>(d->data.value.integer64.high)};
        return loadDirect(words);
    }
    case DMI_OCTETSTRING:
        return d->data.value.octetstring
                   ? loadDirect(reinterpret_cast<const char*>(d->data.value.octetstring->body), d->data.value.octetstring->size)
                   : 0;
    case DMI_DISPLAYSTRING:
        return d->data.value.string ? loadDirect(d->data.value.string->body, d->data.value.string->size) : 0;
    case DMI_DATE: return d->data.value.date ? loadDirect(reinterpret_cast<const char*>(d->data.value.date), 28) : 0;
    default: return 0;
    }
}

int CIAttributeIntegerBase::set(const DmiAttributeData* d) {
    if (!d || d->data.type != static_cast<DmiDataType>(getType())) return 0;
    m_value = d->data.value.counter;
    return 1;
}

int32_t CIAttributeIntegerBase::get(LocalAttrVal& out) const {
    out.set_u32(getType(), m_value);
    return getType();
}

// Only a 32-bit value fits, so a nonzero high word is refused and the old value stays. A low of -1
// is kept as 0xFFFFFFFF and value() returns it as -1 again.
int CIAttributeIntegerBase::loadDirect(int32_t low, int32_t high) {
    if (high != 0) return 0;
    m_value = static_cast<uint32_t>(low);
    return 1;
}

int CIAttributeInteger64Base::set(const DmiAttributeData* d) {
    if (!d || d->data.type != static_cast<DmiDataType>(getType())) return 0;
    m_words[0] = d->data.value.integer64.low;
    m_words[1] = d->data.value.integer64.high;
    return 1;
}

int32_t CIAttributeInteger64Base::get(LocalAttrVal& out) const {
    out.set_u64(getType(), m_words[0], m_words[1]);
    return getType();
}

int CIAttributeInteger64Base::loadDirect(int32_t low, int32_t high) {
    m_words[0] = static_cast<uint32_t>(low);
    m_words[1] = static_cast<uint32_t>(high);
    return 1;
}

int CIAttributeInteger64Base::loadDirect(const int32_t* words) {
    if (!words) return 0;
    return loadDirect(words[0], words[1]);
}

CIAttributeStringBase::~CIAttributeStringBase() { delete[] m_bytes; }

// Copies into the new buffer before the old one is deleted, so the source may lie in the current
// buffer. The added zero is not part of m_length.
void CIAttributeStringBase::assign(const char* bytes, uint32_t length) {
    char* b = new char[length + 1];
    if (length) std::memcpy(b, bytes, length);
    b[length] = 0;
    delete[] m_bytes;
    m_bytes = b;
    m_length = length;
}

int CIAttributeStringBase::set(const DmiAttributeData* d) {
    if (!d || d->data.type != static_cast<DmiDataType>(getType())) return 0;
    if (getType() == DMI_OCTETSTRING) {
        const DmiOctetString* s = d->data.value.octetstring;
        if (!s) return 0;
        assign(reinterpret_cast<const char*>(s->body), s->size);
    } else {
        const DmiString* s = d->data.value.string;
        if (!s) return 0;
        assign(s->body, s->size);
    }
    return 1;
}

int32_t CIAttributeStringBase::get(LocalAttrVal& out) const {
    out.clear();
    out.type = getType();
    // An attribute that was never given a value reads as the empty text, with the one zero byte
    // counted.
    out.bytes = m_bytes ? m_bytes : LocalAttrVal::nullString;
    out.value.length = m_bytes ? static_cast<int32_t>(m_length) : 1;
    if (getType() == DMI_DISPLAYSTRING) out.value.length = -1;  // the zero-terminated text
    return getType();
}

int CIAttributeStringBase::loadDirect(const char* text, uint32_t length) {
    if (!text) return 0;
    // Bounded by the given size: a record without a zero in it is not read past its end.
    const size_t n = length == 0xFFFFFFFFu ? std::strlen(text) : strnlen(text, length);
    assign(text, static_cast<uint32_t>(n));
    // Replaces the count assign has just set. "abc" gives n = 3 and m_length = 4, which still
    // fits, because assign allocated n + 1 bytes.
    m_length = static_cast<uint32_t>(n + 1);  // the text with its zero
    return 1;
}

int CIAttributeDate::set(const DmiAttributeData* d) {
    if (!d || d->data.type != DMI_DATE || !d->data.value.date) return 0;
    std::memcpy(m_date, d->data.value.date, 28);
    return 1;
}

int32_t CIAttributeDate::get(LocalAttrVal& out) const {
    out.clear();
    out.type = DMI_DATE;
    std::memcpy(out.value.date, m_date, 28);
    return DMI_DATE;
}

int CIAttributeDate::loadDirect(const char* text, uint32_t length) {
    if (!text) return 0;
    std::memset(m_date, 0, sizeof m_date);
    // 25 characters hold the whole date up to the offset digits (14 + 7 + 4); the three padding
    // places after them stay zero. The limit also covers a length of 0xFFFFFFFF.
    const size_t n = strnlen(text, std::min<uint32_t>(length, 25));
    std::memcpy(m_date, text, n);
    return 1;
}

// ---- LocalDmiAttr ----------------------------------------------------------------------------------

namespace LocalDmiAttr {

namespace {
DmiAttributeData* fresh(uint32_t id, int32_t type) {
    DmiAttributeData* d = DmiNewAttributeData(nullptr, nullptr);
    if (!d) return nullptr;
    d->id = id;
    d->data.type = static_cast<DmiDataType>(type);
    return d;
}
}  // namespace

DmiAttributeData* create(uint32_t id, int32_t type, int32_t value) {
    DmiAttributeData* d = fresh(id, type);
    if (d) d->data.value.integer = value;
    return d;
}

DmiAttributeData* create(uint32_t id, int32_t type, const uint32_t* words) {
    DmiAttributeData* d = fresh(id, type);
    if (d && words) {
        d->data.value.integer64.low = words[0];
        d->data.value.integer64.high = words[1];
    }
    return d;
}

// The length, not the type, selects which union member is filled. A DISPLAYSTRING must therefore
// come with 0xFFFFFFFF, or its record would hold an octet string under the wrong type.
DmiAttributeData* create(uint32_t id, int32_t type, const char* bytes, uint32_t length) {
    DmiAttributeData* d = fresh(id, type);
    if (!d) return nullptr;
    DmiErrorStatus st = 0;
    if (length == 0xFFFFFFFFu) {
        d->data.value.string = DmiNewString(bytes ? bytes : "", nullptr, &st);
        if (!d->data.value.string) {
            DmiFreeAttributeData(d, nullptr);
            return nullptr;
        }
    } else {
        d->data.value.octetstring = DmiNewOctetString(length, bytes, nullptr, &st);
        if (!d->data.value.octetstring) {
            DmiFreeAttributeData(d, nullptr);
            return nullptr;
        }
    }
    return d;
}

DmiAttributeData* create(uint32_t id, const DmiTimestamp& date) {
    DmiAttributeData* d = fresh(id, DMI_DATE);
    if (!d) return nullptr;
    d->data.value.date = DmiNewTimestamp(nullptr, nullptr);
    if (!d->data.value.date) {
        DmiFreeAttributeData(d, nullptr);
        return nullptr;
    }
    std::memcpy(d->data.value.date, &date, 28);
    return d;
}

// Brings each tagged value to the create overload that fits its type.
DmiAttributeData* create(uint32_t id, const LocalAttrVal& v) {
    switch (v.type) {
    case DMI_COUNTER:
    case DMI_GAUGE:
    case DMI_INTEGER: return create(id, v.type, static_cast<int32_t>(v.value.u32));
    case DMI_COUNTER64:
    case DMI_INTEGER64: return create(id, v.type, v.value.words);
    case DMI_OCTETSTRING:
    case DMI_DISPLAYSTRING: {
        const char* b = v.bytes ? v.bytes : LocalAttrVal::nullString;
        if (v.type == DMI_DISPLAYSTRING) {
            // A display string is the text up to its zero (a counted value is cut at its count).
            if (v.value.length < 0) return create(id, v.type, b, 0xFFFFFFFFu);
            // A count of 4 over the bytes "ab", zero, "c" yields "ab"; the null string with its
            // length of 1 yields the empty text.
            std::string text(b, strnlen(b, static_cast<size_t>(v.value.length)));
            return create(id, v.type, text.c_str(), 0xFFFFFFFFu);
        }
        // A length of -1 has to be resolved to a real count here: cast unchanged it would be
        // 0xFFFFFFFF and select the library string instead of an octet string.
        const uint32_t n = v.value.length < 0 ? static_cast<uint32_t>(std::strlen(b)) : static_cast<uint32_t>(v.value.length);
        return create(id, v.type, b, n);
    }
    case DMI_DATE: {
        DmiTimestamp t;
        std::memcpy(&t, v.value.date, 28);
        return create(id, t);
    }
    // A type not listed above still gives a record, with that type and an integer value of 0.
    default: return create(id, v.type, 0);
    }
}

}  // namespace LocalDmiAttr
