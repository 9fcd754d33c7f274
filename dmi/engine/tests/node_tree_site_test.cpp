// Paths resolved from the process's root against the engine site: the registry's upper levels, the
// local machine, a remote provider over TCP, components, groups and rows; and the whole tree dropped
// after the last outside reference, listed again on the next resolution.
#if __has_include("engine_site.h")
#include <functional>
#include <string>

#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine_site.h"

namespace {

using engine_test::EngineSite;

DWORD CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CDmiException* e) {
        DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

class TreeSite : public EngineSite {
protected:
    void TearDown() override {
        if (root_) root_->Release();
        root_ = nullptr;
    }
    CDmiRootNode* Root() {
        if (!root_) root_ = DmiGetRootNode();
        return root_;
    }
    CDmiRootNode* root_ = nullptr;
};

TEST_F(TreeSite, PathsResolveToTheirKindsAndWriteThemselvesBack) {
    const std::string remote = RemotePath();
    const std::string rack = std::to_string(remote_.rack);
    const std::string bays = remote + "|" + rack + "|" + std::to_string(engine_test::rack::kBays);
    struct Case {
        std::string path;
        int kind;
        std::string written;  // GetPath of the node reached
    };
    const Case cases[] = {
        {"", DMI_NODE_ROOT, ""},
        {"|dce", DMI_NODE_ROOT, ""},
        {"dce", DMI_NODE_RPC, "dce"},
        {"DCE|TCP/IP", DMI_NODE_TRANSPORT, "dce|tcp/ip"},
        {remote, DMI_NODE_MACHINE, remote},
        {"local", DMI_NODE_MACHINE, "local"},
        {"local|", DMI_NODE_MACHINE, "local"},
        {"local|" + std::to_string(local_.chassis), DMI_NODE_COMPONENT, "local|" + std::to_string(local_.chassis)},
        {remote + "|" + rack, DMI_NODE_COMPONENT, remote + "|" + rack},
        {bays, DMI_NODE_GROUP, bays},
        // Row keys with capitals, a blank, a bar and a backslash are taken as written.
        {bays + "|1=\"Bay A\"", DMI_NODE_ROW, bays + "|1=\"Bay A\""},
        {bays + "|1=\"Slot\\|7\\\\back\"", DMI_NODE_ROW, bays + "|1=\"Slot\\|7\\\\back\""},
        {bays + "|1=\"Slot\\|7\\\\back\"|1", DMI_NODE_ATTRIBUTE, bays + "|1=\"Slot\\|7\\\\back\"|1"},
    };
    for (const Case& c : cases) {
        CDmiNode* node = nullptr;
        ASSERT_EQ(CodeOf([&] { node = Root()->ResolvePath(c.path.c_str()); }), 0u) << c.path;
        EXPECT_EQ(node->GetKind(), c.kind) << c.path;
        EXPECT_EQ(std::string(node->GetPath()), c.written) << c.path;
        node->Release();
    }
    // The transport's alias reaches the same machine node, which writes the registry's name.
    CDmiNode* listed = Root()->ResolvePath(remote.c_str());
    CDmiNode* viaAlias = Root()->ResolvePath(("dce|ncacn_ip_tcp|" + RemoteAddress()).c_str());
    EXPECT_EQ(listed, viaAlias);
    viaAlias->Release();
    listed->Release();

    const std::string wrong[] = {"dce|", "dce||x", remote + "|99999", bays + "|1=\"bay a\"", "local|" + rack + "|"};
    for (const std::string& path : wrong) {
        const DWORD code = CodeOf([&] { Root()->ResolvePath(path.c_str())->Release(); });
        EXPECT_NE(code, 0u) << path;
        if (path != bays + "|1=\"bay a\"") {
            EXPECT_EQ(code, DMI_ENGINE_WRONG_PATH) << path;
        }
    }
}

TEST_F(TreeSite, UnknownUpperLevelsAreMadeOnceAndFoundAgain) {
    // A transport and a machine the registry does not list: made on the way, lower-cased.
    const std::string path = "DCE|NCACN_HTTP|Server9";
    CDmiNode* a = Root()->ResolvePath(path.c_str());
    CDmiNode* b = Root()->ResolvePath(path.c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetKind(), DMI_NODE_MACHINE);
    EXPECT_STREQ(a->GetPath(), "dce|ncacn_http|server9");
    a->Release();
    b->Release();
}

TEST_F(TreeSite, TheLastOutsideReferenceDropsTheTreeAndTheNextResolutionListsItAgain) {
    // Borrowed: the manager keeps the root; a reference held here would keep the tree as well.
    CDmiRootNode* root = DmiGetRootNode();
    root->Release();
    const LONG base = CDmiObject::LiveObjects();
    const std::string group = RemotePath() + "|" + std::to_string(remote_.rack) + "|" +
                              std::to_string(engine_test::rack::kBays);
    CDmiNode* row = root->ResolvePath((group + "|1=\"Bay A\"").c_str());
    CDmiNode* local = root->ResolvePath(("local|" + std::to_string(local_.chassis)).c_str());
    EXPECT_TRUE(DmiIsTreePrepared());
    EXPECT_GT(CDmiObject::LiveObjects(), base);
    row->Release();
    EXPECT_NE(root->GetChildArray(), nullptr);  // the local machine's component is still held
    local->Release();
    EXPECT_EQ(root->GetChildArray(), nullptr);
    EXPECT_EQ(root->PeekLocalMachine(), nullptr);
    EXPECT_FALSE(DmiIsTreePrepared());
    EXPECT_EQ(CDmiObject::LiveObjects(), base);

    CDmiNode* again = root->ResolvePath(group.c_str());
    EXPECT_TRUE(DmiIsTreePrepared());
    EXPECT_EQ(again->GetKind(), DMI_NODE_GROUP);
    again->Release();
    EXPECT_EQ(CDmiObject::LiveObjects(), base);
}

}  // namespace
#endif  // __has_include("engine_site.h")
