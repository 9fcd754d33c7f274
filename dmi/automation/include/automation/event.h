// DMIEvent (class Event): one DMI event of a managed machine as an automation object, the argument
// of the control's DMIEvent event: the machine's path, the event's language, time and component id,
// and its rows (a DMIRows collection). It has only the dispinterface IEvent, every member a read-only
// property (a put answers the class library's read-only error), called without the API mutex.
//
// The control fills it on its own thread before firing (Attach); one made by the class factory has
// no rows (Rows gives nothing) and empty texts.
//
// Decisions:
// - It locks the module while it lives, like every other object of the module, so that
//   DllCanUnloadNow answers S_FALSE while a client holds an event.
// - Its factory registers under the dispinterface's id, and GetClassID answers that id; the type
//   library's coclass id is not registered.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_events.h"
#include "com/comutil.h"
#include "engine/dmi_ref.h"

class CDmiEvent;

class Event : public CCmdTarget {
    DECLARE_DYNCREATE(Event)
    DECLARE_OLECREATE(Event)
public:
    Event();
    ~Event() override;

    virtual HRESULT GetClassID(CLSID* pClsid);

    // Binds the object to the engine's event (its reference taken over): language, time and
    // component id come from it; the machine path and the rows collection are the caller's.
    void Attach(Ref<CDmiEvent> event, const CString& machinePath, IDispatchPtr rows);

    // Handlers of the dispatch map.
    CString GetLanguage() { return m_strLanguage; }
    LPDISPATCH GetRows();  // a new reference, or NULL
    LONG GetCompId() { return m_nCompId; }
    CString GetMachinePath() { return m_strMachinePath; }
    CString GetEventTime() { return m_strEventTime; }

    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    CString m_strMachinePath;
    CString m_strLanguage;
    CString m_strEventTime;
    LONG m_nCompId;
    IDispatchPtr m_rows;
    Ref<CDmiEvent> m_event;
};
