// DMINotification.
#include "automation/notification.h"

#include "automation/class_ids.h"
#include "engine/dmi_indications.h"

// Presents one engine change notification to automation clients as a description, a language text
// and the object concerned. The object starts empty and Attach fills it; its properties are
// read-only to clients.
IMPLEMENT_DYNCREATE(Notification, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Notification, DMINotification)

Notification::Notification() : m_strLanguage("Addition and Removal Language Notifications are not supported") {
    EnableAutomation();
    AfxOleLockApp();
}

Notification::~Notification() {
    // Both references go before the module lock does, so the module still counts as in use while
    // they are released.
    m_object = nullptr;
    m_notification.reset();
    AfxOleUnlockApp();
}

DMI_IMPLEMENT_GET_CLASS_ID(Notification)

void Notification::Attach(Ref<CDmiChangeNotification> notification, const CString& description,
                          IDispatchPtr object) {
    // The text is copied, while the two references are moved in, so the caller's count passes to
    // this object.
    m_strDescription = description;
    m_object = std::move(object);
    m_notification = std::move(notification);
}

// The caller gets a reference of its own, or null if no object was attached.
LPDISPATCH Notification::GetNotification() {
    IDispatchPtr object = m_object;
    return object.Detach();
}

BEGIN_DISPATCH_MAP(Notification, CCmdTarget)
    DISP_PROPERTY_EX_ID(Notification, "Description", DispidNotification::Description, GetDescription,
                        SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(Notification, "Language", DispidNotification::Language, GetLanguage, SetNotSupported,
                        VT_BSTR)
    DISP_PROPERTY_EX_ID(Notification, "Notification", DispidNotification::Notification, GetNotification,
                        SetNotSupported, VT_DISPATCH)
    DISP_DEFVALUE(Notification, "Description")
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Notification, CCmdTarget)
    INTERFACE_PART(Notification, DIID_INotification, Dispatch)
END_INTERFACE_MAP()
