// Drawing an object into a device context and telling a container that its view changed:
// IViewObject, IViewObject2 and IAdviseSink in their slot orders, the aspects, RECTL and SIZEL.
//
// What controls serve: Draw of DVASPECT_CONTENT only (other aspects DV_E_DVASPECT), GetColorSet
// S_FALSE (no palette), Freeze/Unfreeze E_NOTIMPL, SetAdvise/GetAdvise with one view sink, GetExtent.
// Of IAdviseSink only OnViewChange is called; the others are declared for the slot order (data
// transfer, monikers and compound-document saving are left out: FORMATETC, STGMEDIUM, IMoniker and
// DVTARGETDEVICE are declared only as names, always passed NULL).
#pragma once

#include "com/unknown.h"
#include "ui/ui_types.h"

inline constexpr IID IID_IViewObject{0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IViewObject2{0x00000127, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAdviseSink{0x0000010F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#define DVASPECT_CONTENT 1
#define DVASPECT_THUMBNAIL 2
#define DVASPECT_ICON 4
#define DVASPECT_DOCPRINT 8

#define ADVF_NODATA 1
#define ADVF_PRIMEFIRST 2
#define ADVF_ONLYONCE 4

#define DV_E_FORMATETC static_cast<HRESULT>(0x80040064u)
#define DV_E_LINDEX static_cast<HRESULT>(0x80040068u)
#define DV_E_DVASPECT static_cast<HRESULT>(0x8004006Bu)
#define OLE_E_ADVISENOTSUPPORTED static_cast<HRESULT>(0x80040003u)
#define OLE_E_BLANK static_cast<HRESULT>(0x80040007u)
#define VIEW_E_DRAW static_cast<HRESULT>(0x80040140u)

struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;
using SIZEL = SIZE;
using LPSIZEL = SIZE*;

struct FORMATETC;
struct STGMEDIUM;
struct DVTARGETDEVICE;
struct LOGPALETTE;
struct IMoniker;

struct IAdviseSink : IUnknown {
    virtual void OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
    virtual void OnViewChange(DWORD dwAspect, LONG lindex) = 0;
    virtual void OnRename(IMoniker* pmk) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;
};

struct IViewObject : IUnknown {
    // lprcBounds is in hdcDraw's logical coordinates; pfnContinue may be NULL.
    virtual HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
                         HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR dwContinue),
                         ULONG_PTR dwContinue) = 0;
    virtual HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                                HDC hicTargetDev, LOGPALETTE** ppColorSet) = 0;
    virtual HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) = 0;
    virtual HRESULT Unfreeze(DWORD dwFreeze) = 0;
    virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
    virtual HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) = 0;
};

struct IViewObject2 : IViewObject {
    // The extent in HIMETRIC (0.01 mm).
    virtual HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) = 0;
};
