// The object tests' site: both providers answer through the engine the objects stand on.
#include <gtest/gtest.h>

#include "engine/dmi_engine_manager.h"
#include "engine/dmi_machine.h"
#include "model_site.h"

namespace {

using model_test::EngineSite;

TEST_F(EngineSite, ObjectModelSiteReachesBothProviders) {
    for (const std::string& path : {std::string("local"), RemotePath()}) {
        auto* root = dynamic_cast<CDmiRootNode*>(DmiEngineManager().GetDmiRoot());
        ASSERT_NE(root, nullptr);
        CDmiNode* node = root->ResolvePath(path.c_str());
        root->Release();
        ASSERT_NE(node, nullptr) << path;
        EXPECT_EQ(node->GetKind(), 4) << path;
        node->Release();
    }
}

}  // namespace
