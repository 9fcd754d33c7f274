// Placeholders for the part of the engine still to be built: every operation raises 0x30007.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

// Gives the attribute value types, their array and the functions that convert or transfer values a
// set of definitions that can be linked. The types form a hierarchy under CDmiAttributeValue:
// integer, octet string, display string and 64-bit integer values derive from it directly, and
// counters, gauges and dates derive from those. Type tests along that hierarchy work, while
// reading, writing, converting and cloning raise before any argument or output is touched. Derived
// types repeat some methods of their base, so a new body in a base does not reach a type that has
// its own definition here.
IMPLEMENT_DYNAMIC(CDmiAttributeValue, CDmiNode)
CDmiAttributeValue::~CDmiAttributeValue() {}
CString CDmiAttributeValue::GetName() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiAttributeValue::GetDescription() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiAttributeValue::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiAttributeValue::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiAttributeValue::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiAttributeValue::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Load and Store do not forward to ReadFromProvider and WriteToProvider here; each raises for
// itself, and the stored value is left alone.
void CDmiAttributeValue::Load() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiAttributeValue::Store() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiAttributeValue::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Inside this class and the classes derived from it, an unqualified GetLastError finds this method
// and not the Win32 function. Code there that wants the system error has to write
// ::GetLastError().
DWORD CDmiAttributeValue::GetLastError() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiAttributeValue::ReadFromProvider(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiAttributeValue::WriteToProvider(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// This name hides the Win32 SetLastError in the same way. The status is not recorded, and calling
// this while handling a failed read replaces the original failure with a new exception.
void CDmiAttributeValue::SetLastError(DWORD dwStatus) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// None of the eight arguments is stored. The enumeration pointer in particular is not adopted, so
// the caller must still dispose of it if it was created for this call.
void CDmiAttributeValue::SetInfo(DWORD id, const CString& name, const CString& description, DmiStorageType storage, DmiAccessMode access, DWORD maxSize, BOOL bKey, CDmiEnumItemArray* pEnum) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The target is not modified, so it cannot end up with only part of the description copied.
void CDmiAttributeValue::CopyInfoTo(CDmiAttributeValue* pTarget) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiAttributeValue::SetHeldMarker() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// An exception is neither yes nor no, so code that chooses between a held value and a provider
// read cannot use this as a quiet test.
BOOL CDmiAttributeValue::IsHeld() const { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiEnumItemArray* CDmiAttributeValue::GetEnumeration() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiAttributeValue::EnsureValue(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The integer type is the runtime base of counters, and through them of gauges. A test with
// IsKindOf for CDmiIntegerValue therefore accepts all three, and code that must tell them apart
// has to test the most derived type first.
IMPLEMENT_DYNAMIC(CDmiIntegerValue, CDmiAttributeValue)
CDmiIntegerValue::CDmiIntegerValue() {}
// The string behind pOut is left as it was, so after a caught exception it still holds the
// caller's old text and not an empty result.
CString* CDmiIntegerValue::GetText(CString* pOut, ValueTextMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Text is not parsed, so there is no range or sign check here: "12" and "abc" give the same
// exception.
void CDmiIntegerValue::SetText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIntegerValue::GetVariant(COleVariant* pOut) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The VARIANT is not converted or cleared. The caller still owns its contents and has to clear it
// on the exception path.
void CDmiIntegerValue::SetVariant(VARIANT* pIn) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiDataType CDmiIntegerValue::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiIntegerValue::GetSize() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiIntegerValue::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The other value's type is not checked, and a mismatch is not reported as FALSE.
BOOL CDmiIntegerValue::CopyValueFrom(CDmiAttributeValue* pOther) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
LONG CDmiIntegerValue::GetValue(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The new number is not kept even locally, so value and provider cannot drift apart through this
// call.
void CDmiIntegerValue::SetValue(LONG value, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Counters define their own text conversion, data type and clone here. The variant methods and the
// LONG accessors are defined above, on the integer type.
IMPLEMENT_DYNAMIC(CDmiCounterValue, CDmiIntegerValue)
CString* CDmiCounterValue::GetText(CString* pOut, ValueTextMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiCounterValue::SetText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiDataType CDmiCounterValue::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiCounterValue::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Gauges derive from counters, not straight from integers, so a later change to the counter's text
// methods also applies to gauges, which define only the data type and the clone here.
IMPLEMENT_DYNAMIC(CDmiGaugeValue, CDmiCounterValue)
DmiDataType CDmiGaugeValue::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiGaugeValue::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The constructor below ignores bHeld, so TRUE and FALSE build the same object as far as that body
// goes.
IMPLEMENT_DYNAMIC(CDmiOctetStringValue, CDmiAttributeValue)
CDmiOctetStringValue::CDmiOctetStringValue(BOOL bHeld) {}
CDmiOctetStringValue::~CDmiOctetStringValue() {}
CString* CDmiOctetStringValue::GetText(CString* pOut, ValueTextMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiOctetStringValue::SetText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The output variant is not assigned, so it keeps its earlier type and content when the call
// raises.
void CDmiOctetStringValue::GetVariant(COleVariant* pOut) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiOctetStringValue::SetVariant(VARIANT* pIn) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiDataType CDmiOctetStringValue::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiOctetStringValue::GetSize() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiOctetStringValue::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiOctetStringValue::CopyValueFrom(CDmiAttributeValue* pOther) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No pointer to a byte array is handed out, so there is no question here of who may change or
// delete it.
CByteArray* CDmiOctetStringValue::GetBytes(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The bytes come in by const reference and are not copied; the length is not compared with any
// maximum size.
void CDmiOctetStringValue::SetBytes(const CByteArray& bytes, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CByteArray* CDmiOctetStringValue::RawBytes() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Display strings derive directly from CDmiAttributeValue and not from octet strings, so an
// IsKindOf test for the octet type rejects them.
IMPLEMENT_DYNAMIC(CDmiDisplayStringValue, CDmiAttributeValue)
CString* CDmiDisplayStringValue::GetText(CString* pOut, ValueTextMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiDisplayStringValue::SetText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiDisplayStringValue::GetVariant(COleVariant* pOut) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiDisplayStringValue::SetVariant(VARIANT* pIn) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiDataType CDmiDisplayStringValue::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiDisplayStringValue::GetSize() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiDisplayStringValue::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiDisplayStringValue::CopyValueFrom(CDmiAttributeValue* pOther) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Dates have their own definition of this method below. A body written here serves dates only if
// the date version calls it.
void CDmiDisplayStringValue::SetString(const CString& text, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiDisplayStringValue::GetString(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A date is a display string by its runtime type, so code that branches on type has to test for
// dates before display strings, or dates take the display string branch.
IMPLEMENT_DYNAMIC(CDmiDateValue, CDmiDisplayStringValue)
DmiDataType CDmiDateValue::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiDateValue::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The text is not checked for a date format, so the exception gives no information about whether
// the date was valid.
void CDmiDateValue::SetString(const CString& text, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The 64-bit type stands beside the 32-bit integer type and does not derive from it, so a cast or
// type test for CDmiIntegerValue does not accept it.
IMPLEMENT_DYNAMIC(CDmiInteger64Value, CDmiAttributeValue)
CDmiInteger64Value::CDmiInteger64Value() {}
CString* CDmiInteger64Value::GetText(CString* pOut, ValueTextMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiInteger64Value::SetText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiInteger64Value::GetVariant(COleVariant* pOut) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiInteger64Value::SetVariant(VARIANT* pIn) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiDataType CDmiInteger64Value::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiInteger64Value::GetSize() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiInteger64Value::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiInteger64Value::CopyValueFrom(CDmiAttributeValue* pOther) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Neither half is written. If the caller set low and high to 0 beforehand, both are still 0 after
// the exception, which must not be taken for a value that was read.
void CDmiInteger64Value::GetValue64(DWORD* pLow, DWORD* pHigh, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The value arrives as two DWORD halves combined as high * 4294967296 + low: low 5 with high 1
// stands for 4294967301. Swapping the arguments compiles without complaint, because both have the
// same type.
void CDmiInteger64Value::SetValue64(DWORD low, DWORD high, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The 64-bit counter repeats the pattern of the 32-bit one: its own text, data type and clone,
// with the variant methods and the two-part accessors defined on its base.
IMPLEMENT_DYNAMIC(CDmiCounter64Value, CDmiInteger64Value)
CString* CDmiCounter64Value::GetText(CString* pOut, ValueTextMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiCounter64Value::SetText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiDataType CDmiCounter64Value::GetDataType() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* CDmiCounter64Value::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A value array is a node array by runtime type, so it is accepted where code checks for
// CDmiNodeArray.
IMPLEMENT_DYNAMIC(CDmiValueArray, CDmiNodeArray)
CDmiNodeArray* CDmiValueArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiValueArray::Duplicate() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The target keeps its values and no count is returned, so a caller cannot learn from this how
// many values matched.
INT_PTR CDmiValueArray::CopyValuesTo(CDmiValueArray* pTarget) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* CDmiValueArray::CloneValues() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The index is not checked, and an index out of range is not answered with null.
CDmiAttributeValue* CDmiValueArray::ValueAt(INT_PTR nIndex) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The BSTR is neither read nor freed, so the caller keeps ownership and must release it with
// SysFreeString even when the call raises.
CString BstrToCString(BSTR bstr) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString DmiAccess_DmiStringToText(const CString& language, const DmiString* pString) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No DMI structure is allocated, which leaves nothing to free after the exception.
DmiAttributeValues* DmiAccess_BuildAttributeValues(CDmiValueArray* pValues) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// This function and the next one move data in opposite directions, from the value to the union and
// from the union to the value. In both cases the destination stays unchanged.
void DmiAccess_FillDataUnion(CDmiAttributeValue* pValue, DmiDataUnion* pData) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_StoreDataUnion(CDmiAttributeValue* pValue, const DmiDataUnion* pData, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The exception is the outcome for every data type, including ones that have a class above, so
// this function yields no object and no null.
CDmiAttributeValue* DmiAccess_CreateValue(DmiDataType type, BOOL bHeld) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_GetAttributeValue(CDmiAttributeValue* pValue, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_SetAttributeValue(CDmiAttributeValue* pValue, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The parameter order puts the keys before the values, and both have the same pointer type, so the
// compiler does not notice when they are swapped.
void DmiAccess_ReadRowValues(CDmiValueArray* pKeyList, CDmiValueArray* pValues, CDmiGroupNode* pGroup, DmiRequestMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_AddTableRow(CDmiGroupNode* pGroup, CDmiRowNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A row is identified here by its key list, while DmiAccess_AddTableRow takes the row object
// itself.
void DmiAccess_DeleteTableRow(CDmiGroupNode* pGroup, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_LoadRow(CDmiRowNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_StoreRow(CDmiRowNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The request's rows are not visited, so no single row carries an error after the call; the
// failure concerns the request as a whole.
void DmiAccess_ReadRowRequest(CDmiRowRequest* pRequest) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_WriteRowRequest(CDmiRowRequest* pRequest) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The output structure is not cleared or filled. A caller that frees its members after a failure
// has to initialise the structure before the call.
void DmiAccess_FillRowData(CDmiRowNode* pRow, DmiRowData* pRowData) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The multi-row, single-row and single-value builders do not call one another here. Each raises
// before it reads pData, so an event with no rows gets the same result as a full one.
CDmiRowRequest* DmiAccess_BuildEventRows(const DmiMultiRowData* pData, CDmiMachineNode* pMachine, const CString& language, DmiId componentId) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* DmiAccess_BuildEventRow(const DmiRowData* pData, CDmiMachineNode* pMachine, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiAttributeValue* DmiAccess_BuildEventValue(const DmiAttributeData* pData, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
