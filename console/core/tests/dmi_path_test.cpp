// The core's path parser and builders, on texts that need no server (numeric components).
#include <gtest/gtest.h>

#include <string>

#include "dmi_link.h"
#include "dmi_path.h"
#include "site/testing/temp_site.h"

using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

TEST(CorePaths, TextsGiveTheirFieldsAndPaths) {
    struct Case {
        const char* text;
        const char* component;
        const char* group;
        const char* key;
        const char* machine;
        const char* row_path;
    };
    // The first three fields form the machine path, except where the result is "local". Fields
    // that are missing still get their bars in the row path: "a|b|c|5" has neither group nor key
    // and comes back as "a|b|c|5||".
    const Case cases[] = {
        {"a|b|c|5|3|1=\"2\"", "5", "3", "1=\"2\"", "a|b|c", "a|b|c|5|3|1=\"2\""},
        {"a|b|c|5|3", "5", "3", "", "a|b|c", "a|b|c|5|3|"},
        {"a|b|c|5|3|scalar", "5", "3", "scalar", "a|b|c", "a|b|c|5|3|scalar"},
        {"a|b|c|5|3|SCALAR", "5", "3", "SCALAR", "a|b|c", "a|b|c|5|3|SCALAR"},
        {"a|b|c|5", "5", "", "", "a|b|c", "a|b|c|5||"},
        {"a|b|c", "", "", "", "a|b|c", "a|b|c|||"},
        {"a|b|c|5|3|QMKkey:1=\"7\"", "5", "3", "\"7\"", "a|b|c", "a|b|c|5|3|\"7\""},
        {"a|b|c|5|3|QMKkey:none", "5", "3|QMKkey:none", "", "a|b|c", "a|b|c|5|3|QMKkey:none|"},  // no key: stays in the group
        {"a|b|c|5|Voltage|1=\"2\"", "5", "", "1=\"2\"", "a|b|c", "a|b|c|5||1=\"2\""},  // a word group is dropped
        {"a|b|c|5|0|1=\"2\"", "5", "", "1=\"2\"", "a|b|c", "a|b|c|5||1=\"2\""},
        {"a|b|c|5|3|7|1=\"2\"", "5", "3|7", "1=\"2\"", "a|b|c", "a|b|c|5|3|7|1=\"2\""},  // kept as written
        {"a|b|c|5|3|1=\"x\\|y\"", "5", "3", "1=\"x\\|y\"", "a|b|c", "a|b|c|5|3|1=\"x\\|y\""},  // an escaped bar
        {"a|b|c|5|3|1=\"x\\\\\"+2=\"y\\|\"", "5", "3", "1=\"x\\\\\"+2=\"y\\|\"", "a|b|c",
         "a|b|c|5|3|1=\"x\\\\\"+2=\"y\\|\""},
        {"dce|tcp/ip|Local|5|3", "5", "3", "", "local", "local|5|3|"},  // the engine's name of the local provider
        {"dce|tcp/ip|local|5|3", "5", "3", "", "dce|tcp/ip|local", "dce|tcp/ip|local|5|3|"},
        // The engine's own paths of the local provider: "local" (any case), then component, group, key.
        {"local|5|3", "5", "3", "", "local", "local|5|3|"},
        {"LOCAL|5|3|1=\"1\"", "5", "3", "1=\"1\"", "local", "local|5|3|1=\"1\""},
        {"Local|5", "5", "", "", "local", "local|5||"},
        {"local", "", "", "", "local", "local|||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CKdxDmiPath p(c.text, nullptr);
        EXPECT_EQ(std::string(p.GetComponentId()), c.component);
        EXPECT_EQ(std::string(p.GetGroupId()), c.group);
        EXPECT_EQ(std::string(p.GetRowKey()), c.key);
        EXPECT_EQ(std::string(p.GetMachinePath()), c.machine);
        EXPECT_EQ(std::string(p.GetRowPath()), c.row_path);
        // The group path has to end where the row key begins. For "a|b|c" it is "a|b|c||", and one
        // more bar with the empty key gives the row path "a|b|c|||".
        EXPECT_EQ(std::string(p.GetGroupPath()) + "|" + std::string(p.GetRowKey()), c.row_path);
    }
}

// Without a link the component name cannot be turned into an id, so that field stays empty while
// the numeric group behind it is still taken.
TEST(CorePaths, NamedComponentWithoutAnEngineStaysEmptyAndIsNoLoss) {
    TempSite site{{{"CONSOLE", Kind::WinNT, {}, {}, {}}}};
    CKdxDmiPath p("dce|tcp/ip|127.0.0.1|Orvik Corporation, Baseboard|3", nullptr);
    EXPECT_EQ(std::string(p.GetComponentId()), "");
    EXPECT_EQ(std::string(p.GetGroupId()), "3");
    EXPECT_FALSE(KdxConnectionLost());
}

TEST(CorePaths, RelatedRowEscapesItsKeyAndKeepsTheBase) {
    TempSite site{{{"CONSOLE", Kind::WinNT, {}, {}, {}}}};
    CKdxDmiLink link;  // no node: the group lookup fails, the group stays empty
    link.CreateNode();
    CKdxDmiPath base("dce|tcp/ip|1.2.3.4|5|3|1=\"9\"", nullptr);
    // The second argument is a raw value, so its bar and its backslash each gain a backslash:
    // a|b\c becomes 1="a\|b\\c". Machine and component come from base, but not its group 3 or its
    // key.
    CKdxDmiPath related("Orvik|Error Control|basebrd001", "a|b\\c", base, link);
    EXPECT_EQ(std::string(related.GetMachinePath()), "dce|tcp/ip|1.2.3.4");
    EXPECT_EQ(std::string(related.GetComponentId()), "5");
    EXPECT_EQ(std::string(related.GetRowKey()), "1=\"a\\|b\\\\c\"");
    EXPECT_EQ(std::string(related.GetGroupId()), "");
    // With the QMKkey: prefix the text already names its attribute, so just the quotes are added:
    // 1=2 becomes 1="2", with no second 1= in front.
    CKdxDmiPath plain("Orvik|Error Control|basebrd001", "QMKkey:1=2", base, link);
    EXPECT_EQ(std::string(plain.GetRowKey()), "1=\"2\"");
    // The escaped key parses back to the same row key.
    CKdxDmiPath again(related.GetRowPath(), nullptr);
    EXPECT_EQ(std::string(again.GetRowKey()), std::string(related.GetRowKey()));
}

TEST(CorePaths, RowKeysThatNameNoRowAreRecognised) {
    struct Case {
        const char* key;
        bool good;
    };
    // Pairs are a number, an equals sign and a bare or quoted value, joined by plus signs. The bad
    // keys each break one part: a quote left open, an id that is no number, no id at all, text
    // after the closing quote, a plus with no pair behind it.
    const Case cases[] = {{"scalar", true}, {"", true}, {"1=\"2\"", true}, {"1=2", true}, {"1=\"a\\\"b\"+2=7", true},
                          {"1=\"x\\|y\"", true}, {"1=\"unclosed", false}, {"x=\"1\"", false}, {"=1", false},
                          {"1=\"a\"b", false}, {"1=2+", false}};
    for (const Case& c : cases) {
        CKdxDmiPath p(std::string("a|b|c|5|3|").append(c.key).c_str(), nullptr);
        // Malformed keys have to come back as written too: parsing keeps the text, and judging it
        // is left to RowKeyWellFormed.
        if (*c.key) { EXPECT_EQ(std::string(p.GetRowKey()), c.key); }
        EXPECT_EQ(p.RowKeyWellFormed(), c.good) << c.key;
    }
}

TEST(CorePaths, SharedPathReleaseStopsAtZero) {
    // The creator holds the first reference, so the counts run 2, 1, 0. After the release that
    // returns 0, p must not be touched.
    auto* p = new CKdxDmiPath("a|b|c|5|3", nullptr);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(p->Release(), 0);  // deleted
    // This one lives on the stack, so Release must not bring its count to 0. The one AddRef is
    // matched by one Release and the starting reference stays.
    CKdxDmiPath local("a|b|c", nullptr);
    local.AddRef();
    EXPECT_EQ(local.Release(), 1);
}

}  // namespace
