// Image lists: strips of equal-sized images with their masks, drawn into DCs (no window). The
// flags and colours are the platform's values, as plain #define lines so that .rwr files can
// include them.
//
// Decisions: images are kept as 32-bit pixels whatever ILC_COLORx asks (the depth only decides
// nothing here); the mask exists with ILC_MASK. ILD_SELECTED / ILD_FOCUS blend the image 50 % / 25 %
// with COLOR_HIGHLIGHT (or rgbFg of ImageList_DrawEx). Handles are checked: a destroyed or unknown
// list answers -1 / FALSE / NULL with ERROR_INVALID_HANDLE.
#pragma once

#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020
#define ILC_PALETTE 0x00000800

#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
#define ILD_BLEND25 0x00000002
#define ILD_BLEND50 0x00000004
#define ILD_FOCUS ILD_BLEND25
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50

#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L
#define CLR_HILIGHT CLR_DEFAULT

#ifndef RC_INVOKED
#include "ui/ui_types.h"

struct IMAGELIST;
using HIMAGELIST = IMAGELIST*;

struct IMAGEINFO {
    HBITMAP hbmImage;  // the list's own bitmaps (all images side by side); not to be deleted
    HBITMAP hbmMask;   // NULL without ILC_MASK
    int Unused1;
    int Unused2;
    RECT rcImage;  // the image's cell in hbmImage
};

extern "C" {

// cx, cy 1..4096, else NULL with ERROR_INVALID_PARAMETER. cInitial and cGrow are accepted (the
// list grows as needed).
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
BOOL ImageList_Destroy(HIMAGELIST himl);
// One image per cx of the bitmap's width (a bitmap narrower than cx adds nothing: -1); the rows
// below cy are ignored. The first new index, or -1.
int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask);
// Pixels of crMask (CLR_DEFAULT: the top-left pixel's colour) become transparent; the caller's
// bitmap is left as it was.
int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask);
// i -1 appends; an icon's AND mask becomes the image's mask. The index, or -1.
int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon);
BOOL ImageList_Replace(HIMAGELIST himl, int i, HBITMAP hbmImage, HBITMAP hbmMask);
// i -1 removes all.
BOOL ImageList_Remove(HIMAGELIST himl, int i);
int ImageList_GetImageCount(HIMAGELIST himl);
// Grows with blank images or cuts.
BOOL ImageList_SetImageCount(HIMAGELIST himl, UINT uNewCount);
BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);
// Removes every image.
BOOL ImageList_SetIconSize(HIMAGELIST himl, int cx, int cy);
BOOL ImageList_GetImageInfo(HIMAGELIST himl, int i, IMAGEINFO* pImageInfo);
// The colour under transparent pixels with ILD_NORMAL; CLR_NONE (the default) draws them transparent.
COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk);
COLORREF ImageList_GetBkColor(HIMAGELIST himl);
BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle);
// dx, dy 0: the whole image; rgbBk as ImageList_SetBkColor (CLR_DEFAULT: the list's); rgbFg the
// blend colour (CLR_DEFAULT: COLOR_HIGHLIGHT).
BOOL ImageList_DrawEx(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, int dx, int dy, COLORREF rgbBk, COLORREF rgbFg,
                      UINT fStyle);
// A bitmap strip from a module's resources (or a file with LR_LOADFROMFILE), cut into images cx
// wide (as high as the bitmap); crMask CLR_NONE: no mask, CLR_DEFAULT: the top-left pixel.
// uType IMAGE_BITMAP only.
HIMAGELIST ImageList_LoadImage(HINSTANCE hi, LPCSTR lpbmp, int cx, int cGrow, COLORREF crMask, UINT uType, UINT uFlags);

}  // extern "C"

#define ImageList_LoadBitmap(hi, lpbmp, cx, cGrow, crMask) \
    ImageList_LoadImage(hi, lpbmp, cx, cGrow, crMask, IMAGE_BITMAP, 0)
#define ImageList_AddIcon(himl, hicon) ImageList_ReplaceIcon(himl, -1, hicon)
#define ImageList_RemoveAll(himl) ImageList_Remove(himl, -1)
#endif
