// The tree build in process: the authored definition (data/registry/quor_console.reg) against the
// core's test double answering as the console fixtures' server would, the health batch turning
// detail rows into entries of the health branch, and the close with nothing left behind.
#include "quor_site.h"

namespace {

using namespace quor_test;

const std::string S = kServer;
const std::string H = S + "|Orvik Corporation, Server Health";
const std::string kDetail = "Orvik|Server Health Detail|001";

// What the fixtures' server holds, as the double answers it.
std::string ServerTable() {
    std::string t;
    auto group = [&](const std::string& cls, const std::string& path) { t += "GROUPS\t" + S + "\t" + cls + "\t" + cls + "\t" + path + "\n"; };
    // Each instance row also answers its status (attribute 5, normal), as the refresh walk reads it.
    auto row = [&](const std::string& group, const std::string& cls, const std::string& key, const std::string& name) {
        t += "ROWS\t" + group + "\t" + cls + "\t" + group + "|" + key + "\t" + name + "\n";
        t += group + "|" + key + "\t5\t3\n";
    };
    group("DMTF|ComponentID|001", S + "|1|1");
    group("DMTF|Temperature Probe|001", S + "|2|20");
    group("DMTF|Voltage Probe|001", S + "|2|21");
    group("Orvik|Error Control|basebrd001", S + "|1|30");
    group("DMTF|Processor|003", S + "|1|40");
    group("DMTF|FRU|002", S + "|1|50");
    group("DMTF|ComponentID|001", S + "|2|1");
    row(S + "|1|1", "DMTF|ComponentID|001", "", "Baseboard identity");
    row(S + "|2|1", "DMTF|ComponentID|001", "", "Sensor board identity");
    row(S + "|2|20", "DMTF|Temperature Probe|001", "1", "CPU Temperature");
    row(S + "|2|20", "DMTF|Temperature Probe|001", "2", "Board Temperature");
    row(S + "|2|21", "DMTF|Voltage Probe|001", "1", "+5V");
    row(S + "|1|30", "Orvik|Error Control|basebrd001", "1", "Fan 1");
    row(S + "|1|40", "DMTF|Processor|003", "1", "Processor 1");
    row(S + "|1|40", "DMTF|Processor|003", "2", "Processor 2");
    t += "COMPONENTS\t" + S + "\t9014\tOrvik Corporation, Baseboard\t" + S + "|1\n";
    // The health detail rows: the item's path relative to the server, its level, its name.
    t += "ROWS\t" + H + "\t" + kDetail + "\t" + H + "|3|1\tDetail 1\n";
    t += H + "|3|1\t170\t2|20|1\n" + H + "|3|1\t172\t3\n" + H + "|3|1\t141\tCPU Temperature\n";
    return t;
}

class QuorTreeBuild : public QuorSite {
protected:
    void SetUp() override {
        UseFakeCore(ServerTable());
        ImportFile(fs::path(RWD_SOURCE_DIR) / "data" / "registry" / "quor_console.reg");
    }
    bool TreeDone() { return TreeSettled(); }
    // Sets one id of a health detail row through the frame's own core object (the double writes back).
    void SetDetail(const std::string& row, int id, const std::string& text) {
        BSTR path = CString(row.c_str()).AllocSysString();
        SAFEARRAY* ids = SafeArrayCreateVector(VT_I2, 0, 1);
        SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 1);
        LONG at = 0;
        SHORT i = static_cast<SHORT>(id);
        SafeArrayPutElement(ids, &at, &i);
        BSTR b = CString(text.c_str()).AllocSysString();
        SafeArrayPutElement(texts, &at, b);
        SysFreeString(b);
        VARIANT k, v;
        k.vt = VT_ARRAY | VT_I2;
        k.parray = ids;
        v.vt = VT_ARRAY | VT_BSTR;
        v.parray = texts;
        EXPECT_EQ(static_cast<IKdxCore*>(frame_->m_pCore)->SetAttributes(path, k, v), S_OK);
        VariantClear(&k);
        VariantClear(&v);
        SysFreeString(path);
    }
    // A health event as the frame's refresh sends it, then the batch's end.
    // Each batch has its own tick.
    void HealthEvent() {
        driver_.advance(100);
        CQuorTreeView* view = frame_->GetTreeView();
        const int before = view->m_nBatchesEnded;
        ASSERT_TRUE(frame_->m_pUpdateThread->PostThreadMessage(WM_UPDATE_SERVER_EVENT, 0, 0));
        ASSERT_TRUE(PumpUntil([&] { return view->m_nBatchesEnded > before; }));
    }
};

// Without the server's events the health is refreshed by the tree view's walk: each status-source
// leaf's status read again on the update thread, a changed one shown with its health entry; a second
// walk waits for the first one's end.
TEST_F(QuorTreeBuild, WithoutEventsTheRefreshWalkReadsEachSourceAgain) {
    Start();
    ASSERT_TRUE(TreeDone()) << TreeText();
    ASSERT_EQ(frame_->m_bEventsAvailable, 0);
    SetDetail(S + "|2|20|1", 5, "1");  // CPU Temperature critical
    CQuorTreeView* view = frame_->GetTreeView();
    const int before = view->m_nBatchesEnded;
    frame_->RefreshHealth();
    EXPECT_FALSE(view->StartRefreshWalk(frame_->m_pUpdateThread)) << "a walk is still open";
    ASSERT_TRUE(PumpUntil([&] { return view->m_nBatchesEnded > before; }));
    EXPECT_NE(TreeText().find("  Health [3]\n    CPU Temperature [3]\n"), std::string::npos) << TreeText();
    EXPECT_NE(TreeText().find("      Board Temperature [5]\n      CPU Temperature [3]\n"), std::string::npos) << TreeText();
    EXPECT_NE(TreeText().find("      Fan 1 [5]\n"), std::string::npos) << TreeText();
    // Normal again: the next walk (the last one has ended) takes the entry away.
    SetDetail(S + "|2|20|1", 5, "3");
    const int second = view->m_nBatchesEnded;
    EXPECT_TRUE(view->StartRefreshWalk(frame_->m_pUpdateThread));
    ASSERT_TRUE(PumpUntil([&] { return view->m_nBatchesEnded > second; }));
    EXPECT_NE(TreeText().find("127.0.0.9 [0]\n  Health [5]\n  Components"), std::string::npos) << TreeText();
    EXPECT_NE(TreeText().find("      CPU Temperature [5]\n"), std::string::npos) << TreeText();
}

TEST_F(QuorTreeBuild, TheDefinitionBecomesTheTreeWithInstancesComponentsAndStatuses) {
    const LONG live = CQuorNode::LiveNodes();
    Start();
    ASSERT_TRUE(TreeDone()) << TreeText();
    EXPECT_EQ(StatusPane(), "Ready");
    // Sorted by name, each folder's children too (the health root first, status 3: image 5); the shown folder with its eager job's and
    // its pending nodes' instances (status 3); the folder that collects its instances shows none; the
    // component children share one name; the on-demand folder is shown without children; the node
    // whose class the server lacks is absent.
    EXPECT_EQ(TreeText(),
              "127.0.0.9 [0]\n"
              "  Health [5]\n"
              "  Components [0]\n"
              "    Orvik Corporation, Baseboard [0]\n"
              "  Field Replaceable Units [0]\n"
              "  Identity [0]\n"
              "    Baseboard identity [5]\n"
              "    Sensor board identity [5]\n"
              "  Processors [0]\n"
              "  Sensors [0]\n"
              "    Fans [0]\n"
              "      Fan 1 [5]\n"
              "    Temperatures [0]\n"
              "      Board Temperature [5]\n"
              "      CPU Temperature [5]\n"
              "    Voltages [0]\n"
              "      +5V [5]\n");
    // The collecting folder holds its instances as pairs after its class pair.
    const HTREEITEM procs = rwd::ui::testing::UiDriver::find_tree_item(Tree(), {"127.0.0.9", "Processors"});
    CQuorNode* p = NodeOfTreeItem(Tree(), procs);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->PairCount(), 3u);
    EXPECT_EQ(*p->GetFirst(0), "DMTF|Processor|003");
    EXPECT_EQ(*p->GetFirst(1), CString((S + "|1|40|1").c_str()));
    EXPECT_EQ(*p->GetSecond(2), "KDXPROCESSOR.KdxProcessorCtrl.1");
    // No DMIClient on this machine: the subscription failed and the frame polls.
    EXPECT_EQ(frame_->m_bEventsAvailable, 0);

    // A health detail row turned critical: the instance node and its entry under Health show it.
    SetDetail(H + "|3|1", 172, "1");
    HealthEvent();
    EXPECT_NE(TreeText().find("  Health [3]\n    CPU Temperature [3]\n"), std::string::npos) << TreeText();
    EXPECT_NE(TreeText().find("      Board Temperature [5]\n      CPU Temperature [3]\n"), std::string::npos) << TreeText();
    // Back to OK: the entry goes, the source is normal again.
    SetDetail(H + "|3|1", 172, "3");
    HealthEvent();
    EXPECT_NE(TreeText().find("127.0.0.9 [0]\n  Health [5]\n  Components"), std::string::npos) << TreeText();
    EXPECT_NE(TreeText().find("      CPU Temperature [5]\n"), std::string::npos) << TreeText();
    // Critical again, then the row names another item: the first entry is stale at the batch's end
    // and goes, its source restored; the second item has its entry.
    SetDetail(H + "|3|1", 172, "2");
    HealthEvent();
    EXPECT_NE(TreeText().find("  Health [4]\n    CPU Temperature [4]\n"), std::string::npos) << TreeText();
    SetDetail(H + "|3|1", 170, "2|20|2");
    HealthEvent();
    EXPECT_NE(TreeText().find("  Health [4]\n    Board Temperature [4]\n  Components"), std::string::npos) << TreeText();
    EXPECT_NE(TreeText().find("      Board Temperature [4]\n      CPU Temperature [5]\n"), std::string::npos) << TreeText();
    // A row that names no item of the tree is shown under Health by its own name.
    SetDetail(H + "|3|1", 170, "9|9|9");
    HealthEvent();
    EXPECT_NE(TreeText().find("  Health [4]\n    CPU Temperature [4]\n  Components"), std::string::npos) << TreeText();

    // What a person sees: every item opened, the health branch with its entry.
    std::function<void(HTREEITEM)> open = [&](HTREEITEM item) {
        for (; item; item = reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            ::SendMessage(Tree(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
            open(reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))));
        }
    };
    open(reinterpret_cast<HTREEITEM>(::SendMessage(Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)));
    driver_.pump();
    driver_.snapshot(frame_->m_hWnd, "quor_tree");
    const HWND frame = frame_->m_hWnd;  // the frame deletes itself when its window goes
    frame_->SendMessage(WM_CLOSE);
    driver_.pump();
    EXPECT_FALSE(::IsWindow(frame));
    frame_ = nullptr;
    EXPECT_EQ(QuorJobCount(), 0);
    EXPECT_EQ(CQuorNode::LiveNodes(), live) << "every node given back";
}

}  // namespace

namespace {

// The event sink: which node texts name the server, its count and its interfaces.
TEST(QuorEventSink, NodeTextsAreComparedWholeUpToTheBracket) {
    rwd::ui::testing::UiDriver driver;
    MSG m;
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
    const struct {
        const char* node;
        const char* address;
        bool match;
    } cases[] = {
        {"10.1.2.3[xyz]", "10.1.2.3", true}, {"10.1.2.3", "10.1.2.3", true},   {"127.0.0.3", "127.0.0.33", false},
        {"127.0.0.33", "127.0.0.3", false},  {"SRV1", "srv1", true},           {"~NWSRV", "NWSRV", true},
        {"NWSRV", "~nwsrv", true},           {"", "", false},                  {"[x]", "", false},
        {"10.1.2.3[", "10.1.2.4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CUpdateEventSink::Matches(c.node, c.address), c.match) << c.node << " / " << c.address;
    auto* sink = new CUpdateEventSink(GetCurrentThreadId(), "127.0.0.9");
    EXPECT_EQ(sink->Release(), 0u) << "a release at 0 does nothing";
    void* p = nullptr;
    EXPECT_EQ(sink->QueryInterface(IID_IDMIClientEvents, &p), S_OK);
    EXPECT_EQ(sink->QueryInterface(IID_IDMIClient, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sink->Shutdown(), S_OK);
    // An event for the server becomes a thread message with its state; another server's nothing.
    BSTR mine = CString("127.0.0.9[1]").AllocSysString(), other = CString("127.0.0.99").AllocSysString();
    EXPECT_EQ(sink->OnEvent(other, 5, nullptr), S_OK);
    EXPECT_EQ(sink->OnEvent(mine, 5, nullptr), S_OK);
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_UPDATE_SERVER_EVENT, WM_UPDATE_SERVER_EVENT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_UPDATE_SERVER_EVENT, WM_UPDATE_SERVER_EVENT, PM_REMOVE));
    SysFreeString(mine);
    SysFreeString(other);
    EXPECT_EQ(sink->Release(), 0u);  // the one from QueryInterface: the object goes
}

}  // namespace

namespace {

// The definition walk per flag combination, on a small definition: what is shown, what expands and
// where.
class QuorDefinitionFlags : public QuorSite {};

TEST_F(QuorDefinitionFlags, EachCombinationIsShownAndExpandedAsItsFlagsSay) {
    const std::string cls = "DMTF|Temperature Probe|001";
    UseFakeCore("GROUPS\t" + S + "\t" + cls + "\tProbe\t" + S + "|2|20\n" + "ROWS\t" + S + "|2|20\t" + cls + "\t" + S +
                "|2|20|1\tProbe 1\n" + "COMPONENTS\t" + S + "\t9014\tBoard\t" + S + "|1\n" +
                // The component's status, as the refresh walk at the tree's end reads it (normal).
                S + "|1\t5\t3\n");
    const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\Flags\\";
    auto node = [&](const std::string& name, int attrs, bool groups, bool comps) {
        std::string r = root + name + "]\n\"Attrs\"=dword:" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%08x", attrs);
            return std::string(b);
        }() + "\n";
        if (groups) r += root + name + "\\*Groups]\n\"" + cls + "\"=\"KDXTEMP.KDXTempCtrl.1\"\n";
        if (comps) r += root + name + "\\*Components\\Board]\n\"ResID\"=dword:00002336\n\"ProgID\"=\"KDXINV.KDXInvCtrl.1\"\n";
        return r + "\n";
    };
    Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor]\n\"DefaultTree\"=\"Flags\"\n\n" +
           node("A control folder", 0x20, true, false) +    // shown (a class found), expanded on demand only
           node("B eager components", 0x2, false, true) +   // a job that expands group instances: none, never shown
           node("C folder components", 0x10, false, true) + // nothing now, never shown
           node("D components", 0x1, false, true) +         // expanded at once, the children status sources
           node("E health", 0x8, false, false) +            // the health node (status 3)
           node("F eager and shown", 0x6, true, false) +    // shown at once, a job's instances
           node("G plain", 0x0, false, false));             // no groups, not shown: absent
    Start();
    ASSERT_TRUE(TreeSettled()) << TreeText();
    // (Sorted by name: the health node first.)
    EXPECT_EQ(TreeText(),
              "127.0.0.9 [0]\n"
              "  E health [5]\n"
              "  A control folder [0]\n"
              "  D components [0]\n"
              "    Board [5]\n"
              "  F eager and shown [0]\n"
              "    Probe 1 [5]\n");
    const HTREEITEM board = rwd::ui::testing::UiDriver::find_tree_item(Tree(), {"127.0.0.9", "D components", "Board"});
    CQuorNode* b = NodeOfTreeItem(Tree(), board);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_dwFlags & NODE_STATUS_SOURCE, static_cast<DWORD>(NODE_STATUS_SOURCE)) << "taken over from its tree parent";
    EXPECT_EQ(*b->GetFirst(0), CString((S + "|1").c_str()));
    EXPECT_EQ(*b->GetSecond(0), "KDXINV.KDXInvCtrl.1");
    CQuorNode* health = CQuorTreeView::HealthNode();
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->m_dwFlags & 0x8009, 0x8008u);
}

}  // namespace

namespace {

// The tree's end takes away the defined leaves that came out empty (a class the server has, but no
// rows), keeps a defined node with children and a folder expanded on demand (its children come only
// when it is opened), and gives the purged items' references back.
class QuorPurge : public QuorSite {};

TEST_F(QuorPurge, TheTreesEndRemovesEmptyDefinedLeavesAndSparesFoldersOpenedOnDemand) {
    const std::string probe = "DMTF|Temperature Probe|001", fan = "Orvik|Error Control|basebrd001";
    // Both classes are on the server; only the probes have a row.
    UseFakeCore("GROUPS\t" + S + "\t" + probe + "\tProbe\t" + S + "|2|20\n" + "GROUPS\t" + S + "\t" + fan + "\tFans\t" + S +
                "|1|30\n" + "ROWS\t" + S + "|2|20\t" + probe + "\t" + S + "|2|20|1\tProbe 1\n" + S + "|2|20|1\t5\t3\n");
    const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\Purge\\";
    auto node = [&](const std::string& name, const char* attrs, const std::string& cls, const char* progId) {
        return root + name + "]\n\"Attrs\"=dword:" + attrs + "\n" + root + name + "\\*Groups]\n\"" + cls + "\"=\"" + progId +
               "\"\n\n";
    };
    Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor]\n\"DefaultTree\"=\"Purge\"\n\n" +
           node("Empty fans", "00000000", fan, "KDXFAN.KDXFanCtrl.1") +              // shown, expanded later: no rows
           node("Empty fans on demand", "00000020", fan, "KDXFAN.KDXFanCtrl.1") +    // shown, never expanded
           node("Probes", "00000000", probe, "KDXTEMP.KDXTempCtrl.1"));              // shown, expanded later: one row
    const LONG live = CQuorNode::LiveNodes();
    Start();
    ASSERT_TRUE(TreeSettled()) << TreeText();
    EXPECT_EQ(TreeText(),
              "127.0.0.9 [0]\n"
              "  Empty fans on demand [0]\n"
              "  Probes [0]\n"
              "    Probe 1 [5]\n");
    // (This tree has no health branch: the status walk's end still closed the walk, so the next
    // one starts.)
    EXPECT_TRUE(frame_->GetTreeView()->StartRefreshWalk(frame_->m_pUpdateThread));
    ASSERT_TRUE(PumpUntil([&] { return frame_->GetTreeView()->m_nBatchesEnded == 2; }));
    const HWND frame = frame_->m_hWnd;
    frame_->SendMessage(WM_CLOSE);
    driver_.pump();
    EXPECT_FALSE(::IsWindow(frame));
    frame_ = nullptr;
    EXPECT_EQ(CQuorNode::LiveNodes(), live) << "the purged nodes given back with the rest";
}

}  // namespace
