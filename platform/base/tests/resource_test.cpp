// The resource readers on modules built with resources: the fixture module (one resource of every
// kind) loaded as code and as data, the test program itself, and language libraries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/errors.h"
#include "base/locale.h"
#include "base/module.h"
#include "base/resource.h"
#include "fixture_ids.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// The folder the build puts the test modules in. SetUp names it in RWD_MODULE_DIRS, which is how
// LoadLibrary finds resmod by its bare name.
const fs::path kTestModules = RWD_TEST_MODULE_DIR;
// The files that some of the resources were compiled from. The tests read them again and compare,
// so a changed fixture file needs a rebuilt module.
const fs::path kFixtures = RWD_RESOURCE_FIXTURES;

// A file that cannot be opened gives an empty vector, so a wrong path shows up as a difference in
// size.
std::vector<BYTE> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// std::span has no comparison of its own, so the bytes are copied into a vector for the checks.
std::vector<BYTE> bytes_of(std::span<const BYTE> s) { return std::vector<BYTE>(s.begin(), s.end()); }

// Loads the fixture module before a test and frees it afterwards. The site is a member, so it
// exists before SetUp runs and outlasts TearDown.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", kTestModules.c_str());
        // US English is set again before each test, because the language test leaves the thread on
        // another locale.
        SetThreadLocale(0x0409);
        module_ = LoadLibrary("resmod");
        ASSERT_NE(module_, nullptr) << rwd::base::module_load_detail();
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no module to free.
        if (module_) FreeLibrary(module_);
    }
    TempSite site_{{"CONSOLE", Kind::WinNT}};
    HMODULE module_ = nullptr;
};

// ---- Strings -----------------------------------------------------------------------------------------

struct StringCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    UINT id;
    const char* text;  // nullptr: missing
};

// The test framework finds this by the type of its argument and prints the case's name instead of
// the raw bytes of the structure.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.what; }

class StringTest : public ResourceTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringTest, LoadStringGivesTheExactBytesAndTellsMissingFromEmpty) {
    const StringCase& c = GetParam();
    char buf[128];
    // The filler makes any write beyond the terminator visible.
    std::memset(buf, '#', sizeof buf);
    // An empty string and a missing one both return 0, so the last error is what tells them apart.
    // Starting from a code that neither outcome uses shows that success clears it and failure sets
    // it.
    SetLastError(12345);
    int n = LoadString(module_, c.id, buf, sizeof buf);
    if (c.text) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        // Fatal on a mismatch, because n is used below as a length and an index.
        ASSERT_EQ(n, static_cast<int>(std::strlen(c.text)));
        // One byte more than the length, so the terminator is compared too.
        EXPECT_EQ(std::memcmp(buf, c.text, static_cast<size_t>(n) + 1), 0);
        EXPECT_EQ(buf[n + 1], '#');  // nothing written past the terminator
        EXPECT_EQ(rwd::base::load_string(module_, c.id), std::string(c.text));
    } else {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
        // A missing string still leaves a terminated, empty buffer, not the filler.
        EXPECT_EQ(buf[0], '\0');
        EXPECT_FALSE(rwd::base::load_string(module_, c.id));
    }
}

// Strings are stored in blocks of 16, and id / 16 + 1 is the block's number. Ids 16 and 17 share
// block 2, so 17 is missing from a block that exists, while 999 belongs to block 63, which does
// not. The id 0x10000 does not fit in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Fixture, StringTest,
    ::testing::Values(StringCase{"first", 1, "Fixture Control"},
                      StringCase{"trailing_blanks", 101, "Name:   "},
                      StringCase{"escapes", 102, "Tab\there, \"quoted\", line\r\nbreak, back\\slash"},
                      StringCase{"joined_and_code_points", 103, "Gr\xC3\xBC\xC3\x9F" "e und mehr"},
                      StringCase{"id_from_a_header", IDS_TITLE, "Orvik Rackwarden"},
                      StringCase{"empty", 16, ""},
                      StringCase{"missing_in_a_present_block", 17, nullptr},
                      StringCase{"missing_block", 999, nullptr},
                      StringCase{"beyond_string_ids", 0x10000, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ResourceTest, LoadStringCutsWholeCharactersAndChecksItsArguments) {
    char buf[8] = "xxxxxxx";
    // A size of 4 leaves three bytes for text. Gr takes two and the ü needs two more in UTF-8, so
    // the cut falls before it and the result is 2.
    EXPECT_EQ(LoadString(module_, 103, buf, 4), 2);  // "Grü": the ü would not fit whole
    EXPECT_STREQ(buf, "Gr");
    SetLastError(0);
    EXPECT_EQ(LoadString(module_, 1, nullptr, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadString(module_, 1, buf, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The module reads its own strings through its own handle.
    auto title = reinterpret_cast<int (*)(HINSTANCE, char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "ResmodTitle")));
    ASSERT_NE(title, nullptr);
    // The buffer of 8 takes seven characters and the terminator, so the title is cut after Orvik
    // R.
    EXPECT_EQ(title(module_, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Orvik R");
}

TEST_F(ResourceTest, LanguageFollowsTheThreadLocale) {
    char buf[64];
    // The low ten bits of a language id are the primary language: 0x0807 gives 7, the same as
    // 0x0407 for standard German.
    ASSERT_TRUE(SetThreadLocale(0x0807));  // Swiss German: the German strings, by primary language
    EXPECT_EQ(rwd::base::load_string(module_, 1), "Fixture-Steuerelement");
    EXPECT_EQ(rwd::base::load_string(module_, 101), "Name (de):   ");
    // The German block of strings 0..15 is the one chosen, and it lacks string 2.
    SetLastError(0);
    // The language is chosen for the whole block, so a string that block lacks is not looked up in
    // the English one.
    EXPECT_EQ(LoadString(module_, 2, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    ASSERT_TRUE(SetThreadLocale(0x040C));  // French: none, so US English
    EXPECT_EQ(rwd::base::load_string(module_, 1), "Fixture Control");

    // An explicit language wants exactly that one.
    HRSRC de = FindResourceEx(module_, RT_STRING, MAKEINTRESOURCE(1), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
    // For RT_STRING the name is the number of a block, so 1 means strings 0 to 15 and not the
    // string with id 1.
    HRSRC en = FindResourceEx(module_, RT_STRING, MAKEINTRESOURCE(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(de, nullptr);
    ASSERT_NE(en, nullptr);
    EXPECT_NE(de, en);
    SetLastError(0);
    EXPECT_EQ(FindResourceEx(module_, RT_STRING, MAKEINTRESOURCE(1), MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // Language 0 is neutral and follows the thread. That is still French here, for which there is
    // no block, so the US English one is found.
    EXPECT_EQ(FindResourceEx(module_, RT_STRING, MAKEINTRESOURCE(1), 0), en);
}

// ---- Raw resources -------------------------------------------------------------------------------------

TEST_F(ResourceTest, FindLoadSizeAndLockGiveTheBytesAsCompiled) {
    // Type and name can be a number packed into the pointer or a text. A text of # and digits
    // means the number, so "#300" and "#10" lead to the same bytes as the integer forms, 10 being
    // RT_RCDATA.
    struct Raw {
        LPCSTR type;
        LPCSTR name;
        std::vector<BYTE> bytes;
    };
    const std::string named = "named resource";
    // The row with type 240 expects a resource that exists but holds no bytes.
    const Raw cases[] = {
        {"REGISTRY", MAKEINTRESOURCE(102), file_bytes(kFixtures / "server.rgs")},
        {"typelib", MAKEINTRESOURCE(1), file_bytes(kFixtures / "blob.bin")},
        {RT_RCDATA, MAKEINTRESOURCE(300), {0x00, 0x01, 0xFE, 0xFF, 0x7F}},
        {RT_RCDATA, "#300", {0x00, 0x01, 0xFE, 0xFF, 0x7F}},
        {"#10", MAKEINTRESOURCE(300), {0x00, 0x01, 0xFE, 0xFF, 0x7F}},
        {"CUSTOM", "named", std::vector<BYTE>(named.begin(), named.end())},
        {MAKEINTRESOURCE(240), MAKEINTRESOURCE(1), {}},
        {RT_RCDATA, MAKEINTRESOURCE(IDS_TITLE), {'v', 'i', 'a', ' ', 'a', 'n', ' ', 'a', 'l', 'i', 'a', 's'}},
    };
    for (const Raw& c : cases) {
        // An integer name is not an address, so it has to be recognised before the pointer is read
        // as text.
        SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(reinterpret_cast<uintptr_t>(c.name)) : std::string(c.name));
        // The name comes before the type here, the other way round from the fields of Raw.
        HRSRC r = FindResource(module_, c.name, c.type);
        ASSERT_NE(r, nullptr) << GetLastError();
        // A size of 0 would also mean failure; the check on r before it is what makes 0 a valid
        // answer for the empty resource.
        ASSERT_EQ(SizeofResource(module_, r), c.bytes.size());
        HGLOBAL g = LoadResource(module_, r);
        ASSERT_NE(g, nullptr);
        const void* p = LockResource(g);
        // The loaded handle is the address of the data itself, so locking has nothing to do but
        // return it.
        EXPECT_EQ(p, g);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);  // aligned for the data's own fields
        EXPECT_EQ(std::vector<BYTE>(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + c.bytes.size()), c.bytes);
        // FreeResource returns FALSE for success, as on Windows.
        EXPECT_FALSE(FreeResource(g));
    }
}

TEST_F(ResourceTest, UnknownTypesNamesAndHandlesFail) {
    // The rows go from a missing type to a missing name in a known type, a null name, a module
    // without resources and a handle that is no module. The error tells the caller which of these
    // it was.
    struct Failure {
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    };
    HMODULE probe = LoadLibrary("probe");  // a module built without resources
    ASSERT_NE(probe, nullptr);
    const Failure cases[] = {
        {module_, MAKEINTRESOURCE(1), "NOSUCHTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module_, MAKEINTRESOURCE(999), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module_, "NoSuchName", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module_, nullptr, RT_RCDATA, ERROR_INVALID_PARAMETER},
        {probe, MAKEINTRESOURCE(1), RT_RCDATA, ERROR_RESOURCE_DATA_NOT_FOUND},
        {reinterpret_cast<HMODULE>(0x12345000), MAKEINTRESOURCE(1), RT_RCDATA, ERROR_INVALID_HANDLE},
    };
    for (const Failure& c : cases) {
        // Clears the code of the row before, which would otherwise satisfy a row that expects the
        // same one.
        SetLastError(0);
        EXPECT_EQ(FindResource(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    char buf[8];
    SetLastError(0);
    EXPECT_EQ(LoadString(probe, 1, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // A resource handle of one module is no resource of another.
    HRSRC r = FindResource(module_, MAKEINTRESOURCE(300), RT_RCDATA);
    ASSERT_NE(r, nullptr);
    SetLastError(0);
    // A null module means the main program, and r was found in resmod, so the pair does not fit
    // together.
    EXPECT_EQ(LoadResource(nullptr, r), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The address of a local buffer stands for a handle that FindResource did not return. It is
    // refused with size 0.
    EXPECT_EQ(SizeofResource(module_, reinterpret_cast<HRSRC>(buf)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    FreeLibrary(probe);
}

// ---- Typed data ---------------------------------------------------------------------------------------

TEST_F(ResourceTest, MenuAndAcceleratorData) {
    std::optional<rwd::base::MenuData> menu = rwd::base::load_menu_data(module_, MAKEINTRESOURCE(IDR_MAINFRAME));
    ASSERT_TRUE(menu);
    // Fatal, because the entries are indexed below; the nested items are checked the same way
    // before use.
    ASSERT_EQ(menu->items.size(), 3u);
    const auto& file = menu->items[0];
    EXPECT_EQ(file.text, "&File");
    EXPECT_EQ(file.flags, static_cast<UINT>(MF_POPUP));
    ASSERT_EQ(file.items.size(), 3u);
    EXPECT_EQ(file.items[0].text, "&New\tCtrl+N");
    EXPECT_EQ(file.items[0].id, IDM_FILE_NEW);
    EXPECT_EQ(file.items[1].flags, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(file.items[2].id, IDM_FILE_EXIT);
    const auto& view = menu->items[1];
    EXPECT_EQ(view.items[0].flags, static_cast<UINT>(MF_CHECKED));
    // Flags of a submenu are combined with its popup flag, so a greyed submenu carries both.
    EXPECT_EQ(view.items[1].flags, static_cast<UINT>(MF_POPUP | MF_GRAYED));
    ASSERT_EQ(view.items[1].items.size(), 1u);
    EXPECT_EQ(view.items[1].items[0].flags, static_cast<UINT>(MF_DISABLED));
    EXPECT_EQ(view.items[1].items[0].id, 0x8001u);
    EXPECT_EQ(menu->items[2].flags, static_cast<UINT>(MF_HELP));
    EXPECT_EQ(menu->items[2].id, IDM_HELP_ABOUT);

    std::optional<std::vector<ACCEL>> acc = rwd::base::load_accelerator_data(module_, MAKEINTRESOURCE(IDR_MAINFRAME));
    ASSERT_TRUE(acc);
    ASSERT_EQ(acc->size(), 4u);
    // ACCEL has no comparison operator, so its three fields are compared one by one.
    auto same = [](const ACCEL& a, BYTE fVirt, WORD key, WORD cmd) {
        return a.fVirt == fVirt && a.key == key && a.cmd == cmd;
    };
    EXPECT_TRUE(same((*acc)[0], FVIRTKEY | FCONTROL, 'N', IDM_FILE_NEW));
    EXPECT_TRUE(same((*acc)[1], FVIRTKEY, 0x70, IDM_HELP_ABOUT));  // F1
    EXPECT_TRUE(same((*acc)[2], FVIRTKEY | FSHIFT | FALT | FNOINVERT, 0x2E, 0x8002));
    // Without FVIRTKEY the key is a character code, so '?' matches the typed character whatever
    // keys produce it.
    EXPECT_TRUE(same((*acc)[3], 0, '?', IDM_HELP_ABOUT));

    // The data are little-endian 16-bit words: version, image width, image height, number of
    // entries, then the ids. In the second damaged sample below, 1 0 1 0 1 0 2 0 5 0, the count
    // says 2 but a single id follows, so it is refused.
    std::optional<rwd::base::ToolbarData> tb = rwd::base::load_toolbar_data(module_, MAKEINTRESOURCE(132));
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->image_width, 1);
    EXPECT_EQ(tb->image_height, 2);
    // An id of 0 marks a separator between buttons and counts as an entry like the others.
    EXPECT_EQ(tb->ids, (std::vector<WORD>{IDM_FILE_NEW, 0, 0xE101, IDM_FILE_EXIT}));
    // Damaged data: another version, a count that does not match the ids, no buttons.
    for (std::vector<BYTE> bad : {std::vector<BYTE>{2, 0, 1, 0, 1, 0, 1, 0, 5, 0}, std::vector<BYTE>{1, 0, 1, 0, 1, 0, 2, 0, 5, 0},
                                  std::vector<BYTE>{1, 0, 1, 0, 1, 0, 0, 0}, std::vector<BYTE>{1, 0, 1, 0}})
        EXPECT_FALSE(rwd::base::parse_toolbar_data(bad));

    SetLastError(0);
    // The module does have menus, so a number without one is a missing name, not a missing type.
    EXPECT_FALSE(rwd::base::load_menu_data(module_, MAKEINTRESOURCE(129)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ResourceTest, DialogTemplateData) {
    std::optional<rwd::base::DialogData> d = rwd::base::load_dialog_data(module_, MAKEINTRESOURCE(IDD_ABOUT));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->style, 0x80C800C0u);
    EXPECT_EQ(d->ex_style, 0u);
    EXPECT_EQ(d->cx, 220);
    EXPECT_EQ(d->cy, 120);
    EXPECT_EQ(d->caption, "About Fixture");
    EXPECT_EQ(d->point_size, 8);
    EXPECT_EQ(d->font_face, "MS Shell Dlg");
    // A dialog without a menu has neither a number nor a text for it, so both are checked.
    EXPECT_FALSE(d->menu.is_ordinal());
    EXPECT_EQ(d->menu.text, "");
    ASSERT_EQ(d->controls.size(), 3u);
    const auto& label = d->controls[0];
    EXPECT_EQ(label.window_class, "Static");
    // The id is 16 bits wide, so the usual -1 of a static control reads as 0xFFFF.
    EXPECT_EQ(label.id, 0xFFFF);
    EXPECT_EQ(label.text.text, "Fixture version 1.2");
    EXPECT_EQ(label.style, 0x50000000u);
    EXPECT_EQ(label.x, 40);
    EXPECT_EQ(label.cx, 170);
    EXPECT_EQ(d->controls[1].text.ordinal, 201);  // a picture's id in place of a text
    EXPECT_EQ(d->controls[1].style, 0x50000000u);  // the default control style
    EXPECT_EQ(d->controls[2].id, IDOK);
    EXPECT_EQ(d->controls[2].style, 0x50010001u);
    EXPECT_EQ(d->controls[2].y, 98);

    std::optional<rwd::base::DialogData> named = rwd::base::load_dialog_data(module_, "NamedDialog");
    ASSERT_TRUE(named);
    // Positions are signed, and a dialog may start left of or above its origin. Read as unsigned,
    // -5 would come out as 65531.
    EXPECT_EQ(named->x, -5);
    EXPECT_EQ(named->y, -6);
    EXPECT_EQ(named->style, 0x80C80000u);  // the default dialog style
    EXPECT_EQ(named->ex_style, 8u);
    EXPECT_EQ(named->menu.ordinal, IDR_MAINFRAME);
    EXPECT_EQ(named->window_class, "FixtureClass");
    // A template that names no font gives a point size of 0.
    EXPECT_EQ(named->point_size, 0);
    EXPECT_TRUE(named->controls.empty());
}

TEST_F(ResourceTest, BitmapAndIconData) {
    std::optional<rwd::base::BitmapData> b = rwd::base::load_bitmap_data(module_, MAKEINTRESOURCE(132));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(b->height, 2);
    EXPECT_FALSE(b->top_down);
    EXPECT_EQ(b->bit_count, 24);
    EXPECT_EQ(b->colors, 0u);
    // The header is 40 bytes and no colour table follows, so the pixels begin right after it.
    ASSERT_EQ(b->bits_offset, 40u);
    // The BMP file's pixels (after its header and two spare bytes), right behind the DIB header.
    std::vector<BYTE> bmp = file_bytes(kFixtures / "toolbar.bmp");
    // A row of 3 pixels at 24 bits is 9 bytes, padded to 12 for 4-byte alignment. Two rows make
    // the 24.
    ASSERT_EQ(b->dib.size(), 40u + 24u);
    // In the file the pixels start at 14 bytes of file header + 40 of DIB header + 2 spare = 56.
    // The compiled form has neither the file header nor the spare bytes.
    EXPECT_EQ(bytes_of(b->dib.subspan(40)), std::vector<BYTE>(bmp.begin() + 56, bmp.end()));
    EXPECT_EQ(bytes_of(b->dib.first(40)), std::vector<BYTE>(bmp.begin() + 14, bmp.begin() + 54));

    std::optional<std::vector<rwd::base::IconImageData>> images = rwd::base::load_icon_images(module_, MAKEINTRESOURCE(201));
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 2u);
    std::vector<BYTE> ico = file_bytes(kFixtures / "app.ico");
    for (size_t i = 0; i < 2; ++i) {
        const auto& img = (*images)[i];
        uint32_t size, offset;
        // An icon file has a 6-byte header and then entries of 16 bytes, with the image's size at
        // byte 8 and its offset at byte 12. For the second entry these are at 6 + 16 + 8 = 30 and
        // 34. Neither is aligned to 4 in the file, hence memcpy.
        std::memcpy(&size, ico.data() + 6 + 16 * i + 8, 4);
        std::memcpy(&offset, ico.data() + 6 + 16 * i + 12, 4);
        EXPECT_EQ(bytes_of(img.image), std::vector<BYTE>(ico.begin() + offset, ico.begin() + offset + size));
        EXPECT_FALSE(img.png);
        // Each image is an RT_ICON resource of its own.
        EXPECT_NE(FindResource(module_, MAKEINTRESOURCE(img.id), RT_ICON), nullptr);
    }
    // A requested size, then the width and depth of the image expected for it. No exact match is
    // needed: 20 gets the 16-pixel image and 48 the 32-pixel one, while a size of 0 also gives the
    // 32.
    struct Pick {
        int cx, cy, width;
        WORD bits;
    };
    for (Pick p : {Pick{0, 0, 32, 4}, Pick{16, 16, 16, 32}, Pick{20, 20, 16, 32}, Pick{48, 48, 32, 4}}) {
        std::optional<rwd::base::IconImageData> img = rwd::base::load_icon_data(module_, MAKEINTRESOURCE(201), p.cx, p.cy);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, p.width) << p.cx;
        EXPECT_EQ(img->bit_count, p.bits) << p.cx;
    }
    std::optional<std::vector<BYTE>> dib = rwd::base::dib_from_bmp_file(bmp);
    ASSERT_TRUE(dib);
    // The conversion has to close the gap of two spare bytes as well, or the result would not
    // equal the compiled bitmap.
    EXPECT_EQ(*dib, bytes_of(b->dib));
    // Byte 28 is 14 bytes into the DIB header, where the bit count is. No DIB has 7 bits per
    // pixel, so the file is refused. This changes the shared copy, so it has to come after the
    // comparisons.
    bmp[28] = 7;  // bits per pixel
    EXPECT_FALSE(rwd::base::dib_from_bmp_file(bmp));
}

// ---- Other holders of resources ----------------------------------------------------------------------

TEST_F(ResourceTest, TheMainProgramsOwnResources) {
    // A null module and the handle of the program itself must lead to the same resources.
    for (HMODULE main : {static_cast<HMODULE>(nullptr), GetModuleHandle(nullptr)}) {
        EXPECT_EQ(rwd::base::load_string(main, 1), "base tests");
        std::optional<std::span<const BYTE>> data = rwd::base::resource_bytes(main, MAKEINTRESOURCE(7), "Custom");
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->end()), "in the program");
    }
    EXPECT_FALSE(rwd::base::load_string(nullptr, 101));  // the module's strings are not the program's
}

TEST_F(ResourceTest, ModuleLoadedAsDataServesTheSameResources) {
    HMODULE data = LoadLibraryEx("resmod", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr) << rwd::base::module_load_detail();
    // Loading as data gives a record of its own, even though the same module is already loaded as
    // code.
    EXPECT_NE(data, module_);
    SetLastError(0);
    // A module loaded as data offers no functions, though the same name resolves in module_.
    EXPECT_EQ(GetProcAddress(data, "ResmodTitle"), nullptr);
    EXPECT_EQ(rwd::base::load_string(data, 101), "Name:   ");
    // Compares raw bytes across several resource types, since both ways of loading must serve the
    // same content.
    for (auto [name, type] : {std::pair{MAKEINTRESOURCE(300), RT_RCDATA}, std::pair{MAKEINTRESOURCE(132), RT_BITMAP},
                              std::pair{MAKEINTRESOURCE(IDD_ABOUT), RT_DIALOG}, std::pair{MAKEINTRESOURCE(1), RT_VERSION}}) {
        std::optional<std::span<const BYTE>> a = rwd::base::resource_bytes(data, name, type);
        std::optional<std::span<const BYTE>> b = rwd::base::resource_bytes(module_, name, type);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(bytes_of(*a), bytes_of(*b));
    }
    EXPECT_TRUE(FreeLibrary(data));
}

// ---- Language libraries --------------------------------------------------------------------------------

struct PackCase {
    const char* what;
    const char* place;  // "modules" ($RWD_MODULE_DIRS), "machine", "cwd", "outside"
    const char* file;   // name on disk
    const char* load;   // name given to LoadLibrary; "@" stands for the folder's path
    DWORD error;        // 0: loads
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.what; }

// Adds a temporary folder for the cases that need one beyond the site's own tree, where the site
// does not clean up.
class PackTest : public ResourceTest, public ::testing::WithParamInterface<PackCase> {
protected:
    void TearDown() override {
        std::error_code ec;
        if (!outside_.empty()) fs::remove_all(outside_, ec);
        // Overriding hides the base version, so it is called here; otherwise the fixture module
        // would stay loaded.
        ResourceTest::TearDown();
    }
    fs::path outside_;
};

TEST_P(PackTest, LoadsAsDataFromAllowedFoldersOnly) {
    const PackCase& c = GetParam();
    fs::path pack = kTestModules / "lrc" / "EnuResPack.LRC";
    fs::path dir;
    std::string place = c.place;
    if (place == "modules") {
        dir = site_.dir() / "packs";
        // Replaces the folder SetUp named, so the copy made below is the one a bare name leads to.
        SetEnvironmentVariable("RWD_MODULE_DIRS", dir.c_str());
    } else if (place == "machine") {
        dir = site_.machine("CONSOLE").modules();
    } else {
        // mkdtemp writes the final name into its argument, so this must be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/rwd-pack-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outside_ = dir = tmpl;
        // Points the module folders somewhere other than the pack's folder, so the current
        // directory or the full path is the one thing that could lead to the pack. Both must be
        // turned down.
        SetEnvironmentVariable("RWD_MODULE_DIRS", (site_.dir() / "empty").c_str());
    }
    fs::create_directories(dir);
    fs::copy_file(pack, dir / c.file);
    // Cutting 8 bytes off the end leaves a file that starts like a real library but is incomplete.
    if (std::string(c.file) == "DAMAGED.LRC") fs::resize_file(dir / c.file, fs::file_size(pack) - 8);
    // One byte over 64 MiB, that is 67108865 bytes. Growing the file this way takes almost no disk
    // space.
    if (std::string(c.file) == "HUGE.LRC") fs::resize_file(dir / c.file, (uintmax_t{64} << 20) + 1);  // sparse
    std::string name = c.load;
    // The @ gives way to the folder, so @/EnuResPack.LRC becomes the full path with the file name
    // in the case of the row, not of the disk.
    if (name[0] == '@') name = dir.string() + name.substr(1);

    SetLastError(0);
    HMODULE h;
    if (place == "cwd") {
        fs::path old = fs::current_path();
        fs::current_path(dir);
        h = LoadLibrary(name.c_str());
        // The current directory belongs to the whole process, and this one is deleted in TearDown,
        // so the old one is put back before anything is checked.
        fs::current_path(old);
    } else {
        h = LoadLibrary(name.c_str());
    }
    if (c.error) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), c.error) << rwd::base::module_load_detail();
        return;
    }
    ASSERT_NE(h, nullptr) << GetLastError() << " " << rwd::base::module_load_detail();
    // The lowest bit marks a handle loaded as data, even though plain LoadLibrary was called.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 1, 1u);  // a data file: no code of it runs
    EXPECT_EQ(GetProcAddress(h, "DllMain"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(rwd::base::load_string(h, 100), "Units");
    EXPECT_EQ(rwd::base::load_string(h, 1001), "Degrees C");
    // The second load returns the same handle and raises its count to 2. So two calls of
    // FreeLibrary succeed and the third fails, because the handle is no longer known.
    EXPECT_EQ(LoadLibraryEx(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), h);  // the same record, counted
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_FALSE(FreeLibrary(h));
}

// Rows with a different case in the file and load columns succeed, so names match without case
// both in the module folders and in a full path. The last two use an intact pack under its exact
// name, which leaves the folder as the reason for the error.
INSTANTIATE_TEST_SUITE_P(
    Folders, PackTest,
    ::testing::Values(PackCase{"module_folder_other_case", "modules", "ENURESPACK.LRC", "EnuResPack.LRC", 0},
                      PackCase{"machine_folder", "machine", "enurespack.lrc", "ENURESPACK.LRC", 0},
                      PackCase{"full_path_other_case", "modules", "ENURESPACK.LRC", "@/EnuResPack.LRC", 0},
                      PackCase{"damaged", "modules", "DAMAGED.LRC", "Damaged.LRC", ERROR_BAD_EXE_FORMAT},
                      PackCase{"huge", "modules", "HUGE.LRC", "Huge.LRC", ERROR_BAD_EXE_FORMAT},
                      PackCase{"current_directory", "cwd", "EnuResPack.LRC", "EnuResPack.LRC", ERROR_MOD_NOT_FOUND},
                      PackCase{"outside_by_path", "outside", "EnuResPack.LRC", "@/EnuResPack.LRC", ERROR_MOD_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ResourceTest, LanguageLibraryInAnotherLanguage) {
    // Names the folder of the language libraries in place of the one SetUp gave; resmod is already
    // loaded and not affected.
    SetEnvironmentVariable("RWD_MODULE_DIRS", (kTestModules / "lrc").c_str());
    HMODULE de = LoadLibrary("DeuResPack.LRC");
    ASSERT_NE(de, nullptr) << rwd::base::module_load_detail();
    // Only German strings: whatever the thread's language, they are the ones served.
    EXPECT_EQ(rwd::base::load_string(de, 100), "Einheiten");
    // String 100 is in block 100 / 16 + 1 = 7, which is the name asked for here.
    EXPECT_NE(FindResourceEx(de, RT_STRING, MAKEINTRESOURCE(7), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)), nullptr);
    // The English pack has this string and the German one does not; a missing string is not
    // fetched from another library.
    EXPECT_FALSE(rwd::base::load_string(de, 1001));
    FreeLibrary(de);
}

}  // namespace
