// Pictures: the fixtures (drawn by tests/resources/make_fixtures.py, compiled into UIFIX.LRC) decode
// to the expected pixels; files load; shared and non-shared icons; the malformed-file table.
#include <cstring>
#include <fstream>

#include "base/env.h"
#include "base/module.h"
#include "ui_test_util.h"

using rwd::ui::describe;
using rwd::ui::take_draw_records;

namespace {

// A file that cannot be opened gives an empty vector and no failure here, so a caller that needs
// the bytes has to check for that itself.
std::vector<BYTE> file_bytes(const std::string& name) {
    std::ifstream in(std::string(RWD_UI_TEST_RESOURCES) + "/" + name, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id keeps test processes running at the same time apart. Within one process the same
// name gives the same path.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when LoadImage opens it. An existing file is overwritten.
void write_file(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Holds the resource library, loaded as data only, and one memory DC that the helpers and tests
// borrow to read and draw pixels. Draw records and the service log outlive a test, so TearDown
// empties both.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the load, which names the library without a directory.
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        lrc_ = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(lrc_, nullptr) << rwd::base::module_load_detail();
        dc_ = CreateCompatibleDC(nullptr);
    }
    void TearDown() override {
        DeleteDC(dc_);
        // Null when SetUp's assertion failed, or when a test has freed the library itself and
        // cleared the handle.
        if (lrc_) FreeLibrary(lrc_);
        take_draw_records(nullptr);
        rwd::ui::take_service_log();
    }
    // The pixel of a bitmap.
    COLORREF at(HBITMAP b, int x, int y) {
        // The old bitmap goes back before returning, so a caller may delete `b` right after
        // reading from it.
        HGDIOBJ old = SelectObject(dc_, b);
        const COLORREF c = GetPixel(dc_, x, y);
        SelectObject(dc_, old);
        return c;
    }
    SIZE size_of(HBITMAP b) {
        BITMAP bm{};
        GetObject(b, sizeof bm, &bm);
        return SIZE{bm.bmWidth, bm.bmHeight};
    }
    HMODULE lrc_ = nullptr;
    HDC dc_ = nullptr;
};

TEST_F(ImageTest, BitmapsFromALanguageLibraryLoadedAsData) {
    struct Sample {
        // Counted from the top left, however the file stores its rows. In the bottom-up RLE
        // pictures the first row of the stream is therefore the largest y.
        int x, y;
        COLORREF c;
    };
    struct Case {
        int id;
        const char* what;
        SIZE size;
        std::vector<Sample> samples;
    };
    const COLORREF navy = RGB(0, 0, 128), yellow = RGB(255, 255, 0), red = RGB(255, 0, 0), green = RGB(0, 255, 0),
                   blue = RGB(0, 0, 255), white = RGB(255, 255, 255), black = 0;
    // The sizes exercise row padding: rows are stored in multiples of 4 bytes, so 15 pixels of 8
    // bits take 16, 5 pixels of 4 bits take 4, and 3 pixels of 24 bits take 12. A reader that
    // ignored this would drift further with each row.
    const Case cases[] = {
        {132, "15 x 15, 8 bits, odd width", {15, 15}, {{0, 0, red}, {7, 7, RGB(0, 192, 0)}, {14, 14, white}, {1, 14, white}, {7, 1, black}}},
        {140, "1 bit", {8, 4}, {{0, 0, navy}, {1, 0, yellow}, {0, 1, yellow}, {7, 3, navy}}},
        {141, "4 bits", {5, 3}, {{0, 0, RGB(0, 0, 255)}, {4, 0, RGB(64, 0, 191)}, {4, 2, RGB(160, 0, 95)}}},
        {142, "24 bits", {3, 2}, {{0, 0, red}, {1, 0, green}, {2, 0, blue}, {0, 1, white}, {2, 1, RGB(128, 128, 128)}}},
        {143, "RLE8", {4, 4}, {{0, 3, red}, {3, 3, red}, {0, 2, green}, {1, 2, blue}, {3, 2, red}, {0, 1, black}, {0, 0, black}, {1, 0, blue}, {3, 0, blue}}},
        {144, "RLE4", {4, 2}, {{0, 1, red}, {1, 1, green}, {2, 1, red}, {0, 0, blue}, {1, 0, black}, {3, 0, green}}},
        {145, "top-down", {3, 2}, {{0, 0, red}, {2, 0, blue}, {0, 1, white}}},
        {146, "core header", {2, 2}, {{0, 0, red}, {1, 0, green}, {0, 1, blue}, {1, 1, black}}},
    };
    for (const Case& c : cases) {
        HBITMAP b = LoadBitmap(lrc_, MAKEINTRESOURCE(c.id));
        ASSERT_NE(b, nullptr) << c.what << " error " << GetLastError();
        const SIZE s = size_of(b);
        EXPECT_EQ(s.cx, c.size.cx) << c.what;
        EXPECT_EQ(s.cy, c.size.cy) << c.what;
        for (const Sample& p : c.samples) EXPECT_EQ(at(b, p.x, p.y), p.c) << c.what << " at " << p.x << "," << p.y;
        EXPECT_TRUE(DeleteObject(b));
    }
    // Cleared so that the code checked below must come from this failed load.
    SetLastError(0);
    EXPECT_EQ(LoadBitmap(lrc_, MAKEINTRESOURCE(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ImageTest, FilesLoadAndStretch) {
    const std::string bmp = std::string(RWD_UI_TEST_RESOURCES) + "/status15.bmp";
    // A size of 0 x 0 without LR_DEFAULTSIZE keeps the file's own size, 15.
    HBITMAP b = static_cast<HBITMAP>(LoadImage(nullptr, bmp.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size_of(b).cx, 15);
    EXPECT_EQ(at(b, 0, 0), RGB(255, 0, 0));
    DeleteObject(b);
    b = static_cast<HBITMAP>(LoadImage(nullptr, bmp.c_str(), IMAGE_BITMAP, 30, 30, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size_of(b).cx, 30);
    // Stretching 15 to 30 doubles each pixel, so (1,1) still belongs to the source's red (0,0).
    EXPECT_EQ(at(b, 1, 1), RGB(255, 0, 0));
    DIBSECTION ds{};
    // GetObject fills a whole DIBSECTION only for a DIB section; for another bitmap it would
    // return the size of a BITMAP. This shows that LR_CREATEDIBSECTION took effect.
    EXPECT_EQ(GetObject(b, sizeof ds, &ds), static_cast<int>(sizeof ds));
    DeleteObject(b);
    const std::string ico = std::string(RWD_UI_TEST_RESOURCES) + "/app.ico";
    // With LR_DEFAULTSIZE, 0 x 0 means the system's icon size, 32, not the size of an image in the
    // file.
    HICON i = static_cast<HICON>(LoadImage(nullptr, ico.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    ASSERT_NE(i, nullptr);
    ICONINFO ii{};
    // GetIconInfo makes new bitmaps for the caller, so both are deleted after each successful call
    // here; the icon keeps its own.
    ASSERT_TRUE(GetIconInfo(i, &ii));
    EXPECT_EQ(size_of(ii.hbmColor).cx, 32);
    EXPECT_EQ(at(ii.hbmColor, 16, 16), RGB(255, 0, 0));
    EXPECT_EQ(at(ii.hbmMask, 0, 0), RGB(255, 255, 255)) << "transparent corner";
    // In the mask black marks the opaque pixels and white the transparent ones.
    EXPECT_EQ(at(ii.hbmMask, 16, 16), RGB(0, 0, 0));
    EXPECT_TRUE(ii.fIcon);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    EXPECT_TRUE(DestroyIcon(i));
    EXPECT_FALSE(DestroyIcon(i)) << "a non-shared icon is gone";
    SetLastError(0);
    EXPECT_EQ(LoadImage(nullptr, "/nonexistent/x.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ImageTest, IconsAndCursorsFromResources) {
    HICON a = LoadIcon(lrc_, MAKEINTRESOURCE(201));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LoadIcon(lrc_, MAKEINTRESOURCE(201)), a) << "shared: one handle";
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(a, &ii));
    EXPECT_EQ(size_of(ii.hbmColor).cx, 32) << "LoadIcon's size is SM_CXICON";
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // DestroyIcon reports success on a shared icon but leaves it usable, as the next call shows.
    EXPECT_TRUE(DestroyIcon(a));
    EXPECT_TRUE(GetIconInfo(a, &ii)) << "a shared icon survives DestroyIcon";
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // The 16 x 16 image when asked for it.
    HICON small = static_cast<HICON>(LoadImage(lrc_, MAKEINTRESOURCE(201), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(GetIconInfo(small, &ii));
    EXPECT_EQ(size_of(ii.hbmColor).cx, 16);
    // Blue identifies the 16 x 16 image: the 32 x 32 one is red at its centre, so a scaled-down
    // copy of it would fail here.
    EXPECT_EQ(at(ii.hbmColor, 8, 8), RGB(0, 0, 255));
    EXPECT_EQ(at(ii.hbmMask, 0, 0), RGB(255, 255, 255));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // Drawn with its mask: the transparent border shows what was there.
    HBITMAP target = CreateCompatibleBitmap(nullptr, 20, 20);
    HGDIOBJ old = SelectObject(dc_, target);
    RECT all{0, 0, 20, 20};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Takes out anything the fill recorded, so the single record expected below is the icon's.
    take_draw_records(nullptr);
    // A width and height of 0 without DI_DEFAULTSIZE use the icon's own 16 x 16, hence the
    // recorded corner 2 + 16 = 18.
    ASSERT_TRUE(DrawIconEx(dc_, 2, 2, small, 0, 0, 0, nullptr, DI_NORMAL));
    // Target (3,3) is the icon's (1,1), in its transparent border, and (10,10) is its (8,8), the
    // blue centre.
    EXPECT_EQ(GetPixel(dc_, 3, 3), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc_, 10, 10), RGB(0, 0, 255));
    auto recs = take_draw_records(nullptr);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(describe(recs[0]), "icon (2,2)-(18,18) flags=0x3 clip (0,0)-(20,20)");
    SelectObject(dc_, old);
    DeleteObject(target);
    // Loaded without LR_SHARED, so this handle is the test's own to destroy.
    EXPECT_TRUE(DestroyIcon(small));
    // The PNG icon image, with its alpha.
    HICON p = static_cast<HICON>(LoadImage(lrc_, MAKEINTRESOURCE(202), IMAGE_ICON, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    target = CreateCompatibleBitmap(nullptr, 16, 16);
    old = SelectObject(dc_, target);
    // `all` is still 20 x 20; what lies outside the 16 x 16 bitmap is clipped.
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIcon(dc_, 0, 0, p);
    EXPECT_EQ(GetPixel(dc_, 2, 2), RGB(0, 255, 0));
    // White is the fill showing through: the picture is transparent here and opaque green at
    // (2,2).
    EXPECT_EQ(GetPixel(dc_, 12, 2), RGB(255, 255, 255));
    SelectObject(dc_, old);
    DeleteObject(target);
    DestroyIcon(p);
    // A group cursor, hotspot first.
    HCURSOR c = LoadCursor(lrc_, MAKEINTRESOURCE(205));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(GetIconInfo(c, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 5u);
    EXPECT_EQ(ii.yHotspot, 7u);
    EXPECT_EQ(ii.hbmColor, nullptr) << "a monochrome cursor";
    // 32 rows for each half, stacked in one bitmap. With no colour bitmap the mask is the only one
    // to delete.
    EXPECT_EQ(size_of(ii.hbmMask).cy, 64) << "a monochrome cursor: the AND and XOR halves";
    DeleteObject(ii.hbmMask);
    EXPECT_TRUE(DestroyCursor(c));
    // The system icons exist.
    EXPECT_NE(LoadIcon(nullptr, IDI_APPLICATION), nullptr);
}

TEST_F(ImageTest, SharedPixelsSurviveTheModule) {
    HICON a = LoadIcon(lrc_, MAKEINTRESOURCE(201));
    FreeLibrary(lrc_);
    // Cleared so that TearDown does not free the library a second time.
    lrc_ = nullptr;
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(a, &ii));
    EXPECT_EQ(at(ii.hbmColor, 16, 16), RGB(255, 0, 0));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
}

// The source bitmaps are deleted before the icon is queried, so the icon must have copied them and
// not kept their handles.
TEST_F(ImageTest, CreateIconIndirectFromBitmaps) {
    HBITMAP colour = CreateBitmap(4, 4, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, nullptr);
    ICONINFO ii{TRUE, 0, 0, mask, colour};
    HICON i = CreateIconIndirect(&ii);
    ASSERT_NE(i, nullptr);
    DeleteObject(colour);
    DeleteObject(mask);
    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(i, &back));
    EXPECT_EQ(size_of(back.hbmColor).cx, 4);
    DeleteObject(back.hbmColor);
    DeleteObject(back.hbmMask);
    DestroyIcon(i);
}

// ---- Malformed files: each fails with ERROR_INVALID_DATA and a NULL handle, with a reason logged ----

void put16(std::vector<BYTE>& b, size_t at, uint16_t v) {
    // Low byte first, as BMP and ICO files store numbers. The index is not checked: `b` must
    // already reach past the field.
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
}
void put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Each case makes one change to a file that is otherwise valid, so the refusal can be tied to that
// change. The bytes go through a real file and LoadImage, which checks the handle, the error code
// and the logged reason together.
TEST_F(ImageTest, MalformedFiles) {
    const std::vector<BYTE> bmp = file_bytes("status15.bmp");
    const std::vector<BYTE> rle8 = file_bytes("rle8.bmp");
    const std::vector<BYTE> ico = file_bytes("app.ico");
    const std::vector<BYTE> png = file_bytes("png.ico");
    ASSERT_FALSE(bmp.empty());
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        UINT type;
    };
    std::vector<Case> cases;
    // `change` works on a copy, so the base file stays intact for the next case.
    auto bmp_case = [&](const char* what, auto change, const std::vector<BYTE>& base) {
        std::vector<BYTE> b = base;
        change(b);
        cases.push_back({what, b, IMAGE_BITMAP});
    };
    auto ico_case = [&](const char* what, auto change, const std::vector<BYTE>& base) {
        std::vector<BYTE> b = base;
        change(b);
        cases.push_back({what, b, IMAGE_ICON});
    };
    // Offsets in a BMP: pixel offset at 10, then the info header from 14, with its size at 14,
    // width at 18, height at 22, planes at 26, bit count at 28, compression at 30 and image size
    // at 34.
    bmp_case("not BM", [](auto& b) { b[0] = 'X'; }, bmp);
    bmp_case("header size 0", [](auto& b) { put32(b, 14, 0); }, bmp);
    // One more than the 12 bytes of a core header, so neither that layout nor the 40-byte one
    // applies.
    bmp_case("header size 13", [](auto& b) { put32(b, 14, 13); }, bmp);
    bmp_case("header size 200", [](auto& b) { put32(b, 14, 200); }, bmp);
    bmp_case("width 0", [](auto& b) { put32(b, 18, 0); }, bmp);
    // A negative width has no meaning, unlike a negative height, which marks a top-down picture.
    bmp_case("width -1", [](auto& b) { put32(b, 18, 0xFFFFFFFFu); }, bmp);
    bmp_case("width 2^20", [](auto& b) { put32(b, 18, 1u << 20); }, bmp);
    bmp_case("height 0", [](auto& b) { put32(b, 22, 0); }, bmp);
    bmp_case("2 planes", [](auto& b) { put16(b, 26, 2); }, bmp);
    bmp_case("bit count 3", [](auto& b) { put16(b, 28, 3); }, bmp);
    // Compression 1 is RLE8, which is defined for 8 bits a pixel only.
    bmp_case("RLE8 on 4 bits", [](auto& b) { put16(b, 28, 4); put32(b, 30, 1); put32(b, 34, 100); }, bmp);
    // Leaves 500 bytes after the headers, room for no more than 125 table entries of 4 bytes.
    bmp_case("colour table past the end", [](auto& b) { b.resize(14 + 40 + 500); }, bmp);
    bmp_case("pixel offset past the end", [](auto& b) { put32(b, 10, 100000); }, bmp);
    bmp_case("pixels cut short", [](auto& b) { b.resize(b.size() - 20); }, bmp);
    // RLE8: the stream starts at 14 + 40 + 16 = 70.
    bmp_case("RLE delta past the image", [](auto& b) { b[70 + 14] = 0; b[70 + 15] = 2; b[70 + 16] = 9; b[70 + 17] = 9; }, rle8);
    // The first byte of the stream is a run's length; 9 pixels do not fit a row of 4.
    bmp_case("RLE run past the row", [](auto& b) { b[70] = 9; }, rle8);
    // The stream ends with the pair 0, 1, end of bitmap. Clearing the last byte turns it into 0,
    // 0, which ends only a row.
    bmp_case("RLE without an end marker", [](auto& b) { b[b.size() - 1] = 0; }, rle8);
    // The count of images is the 16-bit number at offset 4 of the icon file's 6-byte header.
    ico_case("an icon file with 0 images", [](auto& b) { put16(b, 4, 0); }, ico);
    // The first directory entry starts at 6, and its image's offset is 12 bytes into it.
    ico_case("an icon image out of range", [](auto& b) { put32(b, 6 + 12, 100000); }, ico);
    // Two directory entries of 16 bytes put the first image at 6 + 32 = 38, and its height is 8
    // bytes in. That height counts the colour rows and the mask rows together, so it has to be
    // even.
    ico_case("an odd icon height", [](auto& b) { put32(b, 38 + 8, 31); }, ico);
    // With one entry the PNG starts at 6 + 16 = 22. Its signature and IHDR chunk take 8 + 25 = 33
    // bytes, so this flips the last byte of IHDR's CRC.
    ico_case("a PNG icon with a bad CRC", [](auto& b) { b[22 + 33 - 1] ^= 0xFF; }, png);
    for (const Case& c : cases) {
        const std::string path = temp_path("bad");
        write_file(path, c.bytes);
        // Emptied before each load, so the one entry expected below belongs to this case.
        rwd::ui::take_service_log();
        SetLastError(0);
        HANDLE h = LoadImage(nullptr, path.c_str(), c.type, 0, 0, LR_LOADFROMFILE);
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.what;
        const auto log = rwd::ui::take_service_log();
        ASSERT_EQ(log.image_errors.size(), 1u) << c.what;
        EXPECT_NE(log.image_errors[0].find(path + ": "), std::string::npos) << log.image_errors[0];
        // The path and ": " account for two characters over the path's length, so this asks for a
        // reason of at least three more.
        EXPECT_GT(log.image_errors[0].size(), path.size() + 4) << c.what;
        std::remove(path.c_str());
    }
}

// A picture is bounded by what its input can hold: an uncompressed one by its bytes, a compressed one
// (RLE, PNG) by a budget of pixels per byte of its data and in all, refused before anything is made.
TEST_F(ImageTest, PicturesLargerThanTheirDataCanHoldAreRefused) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        bool png;
        const char* why;  // nullptr: it decodes
    };
    std::vector<Case> cases;
    // The input the picture fuzz entry found: 341 bytes of RLE4 claiming 8,452 x 11,778 pixels.
    std::ifstream found(std::string(RWD_SOURCE_DIR) + "/platform/ui/fuzz/corpus/rle4_claims_8452x11778.bmp", std::ios::binary);
    cases.push_back({"the fuzz input", std::vector<BYTE>((std::istreambuf_iterator<char>(found)), std::istreambuf_iterator<char>()),
                     false, "compressed bitmap larger than its data can hold"});
    // A corpus file that is missing would read as empty; stopping here keeps that from passing for
    // a refusal on size.
    ASSERT_EQ(cases.back().bytes.size(), 341u);
    const std::vector<BYTE> rle8 = file_bytes("rle8.bmp");  // 22 bytes of RLE8 stream
    cases.push_back({"RLE8 as drawn", rle8, false, nullptr});
    std::vector<BYTE> wide = rle8;
    // 16,384 x 4 is 65,536 pixels, while 22 bytes at 1,024 each allow 22,528.
    put32(wide, 18, 16384);  // 16,384 x 4 pixels from 22 bytes: beyond 1,024 a byte
    cases.push_back({"RLE8 claiming 16384 x 4", wide, false, "compressed bitmap larger than its data can hold"});
    std::vector<BYTE> fits = rle8;
    // 2 x 4 is 8 pixels, so the size check passes and the error has to come from the decoder
    // itself.
    put32(fits, 18, 2);  // within the budget, but its first run is past the narrower row
    cases.push_back({"RLE8 narrowed", fits, false, "RLE run past the row"});
    const std::vector<BYTE> ico = file_bytes("png.ico");
    std::vector<BYTE> png(ico.begin() + 22, ico.end());  // the icon file's one image, a PNG
    cases.push_back({"PNG as drawn", png, true, nullptr});
    std::vector<BYTE> tall = png;
    // Width and height sit at 16 and 20, after the signature and IHDR's length and type, high byte
    // first, so put32 does not fit. The CRC is left as it was: the expected reason requires the
    // size to be judged before the CRC.
    for (size_t at : {16u, 20u}) tall[at] = 0, tall[at + 1] = 0, tall[at + 2] = 0x10, tall[at + 3] = 0;  // 4096 x 4096
    cases.push_back({"PNG claiming 4096 x 4096", tall, true, "PNG image larger than its data can hold"});
    for (const Case& c : cases) {
        // Declared inside the loop, so a reason from one case cannot satisfy the next.
        std::string why;
        const auto img = c.png ? rwd::ui::decode_png(c.bytes, &why) : rwd::ui::decode_bmp_file(c.bytes, &why);
        EXPECT_EQ(img.has_value(), c.why == nullptr) << c.what << ": " << why;
        if (c.why) { EXPECT_EQ(why, c.why) << c.what; }
    }
    // Through LoadImage: refused with the reason in the service log.
    const std::string path = temp_path("huge.bmp");
    // Relies on the fuzz input being the first case pushed.
    write_file(path, cases[0].bytes);
    rwd::ui::take_service_log();
    SetLastError(0);
    EXPECT_EQ(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    const auto log = rwd::ui::take_service_log();
    ASSERT_EQ(log.image_errors.size(), 1u);
    EXPECT_NE(log.image_errors[0].find("larger than its data can hold"), std::string::npos) << log.image_errors[0];
    std::remove(path.c_str());
}

}  // namespace
