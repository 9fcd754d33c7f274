// The update thread's health read (WM_UPDATE_SERVER_EVENT) in process, against the core's test double:
// the walk of the health detail rows ends at the end of the rows, and also where the server has no
// such rows to walk; with the server's events the frame's health refresh asks for that read.
#include "quor_site.h"

namespace {

using namespace quor_test;

const std::string S = kServer;
const std::string H = S + "|Orvik Corporation, Server Health";
const std::string kDetail = "Orvik|Server Health Detail|001";

// A server with a sensor (its status normal) and, when asked for, the health detail row that reports
// it critical.
std::string ServerTable(bool withDetail) {
    std::string t;
    t += "GROUPS\t" + S + "\tDMTF|Temperature Probe|001\tDMTF|Temperature Probe|001\t" + S + "|2|20\n";
    t += "ROWS\t" + S + "|2|20\tDMTF|Temperature Probe|001\t" + S + "|2|20|1\tCPU Temperature\n";
    t += S + "|2|20|1\t5\t3\n";
    t += "COMPONENTS\t" + S + "\t9014\tOrvik Corporation, Baseboard\t" + S + "|1\n";
    if (withDetail) {
        t += "ROWS\t" + H + "\t" + kDetail + "\t" + H + "|3|1\tDetail 1\n";
        t += H + "|3|1\t170\t2|20|1\n" + H + "|3|1\t172\t1\n" + H + "|3|1\t141\tCPU Temperature\n";
    }
    return t;
}

class QuorHealthRead : public QuorSite {
protected:
    void Begin(bool withDetail, const std::string& paths) {
        UseFakeCore(ServerTable(withDetail));
        ImportFile(fs::path(RWD_SOURCE_DIR) / "data" / "registry" / "quor_console.reg");
        if (!paths.empty())
            Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths]\n" + paths);
        Start();
        // Without events the tree's end walks its sources once: its batch's end comes before any read here.
        ASSERT_TRUE(TreeSettled()) << TreeText();
    }
    size_t RowReads() const {
        size_t n = 0;
        for (const std::string& l : CoreLog()) n += l.rfind("GetRowAttributes\t", 0) == 0;
        return n;
    }
    // One health read posted as a server event does it; true when its batch ended.
    bool ReadEnds() {
        driver_.advance(100);
        CQuorTreeView* view = frame_->GetTreeView();
        const int before = view->m_nBatchesEnded;
        if (!frame_->m_pUpdateThread->PostThreadMessage(WM_UPDATE_SERVER_EVENT, 0, 0)) return false;
        return PumpUntil([&] { return view->m_nBatchesEnded > before; });
    }
};

// Where the walk finds nothing (the server lacks the detail class, or the container names no health
// component or class), the core answers its first call with S_OK and no row: the read ends there, with
// the batch's end, and the thread serves its queue again (a second read ends as well).
struct NoRowCase {
    const char* name;
    bool withDetail;
    const char* paths;
};
void PrintTo(const NoRowCase& c, std::ostream* os) { *os << c.name; }
class QuorHealthReadNoRow : public QuorHealthRead, public ::testing::WithParamInterface<NoRowCase> {};

TEST_P(QuorHealthReadNoRow, AWalkThatFindsNoRowEndsAtOnce) {
    Begin(GetParam().withDetail, GetParam().paths);
    const size_t before = RowReads();
    ASSERT_TRUE(ReadEnds()) << "the health read never ended";
    EXPECT_EQ(RowReads() - before, 1u);
    ASSERT_TRUE(ReadEnds()) << "a second health read never ended";
    EXPECT_EQ(RowReads() - before, 2u);
    EXPECT_EQ(TreeText().find("Health [3]"), std::string::npos) << TreeText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorHealthReadNoRow,
    ::testing::Values(NoRowCase{"NoDetailRowsOnTheServer", false, ""},
                      NoRowCase{"NoHealthComponentOrClassNamed", true, "\"OrvikHealthComponent\"=\"\"\n\"ServerHealthDetail\"=\"\"\n"},
                      NoRowCase{"AClassTheComponentLacks", true, "\"ServerHealthDetail\"=\"Orvik|No Such Class|001\"\n"}),
    [](const ::testing::TestParamInfo<NoRowCase>& info) { return std::string(info.param.name); });

// With the server's events the frame's health refresh (at the tree's end, at Refresh) posts the read:
// the detail row becomes the health entry; the walk asks once per row and once for the end.
TEST_F(QuorHealthRead, WithEventsTheRefreshReadsTheDetailRows) {
    Begin(true, "");
    frame_->m_bEventsAvailable = 1;
    CQuorTreeView* view = frame_->GetTreeView();
    const int before = view->m_nBatchesEnded;
    const size_t reads = RowReads();
    // The refresh walks the status sources first, then reads the health rows: two batches, the
    // read's last, on the one update thread.
    frame_->RefreshHealth();
    ASSERT_TRUE(PumpUntil([&] { return view->m_nBatchesEnded >= before + 2; })) << view->m_nBatchesEnded - before;
    EXPECT_EQ(RowReads() - reads, 2u);
    EXPECT_NE(TreeText().find("Health [3]\n    CPU Temperature [3]\n"), std::string::npos) << TreeText();
    // The root's list in the right pane shows the health node's new status as well.
    CQuorListView* list = frame_->GetListView();
    ASSERT_NE(list, nullptr);
    int healthImage = -1;
    const int count = static_cast<int>(list->SendMessage(LVM_GETITEMCOUNT));
    for (int i = 0; i < count; ++i) {
        LVITEM item{};
        item.mask = LVIF_IMAGE | LVIF_PARAM;
        item.iItem = i;
        list->SendMessage(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        if (reinterpret_cast<CQuorNode*>(item.lParam) == CQuorTreeView::HealthNode()) healthImage = item.iImage;
    }
    EXPECT_EQ(healthImage, 3);
    driver_.snapshot(frame_->m_hWnd, "quor_health_read");
}

}  // namespace
