// DMIEventFilter.
#include "automation/eventfilter.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"

IMPLEMENT_DYNCREATE(EventFilter, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(EventFilter, DMIEventFilter)

namespace {
// A date that never comes: the filter's expiration and warning dates until a client sets them.
const char kNever[] = "30000101000000.000000+000";
}  // namespace

EventFilter::EventFilter()
    : m_strExpirationDate(kNever),
      m_strExpirationWarningDate(kNever),
      m_strClassStringFilter("||"),
      m_nFailOnRetryNum(1),
      m_nSeverityMask(0x3f),
      m_nComponentID(-1) {
    EnableAutomation();
    AfxOleLockApp();
}

EventFilter::~EventFilter() { AfxOleUnlockApp(); }

DMI_IMPLEMENT_GET_CLASS_ID(EventFilter)

BEGIN_DISPATCH_MAP(EventFilter, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(EventFilter, "ExpirationDate", 1, GetExpirationDate, SetExpirationDate, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(EventFilter, "ExpirationWarningDate", 2, GetExpirationWarningDate,
                            SetExpirationWarningDate, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(EventFilter, "FailOnRetryNum", 3, GetFailOnRetryNum, SetFailOnRetryNum, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(EventFilter, "ComponentID", 4, GetComponentID, SetComponentID, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(EventFilter, "ClassStringFilter", 5, GetClassStringFilter, SetClassStringFilter, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(EventFilter, "SeverityMask", 6, GetSeverityMask, SetSeverityMask, VT_I4)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(EventFilter, CCmdTarget)
    INTERFACE_PART(EventFilter, DIID_IEventFilter, Dispatch)
    INTERFACE_PART(EventFilter, IID_IDualEventFilter, DualEventFilter)
    INTERFACE_PART(EventFilter, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(EventFilter, IID_IDualEventFilter)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(EventFilter, DualEventFilter)
DELEGATE_DUAL_INTERFACE(EventFilter, DualEventFilter)

// Every member forwards to its handler under the frame's dual call (API mutex, error information).
#define RWD_FILTER_TEXT(Name)                                                                              \
    STDMETHODIMP EventFilter::XDualEventFilter::get_##Name(BSTR* pText) {                                  \
        METHOD_PROLOGUE(EventFilter, DualEventFilter)                                                      \
        if (!pText) return E_POINTER;                                                                      \
        return DmiDualCall(pThis, IID_IDualEventFilter, [&] { return DmiGiveText(pThis->Get##Name(), pText); }); \
    }                                                                                                      \
    STDMETHODIMP EventFilter::XDualEventFilter::put_##Name(BSTR text) {                                    \
        METHOD_PROLOGUE(EventFilter, DualEventFilter)                                                      \
        return DmiDualCall(pThis, IID_IDualEventFilter, [&] { pThis->Set##Name(text ? CString(text) : CString()); }); \
    }
#define RWD_FILTER_LONG(Name)                                                                              \
    STDMETHODIMP EventFilter::XDualEventFilter::get_##Name(LONG* pValue) {                                 \
        METHOD_PROLOGUE(EventFilter, DualEventFilter)                                                      \
        if (!pValue) return E_POINTER;                                                                     \
        return DmiDualCall(pThis, IID_IDualEventFilter, [&] { *pValue = pThis->Get##Name(); });           \
    }                                                                                                      \
    STDMETHODIMP EventFilter::XDualEventFilter::put_##Name(LONG value) {                                   \
        METHOD_PROLOGUE(EventFilter, DualEventFilter)                                                      \
        return DmiDualCall(pThis, IID_IDualEventFilter, [&] { pThis->Set##Name(value); });               \
    }

RWD_FILTER_TEXT(ExpirationDate)
RWD_FILTER_TEXT(ExpirationWarningDate)
RWD_FILTER_LONG(FailOnRetryNum)
RWD_FILTER_LONG(ComponentID)
RWD_FILTER_TEXT(ClassStringFilter)
RWD_FILTER_LONG(SeverityMask)
#undef RWD_FILTER_TEXT
#undef RWD_FILTER_LONG
