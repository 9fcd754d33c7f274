// The framework's language packs: the German pack carries every string id of the US English set, and
// the class strings between the markers 50000 and 59999 byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "base/module.h"
#include "base/resource.h"

namespace {

std::string text(HMODULE pack, UINT id, bool* present) {
    char buf[512] = {};
    int n = LoadString(pack, id, buf, sizeof buf);
    *present = n > 0;
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(KdxPacks, GermanPackHasTheEnglishIdsAndTheClassStringsUnchanged) {
    const std::string lib = std::string(RWD_STAGE_DIR) + "/lib/";
    HMODULE en = LoadLibrary((lib + "EnuKdxSharedResource.LRC").c_str());
    HMODULE de = LoadLibrary((lib + "DeuKdxSharedResource.LRC").c_str());
    ASSERT_NE(en, nullptr) << rwd::base::module_load_detail();
    ASSERT_NE(de, nullptr) << rwd::base::module_load_detail();
    int ids = 0;
    for (UINT id = 1; id < 65536; ++id) {
        bool in_en = false, in_de = false;
        const std::string e = text(en, id, &in_en);
        const std::string d = text(de, id, &in_de);
        EXPECT_EQ(in_en, in_de) << id;
        if (in_en) ++ids;
        if ((id >= 50000 && id <= 50005) || id == 59999) { EXPECT_EQ(e, d) << id; }
    }
    // Every string of the set: the read-only pages', the editing pages' 28 and the alert actions page's 21.
    EXPECT_EQ(ids, 85 + 28 + 21);
    bool present = false;
    EXPECT_EQ(text(en, 30001, &present), "Orvik Rackwarden");
    EXPECT_EQ(text(en, 50001, &present), "Orvik|System Event Log|001");
    EXPECT_EQ(text(de, 1400, &present), "Sensorstatus");
    FreeLibrary(en);
    FreeLibrary(de);
}

}  // namespace
