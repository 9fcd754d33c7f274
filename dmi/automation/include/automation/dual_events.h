// IDualEventFilter, the dual interface of DMIEventFilter (dispinterface IEventFilter), and the
// dispinterfaces IEvent and INotification of DMIEvent and DMINotification (no dual interface), with
// their dispatch ids.
//
// IDualEventFilter slots after IDispatch (7 = first member), get before put: ExpirationDate 7/8,
// ExpirationWarningDate 9/10, FailOnRetryNum 11/12, ComponentID 13/14, ClassStringFilter 15/16,
// SeverityMask 17/18.
//
// DMIEvent and DMINotification register their factories under their dispinterface ids; the type
// library's coclass ids are the CLSID_ constants below.
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

inline constexpr IID IID_IDualEventFilter{0x48EC0E24, 0xAEC2, 0x11D0, {0xB8, 0x65, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0xE2}};
inline constexpr IID DIID_IEventFilter{0x6313BC6E, 0xAEBF, 0x11D0, {0xB8, 0x65, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0xE2}};
inline constexpr IID DIID_IEvent{0x20A41620, 0x33EB, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_INotification{0x5847E2F7, 0xA2E4, 0x11D0, {0xB8, 0x4F, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0xE2}};
inline constexpr CLSID CLSID_DMIEventTypeLib{0x20A41621, 0x33EB, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr CLSID CLSID_DMINotificationTypeLib{0x5847E2F8, 0xA2E4, 0x11D0, {0xB8, 0x4F, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0xE2}};

struct DispidEventFilter {
    static constexpr DISPID ExpirationDate = 1;
    static constexpr DISPID ExpirationWarningDate = 2;
    static constexpr DISPID FailOnRetryNum = 3;
    static constexpr DISPID ComponentID = 4;
    static constexpr DISPID ClassStringFilter = 5;
    static constexpr DISPID SeverityMask = 6;
};

// IEvent: every member a read-only property.
struct DispidEvent {
    static constexpr DISPID Language = 1;      // BSTR
    static constexpr DISPID Rows = 2;          // DISPATCH (DMIRows), or nothing
    static constexpr DISPID CompId = 3;        // I4
    static constexpr DISPID MachinePath = 4;   // BSTR
    static constexpr DISPID EventTime = 5;     // BSTR
};

// INotification: every member a read-only property; the description is also the default value.
struct DispidNotification {
    static constexpr DISPID _Description = DISPID_VALUE;  // BSTR
    static constexpr DISPID Description = 1;              // BSTR
    static constexpr DISPID Language = 2;                 // BSTR
    static constexpr DISPID Notification = 3;             // DISPATCH (DMIComponent, DMIGroup), or nothing
};

// The DISPID table of a dispinterface without a dual: name, id, type of the read-only property.
struct DmiDispMember {
    const char* name;
    DISPID dispid;
    VARTYPE vt;
};
inline constexpr DmiDispMember kDmiEventMembers[] = {
    {"Language", DispidEvent::Language, VT_BSTR},       {"Rows", DispidEvent::Rows, VT_DISPATCH},
    {"CompId", DispidEvent::CompId, VT_I4},             {"MachinePath", DispidEvent::MachinePath, VT_BSTR},
    {"EventTime", DispidEvent::EventTime, VT_BSTR},
};
inline constexpr DmiDispMember kDmiNotificationMembers[] = {
    {"_Description", DispidNotification::_Description, VT_BSTR},
    {"Description", DispidNotification::Description, VT_BSTR},
    {"Language", DispidNotification::Language, VT_BSTR},
    {"Notification", DispidNotification::Notification, VT_DISPATCH},
};

struct IDualEventFilter : IDispatch {
    STDMETHOD(get_ExpirationDate)(BSTR* pDate) = 0;
    STDMETHOD(put_ExpirationDate)(BSTR date) = 0;
    STDMETHOD(get_ExpirationWarningDate)(BSTR* pDate) = 0;
    STDMETHOD(put_ExpirationWarningDate)(BSTR date) = 0;
    STDMETHOD(get_FailOnRetryNum)(LONG* pRetries) = 0;
    STDMETHOD(put_FailOnRetryNum)(LONG retries) = 0;
    STDMETHOD(get_ComponentID)(LONG* pComponentId) = 0;
    STDMETHOD(put_ComponentID)(LONG componentId) = 0;
    STDMETHOD(get_ClassStringFilter)(BSTR* pFilter) = 0;
    STDMETHOD(put_ClassStringFilter)(BSTR filter) = 0;
    STDMETHOD(get_SeverityMask)(LONG* pMask) = 0;
    STDMETHOD(put_SeverityMask)(LONG mask) = 0;
};
