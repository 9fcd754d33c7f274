// Resources of modules: FindResource and its companions, LoadString, and the data of menus,
// accelerator tables, dialog templates, bitmaps and icons for the window system and the dialog
// manager, which make their objects from it.
//
// Where a module's resources come from: the compiled resource set that rwd_add_resources links into
// the module's ELF section ".rwd_res", read from the module's file at the first call that needs it and
// kept until the module is freed; for a module loaded as a data file (LOAD_LIBRARY_AS_DATAFILE, or a
// language library .LRC), from the file's bytes read at load. NULL is the main program.
//
// Decisions (see the README, "Resources, file versions and locale"):
// - HRSRC points to the loader's record of one resource; HGLOBAL is the address of its data (as on
//   the platform), valid while the module stays loaded. LockResource returns it; FreeResource does
//   nothing and returns FALSE.
// - Names and types are ids (MAKEINTRESOURCE) or texts compared without case (ASCII); "#123" is the
//   id 123.
// - Languages: FindResource, LoadString and the *_data helpers ask for no particular language and take,
//   in this order, the thread locale's language, another of its primary language, a neutral one
//   (primary LANG_NEUTRAL), US English, another English, and else the lowest language id there is.
//   FindResourceEx with a language other than 0, 0x0400 and 0x0800 wants exactly that language.
// - Errors: a handle that is no loaded module ERROR_INVALID_HANDLE; a module without resources
//   ERROR_RESOURCE_DATA_NOT_FOUND; damaged resources ERROR_BAD_EXE_FORMAT; no such type
//   ERROR_RESOURCE_TYPE_NOT_FOUND; no such name ERROR_RESOURCE_NAME_NOT_FOUND; not in the language
//   asked for ERROR_RESOURCE_LANG_NOT_FOUND; an HRSRC of another module ERROR_INVALID_HANDLE.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

#define MAKEINTRESOURCE(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// Resource types (the platform's values).
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_FONTDIR MAKEINTRESOURCE(7)
#define RT_FONT MAKEINTRESOURCE(8)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_DLGINCLUDE MAKEINTRESOURCE(17)
#define RT_PLUGPLAY MAKEINTRESOURCE(19)
#define RT_VXD MAKEINTRESOURCE(20)
#define RT_ANICURSOR MAKEINTRESOURCE(21)
#define RT_ANIICON MAKEINTRESOURCE(22)
#define RT_HTML MAKEINTRESOURCE(23)
#define RT_MANIFEST MAKEINTRESOURCE(24)
// A toolbar: the size of its button images and its buttons' command ids (the class library's type).
#define RT_TOOLBAR MAKEINTRESOURCE(241)

// Menu item flags as the menu data carries them.
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_SEPARATOR 0x00000800L
#define MF_HELP 0x00004000L

// Accelerator flags.
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

// One accelerator (the platform's layout: 6 bytes).
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
using LPACCEL = ACCEL*;
static_assert(sizeof(ACCEL) == 6);

extern "C" {

HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// Note the order: type before name, as on the platform.
HRSRC FindResourceEx(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);

// Copies string uID (UTF-8) and a terminator into lpBuffer, cut to cchBufferMax - 1 bytes (never inside
// a character), and returns the bytes copied. A missing string and an empty one both return 0 and leave
// lpBuffer empty; they differ in the last error: ERROR_SUCCESS for an empty string,
// ERROR_RESOURCE_NAME_NOT_FOUND for a missing one (also when the module has no string table; the
// errors above for a bad module or damaged resources). lpBuffer NULL or cchBufferMax < 1:
// ERROR_INVALID_PARAMETER. Success sets the last error to 0.
int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

}  // extern "C"

namespace rwd::base {

// The whole string, or nothing (last error as for LoadString).
std::optional<std::string> load_string(HMODULE module, UINT id);

// A resource's bytes (nothing, with the last error set, when there is no such resource); the span is
// valid while the module is loaded.
std::optional<std::span<const BYTE>> resource_bytes(HMODULE module, LPCSTR name, LPCSTR type);

// ---- Typed views of resource data ----------------------------------------------------------------
// The parse_* functions check data of the compiled format and give nothing when it is damaged; the
// load_* functions find the resource in a module first (last error as FindResource, or
// ERROR_BAD_EXE_FORMAT for damaged data).

// An ordinal or a text (a dialog's menu, a control's text), or neither.
struct ResourceRef {
    WORD ordinal = 0;  // nonzero: an ordinal
    std::string text;
    bool is_ordinal() const { return ordinal != 0; }
};

struct MenuItemData {
    UINT flags = 0;  // MF_* (MF_POPUP items have sub-items, MF_SEPARATOR items have no text)
    UINT id = 0;
    std::string text;  // "&File", "&New\tCtrl+N"
    std::vector<MenuItemData> items;
};
struct MenuData {
    std::vector<MenuItemData> items;
};
std::optional<MenuData> parse_menu_data(std::span<const BYTE> data);
std::optional<MenuData> load_menu_data(HMODULE module, LPCSTR name);

std::optional<std::vector<ACCEL>> parse_accelerator_data(std::span<const BYTE> data);
std::optional<std::vector<ACCEL>> load_accelerator_data(HMODULE module, LPCSTR name);

// A toolbar resource: the image size of its buttons (their pictures are the bitmap of the same id,
// one image per button that is not a separator, side by side) and the command ids, 0 for a separator.
struct ToolbarData {
    WORD image_width = 0, image_height = 0;
    std::vector<WORD> ids;
};
std::optional<ToolbarData> parse_toolbar_data(std::span<const BYTE> data);
std::optional<ToolbarData> load_toolbar_data(HMODULE module, LPCSTR name);

struct DialogControlData {
    DWORD style = 0, ex_style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    WORD id = 0;                         // 0xFFFF for -1
    std::string window_class;            // "Button", "Edit", "Static", ...
    ResourceRef text;
};
struct DialogData {
    DWORD style = 0, ex_style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    WORD point_size = 0;                 // 0: no font given
    std::string font_face, caption, window_class;
    ResourceRef menu;
    std::vector<DialogControlData> controls;
};
std::optional<DialogData> parse_dialog_data(std::span<const BYTE> data);
std::optional<DialogData> load_dialog_data(HMODULE module, LPCSTR name);

// A device-independent bitmap: header, colour table, pixels (rows bottom-up unless top_down).
struct BitmapData {
    LONG width = 0, height = 0;  // height positive; see top_down
    bool top_down = false;
    WORD bit_count = 0;
    DWORD compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    DWORD colors = 0;       // entries of the colour table
    std::span<const BYTE> dib;
    size_t bits_offset = 0;  // where the pixels start in dib
};
std::optional<BitmapData> parse_bitmap_data(std::span<const BYTE> dib);
std::optional<BitmapData> load_bitmap_data(HMODULE module, LPCSTR name);
// The DIB of a BMP file's bytes, checked (for pictures loaded from files).
std::optional<std::vector<BYTE>> dib_from_bmp_file(std::span<const BYTE> file);

struct IconImageData {
    int width = 0, height = 0;
    WORD bit_count = 0;
    WORD id = 0;  // the RT_ICON resource
    bool png = false;
    std::span<const BYTE> image;  // a DIB of twice the height (colour pixels then the mask), or a PNG
};
// All images of an icon group, in the group's order.
std::optional<std::vector<IconImageData>> load_icon_images(HMODULE module, LPCSTR name);
// The image that suits cx by cy best (0 asks for 32 by 32, the platform's default icon size): the
// smallest size difference, a larger image before a smaller one, then the most bits per pixel.
std::optional<IconImageData> load_icon_data(HMODULE module, LPCSTR name, int cx = 0, int cy = 0);

// One image of a cursor group (RT_GROUP_CURSOR, its images RT_CURSOR: the hotspot first, then the
// image as in an icon).
struct CursorImageData {
    int width = 0, height = 0;
    WORD bit_count = 0;
    WORD id = 0;
    int hotspot_x = 0, hotspot_y = 0;
    bool png = false;
    std::span<const BYTE> image;  // without the hotspot
};
std::optional<std::vector<CursorImageData>> load_cursor_images(HMODULE module, LPCSTR name);
// The image that suits cx by cy best (0 asks for 32 by 32), by load_icon_data's rule.
std::optional<CursorImageData> load_cursor_data(HMODULE module, LPCSTR name, int cx = 0, int cy = 0);

}  // namespace rwd::base
