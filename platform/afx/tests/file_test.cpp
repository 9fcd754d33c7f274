// CFile over the platform's files (open modes and sharing, reads, writes, seeks, errors as
// CFileException), CStdioFile's text lines with CR LF line ends, and CMemFile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "site/testing/temp_site.h"
#include "test_util.h"

namespace fs = std::filesystem;
using afx_test::str;
using afx_test::thrown;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// The tests reach the same files by two routes: CFile uses names under C:\work, while put and get
// use plain host streams on the directory behind it. Expected bytes are therefore checked without
// going through the classes under test.
class FileTest : public ::testing::Test {
protected:
    TempSite site{{{"NT1", Kind::WinNT, {}, {}, {}}}};

    void SetUp() override {
        // The directory must exist before it can become current, and the machine must be in use
        // before C:\work means anything. Relative names such as "f.txt" in the tests depend on all
        // three steps.
        fs::create_directories(host(""));
        site.use_machine("NT1");
        ASSERT_TRUE(SetCurrentDirectory("C:\\work"));
    }
    fs::path host(const std::string& name) { return site.machine("NT1").fs() / "C" / "work" / name; }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a test opens it with its own sharing mode. Binary mode keeps CR and LF exactly as given.
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(host(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) {
        std::ifstream in(host(name), std::ios::binary);
        // The marker tells a file that was never made from one that exists but is empty, which
        // reads as "".
        if (!in) return "<missing>";
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(FileTest, OpenModes) {
    // The cause and os_error columns are compared only in rows that fail to open; the 0s in the
    // other rows are fillers. The after column is checked in both kinds, so a refused open must
    // also leave the data alone.
    const struct {
        const char* what;
        UINT flags;
        bool exists;
        bool opens;
        int cause;
        LONG os_error;
        const char* after;  // the file's bytes once closed ("old" before)
    } cases[] = {
        {"read a missing file", CFile::modeRead, false, false, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND, "<missing>"},
        {"read", CFile::modeRead, true, true, 0, 0, "old"},
        {"write without create needs the file", CFile::modeWrite, false, false, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND, "<missing>"},
        {"write keeps the data", CFile::modeWrite, true, true, 0, 0, "old"},
        {"create truncates", CFile::modeCreate | CFile::modeWrite, true, true, 0, 0, ""},
        {"create makes", CFile::modeCreate | CFile::modeReadWrite, false, true, 0, 0, ""},
        {"no-truncate keeps", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, true, true, 0, 0, "old"},
        {"no-truncate makes", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, false, true, 0, 0, ""},
        {"text and no-inherit are accepted", CFile::modeRead | CFile::typeText | CFile::modeNoInherit, true, true, 0, 0, "old"},
        {"access 3", 3, true, false, CFileException::genericException, ERROR_INVALID_PARAMETER, "old"},
        {"sharing 0x50", CFile::modeRead | 0x50, true, false, CFileException::genericException, ERROR_INVALID_PARAMETER, "old"},
        {"an unknown bit", CFile::modeRead | 0x100, true, false, CFileException::genericException, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each row starts from its own state, since the row before may have left a file behind.
        // The error_code overload keeps a failed removal from throwing.
        fs::remove(host("f.txt"), ec);
        if (c.exists) put("f.txt", "old");
        CFile file;
        CFileException error;
        BOOL opened = file.Open("f.txt", c.flags, &error);
        EXPECT_EQ(opened != FALSE, c.opens) << c.what;
        if (!c.opens) {
            EXPECT_EQ(error.m_cause, c.cause) << c.what;
            EXPECT_EQ(error.m_lOsError, c.os_error) << c.what;
            EXPECT_EQ(str(error.m_strFileName), "f.txt") << c.what;
            EXPECT_EQ(file.m_hFile, CFile::hFileNull) << c.what;
        }
        // Abort closes without throwing and is called whether or not the open succeeded, so the
        // bytes are read back with no handle left on the file.
        file.Abort();
        EXPECT_EQ(get("f.txt"), c.after) << c.what;
    }

    CFile file;
    CFileException error;
    // A missing directory is reported as badPath, unlike a missing file in an existing directory,
    // which is fileNotFound.
    EXPECT_FALSE(file.Open("C:\\nowhere\\f.txt", CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    EXPECT_EQ(error.m_lOsError, ERROR_PATH_NOT_FOUND);
    // 300 characters exceed MAX_PATH (260), so the name itself is refused as a bad path instead of
    // being looked up and not found.
    EXPECT_FALSE(file.Open(std::string(300, 'n').c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    EXPECT_FALSE(file.Open("gone.txt", CFile::modeRead));  // no error object: just FALSE

    // The constructor has no return value to report failure, so it throws where Open returns
    // FALSE. The exception is caught by pointer and must be released with Delete.
    try {
        CFile missing("C:\\work\\gone.txt", CFile::modeRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e->m_lOsError, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(str(e->m_strFileName), "C:\\work\\gone.txt");
        e->Delete();
    }
}

TEST_F(FileTest, SharingFlags) {
    // Sharing is checked in both directions: the first open must permit the second's access, and
    // the second must permit the access the first already holds. In the last row the first denies
    // nothing, yet the second fails because it denies the writing already under way.
    const struct {
        UINT first, second;
        bool second_opens;
    } cases[] = {
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeRead | CFile::shareDenyWrite, true},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeWrite | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareExclusive, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareCompat, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareDenyRead, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareDenyRead, CFile::modeWrite | CFile::shareDenyNone, true},
        {CFile::modeReadWrite | CFile::shareDenyNone, CFile::modeReadWrite | CFile::shareDenyNone, true},
        {CFile::modeWrite | CFile::shareDenyNone, CFile::modeRead | CFile::shareDenyWrite, false},
    };
    put("s.txt", "data");
    for (const auto& c : cases) {
        // Both files are local to the loop body, so their handles close before the next row; a
        // leftover one would decide that row's result.
        CFile first("s.txt", c.first);
        CFile second;
        CFileException error;
        EXPECT_EQ(second.Open("s.txt", c.second, &error) != FALSE, c.second_opens) << c.first << " then " << c.second;
        if (!c.second_opens) {
            EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
            EXPECT_EQ(error.m_lOsError, ERROR_SHARING_VIOLATION);
        }
    }
}

TEST_F(FileTest, ReadWriteSeek) {
    {
        CFile f("data.bin", CFile::modeCreate | CFile::modeReadWrite);
        f.Write("hello world", 11);
        EXPECT_EQ(f.GetLength(), 11u);
        EXPECT_EQ(f.Seek(6, CFile::begin), 6u);
        char buf[16] = {};
        // Ten bytes are asked for and only five remain after offset 6. A short read is reported by
        // the count, not by an exception.
        EXPECT_EQ(f.Read(buf, 10), 5u);
        EXPECT_STREQ(buf, "world");
        EXPECT_EQ(f.Read(buf, 10), 0u);  // the end
        // Seek returns the new offset from the start: 11 - 5 = 6, then 6 - 2 = 4.
        EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
        EXPECT_EQ(f.Seek(-2, CFile::current), 4u);
        EXPECT_EQ(f.SeekToBegin(), 0u);
        EXPECT_EQ(f.SeekToEnd(), 11u);
        // The position was 11, at the old end; cutting the file to 5 bytes brings it to the new
        // end.
        f.SetLength(5);
        EXPECT_EQ(f.GetLength(), 5u);
        EXPECT_EQ(f.GetPosition(), 5u);
        f.Flush();
        EXPECT_EQ(str(f.GetFilePath()), "C:\\work\\data.bin");
        EXPECT_EQ(str(f.GetFileName()), "data.bin");
        EXPECT_EQ(str(f.GetFileTitle()), "data");
        try {
            f.Seek(-1, CFile::begin);
            ADD_FAILURE() << "seek before the start";
        } catch (CFileException* e) {
            EXPECT_EQ(e->m_cause, CFileException::badSeek);
            EXPECT_EQ(e->m_lOsError, ERROR_NEGATIVE_SEEK);
            EXPECT_EQ(str(e->m_strFileName), "C:\\work\\data.bin");
            e->Delete();
        }
        f.Close();
        EXPECT_EQ(f.m_hFile, CFile::hFileNull);
        EXPECT_EQ(thrown([&] { f.Write("x", 1); }), "CFileException");  // closed
        // The file is closed here as well, yet the null buffer is what gets reported: the
        // arguments are checked before the handle.
        EXPECT_EQ(thrown([&] { f.Read(nullptr, 1); }), "CInvalidArgException");
    }
    // Only the five bytes kept by SetLength remain, so the refused seek and the write after Close
    // left no trace.
    EXPECT_EQ(get("data.bin"), "hello");

    // This handle stays open until the test ends. It denies writing only, so the read-only
    // CreateFile further down can still open the same file.
    CFile reader("data.bin", CFile::modeRead | CFile::shareDenyWrite);
    try {
        reader.Write("x", 1);
        ADD_FAILURE() << "wrote to a file open for reading";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::accessDenied);
        EXPECT_EQ(e->m_lOsError, ERROR_ACCESS_DENIED);
        e->Delete();
    }
    EXPECT_EQ(thrown([&] { reader.Flush(); }), "CFileException");  // as FlushFileBuffers on a read handle

    // A CFile made from a handle leaves it open.
    HANDLE h = CreateFile("data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFile reports failure as INVALID_HANDLE_VALUE, not as null.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    {
        CFile attached(h);
        char c = 0;
        EXPECT_EQ(attached.Read(&c, 1), 1u);
        EXPECT_EQ(c, 'h');
    }
    // The raw handle still works after attached is gone, and continues at offset 1 because both
    // share one file pointer: 'h' was read through the CFile, 'e' comes next. The test has to
    // close the handle itself.
    DWORD n = 0;
    char c = 0;
    EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(c, 'e');
    CloseHandle(h);
}

TEST_F(FileTest, TextLines) {
    {
        // The inner scope closes the log, which puts any buffered text on disk before get reads
        // the raw bytes.
        CStdioFile log("RwdInstall.log", CFile::modeCreate | CFile::modeWrite | CFile::typeText);
        log.WriteString("one\n");
        log.WriteString("two\n\nthree");
        log.Write("\nfour\r\n", 7);  // Write is translated too; an existing CR stays
    }
    EXPECT_EQ(get("RwdInstall.log"), "one\r\ntwo\r\n\r\nthree\r\nfour\r\r\n");

    CStdioFile in("RwdInstall.log", CFile::modeRead);  // text is the default
    CString line;
    std::string lines;
    while (in.ReadString(line)) lines += "[" + str(line) + "]";
    // Only the CR directly before an LF belongs to the line end, so "four\r\r\n" gives "four\r".
    // The blank line gives "[]", and the final line end does not start another, empty line.
    EXPECT_EQ(lines, "[one][two][][three][four\r]");
    EXPECT_FALSE(in.ReadString(line));
    // A failed read empties the string instead of leaving the last line in it.
    EXPECT_TRUE(line.IsEmpty());

    in.SeekToBegin();
    char buf[8];
    // The size counts the terminating null, so 4 leaves room for three characters. The line end
    // stays unread and is what the next call returns.
    EXPECT_STREQ(in.ReadString(buf, 4), "one");  // cut to the buffer
    EXPECT_STREQ(in.ReadString(buf, 8), "\n");   // the line end is kept
    EXPECT_EQ(in.GetPosition(), 5u);             // file bytes: past the CR LF
    EXPECT_STREQ(in.ReadString(buf, 8), "two\n");
    in.SeekToEnd();
    EXPECT_EQ(in.ReadString(buf, 8), nullptr);
    EXPECT_EQ(thrown([&] { in.ReadString(buf, 0); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { in.ReadString(nullptr, 8); }), "CInvalidArgException");
    in.Close();

    // A CR at the end of the read buffer and its LF after it; a line longer than the buffer; a lone CR.
    std::string first(4095, 'x'), second(10000, 'y');
    // The x's fill bytes 0 to 4094, the CR is byte 4095 and the LF byte 4096, so a 4096-byte block
    // ends between the two. The 10000 y's span several such blocks.
    put("edge.txt", first + "\r\n" + second + "\r\na\rb");
    CStdioFile edge("edge.txt", CFile::modeRead | CFile::typeText);
    EXPECT_TRUE(edge.ReadString(line));
    EXPECT_EQ(str(line), first);
    EXPECT_TRUE(edge.ReadString(line));
    EXPECT_EQ(str(line), second);
    // The last line has no line end but still counts as a line; only the following call returns
    // FALSE.
    EXPECT_TRUE(edge.ReadString(line));
    EXPECT_EQ(str(line), "a\rb");
    EXPECT_FALSE(edge.ReadString(line));
}

TEST_F(FileTest, BinaryModeAndMixedUse) {
    {
        CStdioFile f("bin.txt", CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary);
        f.WriteString("a\nb\r\n");
        EXPECT_EQ(f.GetLength(), 5u);  // what is buffered counts
        f.SeekToBegin();
        CString line;
        EXPECT_TRUE(f.ReadString(line));
        EXPECT_EQ(str(line), "a");
        EXPECT_TRUE(f.ReadString(line));
        EXPECT_EQ(str(line), "b\r");  // no text mode: the CR is data
        // Offset 1 holds the "\n" after "a", so the one-byte write replaces it and joins the two
        // lines into "a-b\r\n".
        f.Seek(1, CFile::begin);
        f.WriteString("-");  // a write after reading lands at the position read up to
        EXPECT_EQ(f.GetPosition(), 2u);
    }
    EXPECT_EQ(get("bin.txt"), "a-b\r\n");

    {
        CStdioFile f("mixed.txt", CFile::modeCreate | CFile::modeReadWrite);
        f.WriteString("abc\n");
        // Positions count bytes in the file: the four characters written take five bytes because
        // "\n" is stored as CR LF.
        EXPECT_EQ(f.GetPosition(), 5u);
        f.SeekToBegin();
        char buf[8] = {};
        EXPECT_EQ(f.Read(buf, 8), 4u);  // CR LF read as "\n"
        EXPECT_STREQ(buf, "abc\n");
        f.SetLength(2);
    }
    EXPECT_EQ(get("mixed.txt"), "ab");

    CStdioFile both;
    CFileException error;
    // Text and binary exclude each other, so asking for both is an invalid parameter although the
    // file exists.
    EXPECT_FALSE(both.Open("mixed.txt", CFile::modeRead | CFile::typeText | CFile::typeBinary, &error));
    EXPECT_EQ(error.m_lOsError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(thrown([] { CStdioFile missing("nothing.txt", CFile::modeRead); }), "CFileException");
    EXPECT_STREQ(RUNTIME_CLASS(CStdioFile)->m_pBaseClass->m_lpszClassName, "CFile");
}

TEST(MemFileTest, GrowSeekAndLimits) {
    CMemFile f(16);
    f.Write("0123456789", 10);
    f.Write("abcdefghij", 10);  // grows by 16
    EXPECT_EQ(f.GetLength(), 20u);
    EXPECT_EQ(f.Seek(-4, CFile::end), 16u);
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, 32), 4u);
    EXPECT_STREQ(buf, "ghij");
    EXPECT_EQ(f.Read(buf, 32), 0u);
    // Seeking past the end does not lengthen the file; the write at offset 24 does, making it 25
    // bytes.
    f.Seek(24, CFile::begin);  // past the end
    f.Write("Z", 1);
    EXPECT_EQ(f.GetLength(), 25u);
    f.Seek(19, CFile::begin);
    // Filling the buffer with '#' shows that the zeros compared next came from Read and were not
    // there already.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(f.Read(buf, 6), 6u);
    EXPECT_EQ(std::string(buf, 6), std::string("j\0\0\0\0Z", 6));  // the gap is zeros
    // The position was 25 after the last read, so it is pulled back to the new end. From 3, a move
    // of -4 would land at -1.
    f.SetLength(3);
    EXPECT_EQ(f.GetPosition(), 3u);
    EXPECT_EQ(f.GetLength(), 3u);
    try {
        f.Seek(-4, CFile::current);
        ADD_FAILURE() << "seek before the start";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::badSeek);
        e->Delete();
    }
    EXPECT_EQ(thrown([&] { f.Seek(0, 7); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { f.Open("x", CFile::modeRead); }), "CNotSupportedException");
    // Detach hands the block to the caller, who must release it with free, and leaves the file
    // empty.
    BYTE* data = f.Detach();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "012");
    std::free(data);
    EXPECT_EQ(f.GetLength(), 0u);

    // A caller's buffer that may not grow: data to read, and no write past its end.
    BYTE fixed[4] = {'w', 'x', 'y', 'z'};
    CMemFile in(fixed, sizeof fixed);
    EXPECT_EQ(in.GetLength(), 4u);
    in.Seek(2, CFile::begin);
    // Three bytes from offset 2 would end at 5, past the 4-byte buffer. The refused write does not
    // move the position, so the next two bytes still land at offset 2.
    EXPECT_EQ(thrown([&] { in.Write("123", 3); }), "CMemoryException");
    in.Write("12", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed), 4), "wx12");

    // One that may grow: written from its start, and moved (not reallocated) when it must grow.
    BYTE small[4] = {0, 0, 0, 0};
    CMemFile out(small, sizeof small, 8);
    EXPECT_EQ(out.GetLength(), 0u);
    out.Write("ab", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 2), "ab");
    // 2 + 5 = 7 bytes no longer fit in 4, so the contents move to a new block; the two bytes
    // already written must come along.
    out.Write("cdefg", 5);
    EXPECT_EQ(out.GetLength(), 7u);
    EXPECT_EQ(small[2], 0);  // the caller's buffer was left behind
    out.SeekToBegin();
    std::memset(buf, 0, sizeof buf);
    out.Read(buf, 7);
    EXPECT_STREQ(buf, "abcdefg");
}

}  // namespace
