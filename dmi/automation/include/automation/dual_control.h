// The control PyxDMIEngine: its dual interface _DualDMIEngine, its dispinterface _DDualint and event
// interface _DDualintEvents with their dispatch ids, and the class ids of the control and its
// property page.
//
// _DualDMIEngine slots after IDispatch (7 = first member): Version get 7, EventMgmtNodes get 8,
// NotificationMgmtNodes get 9, _Version get 10, EnableEvents 11, DisableEvents 12,
// EnableNotifications 13, DisableNotifications 14. BOOL results travel as VARIANT_BOOL.
#pragma once

#include "automation/dual_collections.h"
#include "com/dispatch.h"
#include "com/guid.h"

inline constexpr IID IID__DualDMIEngine{0x45D155A0, 0x3CAD, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID__DDualint{0xF45FB441, 0xC9DA, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID__DDualintEvents{0xF45FB442, 0xC9DA, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr CLSID CLSID_PyxDMIEngine{0xF45FB443, 0xC9DA, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr CLSID CLSID_PyxDMIEnginePropPage{0xF45FB444, 0xC9DA, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
#define DMI_CONTROL_PROGID "PyxDmiEngine.1"
#define DMI_PROPPAGE_PROGID "PyxDmiEngine.PropPage.1"

// _DDualint (Version is also the default member).
struct DispidDualint {
    static constexpr DISPID Version = 1;
    static constexpr DISPID EventMgmtNodes = 2;
    static constexpr DISPID NotificationMgmtNodes = 3;
    static constexpr DISPID EnableEvents = 4;
    static constexpr DISPID DisableEvents = 5;
    static constexpr DISPID DisableNotifications = 6;
    static constexpr DISPID EnableNotifications = 7;
    static constexpr DISPID _Version = DISPID_VALUE;
};

// _DDualintEvents: methods with one DISPATCH argument.
struct DispidDualintEvents {
    static constexpr DISPID DMIEvent = 1;
    static constexpr DISPID DMINotification = 2;
};

struct _DualDMIEngine : IDispatch {
    STDMETHOD(get_Version)(BSTR* pVersion) = 0;
    STDMETHOD(get_EventMgmtNodes)(IDualColMgmtNodes** ppNodes) = 0;
    STDMETHOD(get_NotificationMgmtNodes)(IDualColMgmtNodes** ppNodes) = 0;
    STDMETHOD(get__Version)(BSTR* pVersion) = 0;
    STDMETHOD(EnableEvents)(IDualMgmtNode* pNode, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(DisableEvents)(VARIANT varNode, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(EnableNotifications)(IDualMgmtNode* pNode, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(DisableNotifications)(VARIANT varNode, VARIANT_BOOL* pResult) = 0;
};
