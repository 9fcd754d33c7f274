// Typed attribute storage of the group rows, the tagged value a row's get fills (LocalAttrVal), and
// the conversion to the DMI records the service provider receives (LocalDmiAttr::create). Every
// record handed to the provider is allocated with the DMI utility library (default descriptor).
#pragma once

#include <cstdint>

#include "dmi/types.h"

// DMI data types the daemon uses.
enum : int32_t {
    DMI_COUNTER = 1,
    DMI_COUNTER64 = 2,
    DMI_GAUGE = 3,
    DMI_INTEGER = 5,
    DMI_INTEGER64 = 6,
    DMI_OCTETSTRING = 7,
    DMI_DISPLAYSTRING = 8,
    DMI_DATE = 11,
};

// The INTEGER "unknown" value.
inline constexpr int32_t kDmiUnknown = static_cast<int32_t>(0x80000000u);

// The value a row's get fills. Strings may be lent (owns == false: the bytes belong to the row).
struct LocalAttrVal {
    int32_t type = 0;
    int32_t reserved = 0;
    union {
        uint32_t u32;
        uint32_t words[2];  // 64-bit numbers, low word first
        int32_t length;     // strings: the byte count, -1 for a zero-terminated text
        char date[28];
    } value{};
    const char* bytes = nullptr;
    bool owns = false;

    static const char nullString[1];

    LocalAttrVal() = default;
    ~LocalAttrVal() { clear(); }
    LocalAttrVal(const LocalAttrVal&) = delete;
    LocalAttrVal& operator=(const LocalAttrVal&) = delete;

    void clear();
    // An owned copy of the zero-terminated text with its zero (type unchanged).
    void copy(const char* text);
    // An owned copy of `length` bytes; length 0 makes the value the null string.
    void copy(const char* bytes, uint32_t length);
    // DISPLAYSTRING, the empty text, length 1.
    void setNullString();
    // The 28-character DMI date of `seconds` (read as UTC) with the local zone offset in whole hours;
    // the caller sets type 11.
    void loadTime(int64_t seconds);
    // Lends a zero-terminated text (type 8, length -1).
    void lend(const char* text);
    void set_u32(int32_t t, uint32_t v);
    void set_u64(int32_t t, uint32_t low, uint32_t high);
};

// The 28 characters of the DMI date of `seconds`: "%04u%02u%02u%02u%02u%02u.000000" + "+%03d   " or
// "-%03d   " with the zone offset now in whole hours.
void dmi_date_text(int64_t seconds, char out[28]);

class CIAttribute {
public:
    explicit CIAttribute(uint32_t id = 0) : m_id(id) {}
    virtual ~CIAttribute() = default;
    // 1 when the record's type is this attribute's (the value is taken), else 0 (nothing changes).
    virtual int set(const DmiAttributeData* data) = 0;
    // Fills the value (strings lent); the data type.
    virtual int32_t get(LocalAttrVal& out) const = 0;
    virtual int32_t getType() const = 0;
    // A new library record {id, type, value}, or null.
    DmiAttributeData* createCopy() const;
    // Writes id, type and value into `out` (strings and dates newly allocated); 1 on success.
    int dupeData(DmiAttributeData* out) const;
    virtual int loadDirect(int32_t /*low*/, int32_t /*high*/) { return 0; }
    virtual int loadDirect(const int32_t* /*words*/) { return 0; }
    virtual int loadDirect(const char* /*text*/, uint32_t /*length*/) { return 0; }
    // The record's value through the matching loadDirect when its type is this attribute's.
    int loadFromDMI(const DmiAttributeData* data);

    uint32_t id() const { return m_id; }
    void setId(uint32_t id) { m_id = id; }

protected:
    uint32_t m_id;
};

class CIAttributeIntegerBase : public CIAttribute {
public:
    using CIAttribute::CIAttribute;
    int set(const DmiAttributeData* data) override;
    int32_t get(LocalAttrVal& out) const override;
    int loadDirect(int32_t low, int32_t high) override;
    int32_t value() const { return static_cast<int32_t>(m_value); }

protected:
    uint32_t m_value = 0;
};
class CIAttributeInteger : public CIAttributeIntegerBase {
public:
    using CIAttributeIntegerBase::CIAttributeIntegerBase;
    int32_t getType() const override { return DMI_INTEGER; }
};
class CIAttributeCounter : public CIAttributeIntegerBase {
public:
    using CIAttributeIntegerBase::CIAttributeIntegerBase;
    int32_t getType() const override { return DMI_COUNTER; }
};
class CIAttributeGauge : public CIAttributeIntegerBase {
public:
    using CIAttributeIntegerBase::CIAttributeIntegerBase;
    int32_t getType() const override { return DMI_GAUGE; }
};

class CIAttributeInteger64Base : public CIAttribute {
public:
    using CIAttribute::CIAttribute;
    int set(const DmiAttributeData* data) override;
    int32_t get(LocalAttrVal& out) const override;
    int loadDirect(int32_t low, int32_t high) override;
    int loadDirect(const int32_t* words) override;

protected:
    uint32_t m_words[2] = {0, 0};
};
class CIAttributeInteger64 : public CIAttributeInteger64Base {
public:
    using CIAttributeInteger64Base::CIAttributeInteger64Base;
    int32_t getType() const override { return DMI_INTEGER64; }
};
class CIAttributeCounter64 : public CIAttributeInteger64Base {
public:
    using CIAttributeInteger64Base::CIAttributeInteger64Base;
    int32_t getType() const override { return DMI_COUNTER64; }
};

class CIAttributeStringBase : public CIAttribute {
public:
    using CIAttribute::CIAttribute;
    ~CIAttributeStringBase() override;
    int set(const DmiAttributeData* data) override;
    int32_t get(LocalAttrVal& out) const override;
    // Copies the text up to its first zero, but never more than `length` bytes when length is not
    // 0xFFFFFFFF, and keeps it zero-terminated (length := text length + 1).
    int loadDirect(const char* text, uint32_t length) override;
    uint32_t length() const { return m_length; }
    const char* bytes() const { return m_bytes; }

protected:
    void assign(const char* bytes, uint32_t length);
    uint32_t m_length = 0;
    char* m_bytes = nullptr;
};
class CIAttributeOctetString : public CIAttributeStringBase {
public:
    using CIAttributeStringBase::CIAttributeStringBase;
    int32_t getType() const override { return DMI_OCTETSTRING; }
};
class CIAttributeDisplayString : public CIAttributeStringBase {
public:
    using CIAttributeStringBase::CIAttributeStringBase;
    int32_t getType() const override { return DMI_DISPLAYSTRING; }
};

class CIAttributeDate : public CIAttribute {
public:
    using CIAttribute::CIAttribute;
    int set(const DmiAttributeData* data) override;
    int32_t get(LocalAttrVal& out) const override;
    int32_t getType() const override { return DMI_DATE; }
    // Clears the 28 bytes and copies at most the first 25 characters of the text.
    int loadDirect(const char* text, uint32_t length) override;

private:
    char m_date[28] = {};
};

namespace LocalDmiAttr {
DmiAttributeData* create(uint32_t id, int32_t type, int32_t value);
DmiAttributeData* create(uint32_t id, int32_t type, const uint32_t* words);
// length 0xFFFFFFFF (-1): a library string of the zero-terminated text; otherwise an octet string.
DmiAttributeData* create(uint32_t id, int32_t type, const char* bytes, uint32_t length);
DmiAttributeData* create(uint32_t id, const DmiTimestamp& date);
DmiAttributeData* create(uint32_t id, const LocalAttrVal& value);
}  // namespace LocalDmiAttr
