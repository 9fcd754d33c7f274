// DMIEventFilter.
#include "automation/eventfilter.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"

// Holds six filter settings that a client can read and change through the dispatch map or the dual
// interface. Both routes name the same get and set handlers, so a change made through one shows
// through the other. The constructor gives each setting a starting value; the code here only
// stores them and does not match them against events.
IMPLEMENT_DYNCREATE(EventFilter, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(EventFilter, DMIEventFilter)

namespace {
// A date that never comes: the filter's expiration and warning dates until a client sets them.
const char kNever[] = "30000101000000.000000+000";
}  // namespace

// The starting values stand until a client puts its own. Both dates begin at kNever, which reads
// as midnight on 1 January 3000 with a zero offset. The severity mask 0x3f has its six lowest bits
// set (1+2+4+8+16+32 = 63), and the component id starts at -1.
EventFilter::EventFilter()
    : m_strExpirationDate(kNever),
      m_strExpirationWarningDate(kNever),
      m_strClassStringFilter("||"),
      m_nFailOnRetryNum(1),
      m_nSeverityMask(0x3f),
      m_nComponentID(-1) {
    // EnableAutomation has to run before a client asks for IDispatch, because it sets up the part
    // that the dispatch map is reached through. The lock keeps the server loaded while the object
    // lives.
    EnableAutomation();
    AfxOleLockApp();
}

// Pairs with the lock taken in the constructor: one unlock per object, or the lock count would
// never return to zero and the server could not unload.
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
DMI_DUAL_TEXT_GET(EventFilter, DualEventFilter, IID_IDualEventFilter, ExpirationDate, GetExpirationDate)
DMI_DUAL_TEXT_PUT(EventFilter, DualEventFilter, IID_IDualEventFilter, ExpirationDate, SetExpirationDate)
DMI_DUAL_TEXT_GET(EventFilter, DualEventFilter, IID_IDualEventFilter, ExpirationWarningDate,
    GetExpirationWarningDate)
DMI_DUAL_TEXT_PUT(EventFilter, DualEventFilter, IID_IDualEventFilter, ExpirationWarningDate,
    SetExpirationWarningDate)
DMI_DUAL_LONG_GET(EventFilter, DualEventFilter, IID_IDualEventFilter, FailOnRetryNum, GetFailOnRetryNum)
DMI_DUAL_LONG_PUT(EventFilter, DualEventFilter, IID_IDualEventFilter, FailOnRetryNum, SetFailOnRetryNum)
DMI_DUAL_LONG_GET(EventFilter, DualEventFilter, IID_IDualEventFilter, ComponentID, GetComponentID)
DMI_DUAL_LONG_PUT(EventFilter, DualEventFilter, IID_IDualEventFilter, ComponentID, SetComponentID)
DMI_DUAL_TEXT_GET(EventFilter, DualEventFilter, IID_IDualEventFilter, ClassStringFilter, GetClassStringFilter)
DMI_DUAL_TEXT_PUT(EventFilter, DualEventFilter, IID_IDualEventFilter, ClassStringFilter, SetClassStringFilter)
DMI_DUAL_LONG_GET(EventFilter, DualEventFilter, IID_IDualEventFilter, SeverityMask, GetSeverityMask)
DMI_DUAL_LONG_PUT(EventFilter, DualEventFilter, IID_IDualEventFilter, SeverityMask, SetSeverityMask)
