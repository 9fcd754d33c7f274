// The reverse lookup of the address given as the name: the site's host name becomes the name, and
// while the managing server is shown the display name, the caption and the root's text; a managed
// server shown keeps its display name. A name other than the address asks nothing.
#include <chrono>
#include <string>

#include "quor_frame_fixture.h"

namespace {

using quor_testing::kServerPath;

class QuorHostLookup : public quor_testing::QuorFrame {
protected:
    void UseAddress() {
        address_ = CString(site_.machine("SERVER1").address.c_str());
        app_->m_fields.address = address_;
        app_->m_fields.name = address_;
        app_->m_strDisplayName = address_;
    }
    // Pumps until the lookup has answered (bounded by a generous real-time deadline).
    bool WaitForAnswer() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frame_->m_hHostLookup && std::chrono::steady_clock::now() < deadline) pump();
        return frame_->m_hHostLookup == nullptr;
    }
    std::string Caption() {
        char text[128] = {};
        ::GetWindowText(frame_->m_hWnd, text, sizeof text);
        return text;
    }
    CString address_;
};

TEST_F(QuorHostLookup, TheHostNameReplacesTheAddressEverywhere) {
    UseAddress();
    OpenFrame();
    ASSERT_TRUE(WaitForAnswer());  // the frame's own request (it may have answered already)
    EXPECT_EQ(app_->m_fields.name, "SERVER1");
    // Again with the root in the tree (the frame's start made it), as when the answer comes after
    // the start.
    UseAddress();
    CQuorNode* root =
        NodeOfTreeItem(tree(), reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)));
    ASSERT_NE(root, nullptr);
    root->m_displayName = MakeQuorText(static_cast<LPCSTR>(address_));
    frame_->StartHostLookup();
    ASSERT_NE(frame_->m_hHostLookup, nullptr);
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_EQ(app_->m_fields.name, "SERVER1");
    EXPECT_EQ(app_->m_strDisplayName, "SERVER1");
    EXPECT_EQ(*root->m_displayName, "SERVER1");
    pump();
    EXPECT_EQ(Caption(), "SERVER1 - Telemetrix Control");
}

TEST_F(QuorHostLookup, ALateAnswerWhileAManagedServerIsShownChangesOnlyTheName) {
    UseAddress();
    OpenFrame();
    ASSERT_TRUE(WaitForAnswer());
    UseAddress();
    app_->m_strDisplayName = "MANAGED";  // the ICMB switch came first
    frame_->StartHostLookup();
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_EQ(app_->m_fields.name, "SERVER1");
    EXPECT_EQ(app_->m_strDisplayName, "MANAGED");
}

TEST_F(QuorHostLookup, ANameOtherThanTheAddressAsksNothing) {
    OpenFrame();  // the fixture's name is SERVER1
    EXPECT_EQ(frame_->m_hHostLookup, nullptr);
    EXPECT_EQ(app_->m_fields.name, "SERVER1");
}

}  // namespace
