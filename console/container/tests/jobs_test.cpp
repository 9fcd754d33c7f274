// The background jobs on the driven clock, with the core's test double as the server (its
// enumerations can be made slow on the process clock): a job waits for its build's resume, pauses
// nest, a stop releases every pause, a stop that outwaits its limit returns false while the blocked
// job still unlists itself later, and a build of 20 eager nodes starts 16 jobs and expands the rest
// on the update thread.
#include "quor_site.h"

namespace {

using namespace quor_test;

const std::string S = kServer;
const std::string kClass = "DMTF|Temperature Probe|001";

std::string Rows(const std::string& group, int count) {
    std::string t = "GROUPS\t" + S + "\t" + kClass + "\tTemperature Probe\t" + group + "\n";
    for (int i = 1; i <= count; ++i)
        t += "ROWS\t" + group + "\t" + kClass + "\t" + group + "|" + std::to_string(i) + "\tProbe " + std::to_string(i) + "\n";
    return t;
}

class QuorJobs : public QuorSite {
protected:
    void TearDown() override {
        for (CQuorNode* n : nodes_) n->Release();
        if (tree_) DestroyWindow(tree_);
        QuorSite::TearDown();
    }
    // A window that only collects what the jobs post.
    HWND TreeWindow() {
        if (!tree_) tree_ = CreateWindowEx(0, "Static", "marks", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        return tree_;
    }
    QuorBuildMapPtr Map() {
        auto map = std::make_shared<QuorBuildMap>();
        map->serverPath = S.c_str();
        map->groups.emplace(kClass, S + "|2|20");
        return map;
    }
    // n jobs, one per node with the class pair (the nodes already shown).
    void StartJobs(int n) {
        const QuorBuildMapPtr map = Map();
        for (int i = 0; i < n; ++i) {
            auto* node = new CQuorNode("", "", QUOR_STATUS_UNKNOWN, ("Node " + std::to_string(i)).c_str(), 0, 1);
            node->AddPair(kClass.c_str(), "KDXTEMP.KDXTempCtrl.1");
            node->m_dwFlags |= NODE_MARK_POSTED;
            nodes_.push_back(node);
            auto* job = new CQuorJob(TreeWindow(), 0, node, map);
            ASSERT_TRUE(job->Start(true));
            EXPECT_TRUE(node->m_dwFlags & NODE_JOB_ACTIVE);
        }
    }
    // The children posted so far (their references given back).
    int TakeMarks() {
        int n = 0;
        MSG m;
        while (PeekMessage(&m, tree_, WM_TREE_NODE_MARK, WM_TREE_NODE_MARK, PM_REMOVE)) {
            if (m.wParam) reinterpret_cast<CQuorNode*>(m.wParam)->Release();
            reinterpret_cast<CQuorNode*>(m.lParam)->Release();
            ++n;
        }
        return n;
    }
    void ExpectNodesAtRest() {
        for (CQuorNode* n : nodes_) {
            EXPECT_EQ(n->RefCount(), 1) << *n->m_displayName;
            EXPECT_FALSE(n->m_dwFlags & NODE_JOB_ACTIVE) << *n->m_displayName;
        }
    }

    HWND tree_ = nullptr;
    std::vector<CQuorNode*> nodes_;
};

TEST_F(QuorJobs, AJobWaitsForItsBuildAndPausesNest) {
    UseFakeCore(Rows(S + "|2|20", 2));
    EXPECT_TRUE(WaitForNoJobs(0)) << "an empty list answers at once";
    StartJobs(3);
    ASSERT_TRUE(Eventually([] { return QuorJobsParked() == 3; }));
    EXPECT_FALSE(WaitForNoJobs(0));
    // Paused twice by the user-interface thread, then the build's resume: still nothing runs.
    SuspendAllJobs();
    SuspendAllJobs();
    SuspendResumeAllJobs(true, true);
    ResumeAllJobs();
    ASSERT_TRUE(Eventually([] { return QuorJobsParked() == 3; }));
    EXPECT_EQ(TakeMarks(), 0);
    EXPECT_EQ(QuorJobCount(), 3);
    // The second resume lets them run: two rows each.
    ResumeAllJobs();
    ASSERT_TRUE(Eventually([] { return QuorJobCount() == 0; }));
    EXPECT_TRUE(WaitForNoJobs(0));
    EXPECT_EQ(TakeMarks(), 6);
    ExpectNodesAtRest();
}

TEST_F(QuorJobs, AStopReleasesPausedJobsBeforeTheyMakeAnything) {
    UseFakeCore(Rows(S + "|2|20", 2));
    StartJobs(2);
    SuspendAllJobs();
    SuspendResumeAllJobs(true, true);
    EXPECT_TRUE(StopAllJobs(1000));
    EXPECT_EQ(QuorJobCount(), 0);
    EXPECT_EQ(TakeMarks(), 0);
    ExpectNodesAtRest();
}

// A job blocked in a slow core call: the 60 s stop has not returned at 59 999 ms, returns false at
// 60 000 ms, and the job unlists itself when its call returns, making nothing after the stop.
TEST_F(QuorJobs, AStopThatOutwaitsItsLimitReturnsFalseAndTheJobEndsLater) {
    UseFakeCore(Rows(S + "|2|20", 2) + "!delay-enumeration\t100000\n");
    StartJobs(1);
    SuspendResumeAllJobs(true, true);
    ASSERT_TRUE(driver_.clock().wait_for_blocked(1)) << "the job sleeps in its enumeration";
    std::atomic<int> result{-1};
    std::thread stopper([&] { result = StopAllJobs(60000) ? 1 : 0; });
    ASSERT_TRUE(driver_.clock().wait_for_blocked(2));
    driver_.clock().advance(59999);
    EXPECT_EQ(result.load(), -1);
    driver_.clock().advance(1);
    stopper.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(QuorJobCount(), 1) << "the job is still in its call";
    driver_.clock().advance(40000);
    ASSERT_TRUE(Eventually([] { return QuorJobCount() == 0; }));
    EXPECT_EQ(TakeMarks(), 0);
    ExpectNodesAtRest();
}

// 20 eager nodes: 16 jobs, 4 on the update thread's pending list; the tree holds every instance.
class QuorJobBuild : public QuorSite {
protected:
    // A tree of one eager node, Probes, whose instances are the probe class's rows.
    void ImportOneEagerNode() {
        Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor]\n\"DefaultTree\"=\"One\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\One\\Probes]\n\"Attrs\"=dword:00000002\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\One\\Probes\\*Groups]\n\"" +
               kClass + "\"=\"\"\n");
    }
};

TEST_F(QuorJobBuild, TwentyEagerNodesStartSixteenJobsAndExpandTheRestOnTheUpdateThread) {
    std::string table = Rows(S + "|2|20", 2) + "!delay-enumeration\t1000\n";
    std::string reg = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor]\n\"DefaultTree\"=\"Many\"\n";
    for (int i = 0; i < 20; ++i) {
        char name[16];
        snprintf(name, sizeof name, "Node %02d", i);
        const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\Many\\" + std::string(name);
        reg += "\n" + key + "]\n\"Attrs\"=dword:00000002\n\n" + key + "\\*Groups]\n\"" + kClass + "\"=\"KDXTEMP.KDXTempCtrl.1\"\n";
    }
    UseFakeCore(table);
    Import(reg);
    const LONG live = CQuorNode::LiveNodes();
    Start();
    driver_.pump();  // the frame's start posts the build
    ASSERT_TRUE(driver_.clock().wait_for_blocked(16)) << "16 jobs in their enumerations";
    EXPECT_EQ(QuorJobCount(), 16);
    driver_.clock().advance(1000);
    // Then the four pending nodes, one per message on the update thread, each a slow call.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(driver_.clock().wait_for_blocked(1)) << i;
        EXPECT_EQ(QuorJobCount(), 0);
        driver_.clock().advance(1000);
    }
    ASSERT_TRUE(PumpUntil([&] { return frame_->m_bTreeDone == 1; }));
    const std::string text = TreeText();
    size_t probes = 0;
    for (size_t at = 0; (at = text.find("Probe ", at)) != std::string::npos; ++at) ++probes;
    EXPECT_EQ(probes, 40u) << text;
    EXPECT_NE(text.find("  Node 19 [0]\n    Probe 1 [5]\n    Probe 2 [5]\n"), std::string::npos) << text;
    frame_->SendMessage(WM_CLOSE);
    driver_.pump();
    frame_ = nullptr;
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
}

// A node's mark still queued for the tree when the frame closes (a job's, or the update thread's,
// posted just before the loss closed the frame): its references come back with the tree's end.
TEST_F(QuorJobBuild, MarksStillQueuedWhenTheFrameClosesGiveTheirNodesBack) {
    UseFakeCore(Rows(S + "|2|20", 2));
    ImportOneEagerNode();
    const LONG live = CQuorNode::LiveNodes();
    Start();
    ASSERT_TRUE(PumpUntil([&] { return frame_->m_bTreeDone == 1 && QuorJobCount() == 0; }));
    const HWND tree = frame_->GetTreeView()->m_hWnd;
    for (int i = 0; i < 3; ++i) {
        auto* node = new CQuorNode(CString(("late|" + std::to_string(i)).c_str()), "", 3, "Late", 0, 1);
        ASSERT_TRUE(CQuorNode::Mark(node, tree));
        node->Release();  // the queued message holds the only reference
    }
    const HWND frame = frame_->m_hWnd;
    ::DestroyWindow(frame);  // as the lost server's close does, before the queue is read
    EXPECT_FALSE(::IsWindow(frame));
    frame_ = nullptr;
    driver_.pump();
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
}

// Close while a job is blocked: the update thread's 60 s stop runs out, the frame's close completes,
// and the job unlists itself when its call returns.
TEST_F(QuorJobBuild, CloseWhileAJobIsBlockedEndsAndTheJobUnlistsItselfLater) {
    UseFakeCore(Rows(S + "|2|20", 2) + "!delay-enumeration\t100000\n");
    ImportOneEagerNode();
    const LONG live = CQuorNode::LiveNodes();
    Start();
    driver_.pump();
    ASSERT_TRUE(driver_.clock().wait_for_blocked(1));
    // The close waits for the update thread, whose end waits up to 60 s for the job.
    std::thread clock([&] {
        if (driver_.clock().wait_for_blocked(2)) driver_.clock().advance(60000);
    });
    const HWND frame = frame_->m_hWnd;  // the frame deletes itself when its window goes
    frame_->SendMessage(WM_CLOSE);
    clock.join();
    EXPECT_FALSE(::IsWindow(frame));
    frame_ = nullptr;
    EXPECT_EQ(QuorJobCount(), 1);
    driver_.clock().advance(40000);
    ASSERT_TRUE(Eventually([] { return QuorJobCount() == 0; }));
    driver_.pump();
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
}

}  // namespace
