// The group adapters: each adapter class is one declarative table (attribute id -> DMI attribute of
// the adapter's row, how it is read, whether and how it is written), plus the few behaviours that
// are not a table row: the sensor chain to the item's Operational State, inventory and Error Control
// rows, the unit conversions of the probes and baseboard sensors, and the component-information
// adapter's entity delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "group_adapter.h"

// How an id is read.
enum class KdxGet : uint8_t {
    None,            // not readable: the id is not handled
    Text,            // the attribute's text
    Name,            // the attribute's enumeration name
    Display,         // the text through ToDisplay (unit conversion)
    Percent,         // hundredths of a percent: "%.2f%"
    Seconds,         // microseconds as seconds: "%.3f"
    DmtfStatus,      // the value through ConvertDmtfStatus
    ErrorStatus,     // the value through ConvertErrorStatus
    RedundancyStatus,// the value through ConvertRedundancyStatus
    SeverityName,    // the enumeration name through ConvertSeverityName
    Constant,        // the mapping's constant text, S_OK
    DisplayName,     // GetDisplayName, S_OK
    Units,           // the unit text of the adapter's conversion
    String,          // the module string numbered by the mapping's `string`
    BaseboardName,   // name of attr; when it is "OK" (string 1006), the name of attr `second`
    BaseboardDigit,  // value of attr; when it is "0", the value of attr `second`; ConvertErrorStatus
    StandardName,    // standard-group style: the name; baseboard style: empty text
    StandardText,    // standard-group style: the text; baseboard style: empty text
    StandardTextElseNone,  // standard-group style: the text; baseboard style: "-1"
    TextOrZero,      // the attribute's text; an empty value reads "0"
};

// How an id is written.
enum class KdxSet : uint8_t {
    None,          // not handled
    Raw,           // the text as given; the automation object and the provider judge it
    Display,       // the text through FromDisplay (checked decimal, converted, 32-bit range)
    Seconds,       // seconds as microseconds (checked as Display)
    StandardRaw,   // standard-group style: raw; baseboard style: not handled
    RawUnlessEmpty,// raw; an empty text writes nothing (S_OK)
};

// The unit conversion of a sensor adapter.
enum class KdxConversion : uint8_t { None, VoltageProbe, TemperatureProbe, VoltageSensor, TemperatureSensor };

struct KdxMapping {
    int16_t id;
    uint8_t attr;    // 0 where the read takes no attribute
    KdxGet get;
    KdxSet set;
    uint8_t second;  // the second attribute of the baseboard status rules
    uint16_t string; // the string of KdxGet::String
    const char* constant;
};

// One adapter class.
struct KdxAdapterSpec {
    const char* adapterClass;
    std::vector<KdxMapping> map;
    bool chain = false;              // unmapped reads go through the sensor chain
    bool emptyOnNotHandled = false;  // an unmapped id empties the value
    bool unmappedReadsZero = false;  // an unmapped id reads "0" with S_OK (writes stay not handled)
    int operationalStateKey = -1;    // the chain's key attributes; -1 none
    int inventoryKey = -1;
    int errorControlKey = -1;
    bool inventoryKeyStandardOnly = false;  // power supplies: inventory rows in the standard style only
    bool entityDelegate = false;     // component information: every id through the named entity row
    KdxConversion conversion = KdxConversion::None;
    int nameAttribute = 0;
};

// Every adapter class, in a fixed order.
const std::vector<KdxAdapterSpec>& KdxAdapterSpecs();
const KdxAdapterSpec* FindAdapterSpec(const char* adapterClass);
// The creation function of an adapter class (NULL for a class without a spec).
KdxAdapterCreate KdxAdapterFactory(const char* adapterClass);
// Makes an adapter of `adapterClass` on (path, link); NULL for an unknown class.
CKdxGroupAdapter* MakeAdapterOfClass(const char* adapterClass, CKdxDmiPath* path, CKdxDmiLink* link);

// The status conversions: the text becomes one KdxStatusLevel digit.
HRESULT ConvertDmtfStatus(CString& value);
HRESULT ConvertErrorStatus(CString& value);
HRESULT ConvertRedundancyStatus(CString& value);
HRESULT ConvertSeverityName(CString& value);

// Whether `text` is a decimal number: blanks, an optional sign, digits with an optional point and
// digits (at least one digit), blanks; no exponent, no "inf" or "nan", no comma.
bool KdxIsDecimalText(const CString& text, double* value = nullptr);

// The sensor base: answers ids its own table does not map from the item's Operational State row,
// its inventory row and (baseboard-group style) its Error Control row. Every related object is made
// once per adapter (one request).
class CKdxSensorAdapter : public CKdxGroupAdapter {
public:
    CKdxSensorAdapter(CKdxDmiPath* path, CKdxDmiLink* link);
    ~CKdxSensorAdapter() override;
    HRESULT GetAttribute(KdxAttributeId id, CString& value) override;
    HRESULT GetChainedAttribute(KdxAttributeId id, CString& value);

protected:
    int m_operationalStateKeyAttr = -1;
    int m_fruKeyAttr = -1;
    int m_errorControlKeyAttr = -1;

private:
    HRESULT OperationalStateHandler(KdxAttributeId id, CString& value);
    HRESULT InventoryHandler(KdxAttributeId id, CString& value);
    HRESULT ErrorControlHandler(KdxAttributeId id, CString& value);
    // An adapter of `adapterClass` on the row of `classString` whose key attribute 1 is `key`.
    std::unique_ptr<CKdxGroupAdapter> MakeRelated(const char* adapterClass, const char* classString, const CString& key);

    std::unique_ptr<CKdxGroupAdapter> m_operationalStateAdapter;
    bool m_inventoryMade = false;
    std::unique_ptr<CKdxGroupAdapter> m_inventoryAdapter;  // NULL: no inventory row (not handled)
    std::unique_ptr<CKdxGroupAdapter> m_errorControlAdapter;
};

// An adapter served from its class's table.
class CKdxMappedAdapter : public CKdxSensorAdapter {
public:
    CKdxMappedAdapter(const KdxAdapterSpec& spec, CKdxDmiPath* path, CKdxDmiLink* link);
    ~CKdxMappedAdapter() override;
    int GetNameAttributeId() override { return m_spec.nameAttribute; }
    HRESULT GetAttribute(KdxAttributeId id, CString& value) override;
    HRESULT SetAttribute(KdxAttributeId id, const CString& value) override;

    // The unit conversions (the raw text unchanged for an adapter without one).
    CString ToDisplay(const CString& raw);
    // S_OK with the raw text; S_FALSE for an empty text (nothing to write); E_INVALIDARG for a text
    // that is no decimal number or whose converted value leaves the signed 32-bit range.
    HRESULT FromDisplay(const CString& shown, CString& raw);
    HRESULT LoadUnits(CString& units);
    static CString FormatPercent(const CString& raw);

    const KdxAdapterSpec& Spec() const { return m_spec; }

private:
    const KdxMapping* Find(KdxAttributeId id) const;
    HRESULT Read(const KdxMapping& m, CString& value);

    const KdxAdapterSpec& m_spec;
    std::unique_ptr<CKdxGroupAdapter> m_entityDelegate;
};
