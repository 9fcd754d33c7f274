// Fuzz entry for the picture decoders: the input as a BMP file, an ICO / CUR file, a DIB, an icon
// image and a PNG, and whatever decoded drawn (a bitmap blitted, an icon drawn) into a memory DC.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ui/ui.h"

namespace {

// Takes ownership of the bitmap and deletes it; null, meaning the input did not decode, is
// ignored.
void draw_bitmap(HBITMAP bm) {
    if (!bm) return;
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(nullptr, 40, 40);
    HGDIOBJ os = SelectObject(src, bm), od = SelectObject(dst, target);
    BITMAP info{};
    GetObject(bm, sizeof info, &info);
    // Copies 40 by 40 whatever the bitmap's size, so a smaller one is read past its edges; the
    // stretch below takes exactly the real size from GetObject.
    BitBlt(dst, 0, 0, 40, 40, src, 0, 0, SRCCOPY);
    StretchBlt(dst, 0, 0, 7, 9, src, 0, 0, info.bmWidth, info.bmHeight, SRCAND);
    // The old objects go back first, because a bitmap should not be deleted while a DC has it
    // selected.
    SelectObject(src, os);
    SelectObject(dst, od);
    DeleteDC(src);
    DeleteDC(dst);
    DeleteObject(target);
    DeleteObject(bm);
}

// Takes ownership like draw_bitmap, and destroys the icon at the end.
void draw_icon(HICON icon) {
    if (!icon) return;
    HDC dst = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(nullptr, 40, 40);
    HGDIOBJ od = SelectObject(dst, target);
    DrawIcon(dst, 2, 2, icon);
    DrawIconEx(dst, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
    ICONINFO ii{};
    // GetIconInfo hands over bitmaps the caller must delete; a monochrome icon has no colour
    // bitmap.
    if (GetIconInfo(icon, &ii)) {
        DeleteObject(ii.hbmMask);
        if (ii.hbmColor) DeleteObject(ii.hbmColor);
    }
    SelectObject(dst, od);
    DeleteDC(dst);
    DeleteObject(target);
    DestroyIcon(icon);
}

std::string temp_file(const uint8_t* data, size_t size) {
    static int n = 0;
    // The process id keeps parallel fuzzers apart, and the counter alternates between the endings
    // _0 and _1.
    const std::string path = "/tmp/rwd_image_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(n++ % 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const BYTE> in(data, size);
    std::string why;
    (void)rwd::ui::decode_bmp_file(in, &why);
    (void)rwd::ui::decode_dib(in, false, &why);
    (void)rwd::ui::decode_dib(in, true, &why);
    (void)rwd::ui::decode_png(in, &why);
    (void)rwd::ui::decode_ico_file(in, 16, 16, &why);
    draw_bitmap(rwd::ui::create_dib_bitmap(in));
    // LoadImage takes a path, so the same bytes go through a file to reach its loading code.
    const std::string path = temp_file(data, size);
    draw_bitmap(static_cast<HBITMAP>(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)));
    draw_icon(static_cast<HICON>(LoadImage(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE)));
    draw_icon(static_cast<HICON>(LoadImage(nullptr, path.c_str(), IMAGE_CURSOR, 24, 24, LR_LOADFROMFILE)));
    std::remove(path.c_str());
    // One process runs many inputs, so what this one recorded is taken and dropped here.
    rwd::ui::take_service_log();
    rwd::ui::take_draw_records(nullptr);
    return 0;
}
