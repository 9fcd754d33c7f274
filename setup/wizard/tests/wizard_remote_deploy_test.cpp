// The deployment to remote targets with the real service manager of NT1 and the real remote-run
// service: the NT payload below NT1's product folder, the service created and started with the
// installer's path and options (the recording installer stands in for TargetSetup), the UnixWare
// payload with its init script, the NetWare payload with its AUTOEXEC.NCF lines; and the failures
// that leave a note and nothing running.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>
#include <string>

#include "app.h"
#include "deploy.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "service_fixture.h"
#include "summary_progress_complete.h"
#include "texts.h"
#include "utilities.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "wizard_site.h"

namespace {

using namespace rwd::test;
using rwd::site::Kind;

using maintu_test::ClockTender;

// Gives each test a console with a setup folder and staged payloads, and three targets, one of
// each kind, whose shares are already connected to drive letters. A test spoils one thing (a
// payload file, a drive's capacity, a machine's reachability) or nothing, deploys through
// Deployment or DeployAll, and then reads the result from three sides: the outcome text, the
// target's files on the host, and what rwdsc says of the service. The failure cases check more
// than one side, because a right text alone would not show that nothing was started.
class RemoteDeploy : public ServiceSite {
protected:
    void SetUp() override {
        {
            rwd::site::Site s = site_.site();
            s.add({"UX1", Kind::UnixWare});
            s.add({"NW1", Kind::NetWare});
        }
        const rwd::site::Machine console = site_.machine("CONSOLE");
        setup_ = maintu_test::make_setup_folder(console.fs(), "Licence.\n");
        maintu_test::stage_remote_payloads(setup_);
        // The targets: NT1's product at D:\Rwd with a stale update folder, UX1's /rwd, NW1's start file.
        nt1_rwd_ = site_.machine("NT1").fs() / "D" / "Rwd";
        fs::create_directories(nt1_rwd_ / "RWD_TU3");
        // The marker for the old folder: it is gone once a deployment has got as far as deleting,
        // and still there when the target was never touched.
        std::ofstream(nt1_rwd_ / "RWD_TU3" / "extra.txt") << "stale\n";
        ux1_ = site_.machine("UX1").fs();
        fs::create_directories(ux1_ / "rwd");
        fs::create_directories(ux1_ / "etc" / "dinit.d");
        ncf_ = site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "AUTOEXEC.NCF";
        // The existing load line is in lower case, so a case-sensitive search for LOAD finds only
        // what a deployment added.
        std::ofstream(ncf_) << "ipx internal net 0A1B2C3D\r\nload monitor\r\n";
        start_manager();
        maintu::LoadResourceStrings();
        std::string error;
        // The tests hand tu_ to every deployment, so the functions have to be bound first. A fatal
        // failure in SetUp keeps the test body from running, though TearDown still runs.
        ASSERT_TRUE(maintu::BindTuApi(tu_, error)) << error;
        ASSERT_TRUE(owner_.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr));
        connect("Z:", "\\\\NT1\\D$");
        connect("Y:", "\\\\UX1\\root");
        // The letter has to agree with lpLocalname in nw1().
        connect("X:", "\\\\NW1\\SYS");
    }
    void TearDown() override {
        // TRUE drops the connection even with files open on it. The results are ignored, so a
        // letter that SetUp never got to connect does not add a failure of its own.
        for (const char* l : {"X:", "Y:", "Z:"}) WNetCancelConnection2(l, 0, TRUE);
        owner_.DestroyWindow();
    }
    // ASSERT leaves only this function, so SetUp goes on to the next letter after a failed one;
    // the failure is still fatal and the test body is skipped.
    static void connect(const char* letter, const char* remote) {
        NETRESOURCE r{};
        r.dwType = RESOURCETYPE_DISK;
        // The structure has non-const string fields; the arguments here are literals, so nothing
        // may write through these pointers.
        r.lpLocalName = const_cast<LPSTR>(letter);
        r.lpRemoteName = const_cast<LPSTR>(remote);
        ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), NO_ERROR) << remote;
    }
    // The NT target alone, deployed with its own progress dialog (the bar's position after it).
    maintu::TargetOutcome deploy_nt1(int* position, std::function<void(const std::string&)> before_copy = {}) {
        maintu::ProgressDialog progress(&owner_);
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(progress.Open());
        // One NT target takes five steps: the folder made, two for the copy, the service made and
        // the launch.
        progress.SetMaxProgress(5);
        maintu::Deployment d(tu_, "3", progress);
        // The hook has to be in place before InstallOnNTServer, which runs it ahead of the copy.
        d.BeforeCopy = std::move(before_copy);
        const maintu::TargetOutcome out = d.InstallOnNTServer(nt1());
        *position = progress.Position();
        progress.DestroyWindow();
        return out;
    }
    static maintu::clsNetRsrc nt1() { return maintu_test::nt1_target(); }
    // The server's name is the key under which the tests add the target, while outcomes name it by
    // sUNCname. The installed folder is relative to that share: \\NW1\SYS, \SYSTEM and RWD_TU3
    // together make the payload's folder.
    static maintu::clsNetRsrc nw1() {
        maintu::clsNetRsrc nw;
        nw.lpRemotename = "\\\\NW1";
        nw.lpProvider = "NetWare Services";
        nw.lpLocalname = "X:";
        nw.sUNCname = "\\\\NW1\\SYS";
        nw.sInstalledDir = "\\SYSTEM";
        return nw;
    }
    // What the bytes of the files below a host folder add up to.
    static uintmax_t bytes_below(const fs::path& dir) {
        // Only regular files count; folders add nothing to the sum.
        uintmax_t total = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) total += e.file_size();
        return total;
    }
    fs::path setup_, nt1_rwd_, ux1_, ncf_;
    maintu::TuFunctions tu_;
    rwd::ui::testing::UiDriver driver_;
    // Has to stay below driver_: members are built in the order of their declaration, and this one
    // takes the driver's clock. It is also destroyed first, while that clock still exists.
    ClockTender tender_{driver_.clock()};
    CWnd owner_;
};

TEST_F(RemoteDeploy, EachKindGetsItsPayloadAndItsStart) {
    maintu::ProgressDialog progress(&owner_);
    ASSERT_TRUE(progress.Open());
    // Five steps for each of the three targets. They share one dialog, so the position is expected
    // at 5, 10 and 15 as they finish.
    progress.SetMaxProgress(15);
    maintu::Deployment d(tu_, "3", progress);
    const maintu::TargetOutcome nt = d.InstallOnNTServer(nt1());
    EXPECT_TRUE(nt.installerStarted) << nt.text;
    EXPECT_EQ(nt.text, "updated: installer started in \\\\NT1\\D$\\Rwd\\RWD_TU3 with \"/install:ci /install:mi\"");
    EXPECT_EQ(progress.Position(), 5);
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3" / "extra.txt"));  // the stale folder went first
    EXPECT_TRUE(fs::exists(nt1_rwd_ / "RWD_TU3" / "RemoteRunSvc.exe"));
    // The service launches the installer on its own, so the record may not exist yet when
    // InstallOnNTServer returns. Without the wait, the reads below could come too early.
    ASSERT_TRUE(maintu_test::wait_real([&] { return fs::exists(nt1_rwd_ / "RWD_TU3" / "launch_record.txt"); }))
        << slurp(services_log());
    const std::string record = slurp(nt1_rwd_ / "RWD_TU3" / "launch_record.txt");
    EXPECT_NE(record.find("machine=NT1\n"), std::string::npos) << record;
    // The installer sees NT1's own path on D:, while the outcome text above gives the same folder
    // by its share.
    EXPECT_NE(record.find("cwd=D:\\Rwd\\RWD_TU3\n"), std::string::npos) << record;
    // The leading space and the closing newline pin the options to the end of a line, so a further
    // option after them would fail.
    EXPECT_NE(record.find(" /install:ci /install:mi\n"), std::string::npos) << record;
    const ChildResult service = tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"});
    // Exit code 0 means the service exists; the failure tests expect 1 from the same query.
    EXPECT_EQ(service.exit_code, 0) << service.err;

    const maintu::clsNetRsrc ux = maintu_test::ux1_target();
    const maintu::TargetOutcome u = d.InstallOnUnixWareServer(ux);
    EXPECT_EQ(u.text, maintu_test::ux1_updated());
    // Nothing is started on UnixWare during the deployment: the payload waits for its init script
    // S99rwdtu to run at a boot.
    EXPECT_FALSE(u.installerStarted);
    EXPECT_EQ(slurp(ux1_ / "rwd" / "RWD_TU3" / "Ci" / "agent.mif"), "mif\n");
    // Compared with the staged script and not with a literal, so the test holds whatever the
    // staged text is, as long as it arrives unchanged.
    EXPECT_EQ(slurp(ux1_ / "etc" / "dinit.d" / "S99rwdtu"), slurp(setup_ / "UW" / "S99rwdtu"));
    EXPECT_EQ(progress.Position(), 10);

    const maintu::clsNetRsrc nw = nw1();
    const maintu::TargetOutcome n = d.InstallOnNetWareServer(nw);
    EXPECT_EQ(n.text, "updated: payload in SYS:\\SYSTEM\\RWD_TU3, AUTOEXEC.NCF loads the installer at the next start");
    EXPECT_TRUE(fs::exists(site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "RWD_TU3" / "TGTSETUP.NLM"));
    const std::string ncf = slurp(ncf_);
    // The loaded module comes first, then the payload folder as its argument.
    EXPECT_NE(ncf.find("LOAD SYS:\\SYSTEM\\RWD_TU3\\TGTSETUP.NLM SYS:\\SYSTEM\\RWD_TU3"), std::string::npos) << ncf;
    EXPECT_EQ(progress.Position(), 15);
    progress.DestroyWindow();
}

TEST_F(RemoteDeploy, AMalformedServiceLineStartsNothingAndLeavesNoService) {
    // The staged file is replaced whole. The last field names no start type that the Win32 service
    // manager knows, so the service cannot be created from this line.
    std::ofstream(setup_ / "NT" / "CISetup.ini", std::ios::trunc)
        << "[NTServices]\nOrvik Remote Launch, Orvik Remote Launch, SERVICE_SOMETIMES_START\n";
    // Starts at a value the bar cannot have, so a position that was never written would show.
    int position = -1;
    const maintu::TargetOutcome nt = deploy_nt1(&position);
    EXPECT_FALSE(nt.installerStarted);
    // rfind with position 0 tries only the start of the text, which makes it a prefix test. The
    // prefix stops before the answer's number, which is not pinned here.
    EXPECT_EQ(nt.text.rfind("not updated: the remote-run service could not be created (TU_InstallDevice answered ", 0), 0u)
        << nt.text;
    EXPECT_NE(nt.text.find("; \\\\NT1\\D$\\Rwd\\RWD_TU3 is left"), std::string::npos) << nt.text;
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 1);
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3" / "launch_record.txt"));
    // The bar is moved to the target's full five steps although the service and the launch failed.
    EXPECT_EQ(position, 5);
}

TEST_F(RemoteDeploy, APayloadWithoutItsInstallerStartsNothingLeavesNoServiceAndIsNotRebooted) {
    // Only the installer goes; RemoteRunSvc.exe stays in the payload, so the copy itself succeeds
    // and the check for the installer is what stops the target.
    fs::remove(setup_ / "NT" / "TargetSetup.exe");
    maintu::ProgressDialog progress(&owner_);
    ASSERT_TRUE(progress.Open());
    maintu::KeyedCollection<maintu::clsNetRsrc> targets;
    targets.Add("\\\\NT1", nt1());
    // The null pointer means no local target, so the one outcome is NT1's.
    const maintu::DeploymentResult r = maintu::DeployAll(tu_, "3", progress, targets, nullptr, "CONSOLE");
    progress.DestroyWindow();
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_FALSE(r.outcomes[0].installerStarted);
    EXPECT_EQ(r.outcomes[0].text,
              "not updated: the payload has no TargetSetup.exe, so nothing was started; \\\\NT1\\D$\\Rwd\\RWD_TU3 is left");
    EXPECT_TRUE(r.rebootList.empty());
    // A server is listed here even when its update failed, whereas the reboot list leaves it out.
    // The name stands without the backslashes of its key.
    EXPECT_EQ(r.ntServers, (std::vector<std::string>{"NT1"}));
    EXPECT_TRUE(fs::exists(nt1_rwd_ / "RWD_TU3" / "RemoteRunSvc.exe"));
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 1);
}

TEST_F(RemoteDeploy, ADriveTooSmallGetsNothingAndAShrunkOneIsFoundByTheCheck) {
    // The capacity is counted in bytes, while the outcome text gives its sizes in KB.
    site_.set("NT1", "drive_capacity", "D:100000");
    int position = -1;
    maintu::TargetOutcome nt = deploy_nt1(&position);
    EXPECT_FALSE(nt.installerStarted);
    EXPECT_EQ(nt.text.rfind("not updated: not enough space on \\\\NT1\\D$ (needs ", 0), 0u) << nt.text;
    EXPECT_NE(nt.text.find(" KB free)"), std::string::npos) << nt.text;
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3"));  // the stale folder went, nothing new was made
    // A target refused by the space check leaves the bar where it was, unlike one that fails after
    // the copy has begun.
    EXPECT_EQ(position, 0);
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 1);
}

// The progress dialog as its dump shows it: the server line, the step line, the bar's position.
std::string progress_line(HWND dialog) {
    // All three parts are cut from one dump, so they describe the same moment.
    const std::string dump = rwd::ui::testing::UiDriver::dump(dialog);
    auto text_of = [&](int id) {
        // The spaces around the number keep an id from matching inside a longer one, such as 10
        // within 101.
        const std::string tag = " id=" + std::to_string(id) + " \"";
        const size_t at = dump.find(tag);
        // A control that is not found gives a question mark, so the row differs from the table
        // instead of the helper failing.
        if (at == std::string::npos) return std::string("?");
        // The dump escapes the text's backslashes and quotes.
        std::string text;
        for (size_t i = at + tag.size(); i < dump.size() && dump[i] != '"'; ++i) {
            // A backslash is dropped and the character after it taken as it is, so four
            // backslashes in the dump become two. An escaped quote is stepped over here and does
            // not end the loop.
            if (dump[i] == '\\' && i + 1 < dump.size()) ++i;
            text += dump[i];
        }
        return text;
    };
    const size_t bar = dump.find(" id=" + std::to_string(IDC_PROGRESS_BAR) + " ");
    // The search begins at the bar's own entry, so a position printed earlier in the dump is not
    // taken. A missing bar passes npos on and ends as a question mark.
    const size_t pos = bar == std::string::npos ? bar : dump.find(" pos=", bar);
    const std::string position =
        pos == std::string::npos ? "?" : dump.substr(pos + 5, dump.find_first_not_of("0123456789", pos + 5) - pos - 5);
    return text_of(IDC_PROGRESS_SERVER) + " | " + text_of(IDC_PROGRESS_STEP) + " | " + position;
}

TEST_F(RemoteDeploy, TheProgressDialogAfterEveryStepMatchesItsTable) {
    maintu::ProgressDialog progress(&owner_);
    std::vector<std::string> seen;
    // Set before Open, so that opening the dialog gives the first row. Each reported call adds a
    // row even when nothing visible changed, which is why some rows in the table repeat.
    progress.AfterEachCall = [&] { seen.push_back(progress_line(progress.m_hWnd)); };
    ASSERT_TRUE(progress.Open());
    maintu::KeyedCollection<maintu::clsNetRsrc> targets;
    // The order of adding is the order of deployment, and the table below relies on it.
    targets.Add("\\\\NT1", nt1());
    targets.Add("\\\\UX1", maintu_test::ux1_target());
    targets.Add("\\\\NW1", nw1());
    // DeployAll sets the maximum itself, 15 for three targets, which is the second row of the
    // table.
    const maintu::DeploymentResult r = maintu::DeployAll(tu_, "3", progress, targets, nullptr, "CONSOLE");
    ASSERT_EQ(r.outcomes.size(), 3u);
    for (const auto& o : r.outcomes) EXPECT_EQ(o.text.rfind("updated: ", 0), 0u) << o.text;
    // Past the maximum the bar stays full.
    progress.IncrementStatus();
    progress.IncrementStatus();
    const std::string init = "Initializing...", rm = "Removing old TU files...", mk = "Creating new TU directory...",
                      cp = "Copying Files...", run = "Launchinf remote install...";
    const std::string nt = "\\\\NT1\\D$ | ", ux = "\\\\UX1\\root | ", nw = "\\\\NW1\\SYS | ";
    // A row is the server line, the step line and the position. A new step text and the move of
    // the bar are separate calls, so making NT1's folder gives two rows, first at 0 and then at 1.
    const std::vector<std::string> expected = {
        " | " + init + " | 0",  // opened
        " | " + init + " | 0",  // the maximum (15) set
        // NT1: delete, make (1), copy (2, 3), the service made (4), the launch (5); the run's own move to 5.
        nt + init + " | 0", nt + rm + " | 0", nt + mk + " | 0", nt + mk + " | 1", nt + cp + " | 1",
        nt + cp + " | 2", nt + cp + " | 3", nt + cp + " | 4", nt + run + " | 4", nt + run + " | 5",
        nt + run + " | 5",
        // UX1: the step line keeps the last target's until its first step; the init script (9, 10).
        ux + run + " | 5", ux + rm + " | 5", ux + mk + " | 5", ux + mk + " | 6", ux + cp + " | 6",
        ux + cp + " | 7", ux + cp + " | 8", ux + cp + " | 9", ux + cp + " | 10", ux + cp + " | 10",
        // NW1: AUTOEXEC.NCF changed (14, 15).
        nw + cp + " | 10", nw + rm + " | 10", nw + mk + " | 10", nw + mk + " | 11", nw + cp + " | 11",
        nw + cp + " | 12", nw + cp + " | 13", nw + cp + " | 14", nw + cp + " | 15", nw + cp + " | 15",
        // Two more steps past the end: full, not beyond.
        nw + cp + " | 15", nw + cp + " | 15"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(progress.Position(), progress.Max());
    progress.DestroyWindow();
}

TEST_F(RemoteDeploy, CancelDuringTheFirstTargetFinishesItAndBeginsNoOther) {
    maintu::ProgressDialog progress(&owner_);
    ASSERT_TRUE(progress.Open());
    maintu::KeyedCollection<maintu::clsNetRsrc> targets;
    // UX1 goes first here, so the one target that is finished is of a kind that starts no
    // installer.
    targets.Add("\\\\UX1", maintu_test::ux1_target());
    targets.Add("\\\\NT1", nt1());
    targets.Add("\\\\NW1", nw1());
    // The console's own update is the fourth target; it comes after the remote ones and brings the
    // maximum to 4 x 5 = 20.
    const maintu::LocalTarget local{"C:\\Rwd", true, false};
    // The product folder exists beforehand, so a missing RWD_TU3 at the end means that nothing was
    // begun, not that its parent was absent.
    fs::create_directories(site_.machine("CONSOLE").fs() / "C" / "Rwd");
    int copies = 0;
    // The person presses Cancel while the first target's payload is being copied.
    auto press_cancel = [&](const std::string&) {
        // The count rises with every call but the button is pressed only at the first. A second
        // target reaching its copy would make it 2 and fail the check below.
        if (copies++ == 0) { EXPECT_TRUE(driver_.click_control(::GetDlgItem(progress.m_hWnd, IDCANCEL))); }
    };
    const maintu::DeploymentResult r =
        maintu::DeployAll(tu_, "3", progress, targets, &local, "CONSOLE", press_cancel);
    EXPECT_TRUE(progress.HitCancel);
    EXPECT_EQ(copies, 1);
    // Fatal, because the loop below reads outcomes 1 to 3 by index.
    ASSERT_EQ(r.outcomes.size(), 4u);
    EXPECT_EQ(r.outcomes[0].text.rfind("updated: payload in \\\\UX1\\root\\rwd\\RWD_TU3", 0), 0u) << r.outcomes[0].text;
    // Cancelled targets keep their order and still get an outcome each. Remote ones are named by
    // their share, the local one by its update folder.
    const std::vector<std::pair<std::string, std::string>> rest = {
        {"\\\\NT1\\D$", "not updated (cancelled)"},
        {"\\\\NW1\\SYS", "not updated (cancelled)"},
        {"C:\\Rwd\\RWD_TU3", "not updated (cancelled)"}};
    for (size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(r.outcomes[i + 1].target, rest[i].first);
        EXPECT_EQ(r.outcomes[i + 1].text, rest[i].second);
        EXPECT_FALSE(r.outcomes[i + 1].installerStarted);
    }
    // Listed on the completion page, rebooted nowhere, nothing begun on the others.
    EXPECT_EQ(r.ntServers, (std::vector<std::string>{"NT1"}));
    EXPECT_TRUE(r.rebootList.empty());
    EXPECT_FALSE(r.localStarted);
    // The old folder is whole, so the cancel was noticed before NT1's deleting step.
    EXPECT_TRUE(fs::exists(nt1_rwd_ / "RWD_TU3" / "extra.txt"));
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3" / "RemoteRunSvc.exe"));
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 1);
    EXPECT_FALSE(fs::exists(site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "RWD_TU3"));
    EXPECT_EQ(slurp(ncf_).find("LOAD"), std::string::npos);
    EXPECT_FALSE(fs::exists(site_.machine("CONSOLE").fs() / "C" / "Rwd" / "RWD_TU3"));
    EXPECT_EQ(progress.Position(), progress.Max());  // the bar ends full all the same
    // The server line has moved on to the local target although it was cancelled, while the step
    // line keeps the cancel text to the end.
    EXPECT_EQ(progress_line(progress.m_hWnd), "CONSOLE\\C:\\Rwd | Canceling install... | 20");
    progress.DestroyWindow();
}

TEST_F(RemoteDeploy, ADriveShrunkAfterTheSpaceCheckIsFoundByTheCopysCheck) {
    const fs::path d = site_.machine("NT1").fs() / "D";
    // Measured before the deployment, from the staged files that are to be copied.
    const uintmax_t payload = bytes_below(setup_ / "NT");
    int position = -1;
    // Between the check and the copy the drive fills up: half the payload still fits.
    const maintu::TargetOutcome nt = deploy_nt1(&position, [&](const std::string&) {
        // The used bytes are counted inside the hook because the old folder has been deleted by
        // then. With 30000 bytes in use and a payload of 8000, the capacity becomes 34000: 4000
        // bytes free where 8000 are needed.
        site_.set("NT1", "drive_capacity", "D:" + std::to_string(bytes_below(d) + payload / 2));
    });
    EXPECT_FALSE(nt.installerStarted);
    EXPECT_EQ(nt.text.rfind("not updated: the copy to \\\\NT1\\D$\\Rwd\\RWD_TU3 is incomplete (", 0), 0u) << nt.text;
    // The other failures after a copy say that the folder is left; here it was removed, so the
    // text must not claim it.
    EXPECT_EQ(nt.text.find(" is left"), std::string::npos) << nt.text;
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3"));  // the partial folder went again
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 1);
    // The failure came after the space check had passed, so the bar is filled up to the target's
    // five steps.
    EXPECT_EQ(position, 5);
}

TEST_F(RemoteDeploy, AShareGoneBeforeTheDeploymentIsNotedWithItsText) {
    // The share was connected in SetUp, so the drive letter exists and only the machine behind it
    // is gone.
    site_.set("NT1", "reachable", "no");
    int position = -1;
    const maintu::TargetOutcome nt = deploy_nt1(&position);
    EXPECT_FALSE(nt.installerStarted);
    EXPECT_NE(nt.text.find("not updated: "), std::string::npos);
    // The expected words come from the same function the wizard uses for system errors, so the
    // test does not depend on their wording.
    EXPECT_NE(nt.text.find(maintu::GetErrorText(ERROR_BAD_NETPATH)), std::string::npos) << nt.text;
    EXPECT_EQ(position, 0);  // nothing was made there
    EXPECT_TRUE(fs::exists(nt1_rwd_ / "RWD_TU3" / "extra.txt"));
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3" / "RemoteRunSvc.exe"));
}

// A server that is down by the deployment: its outcome names the folder by the server's own share, as
// the other outcome lines do, not by the drive letter the wizard had connected to it.
TEST_F(RemoteDeploy, AServerDownIsNamedByItsMachineInItsOutcome) {
    const std::string gone = maintu::GetErrorText(ERROR_BAD_NETPATH);
    const std::vector<std::pair<maintu::clsNetRsrc, std::string>> cases = {
        {nt1(), "not updated: \\\\NT1\\D$\\Rwd\\RWD_TU3 could not be made: " + gone},
        {maintu_test::ux1_target(), "not updated: \\\\UX1\\root\\rwd\\RWD_TU3 could not be made: " + gone},
        {nw1(), "not updated: \\\\NW1\\SYS\\SYSTEM\\RWD_TU3 could not be made: " + gone},
    };
    // Done after SetUp has connected the letters, so each target still carries one that the
    // outcome could wrongly show.
    for (const char* m : {"NT1", "UX1", "NW1"}) site_.set(m, "reachable", "no");
    maintu::ProgressDialog progress(&owner_);
    ASSERT_TRUE(progress.Open());
    maintu::KeyedCollection<maintu::clsNetRsrc> targets;
    // Added in the order of the table, which lets the loop below compare outcome i with case i.
    for (const auto& [t, text] : cases) targets.Add(t.lpRemotename, t);
    const maintu::DeploymentResult r = maintu::DeployAll(tu_, "3", progress, targets, nullptr, "CONSOLE");
    ASSERT_EQ(r.outcomes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The share's name is expected even though the target also holds a drive letter.
        EXPECT_EQ(r.outcomes[i].target, cases[i].first.sUNCname);
        EXPECT_EQ(r.outcomes[i].text, cases[i].second);
        EXPECT_FALSE(r.outcomes[i].installerStarted);
    }
    EXPECT_TRUE(r.rebootList.empty());
    progress.DestroyWindow();
}

}  // namespace
