// The baseboard component of a UnixWare server, served by bbinstd (real process, the simulated module
// on the demo scenario) through SERVER's dmispd, walked from the NT machine through the engine by DMI
// paths: every group the component lists, every row and every value, against dmictl's walk of the
// same group over TCP and against the scenario's own values.
#if __has_include("engine_site.h")
#include "engine_site.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

using engine_test::EngineSite;
using engine_test::Held;
using dmispd_test::ToolRun;
namespace fs = std::filesystem;

class BaseboardSite : public EngineSite {
protected:
    BaseboardSite() { install_mifs_ = false; }

    void TearDown() override {
        ShutdownEngine();
        std::ifstream in(Machine(kRemoteName).run() / "bbinstd.pid");
        pid_t pid = 0;
        in >> pid;
        if (pid > 0) dmispd_test::signal_and_wait(pid, SIGTERM);
    }

    // bbinstd on SERVER with the demo scenario; true once its log says it is up.
    bool StartBbinstd() {
        const rwd::site::Machine server = Machine(kRemoteName);
        fs::create_directories(server.fs() / "usr" / "lib" / "dmi");
        for (const char* mif : {"basebrd.mif", "bbinstdprst.mif"})
            fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / mif, server.fs() / "usr" / "lib" / "dmi" / mif,
                          fs::copy_options::overwrite_existing);
        std::ofstream(server.root / "machine.conf", std::ios::app)
            << "probeio_scenario = " << (fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn").string()
            << "\n";
        if (dmispd_test::start_staged_daemon("bbinstd", {"RWD_MACHINE=" + std::string(kRemoteName),
                                                         "UXDMIPATH=/usr/lib/dmi"}) != 0)
            return false;
        return dmispd_test::wait_for_text(server.log() / "syslog", "Up and Running ");
    }

    // The id of the component named so on SERVER (from dmictl's list), 0 when there is none.
    DWORD ComponentId(const std::string& name) {
        const ToolRun r = Dmictl(kRemoteName, {"components"});
        const size_t p = r.out.find("\t" + name + "\n");
        if (p == std::string::npos) return 0;
        const size_t b = r.out.rfind('\n', p);
        return static_cast<DWORD>(std::stoul(r.out.substr(b == std::string::npos ? 0 : b + 1)));
    }
};

// A row's "id=text" fields without those whose id is in `drop`.
std::string Without(const std::string& row, const std::set<std::string>& drop) {
    std::string out;
    for (size_t b = 0; b <= row.size();) {
        size_t e = row.find('\t', b);
        if (e == std::string::npos) e = row.size();
        const std::string field = row.substr(b, e - b);
        if (!drop.count(field.substr(0, field.find('=')))) out += (out.empty() ? "" : "\t") + field;
        b = e + 1;
    }
    return out;
}

std::string Text(CDmiNode* value) {
    CString s;
    static_cast<CDmiAttributeValue*>(value)->GetText(&s, TextDefault);
    return s.GetString();
}

// The rows of a group through the engine's cursor, each "id=text" by attribute, tab-separated;
// *end the code that ended the walk (0 when the cursor gave null). The ids of dates and octet
// strings (which the engine writes in its own forms) go to *special.
std::vector<std::string> EngineRows(CDmiGroupNode* group, DWORD* end, std::set<std::string>* special) {
    std::vector<std::string> rows;
    Held<CDmiNodeArray> cursor(group->GetChildren());
    *end = 0;
    try {
        for (CDmiNode* row = cursor->FirstChild(); row; row = cursor->NextChild()) {
            Held<CDmiNode> held(row);
            Held<CDmiNodeArray> values(row->GetChildren());
            std::map<DWORD, std::string> byId;
            for (INT_PTR i = 0; values.get() && i < values->GetCount(); ++i) {
                auto* v = static_cast<CDmiAttributeValue*>(values->GetAt(i, FALSE));
                // dmictl lists neither write-only nor unsupported attributes.
                if (v->GetAccess() == MIF_WRITE_ONLY || v->GetAccess() == MIF_UNSUPPORTED) continue;
                byId[v->GetId()] = v->GetLastError() ? "!" + std::to_string(v->GetLastError()) : Text(v);
                if (v->GetDataType() == MIF_DATE || v->GetDataType() == MIF_OCTETSTRING)
                    special->insert(std::to_string(v->GetId()));
            }
            std::string line;
            for (const auto& [id, text] : byId) line += (line.empty() ? "" : "\t") + std::to_string(id) + "=" + text;
            rows.push_back(line);
        }
    } catch (CDmiException* e) {
        *end = e->GetErrorCode();
        e->Delete();
    }
    return rows;
}

TEST_F(BaseboardSite, EveryGroupWalkedThroughTheEngineFromTheNtMachine) {
    if (!fs::exists(fs::path(RWD_STAGE_DIR) / "bin" / "bbinstd")) GTEST_SKIP() << "bbinstd is not staged";
    ASSERT_TRUE(StartBbinstd()) << dmispd_test::slurp(Machine(kRemoteName).log() / "syslog");
    const DWORD comp = ComponentId("Orvik Corporation, Baseboard");
    ASSERT_NE(comp, 0u);
    Held<CDmiRootNode> root(DmiGetRootNode());
    Held<CDmiNode> component(root->ResolvePath((RemotePath() + "|" + std::to_string(comp)).c_str()));
    ASSERT_EQ(component->GetKind(), DMI_NODE_COMPONENT);
    Held<CDmiNodeArray> groups(component->GetChildren());
    ASSERT_NE(groups.get(), nullptr);
    std::map<DWORD, std::vector<std::string>> walked;
    for (INT_PTR i = 0; i < groups->GetCount(); ++i) {
        auto* group = static_cast<CDmiGroupNode*>(groups->GetAt(i, FALSE));
        const DWORD id = group->GetId();
        DWORD end = 0;
        std::set<std::string> special;
        walked[id] = EngineRows(group, &end, &special);
        // The end of a table is "row not found" or the cursor's null, never another failure.
        EXPECT_TRUE(end == 0 || end == 0x10A) << "group " << id << " ended with " << end;
        // The same rows as dmictl's walk of the group over TCP (dates and octet strings aside: the
        // engine writes them in its own forms; the event log's are checked below).
        const ToolRun r = Dmictl(kRemoteName, {"rows", std::to_string(comp), std::to_string(id)});
        ASSERT_EQ(r.status, 0) << id << ": " << r.err;
        std::vector<std::string> lines;
        for (size_t b = 0, e; (e = r.out.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(r.out.substr(b, e - b));
        EXPECT_EQ(walked[id].size(), lines.size()) << "group " << id << "\n" << r.out;
        for (size_t n = 0; n < std::min(lines.size(), walked[id].size()); ++n)
            EXPECT_EQ(Without(walked[id][n], special), Without(lines[n], special)) << "group " << id << " row " << n;
    }
    // Every group of the baseboard, one scenario value at least in each family.
    struct Seen {
        DWORD group;
        size_t rows;
        std::vector<std::string> texts;
    } expected[] = {
        {10, 2, {"Baseboard 12V", "5=12050", "Processor 1 Vcore"}},
        {12, 2, {"Baseboard Temp", "Processor 1 Temp"}},
        {30, 2, {"Processor Fan", "Chassis Fan", "4200"}},
        {32, 2, {}},
        {34, 1, {"2=5"}},
        {36, 2, {"100-240 V auto-ranging", "450000"}},
        {40, 2, {"Orvik P-400 rev B", "350"}},
        {42, 1, {"524288"}},
        {44, 2, {"DIMM0", "DIMM1", "BANK0"}},
        {45, 2, {"512"}},
        {50, 3, {"4=16", "3=2"}},
        {51, 1, {"7000"}},
        {52, 1, {"READY", "LCD 2x16"}},
        {60, 1, {"RACK-0042", "Orvik Server 4000", "Lab 2, rack 4"}},
        {63, 1, {"4=2"}},
        {64, 1, {"4.06.0012", "Orvik Corporation"}},
        {65, 6, {"ISA is supported", "Boot from CD is supported"}},
        {66, 2, {"PCI slot 2", "2147483654"}},  // slot 1's type: an unsigned word
        {68, 1, {"COM1"}},
        {69, 1, {"LPT1"}},
        {70, 1, {"UnixWare", "7.1.1", "UnixWare 7 for Orvik servers"}},
        {71, 1, {"US English", "101-key"}},
        {72, 1, {"PS/2", "psm"}},
        {1, 1, {"Baseboard Instrumentation", "2.81"}},
    };
    for (const Seen& s : expected) {
        ASSERT_TRUE(walked.count(s.group)) << "group " << s.group << " not listed";
        const auto& rows = walked[s.group];
        EXPECT_EQ(rows.size(), s.rows) << "group " << s.group;
        std::string all;
        for (const auto& r : rows) all += r + "\n";
        for (const auto& t : s.texts) EXPECT_NE(all.find(t), std::string::npos) << s.group << ": " << t << "\n" << all;
    }
    // The event log's rows by their DMI paths: the record asked for, its bytes after the header.
    const std::string log = RemotePath() + "|" + std::to_string(comp) + "|50|1=\"2\"|5";
    Held<CDmiNode> data(root->ResolvePath(log.c_str()));
    EXPECT_NE(Text(data.get()).find("200003010101a77573"), std::string::npos) << Text(data.get());
}

}  // namespace
#endif
