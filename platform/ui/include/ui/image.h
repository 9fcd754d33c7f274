// Pictures: bitmaps, icons and cursors from a module's resources and from .bmp / .ico files, and
// drawing icons. Decoding covers 1/4/8/16/24/32 bits per pixel, RLE8, RLE4, bit fields, bottom-up and
// top-down rows, core (12-byte) headers, icon images with their AND masks and PNG icon images.
//
// Files are untrusted: a file that is not a picture of these kinds fails with ERROR_INVALID_DATA and a
// NULL handle, and the reason goes to the service log (ServiceLog::image_errors); damaged resources
// fail with ERROR_BAD_EXE_FORMAT, as the resource readers do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "ui/ui_types.h"

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_COPYRETURNORG 0x00000004
#define LR_COPYDELETEORG 0x00000008
#define LR_LOADFROMFILE 0x00000010
#define LR_LOADTRANSPARENT 0x00000020
#define LR_DEFAULTSIZE 0x00000040
#define LR_VGACOLOR 0x00000080
#define LR_LOADMAP3DCOLORS 0x00001000
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_COMPAT 0x0004
#define DI_DEFAULTSIZE 0x0008

#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)
#define IDI_WINLOGO MAKEINTRESOURCE(32517)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

extern "C" {

// A bitmap resource of the module (a module loaded as a data file too), as a colour bitmap.
HBITMAP LoadBitmap(HINSTANCE hInstance, LPCSTR lpBitmapName);
// IMAGE_BITMAP, IMAGE_ICON, IMAGE_CURSOR from the module's resources or, with LR_LOADFROMFILE, from a
// .bmp / .ico / .cur file named by `name` (hInst NULL). cx, cy: 0 keeps a bitmap's size (an icon's:
// the image nearest 32 x 32 with LR_DEFAULTSIZE, else its own); other sizes stretch (COLORONCOLOR).
// LR_SHARED: one handle per (module, name, size), which DestroyIcon leaves alive.
HANDLE LoadImage(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
// A shared icon of the module (32 x 32); NULL module: the system icons (IDI_*).
HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName);
// Mask SRCAND then colour SRCINVERT (32-bit images with alpha blend), at the icon's own size.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags);
// A shared icon survives (TRUE); others are gone.
BOOL DestroyIcon(HICON hIcon);
BOOL DestroyCursor(HCURSOR hCursor);
// New bitmaps (the caller deletes them): the mask, and the colour pixels (NULL for a monochrome icon,
// whose mask is then twice the height).
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
HICON CreateIconIndirect(PICONINFO piconinfo);

}  // extern "C"

namespace rwd::ui {

// A decoded picture: 0x00RRGGBB pixels top-down, with a mask (1: transparent) and alpha when the image
// had them.
struct DecodedImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> mask;   // icons: one byte a pixel, 1 where the AND mask is set
    std::vector<uint8_t> alpha;  // 32-bit icon images with alpha, PNG images
    bool mono = false;           // a 1-bit image whose colours are black and white
};
// The decoders (no handles made). Nothing on damaged data, with the reason in *why.
std::optional<DecodedImage> decode_dib(std::span<const BYTE> dib, bool icon_image, std::string* why);
std::optional<DecodedImage> decode_png(std::span<const BYTE> png, std::string* why);
std::optional<DecodedImage> decode_bmp_file(std::span<const BYTE> file, std::string* why);
// The image of an .ico / .cur file that suits cx by cy best (0: 32 by 32).
std::optional<DecodedImage> decode_ico_file(std::span<const BYTE> file, int cx, int cy, std::string* why,
                                            POINT* hotspot = nullptr);

}  // namespace rwd::ui
