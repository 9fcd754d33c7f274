// The keyed collection of network resources and the tree images by display type.
#include <gtest/gtest.h>

#include "net_resource.h"

namespace {

maintu::clsNetRsrc server(const char* name) {
    maintu::clsNetRsrc r;
    r.dwDisplayType = 2;
    r.lpRemotename = name;
    return r;
}

TEST(WizardCollection, KeysWithoutCaseInTheOrderAdded) {
    maintu::KeyedCollection<maintu::clsNetRsrc> c;
    EXPECT_TRUE(c.Add("\\\\NT1", server("\\\\NT1")));
    EXPECT_TRUE(c.Add("\\\\UX1", server("\\\\UX1")));
    // The same server in another case is the same key: refused, never a duplicate-key end.
    EXPECT_FALSE(c.Add("\\\\nt1", server("\\\\nt1")));
    EXPECT_TRUE(maintu::IsInCollection("\\\\nt1", c));
    EXPECT_FALSE(maintu::IsInCollection("\\\\NT2", c));
    EXPECT_EQ(c.Count(), 2u);
    std::vector<std::string> order;
    for (const auto& [key, r] : c) order.push_back(r.lpRemotename);
    EXPECT_EQ(order, (std::vector<std::string>{"\\\\NT1", "\\\\UX1"}));
    ASSERT_NE(c.Find("\\\\ux1"), nullptr);
    c.Find("\\\\ux1")->lpLocalname = "Y:";
    EXPECT_EQ(c.Find("\\\\UX1")->lpLocalname, "Y:");
    EXPECT_TRUE(c.Remove("\\\\Nt1"));
    EXPECT_FALSE(c.Remove("\\\\NT1"));
    EXPECT_EQ(c.Count(), 1u);
    c.Clear();
    EXPECT_EQ(c.Count(), 0u);
}

// Keys fold as tolower does in the "C" locale: A to Z only, never the signs 32 apart from them
// nor a byte above 127.
TEST(WizardCollection, OnlyTheLettersAToZFold) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"\\\\NT1", "\\\\nt1", true}, {"AZ", "az", true}, {"Az", "aZ", true}, {"[", "{", false},
        {"@", "`", false}, {"]^_", "}~\x7F", false}, {"\xC9", "\xE9", false}, {"NT1", "NT1 ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(maintu::SameKey(c.a, c.b), c.same);
        EXPECT_EQ(maintu::FoldedKey(c.a) == maintu::FoldedKey(c.b), c.same);
        maintu::KeyedCollection<int> k;
        ASSERT_TRUE(k.Add(c.a, 1));
        EXPECT_EQ(k.Contains(c.b), c.same);
    }
}

TEST(WizardCollection, TheTreeImageOfEachDisplayType) {
    const struct {
        DWORD type;
        const char* image;  // nullptr: none
    } cases[] = {{1, "domain"}, {5, "domain"}, {2, "server"}, {3, "share"}, {9, "share"}, {6, "network"},
                 {10, "tree"},  {11, "ndscontainer"}, {0, nullptr}, {4, nullptr}, {7, nullptr}, {12, nullptr}};
    for (const auto& c : cases) {
        const auto image = maintu::NodeImageFor(c.type);
        if (c.image) EXPECT_EQ(image, std::optional<std::string>(c.image)) << c.type;
        else EXPECT_FALSE(image.has_value()) << c.type;
    }
}

}  // namespace
