// The peers file: its grammar, and what the reader refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "site/testing/temp_site.h"
#include "smux/smux.h"

namespace {

TEST(SmuxPeers, ParsesTheLinesItAccepts) {
    std::vector<smuxEntry> e;
    std::string error;
    // Six lines give four entries, as the comment line and the blank one give none. The last line
    // has no newline, and two lines end in CR LF.
    ASSERT_TRUE(smux_parse_peers("# the subagents\n"
                                 "\"dmimibd\" 1.3.6.1.4.1.99999.1 \"se cret\" 7   # trailing comment\n"
                                 "\r\n"
                                 "\tother\t.1.3.6.1.4.1.5\tpw\r\n"
                                 "\"q\\\"uote\" 1.3.6.1 \"a#b\\\\\" -1\n"
                                 "empty 1.3.6.1 \"\"",
                                 e, error))
        << error;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], (smuxEntry{"dmimibd", *text2oid("1.3.6.1.4.1.99999.1"), "se cret", 7}));
    // A priority left out reads as -1, the same value the next entry writes out.
    EXPECT_EQ(e[1], (smuxEntry{"other", *text2oid("1.3.6.1.4.1.5"), "pw", -1}));
    // Inside quotes a # is text, not the start of a comment, and a backslash escapes a quote or
    // another backslash.
    EXPECT_EQ(e[2], (smuxEntry{"q\"uote", *text2oid("1.3.6.1"), "a#b\\", -1}));
    // An empty password is allowed, unlike an empty name.
    EXPECT_EQ(e[3].se_password, "");
}

TEST(SmuxPeers, RefusesBadLinesWithTheirNumber) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"a 1.3.6 pw\nb 1.3.6\n", "2: expected NAME IDENTITY PASSWORD [PRIORITY]"},
        {"a 1.3.6 pw 1 extra\n", "1: expected NAME IDENTITY PASSWORD [PRIORITY]"},
        {"a 1.3.x pw\n", "1: bad identity"},
        {"a 3.1 pw\n", "1: bad identity"},
        {"a 1.3.6 pw -2\n", "1: bad priority"},
        {"a 1.3.6 pw 2147483648\n", "1: bad priority"},
        {"a 1.3.6 pw 1x\n", "1: bad priority"},
        {"\"a 1.3.6 pw\n", "1: unterminated quote"},
        {"\"a\"b 1.3.6 pw\n", "1: text after a quote"},
        {"a\"b 1.3.6 pw\n", "1: quote inside a word"},
        {"\"a\\n\" 1.3.6 pw\n", "1: bad escape"},
        {"\"\" 1.3.6 pw\n", "1: empty name"},
        {"a 1.3.6 p\x01w\n", "1: control character"},
    };
    for (const auto& c : cases) {
        std::vector<smuxEntry> e;
        std::string error;
        EXPECT_FALSE(smux_parse_peers(c.text, e, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(e.empty());
    }
}

TEST(SmuxPeers, ReadsTheMachinesFileAndRefusesOneOthersMayWrite) {
    rwd::site::testing::TempSite site({{"SERVER", rwd::site::Kind::UnixWare}});
    const auto dir = site.machine("SERVER").fs() / "etc" / "netmgt";
    std::filesystem::create_directories(dir);
    const auto file = dir / "snmpd.peers";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // lookup reads it.
    std::ofstream(file) << "\"dmimibd\" 1.3.6.1.4.1.99999.1 \"secret\"\n";
    ::chmod(file.c_str(), 0600);
    auto e = getsmuxEntrybyname("dmimibd");
    ASSERT_TRUE(e) << smux_info;
    EXPECT_EQ(e->se_password, "secret");
    EXPECT_FALSE(getsmuxEntrybyname("dmialertd"));
    // Compares the whole tail from "no entry", so the message must end with the quoted name.
    EXPECT_STREQ(std::strstr(smux_info, "no entry"), "no entry \"dmialertd\"");

    // One mode lets the group write and the other lets others write. The content is still good, so
    // the refusal comes from the mode alone.
    for (mode_t mode : {0620, 0602}) {
        ::chmod(file.c_str(), mode);
        EXPECT_FALSE(getsmuxEntrybyname("dmimibd"));
        EXPECT_NE(std::strstr(smux_info, "group or others may write it"), nullptr);
    }
    ::chmod(file.c_str(), 0644);
    std::ofstream(file, std::ios::app) << "broken\n";
    EXPECT_FALSE(getsmuxEntrybyname("dmimibd"));
    EXPECT_NE(std::strstr(smux_info, "line 2:"), nullptr);

    // Another file when the machine's is not the one to read.
    const auto other = site.dir() / "peers";
    std::ofstream(other) << "dmimibd 1.3.6.1.4.1.7 pw 3\n";
    ::chmod(other.c_str(), 0600);
    smux_set_peers_file(other);
    e = getsmuxEntrybyname("dmimibd");
    // The path stays set between calls, so it is cleared before the assertion; a failed
    // ASSERT_TRUE returns at once and would leave it for later tests.
    smux_set_peers_file({});
    ASSERT_TRUE(e) << smux_info;
    EXPECT_EQ(e->se_priority, 3);
}

}  // namespace
