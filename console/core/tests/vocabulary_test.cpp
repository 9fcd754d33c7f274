// The attribute-id vocabulary: its table holds exactly the assigned ids, each once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kdxcore/kdxcore_defs.h"

namespace {

struct Row {
    int id;
    const char* name;
    const char* area;
    const char* meaning;
    const char* convention;
};
// Each line of the .def file expands to one row through the macro. #name turns the identifier
// itself into text, so the test can check names as well as numbers.
const Row kTable[] = {
#define KDX_ATTRIBUTE(id, name, area, meaning, convention) {id, #name, area, meaning, convention},
#include "kdxcore/attribute_ids.def"
#undef KDX_ATTRIBUTE
};

TEST(Vocabulary, TableHoldsTheAssignedIdsEachOnce) {
    std::set<int> ids;
    std::set<std::string> names;
    const std::set<std::string> conventions{"plain", "name", "level", "display", "fru", "seconds", "percent", "raw"};
    for (const Row& r : kTable) {
        SCOPED_TRACE(r.name);
        // insert() reports false in second when the value is already there, which catches a
        // repeated id that the compiler accepts in this table.
        EXPECT_TRUE(ids.insert(r.id).second) << "id twice: " << r.id;
        EXPECT_TRUE(names.insert(r.name).second);
        EXPECT_GE(r.id, KDX_ATTRIBUTE_FIRST);
        EXPECT_LE(r.id, KDX_ATTRIBUTE_LAST);
        EXPECT_TRUE(conventions.count(r.convention)) << r.convention;
        EXPECT_NE(std::string(r.meaning), "");
    }
    EXPECT_EQ(ids.size(), 180u);
    EXPECT_EQ(KDX_ATTRIBUTE_COUNT, 180);
    // Gaps in the numbering that must stay free; assigning one of them means changing this list
    // and the count of 180.
    for (int unassigned : {22, 27, 30, 31, 41}) EXPECT_EQ(ids.count(unassigned), 0u) << unassigned;
    // The ids with two unrelated meanings are named by number, not by one of them.
    for (int shared : {119, 121, 123, 125}) {
        EXPECT_TRUE(names.count("KDX_ATTR_" + std::to_string(shared))) << shared;
    }
    // Both markers are compared as text; the first is the lowest 32-bit signed integer.
    EXPECT_EQ(std::string(KDX_VALUE_UNSUPPORTED), "-2147483648");
    EXPECT_EQ(std::string(KDX_FRU_NONE), "-1");
}

}  // namespace
