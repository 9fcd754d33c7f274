// FormatMessage: system texts, inserts, escapes, buffers; LocalAlloc/LocalFree.
#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <regex>
#include <string>

#include "base/errors.h"
#include "base/message.h"
#include "base/winsock.h"

namespace {

// Compares formatted messages character by character with the expected text, and checks the error
// code a refused call leaves. Two helpers serve the plain cases: system_text looks up a code with
// inserts ignored, and format hands its own variadic arguments on as a va_list. Both turn a result
// of 0 into "<failed N>", with N from GetLastError, so a failure is readable in a comparison.
// Tests of sizes, argument arrays and flags call FormatMessage directly, since they need its
// returned length, which leaves out the terminator, and its raw parameters.
std::string system_text(DWORD code, DWORD flags = 0) {
    char buf[512];
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | flags, nullptr, code, 0, buf,
                            sizeof buf, nullptr);
    return n ? std::string(buf, n) : std::string("<failed ") + std::to_string(GetLastError()) + ">";
}

// The class library's way: a va_list of its own caller's arguments.
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    char buf[512];
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, buf, sizeof buf, &args);
    va_end(args);
    return n ? std::string(buf, n) : std::string("<failed ") + std::to_string(GetLastError()) + ">";
}

// Every Win32 error code the platform defines has a system text, so a code added to base/errors.h
// without one is caught here rather than as a failed FormatMessage in some caller.
TEST(MessageTest, EveryDefinedErrorCodeHasAText) {
    // The header is read from the source tree when the test runs, so the tree must be present at
    // the path built in.
    std::ifstream header(std::string(RWD_SOURCE_DIR) + "/platform/base/include/base/errors.h");
    ASSERT_TRUE(header) << "errors.h not found";
    // Takes only decimal values with an L suffix: from "#define ERROR_ACCESS_DENIED 5L" it
    // captures the name and "5". A define in another form, such as an alias for another name, is
    // skipped.
    const std::regex define(R"(^#define ((?:ERROR|RPC_S)_[A-Z0-9_]+) ([0-9]+)L\b)");
    std::string line;
    int seen = 0;
    while (std::getline(header, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, define)) continue;
        ++seen;
        const std::string text = system_text(static_cast<DWORD>(std::stoul(m[2].str())));
        // rfind with position 0 matches only at the start, so this compares the prefix without
        // searching the rest of the text.
        EXPECT_NE(text.rfind("<failed", 0), 0u) << m[1].str() << " has no system text";
    }
    // Without a lower bound, a change in the header's layout that stopped the pattern from
    // matching would let the test pass with nothing checked.
    EXPECT_GT(seen, 100);
}

TEST(MessageTest, SystemTextsEndWithCrLf) {
    for (long code : {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MOD_NOT_FOUND, ERROR_MORE_DATA,
                      ERROR_NO_MORE_ITEMS, ERROR_EXTENDED_ERROR, RPC_S_SERVER_UNAVAILABLE, WSAHOST_NOT_FOUND}) {
        std::string text = system_text(static_cast<DWORD>(code));
        SCOPED_TRACE(code);
        // Fatal, because size() - 2 in the next check would wrap around on a text shorter than two
        // characters.
        ASSERT_GT(text.size(), 3u) << text;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Inserts are ignored in system_text, so a text with a placeholder would still show its
        // '%' here.
        EXPECT_EQ(text.find('%'), std::string::npos);
    }
    EXPECT_NE(system_text(ERROR_FILE_NOT_FOUND), system_text(ERROR_PATH_NOT_FOUND));
    // A Win32 HRESULT finds its code's text.
    EXPECT_EQ(system_text(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))), system_text(ERROR_ACCESS_DENIED));
}

TEST(MessageTest, UnknownCodeAndLanguageFail) {
    char buf[64];
    SetLastError(0);
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 123456, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The code is known but the language, 0x0407, has no text, which gives a different error from
    // an unknown code. Language 0 in the other calls accepts what there is.
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, MAKELANGID(0x07, SUBLANG_DEFAULT),
                            buf, sizeof buf, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    EXPECT_GT(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                            MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buf, sizeof buf, nullptr),
              0u);
}

TEST(MessageTest, BufferSizesAndAllocation) {
    std::string text = system_text(ERROR_ACCESS_DENIED);
    DWORD len = static_cast<DWORD>(text.size());
    std::string buf(len + 1, '#');
    // len + 1 is the exact fit, text plus terminator. One less fails outright below; the text is
    // not cut to size.
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf.data(), len + 1, nullptr),
              len);
    SetLastError(0);
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf.data(), len, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char* allocated = nullptr;
    // With ALLOCATE_BUFFER the buffer parameter is really the address of a pointer that receives
    // the block, hence the cast. The size is then only a minimum, so 0 will do, and the caller
    // owns the block and must release it with LocalFree.
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                            reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
              len);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated), text);
    // LocalFree returns null on success and the pointer itself on failure.
    EXPECT_EQ(LocalFree(allocated), nullptr);
    SetLastError(0);
    EXPECT_EQ(LocalFree(allocated), allocated);  // no longer a block
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(MessageTest, LocalAllocFixedAndZeroed) {
    auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 32));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(LocalFree(p), nullptr);
    SetLastError(0);
    // A movable block would be a handle that needs locking, not a plain pointer; the request is
    // refused.
    EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(MessageTest, InsertsFromAVaList) {
    EXPECT_EQ(format("RWD %1!d!.%2!d! Quor %3!d!.%4!d! TU %5!d!", 2, 1, 3, 0, 7), "RWD 2.1 Quor 3.0 TU 7");
    EXPECT_EQ(format("Lost communication with server : %1.  Exiting.", "SRV1"),
              "Lost communication with server : SRV1.  Exiting.");
    // A va_list can only be read forwards, so argument 1 has to be fetched before argument 2
    // although the pattern uses 2 first.
    EXPECT_EQ(format("%2 before %1", "one", "two"), "two before one");
    // Width, left alignment and zero padding work as in printf. I64 makes the formatter take a
    // 64-bit argument: 1 << 40 would not survive being read as 32 bits.
    EXPECT_EQ(format("[%1!5s!] [%2!-4d!] [%3!08X!] [%4!I64u!]", "ab", -3, 0xBEEFu, 1ULL << 40),
              "[   ab] [-3  ] [0000BEEF] [1099511627776]");
    // Wide strings are char16_t here, as in Windows, and not the 32-bit wchar_t of Linux.
    EXPECT_EQ(format("%1!S! and %1!ls!", u"wide"), "wide and wide");
    EXPECT_EQ(format("%1 %1!s! %2", "x", "y"), "x x y");  // one argument, used twice
}

TEST(MessageTest, InsertsFromAnArray) {
    // Each argument fills one pointer-sized slot, whatever its type. The -1 is stored with all
    // bits set, and !d! prints it as a signed number again.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("disk"), 42, static_cast<DWORD_PTR>(-1)};
    char buf[128];
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 has %2!u! and %3!d!", 0, 0,
                            buf, sizeof buf, reinterpret_cast<va_list*>(args));
    EXPECT_EQ(std::string(buf, n), "disk has 42 and -1");
}

TEST(MessageTest, EscapesAndIgnoredInserts) {
    char buf[128];
    // Ignored inserts are copied with their format, so "%2!d!" stays whole, while the other
    // escapes still work: %n becomes CR LF, %r a lone CR, and %0 ends the message, dropping what
    // follows.
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS,
                            "100%% %1 %2!d!%nnext%tTab%r%. %!%0 dropped", 0, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), "100% %1 %2!d!\r\nnext\tTab\r. !");
    // With the width mask, line breaks in the text itself turn into a space, or vanish at the end,
    // while %n still gives a real one.
    n = FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                      "one\r\ntwo%nthree\r\n", 0, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), "one two\r\nthree");
    // Inserts without arguments, a format the formatter does not take, a width it does not do.
    for (auto [flags, text] : {std::pair<DWORD, const char*>{0, "%1"}, {0, "%1!*d!"}, {0, "%1!f!"},
                               {FORMAT_MESSAGE_IGNORE_INSERTS | 40, "plain"}}) {
        SetLastError(0);
        // The low byte of the flags is the line width. Here 0 and the full mask are accepted, and
        // 40 is refused.
        EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_STRING | flags, text, 0, 0, buf, sizeof buf, nullptr), 0u) << text;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << text;
    }
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 1, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
