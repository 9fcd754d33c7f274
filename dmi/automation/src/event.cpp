// DMIEvent.
#include "automation/event.h"

#include "automation/class_ids.h"
#include "engine/dmi_indications.h"

// Presents an engine event to automation clients as read-only properties. Attach copies the
// event's language, time and component id and keeps the event and its rows object; every property
// put in the dispatch map goes to SetNotSupported.
IMPLEMENT_DYNCREATE(Event, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Event, DMIEvent)

Event::Event() : m_nCompId(0) {
    EnableAutomation();
    AfxOleLockApp();
}

Event::~Event() {
    m_rows = nullptr;
    m_event.reset();
    AfxOleUnlockApp();
}

DMI_IMPLEMENT_GET_CLASS_ID(Event)

void Event::Attach(Ref<CDmiEvent> event, const CString& machinePath, IDispatchPtr rows) {
    m_strMachinePath = machinePath;
    m_rows = std::move(rows);
    // Without an event the language, time and component id stay as they were, while the path and
    // rows are still replaced.
    if (event) {
        m_strLanguage = event->GetLanguage();
        m_strEventTime = event->GetTime();
        m_nCompId = static_cast<LONG>(event->GetComponentId());
    }
    m_event = std::move(event);
}

LPDISPATCH Event::GetRows() {
    // The copy adds a reference and Detach hands it to the caller, so m_rows keeps its own.
    IDispatchPtr rows = m_rows;
    return rows.Detach();
}

BEGIN_DISPATCH_MAP(Event, CCmdTarget)
    DISP_PROPERTY_EX_ID(Event, "Language", DispidEvent::Language, GetLanguage, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(Event, "Rows", DispidEvent::Rows, GetRows, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(Event, "CompId", DispidEvent::CompId, GetCompId, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(Event, "MachinePath", DispidEvent::MachinePath, GetMachinePath, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(Event, "EventTime", DispidEvent::EventTime, GetEventTime, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Event, CCmdTarget)
    INTERFACE_PART(Event, DIID_IEvent, Dispatch)
END_INTERFACE_MAP()
