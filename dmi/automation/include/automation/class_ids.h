// The identities of the DMI automation control's classes: the type library, and for each of the
// sixteen automation classes its class id and program identifier.
//
// Registration table: a class is registered by its factory, and a class gets its factory with one
// line in its source file,
//
//   DMI_IMPLEMENT_OLECREATE(CRow, DMIRow)          // with DECLARE_DYNCREATE and DECLARE_OLECREATE
//                                                  // in the class
//
// which takes the class id and program identifier from the entry below. DllRegisterServer then
// registers every class that has a factory in the module (and nothing that is not built).
#pragma once

#include "afx/olesrv.h"
#include "com/guid.h"

// The type library PyxDMIEngine, version 1.1.
inline constexpr GUID LIBID_PyxDMIEngine{0xF45FB440, 0xC9DA, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
#define DMI_TYPELIB_MAJOR 1
#define DMI_TYPELIB_MINOR 1

struct DmiAutomationClass {
    const char* coclass;
    CLSID clsid;
    const char* progId;
};

#define RWD_DMI_CLASS(name, progid, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr DmiAutomationClass DmiClass_##name{#name, {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, progid};

RWD_DMI_CLASS(DMIAttribute, "PyxDmiEngine.DMIAttribute", 0xF45FB449, 0xC9DA, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIAttributes, "PyxDmiEngine.DMIAttributes", 0x1A10B901, 0xCDD7, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIComponents, "PyxDmiEngine.DMIComponents", 0x445360E3, 0xDF26, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIEnumerations, "PyxDmiEngine.DMIEnumerations", 0xF1DC8AE5, 0x36FE, 0x11D0, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIGroups, "PyxDmiEngine.DMIGroups", 0xDA6FAB63, 0xDF21, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMILanguages, "PyxDmiEngine.DMILanguages", 0xA24E5B81, 0x7AC3, 0x11D0, 0x88, 0x45, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIMgmtNodes, "PyxDmiEngine.DMIMgmtNodes", 0xF1DC8AE1, 0x36FE, 0x11D0, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIRows, "PyxDmiEngine.DMIRows", 0x7BF7A481, 0xE3D5, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIComponent, "PyxDmiEngine.DMIComponent", 0x445360E1, 0xDF26, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIEnumeration, "PyxDmiEngine.DMIEnumeration", 0xF1DC8AE3, 0x36FE, 0x11D0, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
// The event and notification factories register under their dispinterface ids.
RWD_DMI_CLASS(DMIEvent, "PyxDmiEngine.DMIEvent", 0x20A41620, 0x33EB, 0x11D0, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIEventFilter, "PyxDmiEngine.DMIEventFilter", 0x6313BC6F, 0xAEBF, 0x11D0, 0xB8, 0x65, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0xE2)
RWD_DMI_CLASS(DMIGroup, "PyxDmiEngine.DMIGroup", 0xDA6FAB61, 0xDF21, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMIMgmtNode, "PyxDmiEngine.DMIMgmtNode", 0x165125A1, 0xDFC2, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
RWD_DMI_CLASS(DMINotification, "PyxDmiEngine.Notification", 0x5847E2F7, 0xA2E4, 0x11D0, 0xB8, 0x4F, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0xE2)
RWD_DMI_CLASS(DMIRow, "PyxDmiEngine.DMIRow", 0x3AB30762, 0xE3B9, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF)
#undef RWD_DMI_CLASS

// All sixteen, in the order of the registration table.
inline constexpr const DmiAutomationClass* kDmiAutomationClasses[] = {
    &DmiClass_DMIAttribute,   &DmiClass_DMIAttributes, &DmiClass_DMIComponents,  &DmiClass_DMIEnumerations,
    &DmiClass_DMIGroups,      &DmiClass_DMILanguages,  &DmiClass_DMIMgmtNodes,   &DmiClass_DMIRows,
    &DmiClass_DMIComponent,   &DmiClass_DMIEnumeration, &DmiClass_DMIEvent,      &DmiClass_DMIEventFilter,
    &DmiClass_DMIGroup,       &DmiClass_DMIMgmtNode,   &DmiClass_DMINotification, &DmiClass_DMIRow,
};

// The factory of an automation class: registered as an automation object under the class's program
// identifier (class name, short and long type name), in-process, ThreadingModel "Apartment".
#define DMI_IMPLEMENT_OLECREATE(theClass, coclassName)  \
    const GUID theClass::guid = DmiClass_##coclassName.clsid; \
    COleObjectFactory theClass::factory(theClass::guid, RUNTIME_CLASS(theClass), FALSE, DmiClass_##coclassName.progId);

// A class's GetClassID: its coclass's id (the factory's) into the caller's GUID; E_POINTER for none.
#define DMI_IMPLEMENT_GET_CLASS_ID(theClass)          \
    HRESULT theClass::GetClassID(CLSID* pClsid) {     \
        if (!pClsid) return E_POINTER;                \
        *pClsid = guid;                               \
        return S_OK;                                  \
    }
