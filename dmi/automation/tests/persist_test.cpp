// The fields of the persisted records at their byte level, bounded loading of lying and truncated
// data, and the Read/Write frame with files in a temporary site.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/ole.h"
#include "automation/persist.h"
#include "com/bstr.h"
#include "site/testing/temp_site.h"

namespace {

using Bytes = std::vector<BYTE>;

// Stores through an archive into memory and hands the bytes out.
template <class F>
Bytes Stored(F&& fill) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        fill(ar);
        // Close flushes what the archive still buffers into the file; the length taken below would
        // otherwise miss it.
        ar.Close();
    }
    Bytes out(static_cast<size_t>(file.GetLength()));
    // Storing left the position at the end, so without this the read would start there and find
    // nothing.
    file.SeekToBegin();
    file.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
}

// Loads from the bytes; the archive's file is a memory file over them.
template <class F>
void Loaded(Bytes bytes, F&& read) {
    // The memory file works on this buffer without owning it. The bytes are taken by value, so
    // they outlive both the file and the archive; exceptions from the reader pass through to the
    // caller.
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    read(ar);
}

// Tokens are split at white space and read in base 16, so "31 4D" gives the two bytes 0x31 and
// 0x4D. A token that is not hex makes stoul throw.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    std::istringstream in(hex);
    std::string tok;
    while (in >> tok) b.push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
    return b;
}

std::string Fixture(const char* name) {
    std::ifstream in(std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
    std::string text, line;
    // Lines starting with '#' are remarks. The added space keeps the last byte of one line and the
    // first of the next as separate tokens. A fixture that cannot be opened gives an empty text,
    // so the comparison with it fails.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') text += line + " ";
    return text;
}

// The code and description of the dispatch exception f raises (code -1: none).
std::pair<int, std::string> DispatchError(const std::function<void()>& f) {
    try {
        f();
    } catch (COleDispatchException* e) {
        // Code and text are copied out before Delete, which destroys the exception. It is thrown
        // by pointer, so the catcher has to delete it; exceptions of other types pass through.
        std::pair<int, std::string> r{e->m_wCode, static_cast<LPCSTR>(e->m_strDescription)};
        e->Delete();
        return r;
    }
    return {-1, ""};
}

// The counterpart for archive exceptions: gives the cause, or -1 if f raised none. A dispatch
// exception is not caught here, so a test that expects the wrong kind fails.
int ArchiveCause(const std::function<void()>& f) {
    try {
        f();
    } catch (CArchiveException* e) {
        int c = e->m_cause;
        e->Delete();
        return c;
    }
    return -1;
}

// Both refusals carry the code 4, so only the text tells them apart; the tests therefore compare
// the pair.
const std::string kBadRecord = "PyxDmiEngine Error: Unknown or incorrect node version";
const std::string kConnected = "PyxDmiEngine Error: Can not load into a connected object";

// A length up to 254 takes one byte; from 255 it is FF and 16 bits, low byte first; from 0xFFFE it
// is FF FF FF and 32 bits. The last step comes at 0xFFFE and not 0xFFFF because its 16-bit form
// would be FF FE FF, the same bytes as the UTF-16 marker.
TEST(RecordText, LengthPrefixesAtTheirBoundariesRoundTrip) {
    struct Case {
        size_t length;
        std::string prefix;  // hex of the bytes before the text
    };
    const Case cases[] = {
        {0, "00"},
        {254, "FE"},
        {255, "FF FF 00"},
        {0xFFFD, "FF FD FF"},
        {0xFFFE, "FF FF FF FE FF 00 00"},
        {0x10000, "FF FF FF 00 00 01 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'a');
        // Cycling through the alphabet makes a shifted or dropped byte show, which a run of equal
        // letters would hide. No character is zero, so the conversion through c_str keeps the full
        // length.
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        Bytes bytes = Stored([&](CArchive& ar) { DmiStoreText(ar, CString(text.c_str())); });
        Bytes prefix = FromHex(c.prefix);
        // Has to stop the test on a mismatch, as the two comparisons below read that many bytes
        // from the buffer.
        ASSERT_EQ(bytes.size(), prefix.size() + c.length);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
        EXPECT_EQ(std::memcmp(bytes.data() + prefix.size(), text.data(), c.length), 0) << "no terminator, no change";
        Loaded(bytes, [&](CArchive& ar) { EXPECT_EQ(std::string(static_cast<LPCSTR>(DmiLoadText(ar))), text); });
    }
}

TEST(RecordText, TheUtf16MarkerAndTruncatedTextsAreRefused) {
    // Taken as a plain 16-bit length, the marker would mean 0xFFFE bytes and end in endOfFile. The
    // cause badIndex shows that it is recognised before any text is read.
    EXPECT_EQ(ArchiveCause([] { Loaded(FromHex("FF FE FF 02 61 00"), [](CArchive& ar) { DmiLoadText(ar); }); }),
              CArchiveException::badIndex);
    // 300 bytes announced, 3 there.
    EXPECT_EQ(ArchiveCause([] { Loaded(FromHex("FF 2C 01 61 62 63"), [](CArchive& ar) { DmiLoadText(ar); }); }),
              CArchiveException::endOfFile);
    // A 32-bit length of 2 GiB over a few bytes costs no more than the bytes.
    EXPECT_EQ(ArchiveCause([] {
                  // The length is 0x7F000000, or 2130706432, with two bytes behind it.
                  Loaded(FromHex("FF FF FF 00 00 00 7F 61 62"), [](CArchive& ar) { DmiLoadText(ar); });
              }),
              CArchiveException::endOfFile);
}

// An enumeration record (tag ENM1, text, value) written field by field, against its fixture.
TEST(RecordPieces, ARecordIsLaidOutAsItsFixture) {
    Bytes bytes = Stored([](CArchive& ar) {
        DmiStoreTag(ar, DMI_TAG_ENM1);
        DmiStoreText(ar, "Enabled");
        DmiStoreInt(ar, -2);
        DmiStoreCount(ar, 1);
        DmiStoreTag(ar, DMI_TAG_ATR1);
        COleVariant text("ok");
        DmiStoreValue(ar, text);
        // The number needs more than 16 bits, so a value cut to a short would not come back equal.
        COleVariant number(static_cast<LONG>(0xFFFFA));
        DmiStoreValue(ar, number);
        VARIANT null;
        VariantInit(&null);
        // VT_NULL has to survive as its own type and not come back as VT_EMPTY; the last check of
        // the load looks at that.
        null.vt = VT_NULL;
        DmiStoreValue(ar, null);
    });
    // The stored bytes are held against the fixture first, then loaded again. A round trip alone
    // would not notice a change made alike to the store and load functions, which would break
    // files already written.
    EXPECT_EQ(bytes, FromHex(Fixture("record_fields.hex")));
    Loaded(bytes, [](CArchive& ar) {
        DmiLoadTag(ar, DMI_TAG_ENM1);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(DmiLoadText(ar))), "Enabled");
        EXPECT_EQ(DmiLoadInt(ar), -2);
        EXPECT_EQ(DmiLoadCount(ar), 1);
        DmiLoadTag(ar, DMI_TAG_ATR1);
        VARIANT v;
        VariantInit(&v);
        DmiLoadValue(ar, &v);
        // An ASSERT because the next line reads the string member, which is valid only for this
        // type. Inside the lambda it leaves the lambda, not the test.
        ASSERT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(rwd::com::bstr_to_utf8(v.bstrVal), "ok");
        DmiLoadValue(ar, &v);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 0xFFFFA);
        DmiLoadValue(ar, &v);
        EXPECT_EQ(v.vt, VT_NULL);
    });
}

TEST(RecordPieces, TagsAndAttachedObjectsAreRefusedWithTheirStrings) {
    // The byte order is not the same for all tags: ATR1 and GRP1 end in 31, the other four begin
    // with it. Each constant therefore has its own expected bytes, and making them uniform would
    // change the file format.
    const struct {
        DWORD tag;
        const char* bytes;
    } tags[] = {{DMI_TAG_ATR1, "41 54 52 31"}, {DMI_TAG_CMP1, "31 50 4D 43"}, {DMI_TAG_GRP1, "47 52 50 31"},
                {DMI_TAG_MGT1, "31 54 47 4D"}, {DMI_TAG_ROW1, "31 57 4F 52"}, {DMI_TAG_ENM1, "31 4D 4E 45"}};
    for (const auto& t : tags) {
        EXPECT_EQ(Stored([&](CArchive& ar) { DmiStoreTag(ar, t.tag); }), FromHex(t.bytes));
        EXPECT_EQ(DispatchError([&] { Loaded(FromHex(t.bytes), [&](CArchive& ar) { DmiLoadTag(ar, t.tag); }); }).first,
                  -1);
    }
    // The bytes are those of ROW1 and the expected tag is one higher, so even the nearest miss is
    // refused.
    EXPECT_EQ(DispatchError([] { Loaded(FromHex("31 57 4F 52"), [](CArchive& ar) { DmiLoadTag(ar, DMI_TAG_ROW1 + 1); }); }),
              std::make_pair(4, kBadRecord));
    EXPECT_EQ(DispatchError([] { DmiCheckDetached(TRUE); }), std::make_pair(4, kConnected));
    EXPECT_EQ(DispatchError([] { DmiCheckDetached(FALSE); }).first, -1);
}

TEST(RecordPieces, CountsAreCheckedAgainstTheBytesLeft) {
    // 2 elements of at least 4 bytes need 8.
    EXPECT_EQ(DispatchError([] {
                  // Eight bytes follow the count, exactly 2 * 4, so the limit itself is accepted.
                  // The next case has seven and is refused.
                  Loaded(FromHex("02 00 00 00 41 54 52 31 41 54 52 31"), [](CArchive& ar) { EXPECT_EQ(DmiLoadCount(ar), 2); });
              }).first,
              -1);
    EXPECT_EQ(DispatchError([] { Loaded(FromHex("02 00 00 00 41 54 52 31 41 54 52"), [](CArchive& ar) { DmiLoadCount(ar); }); }),
              std::make_pair(4, kBadRecord));
    // The count 0x7FFFFFFF times 4 does not fit in 32 bits: the low half is 0xFFFFFFFC, or -4 if
    // signed, which a signed comparison would let through. The case after it is -1 as a signed
    // count.
    EXPECT_EQ(DispatchError([] { Loaded(FromHex("FF FF FF 7F 00 00 00 00"), [](CArchive& ar) { DmiLoadCount(ar); }); }),
              std::make_pair(4, kBadRecord));
    EXPECT_EQ(DispatchError([] { Loaded(FromHex("FF FF FF FF"), [](CArchive& ar) { DmiLoadCount(ar); }); }),
              std::make_pair(4, kBadRecord));
    // The check sees past what the archive buffered: the elements still load.
    Loaded(FromHex("01 00 00 00 31 4D 4E 45 01 41 07 00 00 00"), [](CArchive& ar) {
        // The least size of this element is 9: 4 for the tag, 1 for the length of an empty text
        // and 4 for the number. The one here takes 10, as its text has one letter, so a count of 1
        // passes.
        ASSERT_EQ(DmiLoadCount(ar, 9), 1);
        DmiLoadTag(ar, DMI_TAG_ENM1);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(DmiLoadText(ar))), "A");
        EXPECT_EQ(DmiLoadInt(ar), 7);
    });
    // A truncated integer.
    EXPECT_EQ(ArchiveCause([] { Loaded(FromHex("01 00"), [](CArchive& ar) { DmiLoadInt(ar); }); }),
              CArchiveException::endOfFile);
}

TEST(RecordPieces, ValuesTheArchiveFormCannotHoldAreRefusedBeforeAnythingIsWritten) {
    COleSafeArray array;
    // An array of bytes is a type the value form has no place for, so storing it has to raise
    // badClass.
    array.CreateOneDim(VT_UI1, 3);
    Bytes written;
    EXPECT_EQ(ArchiveCause([&] {
                  written = Stored([&](CArchive& ar) {
                      try {
                          DmiStoreValue(ar, array);
                      } catch (CArchiveException*) {
                          ar.Close();
                          // Rethrows the same pointer, so it must not be deleted here;
                          // ArchiveCause reads the cause and deletes it.
                          throw;
                      }
                  });
              }),
              CArchiveException::badClass);
    EXPECT_TRUE(written.empty());
}

// ---- Read and Write through files ----

class Frame : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return (site_.dir() / name).string(); }
    // Allocates a string that the VARIANT does not free by itself, since it is a plain struct:
    // each test has to pass the result to VariantClear. The other two makers allocate nothing and
    // need no clearing.
    static VARIANT Bstr(const std::string& s) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = rwd::com::bstr_from_utf8(s);
        return v;
    }
    // The form in which Automation passes an optional argument that was left out; here it stands
    // for a call without a mask.
    static VARIANT Missing() {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ERROR;
        v.scode = DISP_E_PARAMNOTFOUND;
        return v;
    }
    static VARIANT Int(LONG n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    }

    // A detached record: one text and one number.
    DmiReadHooks Hooks() {
        // The hooks capture the fixture, not its values, so a later change of attached_ is seen by
        // hooks made before it. They must not outlive the fixture.
        DmiReadHooks h;
        h.isAttached = [this] { return attached_; };
        h.load = [this](CArchive& ar) {
            // Comes before any field is read, so a refused load leaves text_ and number_ as they
            // were.
            DmiCheckDetached(attached_);
            DmiLoadTag(ar, DMI_TAG_ENM1);
            text_ = DmiLoadText(ar);
            number_ = DmiLoadInt(ar);
        };
        h.attachPath = [this](const CString& path) {
            // Noted even when the path is then refused, so a test can tell that the hook was
            // called from the answer FALSE alone.
            attachedTo_ = path;
            return path == CString("|local|1") ? TRUE : FALSE;
        };
        return h;
    }
    // Has to write the fields in the order in which the load hook reads them, as the text and the
    // number carry no marks of their own.
    void Store(CArchive& ar) {
        DmiStoreTag(ar, DMI_TAG_ENM1);
        DmiStoreText(ar, text_);
        DmiStoreInt(ar, number_);
    }

    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    BOOL attached_ = FALSE;
    CString text_ = "saved", attachedTo_;
    LONG number_ = 5;
};

TEST_F(Frame, WriteThenReadAFileRoundTrips) {
    VARIANT file = Bstr(Path("record.dat")), none = Missing();
    EXPECT_TRUE(DmiFramedWrite(file, none, [this](CArchive& ar) { Store(ar); }));
    std::ifstream in(Path("record.dat"), std::ios::binary);
    Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fourteen bytes: 4 for the tag, 1 for the length 5, 5 for "saved" and 4 for the number, low
    // byte first.
    EXPECT_EQ(onDisk, FromHex("31 4D 4E 45 05 73 61 76 65 64 05 00 00 00"));
    // Cleared so that the values checked below can only come from the file.
    text_ = "";
    number_ = 0;
    EXPECT_TRUE(DmiFramedRead(file, none, Hooks()));
    EXPECT_EQ(std::string(static_cast<LPCSTR>(text_)), "saved");
    EXPECT_EQ(number_, 5);
    // A written file is truncated first.
    text_ = "x";
    EXPECT_TRUE(DmiFramedWrite(file, none, [this](CArchive& ar) { Store(ar); }));
    // With a text of one letter the record takes 4 + 1 + 1 + 4 = 10 bytes; a file that kept its
    // old tail would still have 14.
    EXPECT_EQ(std::filesystem::file_size(Path("record.dat")), 10u);
    VariantClear(&file);
}

TEST_F(Frame, ReadAndWriteAnswerFalseForWhatTheyCannotDo) {
    VARIANT none = Missing(), empty = Bstr(""), absent = Bstr(Path("absent.dat")), dispatch;
    VariantInit(&dispatch);
    dispatch.vt = VT_DISPATCH;
    // The pointer is null, so the answers for an object rest on the type alone.
    dispatch.pdispVal = nullptr;
    VARIANT number = Int(3), two = Int(2), one = Int(1), twoText = Bstr("2"), junk = Bstr("two");
    DmiReadHooks h = Hooks();
    auto store = [this](CArchive& ar) { Store(ar); };

    EXPECT_FALSE(DmiFramedRead(empty, none, h));
    EXPECT_FALSE(DmiFramedRead(absent, none, h));
    EXPECT_TRUE(DmiFramedRead(dispatch, none, h)) << "nothing to read from an object";
    EXPECT_FALSE(DmiFramedRead(number, none, h));
    VARIANT path = Bstr("|local|1"), other = Bstr("|local|9");
    EXPECT_FALSE(DmiFramedRead(path, one, h));
    // The text does not convert to a number, so it is no mask 2 and the path is not attached.
    EXPECT_FALSE(DmiFramedRead(path, junk, h));
    EXPECT_TRUE(DmiFramedRead(path, two, h));
    EXPECT_TRUE(DmiFramedRead(path, twoText, h)) << "a mask that converts to 2";
    EXPECT_FALSE(DmiFramedRead(other, two, h));
    // Shows that the FALSE above came from the hook refusing the path, not from the frame turning
    // the call away earlier.
    EXPECT_EQ(std::string(static_cast<LPCSTR>(attachedTo_)), "|local|9");
    EXPECT_FALSE(DmiFramedRead(empty, two, h));

    VARIANT target = Bstr(Path("target.dat"));
    EXPECT_FALSE(DmiFramedWrite(empty, none, store));
    EXPECT_TRUE(DmiFramedWrite(target, two, store)) << "a mask: nothing written";
    EXPECT_FALSE(DmiFramedWrite(dispatch, none, store));
    EXPECT_TRUE(DmiFramedWrite(number, none, store)) << "no file name: nothing written";
    EXPECT_FALSE(std::filesystem::exists(Path("target.dat")));
    // The parent folders do not exist. Write does not create them, and the failed open becomes the
    // answer FALSE, not an exception.
    VARIANT badFolder = Bstr(Path("no/such/folder.dat"));
    EXPECT_FALSE(DmiFramedWrite(badFolder, none, store));
    for (VARIANT* v : {&empty, &absent, &twoText, &junk, &path, &other, &target, &badFolder}) VariantClear(v);
}

TEST_F(Frame, AttachedObjectsRefuseToLoad) {
    VARIANT file = Bstr(Path("record.dat")), none = Missing(), one = Int(1), two = Int(2), path = Bstr("|local|1");
    // Written while still detached, so the file is good and the refusals below can only come from
    // the attachment.
    ASSERT_TRUE(DmiFramedWrite(file, none, [this](CArchive& ar) { Store(ar); }));
    attached_ = TRUE;
    DmiReadHooks h = Hooks();
    EXPECT_EQ(DispatchError([&] { DmiFramedRead(file, none, h); }), std::make_pair(4, kConnected));
    // The path hook does not look at attached_, so here the frame itself has to ask isAttached
    // before it attaches.
    EXPECT_EQ(DispatchError([&] { DmiFramedRead(path, two, h); }), std::make_pair(4, kConnected));
    // A mask other than 2 is answered FALSE before the attachment matters, so nothing is raised.
    EXPECT_EQ(DispatchError([&] { EXPECT_FALSE(DmiFramedRead(path, one, h)); }).first, -1);
    // Moves the attachment check ahead of the mask: the very call that just gave FALSE now raises.
    h.checkAttachedFirst = TRUE;  // groups and attributes
    EXPECT_EQ(DispatchError([&] { DmiFramedRead(path, one, h); }), std::make_pair(4, kConnected));
    EXPECT_EQ(std::string(static_cast<LPCSTR>(text_)), "saved");
    VariantClear(&file);
    VariantClear(&path);
}

TEST_F(Frame, TruncatedAndLyingFilesAreRefused) {
    VARIANT none = Missing();
    struct Case {
        const char* name;
        const char* hex;
        int archiveCause;  // -1: a dispatch exception with string 102
    };
    // Each case breaks one thing. The first is well formed behind its foreign tag; the second
    // announces 9 letters and has 3; the third has its whole text but 2 of the number's 4 bytes.
    const Case cases[] = {
        {"wrong tag", "41 54 52 31 01 61 00 00 00 00", -1},
        {"text cut", "31 4D 4E 45 09 73 61 76", CArchiveException::endOfFile},
        {"number cut", "31 4D 4E 45 01 61 05 00", CArchiveException::endOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = FromHex(c.hex);
        {
            // Truncating keeps the tail of a longer earlier case out of this one, and the block
            // closes the stream so that the bytes are on disk before the read.
            std::ofstream out(Path("bad.dat"), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
        VARIANT file = Bstr(Path("bad.dat"));
        DmiReadHooks h = Hooks();
        // Damaged content raises an exception, unlike an absent file, which only gives FALSE. The
        // sign of the cause picks which kind to expect.
        if (c.archiveCause < 0)
            EXPECT_EQ(DispatchError([&] { DmiFramedRead(file, none, h); }), std::make_pair(4, kBadRecord));
        else
            EXPECT_EQ(ArchiveCause([&] { DmiFramedRead(file, none, h); }), c.archiveCause);
        VariantClear(&file);
    }
}

}  // namespace
