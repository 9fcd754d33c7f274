// CArchive: the bytes it stores (checked against a hand-written fixture), the length prefixes of
// strings, loading back through a real file, and the exceptions for wrong modes and data that ends
// or lies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "site/testing/temp_site.h"
#include "test_util.h"

using afx_test::str;
using afx_test::thrown;

namespace {

// Reads bytes written as hex words, skipping empty lines and those whose first character is "#". A
// missing file only records a failure and gives an empty vector, since EXPECT does not stop the
// caller; a test that relies on the bytes has to check for that itself.
std::vector<BYTE> fixture() {
    std::ifstream in(std::string(RWD_SOURCE_DIR) + "/platform/afx/tests/fixtures/archive_layout.hex");
    EXPECT_TRUE(in) << "fixture missing";
    std::vector<BYTE> bytes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string hex;
        while (words >> hex) bytes.push_back(static_cast<BYTE>(std::stoul(hex, nullptr, 16)));
    }
    return bytes;
}

// The type of each operand picks the overload and so the number of bytes stored, which is why the
// casts and suffixes matter. The order and types must match load_values and the fixture; a change
// to one needs the same change in the others.
void store_values(CArchive& ar) {
    ar << true << false;
    ar << 'A' << BYTE(0xFE);
    ar << short(-2) << WORD(0x1234);
    ar << int(-1) << unsigned(0x01020304);
    ar << LONG(0x434D5031);
    ar << -3L << 0xFFFFFFFEUL;  // the host's long is stored as the platform's 32-bit long
    ar << -2LL << 0x0102030405060708ULL;
    ar << 1.5f << -0.25;
    ar.WriteCount(3);
    ar << CString() << "abc" << CString("é");
}

// Loads in the order store_values stores and puts everything into one string, so that a single
// comparison covers all the values. An exception from any load passes through to the caller.
std::string load_values(CArchive& ar) {
    bool t, f;
    char c;
    BYTE b;
    short s;
    WORD w;
    int i;
    unsigned u;
    LONG tag;
    long l;
    unsigned long ul;
    long long ll;
    unsigned long long ull;
    float fl;
    double d;
    CString s1, s2, s3;
    ar >> t >> f >> c >> b >> s >> w >> i >> u >> tag >> l >> ul >> ll >> ull >> fl >> d;
    DWORD_PTR count = ar.ReadCount();
    ar >> s1 >> s2 >> s3;
    std::ostringstream out;
    // The byte is printed as an int because a stream would show it as a character. Only the tag is
    // in hex, and std::dec has to follow it or the later integers would change too.
    out << t << f << c << int(b) << " " << s << " " << w << " " << i << " " << u << " " << std::hex << tag << std::dec
        << " " << l << " " << ul << " " << ll << " " << ull << " " << fl << " " << d << " " << count << " [" << str(s1) << "][" << str(s2) << "]["
        << str(s3) << "]";
    return out.str();
}

// The start "10A254" is true, false, 'A' and 0xFE run together; 4660 is 0x1234 and 16909060 is
// 0x01020304.
const char* kLoaded = "10A254 -2 4660 -1 16909060 434d5031 -3 4294967294 -2 72623859790382856 1.5 -0.25 3 [][abc][é]";

// The seek is needed because writing left the position at the end. The archive must have been
// closed or destroyed before, or bytes still in its buffer would be missing.
std::vector<BYTE> bytes_of(CMemFile& f) {
    std::vector<BYTE> out(static_cast<size_t>(f.GetLength()));
    f.SeekToBegin();
    f.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
}

TEST(ArchiveTest, StoredBytesMatchTheFixture) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store, 128);  // the smallest buffer: values cross its end
        EXPECT_TRUE(ar.IsStoring());
        store_values(ar);
        ar.Close();
    }
    std::vector<BYTE> expected = fixture();
    // Stops here when the fixture is missing, instead of going on to load from no data.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(bytes_of(file), expected);

    CMemFile in(expected.data(), static_cast<UINT>(expected.size()));
    CArchive ar(&in, CArchive::load);
    EXPECT_TRUE(ar.IsLoading());
    EXPECT_EQ(load_values(ar), kLoaded);
    BYTE extra;
    // One more byte must fail, which shows that load_values used up exactly the bytes that were
    // stored.
    EXPECT_EQ(thrown([&] { ar >> extra; }), "CArchiveException");
}

// The cases sit on both sides of each change of format. Up to 254 the length is one byte; from 255
// it is FF and 16 bits; from 0xFFFE it is FF FF FF and 32 bits, low byte first, so 70000 (0x11170)
// ends in 70 11 01 00. A 16-bit 0xFFFE would give FF FE FF, which is the UTF-16 marker.
TEST(ArchiveTest, StringLengthPrefixes) {
    const struct {
        size_t length;
        std::vector<BYTE> prefix;
    } cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        std::string text(c.length, 'q');
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            ar << CString(text.c_str());
        }  // the destructor writes what is buffered
        std::vector<BYTE> bytes = bytes_of(file);
        // Checked with ASSERT because the slice below would run past the end if fewer bytes had
        // been written.
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<long>(c.prefix.size())), c.prefix)
            << c.length;
        CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
        // With a buffer of 128 bytes the longer strings need many refills, so the loading across
        // buffer ends is tested as well.
        CArchive ar(&in, CArchive::load, 128);
        CString back;
        ar >> back;
        EXPECT_EQ(str(back), text) << c.length;
    }
}

TEST(ArchiveTest, DataThatEndsOrLies) {
    // Every cut of the fixture ends the data in the middle of some value.
    std::vector<BYTE> good = fixture();
    // Starts with no data at all and stops one byte short of the whole, which would load without
    // an exception.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        CMemFile in(good.data(), static_cast<UINT>(cut));
        CArchive ar(&in, CArchive::load, 128);
        try {
            load_values(ar);
            ADD_FAILURE() << "loaded from " << cut << " bytes";
        } catch (CArchiveException* e) {
            EXPECT_EQ(e->m_cause, CArchiveException::endOfFile) << cut;
            // The exceptions are thrown as pointers, so whoever catches one has to release it with
            // Delete.
            e->Delete();
        }
    }

    // The first length is 0x7FFFFFF0, which still fits an int, so the load fails only because the
    // data ends. The second is 0x80000000, one more than INT_MAX, and is refused as a length. The
    // cause tells the two apart.
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        int cause;
    } lies[] = {
        {"a length of 2 GB with two bytes", {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0x7F, 'a', 'b'}, CArchiveException::endOfFile},
        {"a length past INT_MAX", {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 'a'}, CArchiveException::badIndex},
        {"the UTF-16 marker", {0xFF, 0xFE, 0xFF, 0x01, 'a', 0x00}, CArchiveException::badIndex},
        {"a 16-bit length with one byte", {0xFF, 0x00}, CArchiveException::endOfFile},
    };
    for (const auto& c : lies) {
        std::vector<BYTE> bytes = c.bytes;
        CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
        CArchive ar(&in, CArchive::load);
        // Holds text beforehand to show that a failed load leaves the target as it was.
        CString s("kept");
        try {
            ar >> s;
            ADD_FAILURE() << c.what;
        } catch (CArchiveException* e) {
            EXPECT_EQ(e->m_cause, c.cause) << c.what;
            e->Delete();
        }
        EXPECT_EQ(str(s), "kept") << c.what;
    }

    // Read itself gives what there is.
    BYTE three[3] = {1, 2, 3};
    CMemFile in(three, 3);
    CArchive ar(&in, CArchive::load);
    BYTE buf[8];
    // Unlike the operators, a short Read does not throw: it returns 3 of the 8 bytes asked for,
    // then 0 at the end.
    EXPECT_EQ(ar.Read(buf, 8), 3u);
    EXPECT_EQ(ar.Read(buf, 8), 0u);
}

TEST(ArchiveTest, WrongModesAndClosedArchives) {
    CMemFile file;
    CArchive out(&file, CArchive::store);
    int i = 0;
    CString s;
    BYTE b = 0;
    // Gives the cause of the exception, where thrown gives only the class name, and -1 when
    // nothing was thrown.
    auto cause = [](auto&& f) {
        try {
            f();
        } catch (CArchiveException* e) {
            int c = e->m_cause;
            e->Delete();
            return c;
        }
        return -1;
    };
    EXPECT_EQ(cause([&] { out >> i; }), CArchiveException::writeOnly);
    EXPECT_EQ(cause([&] { out >> s; }), CArchiveException::writeOnly);
    EXPECT_EQ(cause([&] { out.Read(&b, 1); }), CArchiveException::writeOnly);
    // The count needs 34 bits, more than the 32-bit form can hold.
    EXPECT_EQ(cause([&] { out.WriteCount(DWORD_PTR(1) << 33); }), CArchiveException::badIndex);
    // A host long that the platform's 32-bit long cannot hold is refused, and nothing is written.
    EXPECT_EQ(cause([&] { out << (1L << 31); }), CArchiveException::badIndex);
    // This is -2147483649, one below the smallest 32-bit long; the next line is one above the
    // largest unsigned one.
    EXPECT_EQ(cause([&] { out << (-1L << 31) - 1; }), CArchiveException::badIndex);
    EXPECT_EQ(cause([&] { out << (1UL << 32); }), CArchiveException::badIndex);
    EXPECT_EQ(cause([&] { out << (int64_t(1) << 40); }), CArchiveException::badIndex);  // int64_t is the host long
    out << 5;
    // Closing lets go of the file without closing it: the archive no longer names it and refuses
    // further stores, while the file itself is read again below.
    out.Close();
    EXPECT_EQ(out.GetFile(), nullptr);
    EXPECT_EQ(cause([&] { out << 6; }), CArchiveException::genericException);
    // Only the 4 bytes of the int 5 are there, so none of the refused values left a part of itself
    // in the buffer.
    EXPECT_EQ(file.GetLength(), 4u);

    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    EXPECT_EQ(cause([&] { in << 1; }), CArchiveException::readOnly);
    EXPECT_EQ(cause([&] { in << "text"; }), CArchiveException::readOnly);
    EXPECT_EQ(cause([&] { in.Write(&b, 1); }), CArchiveException::readOnly);
    in >> i;
    EXPECT_EQ(i, 5);
    EXPECT_EQ(thrown([] { CArchive bad(nullptr, CArchive::load); }), "CInvalidArgException");
}

class ArchiveFileTest : public ::testing::Test {
protected:
    rwd::site::testing::TempSite site{{{"NT1", rwd::site::Kind::WinNT, {}, {}, {}}}};
    void SetUp() override {
        // The directory has to exist before the test creates a file at the root of drive C.
        std::filesystem::create_directories(site.machine("NT1").fs() / "C");
        site.use_machine("NT1");
    }
};

TEST_F(ArchiveFileTest, StoreAndLoadThroughAFile) {
    {
        CFile file("C:\\record.dat", CFile::modeCreate | CFile::modeWrite);  // the open flags 0x1001
        CArchive ar(&file, CArchive::store, 4096);
        store_values(ar);
        ar << "tail";
        // The archive is closed before the file, since its last buffered bytes can only be written
        // while the file is open.
        ar.Close();
        file.Close();
    }
    CFile file("C:\\record.dat", CFile::modeRead);  // open flags 0: read, compatibility sharing
    std::vector<BYTE> expected = fixture();
    // The text "tail" adds 5 bytes: one for the length and four characters.
    EXPECT_EQ(file.GetLength(), expected.size() + 5);
    {
        CArchive ar(&file, CArchive::load, 4096);
        EXPECT_EQ(load_values(ar), kLoaded);
        EXPECT_EQ(str(ar.m_strFileName), "C:\\record.dat");
        // The load read past the stored values into "tail", so closing has to move the file back
        // by the unread 5 bytes. Without that the position would be at the end and the Read below
        // would get nothing.
        ar.Close();  // gives back what it read ahead
    }
    EXPECT_EQ(file.GetPosition(), expected.size());
    char rest[8] = {};
    EXPECT_EQ(file.Read(rest, sizeof rest), 5u);
    EXPECT_EQ(std::string(rest, 5), "\x04tail");

    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    int value;
    // The rename comes after the archive was made, so the exception shows which of the two names
    // it carries.
    file.SetFilePath("C:\\named.dat");
    try {
        // Has no end condition of its own: it reads 4 bytes at a time until the data runs out and
        // the exception leaves the loop.
        for (;;) ar >> value;
    } catch (CArchiveException* e) {
        EXPECT_EQ(e->m_cause, CArchiveException::endOfFile);
        EXPECT_EQ(str(e->m_strFileName), "C:\\record.dat");  // the name when the archive was made
        e->Delete();
    }
}

}  // namespace
