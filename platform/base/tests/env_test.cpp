// The environment: names without case over the host environment, sizes, deletion, expansion.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/errors.h"

namespace {

// Checks the Windows-style environment calls against the host's own environment, which they share.
// Tests write on one side and read on the other: get goes through the API, where names match
// without case, and host asks getenv, where each spelling is a separate variable. That environment
// belongs to the whole process, so the fixture clears the shared names before each test. The
// expansion cases run on the same fixture.
std::string get(const char* name) {
    char buf[256];
    DWORD n = GetEnvironmentVariable(name, buf, sizeof buf);
    // Success gives the length without the terminator; a buffer too small gives the size needed,
    // which is then at least 257. A missing variable gives 0 and so reads as an empty string here.
    return n < sizeof buf ? std::string(buf, n) : std::string("<too long>");
}

// Exact spelling only, which shows under which name a value is really stored.
std::string host(const char* name) {
    const char* v = getenv(name);
    return v ? v : "<unset>";
}

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Spellings that differ only in case are separate host variables, so each has to be
        // removed by itself.
        for (const char* n : {"RwdTestVar", "RWDTESTVAR", "rwdtestvar", "RwdEmpty", "RWDX", "RwdPath"}) unsetenv(n);
    }
};

TEST_F(EnvTest, NamesMatchWithoutCaseAndKeepTheHostSpelling) {
    setenv("RwdTestVar", "one", 1);
    EXPECT_EQ(get("RWDTESTVAR"), "one");
    EXPECT_EQ(get("rwdtestvar"), "one");

    ASSERT_TRUE(SetEnvironmentVariable("RWDTESTVAR", "two"));
    EXPECT_EQ(host("RwdTestVar"), "two");   // set under its existing spelling
    EXPECT_EQ(host("RWDTESTVAR"), "<unset>");

    // A null value deletes, here through a third spelling of the name.
    ASSERT_TRUE(SetEnvironmentVariable("rwdtestvar", nullptr));
    EXPECT_EQ(host("RwdTestVar"), "<unset>");
    // Cleared first, so that the code checked below must come from this call.
    SetLastError(0);
    char buf[8];
    EXPECT_EQ(GetEnvironmentVariable("RwdTestVar", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_TRUE(SetEnvironmentVariable("RwdTestVar", nullptr));  // deleting what is not there succeeds
}

TEST_F(EnvTest, TheExactSpellingWinsOverAnother) {
    setenv("rwdtestvar", "lower", 1);
    setenv("RWDTESTVAR", "upper", 1);
    EXPECT_EQ(get("rwdtestvar"), "lower");
    EXPECT_EQ(get("RWDTESTVAR"), "upper");
    // With both spellings present, only the exact one may change.
    ASSERT_TRUE(SetEnvironmentVariable("RWDTESTVAR", "new"));
    EXPECT_EQ(host("rwdtestvar"), "lower");
    EXPECT_EQ(host("RWDTESTVAR"), "new");
}

TEST_F(EnvTest, NewVariablesReachChildProcesses) {
    ASSERT_TRUE(SetEnvironmentVariable("RwdTestVar", "for the child"));
    // The shell expands the name itself, so the value arrives only if it was set in the real
    // environment that children inherit.
    FILE* p = popen("printf %s \"$RwdTestVar\"", "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), "for the child");
}

TEST_F(EnvTest, SizesAndEmptyValues) {
    ASSERT_TRUE(SetEnvironmentVariable("RwdTestVar", "12345"));
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetEnvironmentVariable("RWDTESTVAR", buf, 5), 6u);  // needs 5 chars and the terminator
    EXPECT_EQ(buf[0], '#');                                      // nothing written
    EXPECT_EQ(GetEnvironmentVariable("RWDTESTVAR", nullptr, 0), 6u);
    // Six bytes just fit "12345" and its terminator, and the result turns from a size needed, 6,
    // into a length, 5.
    EXPECT_EQ(GetEnvironmentVariable("RWDTESTVAR", buf, 6), 5u);
    EXPECT_STREQ(buf, "12345");

    ASSERT_TRUE(SetEnvironmentVariable("RwdEmpty", ""));
    // Seeded with the error a missing name would give. Both cases return 0, so only a last error
    // reset to success shows that the variable exists.
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariable("RWDEMPTY", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));  // exists, empty
    EXPECT_STREQ(buf, "");
}

TEST_F(EnvTest, BadNamesAreRefused) {
    // The cast is needed because a bare nullptr has its own type and the list's element type could
    // not be deduced.
    for (const char* name : {"", "A=B", static_cast<const char*>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(SetEnvironmentVariable(name, "x"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    char buf[8];
    SetLastError(0);
    // Reading such a name reports it as not found, whereas setting it above is an invalid
    // parameter.
    EXPECT_EQ(GetEnvironmentVariable("A=B", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

// A source text and its expansion with RWDX and RwdPath set as the test sets them.
struct ExpandCase {
    const char* source;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case by its source
// text.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << '"' << c.source << '"'; }

class ExpandTest : public EnvTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandTest, ExpandsKnownNamesAndKeepsTheRest) {
    setenv("RWDX", "abc", 1);
    setenv("RwdPath", "C:\\Rwd", 1);
    const ExpandCase& c = GetParam();
    std::string expected = c.expected;
    // The sizing call: a null buffer of size 0 returns the expanded length plus the terminator, so
    // "%rwdx%" needs 4.
    DWORD needed = ExpandEnvironmentStrings(c.source, nullptr, 0);
    EXPECT_EQ(needed, expected.size() + 1);
    std::string buf(needed, '#');
    // On success the result counts the terminator, unlike that of GetEnvironmentVariable.
    EXPECT_EQ(ExpandEnvironmentStrings(c.source, buf.data(), needed), needed);
    // Goes through c_str() to drop the terminator, which buf counts as one of its characters.
    EXPECT_EQ(std::string(buf.c_str()), expected);
    // An empty expansion needs 1, and one less would be a buffer of size 0, which is the sizing
    // call again.
    if (needed > 1) {  // one char short: the size again, nothing written
        std::string small(needed - 1, '#');
        EXPECT_EQ(ExpandEnvironmentStrings(c.source, small.data(), needed - 1), needed);
        EXPECT_EQ(small, std::string(needed - 1, '#'));
    }
}

// A percent sign that closes no known name stays as text and may open the next name. In "100%
// %RWDX%" the first two signs enclose a single space, which is no variable, so the second sign
// goes on to open RWDX. In the same way the sign after NO_SUCH_RWD_VAR serves as the opening one
// of "%RWDX%".
INSTANTIATE_TEST_SUITE_P(Cases, ExpandTest,
                         ::testing::Values(ExpandCase{"", ""}, ExpandCase{"plain", "plain"},
                                           ExpandCase{"a%RWDX%b", "aabcb"}, ExpandCase{"%rwdx%", "abc"},
                                           ExpandCase{"%RWDPATH%\\bin;%RwdX%", "C:\\Rwd\\bin;abc"},
                                           ExpandCase{"%NO_SUCH_RWD_VAR%", "%NO_SUCH_RWD_VAR%"},
                                           ExpandCase{"100% %RWDX%", "100% abc"},
                                           ExpandCase{"%NO_SUCH_RWD_VAR%RWDX%", "%NO_SUCH_RWD_VARabc"},
                                           ExpandCase{"%%", "%%"}, ExpandCase{"50%", "50%"},
                                           ExpandCase{"%RWDX", "%RWDX"}, ExpandCase{"%A=B%", "%A=B%"}));

TEST_F(EnvTest, ThreadsSeeTheirOwnValues) {
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed, and the main thread reads them only after the
    // joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            std::string name = "RwdThreadVar" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                // The ranges do not overlap: thread 1 writes 1000 to 1299 and thread 2 writes 2000
                // to 2299, so another thread's value would count as a mismatch.
                std::string value = std::to_string(t * 1000 + i);
                SetEnvironmentVariable(name.c_str(), value.c_str());
                char buf[32];
                DWORD n = GetEnvironmentVariable(name.c_str(), buf, sizeof buf);
                // A result that did not fit becomes an empty string and counts as a mismatch too.
                if (std::string(buf, n < sizeof buf ? n : 0) != value) ++mismatches[t];
            }
            // These names are not in the fixture's list, so each thread removes its own.
            SetEnvironmentVariable(name.c_str(), nullptr);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
