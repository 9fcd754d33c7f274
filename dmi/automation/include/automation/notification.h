// DMINotification (class Notification): one change notification of a managed machine (a component
// or group added or removed) as an automation object, the argument of the control's DMINotification
// event: its description (also the default value), its language and the object concerned (a
// DMIComponent or DMIGroup, or nothing). Only the dispinterface INotification, every member a
// read-only property, called without the API mutex. It locks the module while it lives.
//
// The control fills it on its own thread before firing (Attach). Its factory registers under the
// dispinterface's id, and GetClassID answers that id.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_events.h"
#include "com/comutil.h"
#include "engine/dmi_ref.h"

class CDmiChangeNotification;

class Notification : public CCmdTarget {
    DECLARE_DYNCREATE(Notification)
    DECLARE_OLECREATE(Notification)
public:
    Notification();
    ~Notification() override;

    virtual HRESULT GetClassID(CLSID* pClsid);

    // Binds the object to the engine's notification (its reference taken over), with its
    // description and the object concerned (or none).
    void Attach(Ref<CDmiChangeNotification> notification, const CString& description, IDispatchPtr object);

    // Handlers of the dispatch map.
    CString GetDescription() { return m_strDescription; }
    CString GetLanguage() { return m_strLanguage; }
    LPDISPATCH GetNotification();  // a new reference, or NULL

    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    CString m_strLanguage;
    CString m_strDescription;
    IDispatchPtr m_object;
    Ref<CDmiChangeNotification> m_notification;
};
