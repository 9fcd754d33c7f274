// The site library: making, reading and changing sites, their settings files, the current machine.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "site/site.h"
#include "site/testing/temp_site.h"
#include "test_util.h"

namespace rwd::site {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::ScratchDir;
using test::write_file;
namespace fs = std::filesystem;

// Runs the site library against real folders and real environment variables, mostly by changing a
// site through one object and reading it back through another, so that what counts is the state on
// disk. Tests that need just a folder take a ScratchDir and create sites in it; TempSite makes a
// site with machines and also points RWD_SITE and RWD_MACHINE at it, which the current-site tests
// rely on. Refusals are checked by the text of the SiteError, and after refused adds site.conf is
// compared byte for byte. Networks are claimed machine-wide under /tmp/rackwarden-nets, so no test
// may assume a fixed network number.
TEST(SiteNames, ValidationComparisonAndKinds) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"A", true},          {"CONSOLE", true},     {"srv-01_b", true},  {"ABCDEFGHIJKLMNO", true},
        {"ABCDEFGHIJKLMNOP", false}, {"", false},    {"A.B", false},      {"A B", false},
        {"\\\\CONSOLE", false}, {"C\xc3\xa9", false}, {"A/B", false},     {"..", false},
    };
    // The limit is 15 characters: the name ending in O has 15 and passes, the one ending in P has
    // 16 and fails. Backslashes, dots, blanks and the two-byte UTF-8 letter are refused too.
    for (const auto& c : cases) EXPECT_EQ(valid_machine_name(c.name), c.valid) << c.name;

    EXPECT_TRUE(same_machine_name("Console", "CONSOLE"));
    EXPECT_TRUE(same_machine_name("\\\\console", "CONSOLE"));
    // A longer name that merely starts with the other must not match, nor may one of equal length
    // that differs in its last letter.
    EXPECT_FALSE(same_machine_name("CONSOLE1", "CONSOLE"));
    EXPECT_FALSE(same_machine_name("CONSOLF", "CONSOLE"));
    EXPECT_EQ(strip_backslashes("\\\\SRV"), "SRV");

    // kind_name and parse_kind must stay inverses for each kind. An unknown word gives nullopt
    // rather than some default kind.
    for (Kind k : {Kind::WinNT, Kind::Win9x, Kind::NetWare, Kind::UnixWare}) EXPECT_EQ(parse_kind(kind_name(k)), k);
    EXPECT_EQ(parse_kind("UnixWare"), Kind::UnixWare);
    EXPECT_EQ(parse_kind("os2"), std::nullopt);
    EXPECT_TRUE(is_windows(Kind::Win9x));
    EXPECT_FALSE(is_windows(Kind::NetWare));
}

TEST(Site, CreateOpenRoundTripWithEveryKind) {
    ScratchDir scratch;
    Site site = Site::create(scratch.site_dir());
    EXPECT_TRUE(site.machines().empty());
    EXPECT_EQ(site.local_machine(), "");
    EXPECT_GE(site.dmi_port(), 20000);
    EXPECT_LE(site.dmi_port(), 29999);

    // The members after the kind are address, build and service pack. Those left out are filled in
    // by add: Console gets build 1381, "Service Pack 3" and the first address, .10.
    site.add({"Console", Kind::WinNT});
    site.add({"W95", Kind::Win9x, {}, 950, std::string("")});
    // An address chosen outside the run from .10 does not move the run along: Console has .10, W95
    // .11, this machine .77, and UW1 still gets .12.
    site.add({"NW1", Kind::NetWare, site.network() + ".77", {}, {}});
    site.add({"UW1", Kind::UnixWare, {}, {}, std::string("Release 2")});

    // Opened afresh from disk, so the checks below see what was written and not what the first
    // object remembers.
    const Site again = Site::open(scratch.site_dir());
    EXPECT_EQ(again.network(), site.network());
    EXPECT_EQ(again.dmi_port(), site.dmi_port());
    // The first machine added becomes the local one, spelled as it was given.
    EXPECT_EQ(again.local_machine(), "Console");
    // ASSERT rather than EXPECT, because the loop below indexes four machines and would run past a
    // shorter list.
    ASSERT_EQ(again.machines().size(), 4u);

    // One row for each machine in the order of adding, which is also the order in which the site
    // lists them.
    struct Expect {
        const char* name;
        Kind kind;
        uint32_t major, minor, build;
        const char* sp;
        uint32_t platform_id;
        std::string address;
        std::vector<const char*> folders;
    } expect[] = {
        {"Console", Kind::WinNT, 4, 0, 1381, "Service Pack 3", 2, site.network() + ".10",
         {"C", "C/WINNT", "C/WINNT/system32", "C/TEMP"}},
        {"W95", Kind::Win9x, 4, 10, 950, "", 1, site.network() + ".11", {"C", "C/WINDOWS", "C/WINDOWS/SYSTEM", "C/TEMP"}},
        {"NW1", Kind::NetWare, 4, 11, 0, "", 0, site.network() + ".77", {"SYS", "SYS/SYSTEM"}},
        {"UW1", Kind::UnixWare, 7, 1, 1, "Release 2", 0, site.network() + ".12", {"etc", "tmp", "usr", "var"}},
    };
    for (size_t i = 0; i < 4; ++i) {
        const Machine& m = again.machines()[i];
        const Expect& e = expect[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(m.name, e.name);
        EXPECT_EQ(m.kind, e.kind);
        EXPECT_EQ(m.major, e.major);
        EXPECT_EQ(m.minor, e.minor);
        EXPECT_EQ(m.build, e.build);
        EXPECT_EQ(m.service_pack, e.sp);
        EXPECT_EQ(m.platform_id, e.platform_id);
        EXPECT_EQ(m.address, e.address);
        // A machine's folder carries its name under "machines", in the spelling given when it was
        // added.
        EXPECT_EQ(m.root, again.dir() / "machines" / e.name);
        for (const fs::path& p : {m.fs(), m.modules(), m.run(), m.log()}) EXPECT_TRUE(fs::is_directory(p)) << p;
        for (const char* f : e.folders) EXPECT_TRUE(fs::is_directory(m.fs() / f)) << f;
    }
    // The file system holds exactly the kind's folders.
    size_t uw_entries = 0;
    // The walk is recursive, so a stray file or a nested folder would raise the count above the
    // four of etc, tmp, usr and var.
    for (auto it = fs::recursive_directory_iterator(again.machines()[3].fs()); it != fs::recursive_directory_iterator(); ++it)
        ++uw_entries;
    EXPECT_EQ(uw_entries, 4u);
}

TEST(Site, FindByNameCaseAndBackslashesAndByAddress) {
    // With no addresses given, CONSOLE gets .10 and Server1 .11, which the address lookups below
    // depend on.
    testing::TempSite temp({{"CONSOLE", Kind::WinNT}, {"Server1", Kind::UnixWare}});
    const Site site = temp.site();
    for (const char* name : {"CONSOLE", "console", "Console", "\\\\CONSOLE", "\\\\console"}) {
        const Machine* m = site.find(name);
        // find returns nullptr for an unknown name, so the pointer is checked before it is used.
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->name, "CONSOLE");
    }
    // The name that comes back is the stored spelling, not the one asked for.
    EXPECT_EQ(site.find("SERVER1")->name, "Server1");
    EXPECT_EQ(site.find("CONSOLE2"), nullptr);
    EXPECT_EQ(site.find(""), nullptr);

    EXPECT_EQ(site.find_by_address(site.network() + ".11")->name, "Server1");
    EXPECT_EQ(site.find_by_address(site.network() + ".12"), nullptr);
    // An address with a leading zero does not match .11, and a machine name is not taken for an
    // address.
    EXPECT_EQ(site.find_by_address(site.network() + ".011"), nullptr);
    EXPECT_EQ(site.find_by_address("Server1"), nullptr);
}

// A machine's IPX address: kept as given, found by its 20 digits without the dot in any case, shown
// nowhere else; a malformed one or one another machine has is refused naming the key.
TEST(Site, IpxAddressesAreKeptFoundByTheirDigitsAndCheckedWhenAdded) {
    // The form is 8 hex digits, a dot and 12 hex digits, in either case.
    EXPECT_TRUE(valid_ipx_address("0000abcd.000000000001"));
    // Checking the total length would not be enough: "0000ABC.0000000000012" has 20 digits but
    // splits them 7 and 13. The others have a wrong count, a letter that is not hex, a wrong
    // separator or a leading blank.
    for (const char* bad : {"", "0000ABCD000000000001", "0000ABCD.00000000001", "0000ABCD.0000000000012", "0000ABC.0000000000012",
                            "0000ABCG.000000000001", "0000ABCD:000000000001", " 000ABCD.000000000001"})
        EXPECT_FALSE(valid_ipx_address(bad)) << bad;
    // Lookups compare this form: the dot dropped and the letters in upper case. A malformed
    // address gives an empty text instead of an error.
    EXPECT_EQ(ipx_digits("0000abcd.00000000000f"), "0000ABCD00000000000F");
    EXPECT_EQ(ipx_digits("nonsense"), "");

    testing::TempSite temp({{"CONSOLE", Kind::WinNT}});
    Site site = temp.site();
    MachineSpec nw{"NWSRV", Kind::NetWare};
    nw.ipx_address = "0000abcd.000000000001";
    site.add(nw);
    const Site reread = Site::open(site.dir());
    EXPECT_EQ(reread.find("NWSRV")->ipx_address, "0000abcd.000000000001");
    // A machine added without an IPX address has an empty one.
    EXPECT_EQ(reread.find("CONSOLE")->ipx_address, "");
    for (const char* digits : {"0000ABCD000000000001", "0000abcd000000000001"}) {
        ASSERT_NE(reread.find_by_ipx(digits), nullptr) << digits;
        EXPECT_EQ(reread.find_by_ipx(digits)->name, "NWSRV");
    }
    // The dotted form is not a search key, nor are 19 digits. The empty text must find nothing
    // either, although CONSOLE's own address is empty.
    for (const char* other : {"0000ABCD000000000002", "0000abcd.000000000001", "0000ABCD00000000000", ""})
        EXPECT_EQ(reread.find_by_ipx(other), nullptr) << other;

    const std::string before = read_file(site.dir() / "site.conf");
    // An address given as empty is refused, unlike one left out. The clash is found across case:
    // the stored address has "abcd", the new one "ABCD".
    struct Case {
        const char* ipx;
        const char* message;
    } cases[] = {
        {"0000ABCD000000000001", "bad ipx_address '0000ABCD000000000001'"},
        {"", "bad ipx_address ''"},
        {"0000ABCD.000000000001", "ipx_address 0000ABCD.000000000001 is taken by machine 'NWSRV'"},
    };
    for (const Case& c : cases) {
        MachineSpec spec{"NW2", Kind::NetWare};
        spec.ipx_address = c.ipx;
        try {
            site.add(spec);
            // Reached only when add returns without throwing, so an accepted bad address fails the
            // test.
            ADD_FAILURE() << c.ipx << " accepted";
        } catch (const SiteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(read_file(site.dir() / "site.conf"), before);
}

TEST(Site, BadAddsAreRefusedAndChangeNothing) {
    testing::TempSite temp({{"CONSOLE", Kind::WinNT}});
    Site site = temp.site();
    const std::string net = site.network();
    // Must differ from the site's own network, whichever one it was given; otherwise the "outside"
    // case would hold a good address.
    const std::string other_net = net == "127.1.1" ? "127.1.2" : "127.1.1";
    const std::string before = read_file(site.dir() / "site.conf");

    // Each spec breaks one rule, so the message shows which check refused it. Host numbers 0 and
    // 255 are well formed but outside the usable range, while .020 and .256 are not addresses at
    // all. The limits are passed closely where length counts: a name of 16 characters, a service
    // pack of 128. Backslashes, which lookups accept, are refused in a new name.
    struct Case {
        MachineSpec spec;
        std::string message;
    } cases[] = {
        {{"console", Kind::UnixWare}, "exists already"},
        {{"\\\\SRV", Kind::WinNT}, "bad machine name"},
        {{"SRV.ONE", Kind::WinNT}, "bad machine name"},
        {{"SIXTEEN_LETTERS_", Kind::WinNT}, "bad machine name"},
        {{"", Kind::WinNT}, "bad machine name"},
        {{"SRV", Kind::WinNT, net + ".10", {}, {}}, "taken by machine 'CONSOLE'"},
        {{"SRV", Kind::WinNT, other_net + ".20", {}, {}}, "outside the site's network"},
        {{"SRV", Kind::WinNT, net + ".0", {}, {}}, "outside the site's network"},
        {{"SRV", Kind::WinNT, net + ".255", {}, {}}, "outside the site's network"},
        {{"SRV", Kind::WinNT, net + ".020", {}, {}}, "bad address"},
        {{"SRV", Kind::WinNT, net + ".", {}, {}}, "bad address"},
        {{"SRV", Kind::WinNT, net + ".256", {}, {}}, "bad address"},
        {{"SRV", Kind::WinNT, std::string("localhost"), {}, {}}, "bad address"},
        {{"SRV", Kind::Win9x, {}, 70000, {}}, "at most 65535"},
        {{"SRV", Kind::WinNT, {}, {}, std::string("SP\n3")}, "control character"},
        {{"SRV", Kind::WinNT, {}, {}, std::string(" SP3")}, "begins or ends with a blank"},
        {{"SRV", Kind::WinNT, {}, {}, std::string(128, 'x')}, "longer than 127"},
    };
    for (const auto& c : cases) {
        // The address is optional in a spec, so "-" stands in the trace for one left out.
        SCOPED_TRACE(c.spec.name + " " + c.spec.address.value_or("-"));
        try {
            // The same object serves all cases, so a refused add must leave its machine list as it
            // was for the next one.
            site.add(c.spec);
            ADD_FAILURE() << "accepted";
        } catch (const SiteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(read_file(site.dir() / "site.conf"), before);
    EXPECT_EQ(site.machines().size(), 1u);
    // Counts the machine folders, since a refusal that comes after the folder was made would leave
    // one behind even with site.conf unchanged.
    size_t folders = 0;
    for (auto& entry : fs::directory_iterator(site.dir() / "machines")) folders += entry.is_directory();
    EXPECT_EQ(folders, 1u);
}

TEST(Site, AddressesTakeTheFirstFreeFromTenAndRemovalMovesTheLocalMachine) {
    testing::TempSite temp({});
    Site site = temp.site();
    const std::string net = site.network();
    // Taking .11 by hand leaves a gap below it: B gets .10, and C must step over .11 to .12.
    site.add({"A", Kind::WinNT, net + ".11", {}, {}});
    EXPECT_EQ(site.add({"B", Kind::WinNT}).address, net + ".10");
    EXPECT_EQ(site.add({"C", Kind::WinNT}).address, net + ".12");
    EXPECT_EQ(site.local_machine(), "A");

    // The path is copied now because the machine cannot be looked up once it is removed.
    const fs::path a_root = site.find("A")->root;
    // remove accepts the same loose spelling as find: leading backslashes and any case.
    site.remove("\\\\a");
    EXPECT_FALSE(fs::exists(a_root));
    // The local machine was removed, so the role passes to the first one left, B.
    EXPECT_EQ(site.local_machine(), "B");
    // The address A gave up is the lowest free one again, so D gets .11 and not .13.
    EXPECT_EQ(site.add({"D", Kind::NetWare}).address, net + ".11");

    EXPECT_THROW(site.remove("A"), SiteError);
    const Site again = Site::open(temp.dir());
    EXPECT_EQ(again.local_machine(), "B");
    std::vector<std::string> names;
    for (const auto& m : again.machines()) names.push_back(m.name);
    // Removal keeps the order of the rest, and a new machine goes to the end even when its address
    // lies between the others.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "D"}));

    // With no machine left there is none to pass the role to, and the local name becomes empty.
    for (const char* n : {"B", "C", "D"}) site.remove(n);
    EXPECT_EQ(Site::open(temp.dir()).local_machine(), "");
}

TEST(Site, ConcurrentAddsFromSeparateObjectsLoseNothing) {
    testing::TempSite temp({});
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // The thread takes its number by value, since the loop variable changes while the threads run.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            Site mine = Site::open(temp.dir());  // each thread works on its own, soon stale, copy
            // The copy may lack machines that other threads added since it was opened. An add that
            // wrote back just its own list would drop them, and one that chose an address from it
            // could pick one already taken.
            mine.add({"M" + std::to_string(i), Kind::WinNT});
        });
    for (auto& t : threads) t.join();
    const Site site = temp.site();
    ASSERT_EQ(site.machines().size(), size_t{kThreads});
    std::set<std::string> addresses;
    // The set merges equal addresses, so two machines sharing one would leave fewer than eight
    // entries.
    for (const auto& m : site.machines()) addresses.insert(m.address);
    EXPECT_EQ(addresses.size(), size_t{kThreads});
}

TEST(Site, CreateRefusesAnExistingSiteAndANonEmptyFolder) {
    ScratchDir scratch;
    // The returned object is dropped at once, yet the site stays on disk; only destroy removes it,
    // which is why the second create is refused.
    Site::create(scratch.site_dir());
    EXPECT_THROW(Site::create(scratch.site_dir()), SiteError);
    // A folder beside the first site, holding a file but no settings: create must not take it
    // over, and open must not read it as a site.
    fs::create_directory(scratch.site_dir("busy"));
    write_file(scratch.site_dir("busy") / "notes.txt", "keep me");
    EXPECT_THROW(Site::create(scratch.site_dir("busy")), SiteError);
    EXPECT_EQ(read_file(scratch.site_dir("busy") / "notes.txt"), "keep me");
    EXPECT_THROW(Site::open(scratch.site_dir("busy")), SiteError);
    EXPECT_THROW(Site::open(scratch.site_dir("none")), SiteError);
}

TEST(Site, DestroyRemovesTheFolderAndReleasesTheClaim) {
    ScratchDir scratch;
    Site site = Site::create(scratch.site_dir());
    // A claim is a file named after the network, whose content is the path of the site that holds
    // it.
    const fs::path claim = fs::path("/tmp/rackwarden-nets") / site.network();
    EXPECT_EQ(read_file(claim), site.dir().string() + "\n");
    // With the sticky bit, ordinary users sharing this folder cannot delete or rename each other's
    // claims.
    EXPECT_EQ(fs::status(claim.parent_path()).permissions() & fs::perms::sticky_bit, fs::perms::sticky_bit);
    site.destroy();
    EXPECT_FALSE(fs::exists(scratch.site_dir()));
    // Gone, or already taken by a site that another test made since.
    EXPECT_NE(read_file(claim), site.dir().string() + "\n");
}

// A settings file damaged by hand: the error names the file and the line.
TEST(SiteConf, DamagedSettingsGiveErrorsNamingFileAndLine) {
    ScratchDir scratch;
    Site site = Site::create(scratch.site_dir());
    site.add({"A", Kind::WinNT});
    const std::string net = site.network();
    const fs::path site_conf = site.dir() / "site.conf";
    const fs::path machine_conf = site.find("A")->root / "machine.conf";
    const std::string good_site = read_file(site_conf);
    const std::string good_machine = read_file(machine_conf);
    const std::string head = "network = " + net + "\ndmi_port = 20001\n";
    const std::string other_net = net == "127.1.1" ? "127.1.2" : "127.1.1";
    // A machine that is listed but has no folder; here the error must name the machine file that
    // could not be found, not site.conf.
    const fs::path z_conf = site.dir() / "machines" / "Z" / "machine.conf";

    struct Case {
        bool machine_file;  // which file the text replaces
        std::string text;
        std::string where;  // ":line:" or ": " right after the file name
        std::string what;
        fs::path file = {};  // when the error names a third file
    } cases[] = {
        {false, head + "local = A\nmachine = A\nbogus = 1\n", ":5:", "unknown key 'bogus'"},
        {false, "network " + net + "\n", ":1:", "expected 'key = value'"},
        {false, "network = 127.0.1\ndmi_port = 20001\nlocal =\n", ":1:", "bad network"},
        {false, "network = 10.1.2\ndmi_port = 20001\nlocal =\n", ":1:", "bad network"},
        {false, "network = " + net + "\ndmi_port = 70000\nlocal =\n", ":2:", "dmi_port out of range"},
        {false, "network = " + net + "\ndmi_port = x1\nlocal =\n", ":2:", "not a number"},
        {false, head + "network = " + net + "\n", ":3:", "'network' given twice"},
        {false, "dmi_port = 20001\nlocal =\n", ": ", "missing 'network'"},
        {false, head + "local = A\nmachine = A\nmachine = a\n", ":5:", "listed twice"},
        {false, head + "local = B\nmachine = A\n", ":3:", "'B' is not listed"},
        {false, head + "local = A\n# fine\n  machine = A\nmachine = A.B\n", ":6:", "bad machine name"},
        {false, head + std::string("local = A\0\n", 11), ":3:", "control character"},
        {false, head + "local = A\nmachine = A\n= x\n", ":5:", "missing key"},
        {false, head + "local = \xff\n", ":3:", "not valid UTF-8"},
        {false, head + "local = Z\nmachine = Z\n", ": ", "missing (machine 'Z' is listed", z_conf},
        {true, "name = A\nkind = winnt\nmajor = 4\nminor = 0\nbuild = 1381\nservice_pack =\nplatform_id = 2\naddress = " + other_net + ".9\n",
         ":8:", "not a host address in"},
        {true, "name = A\nkind = winnt\nmajor = 4\nminor = 0\nbuild = -1\nservice_pack =\nplatform_id = 2\naddress = " + net + ".10\n",
         ":5:", "'build' is not a number"},
        {true, "name = A\nkind = os2\n", ":2:", "unknown kind 'os2'"},
        {true, "name = B\nkind = winnt\nmajor = 4\nminor = 0\nbuild = 1\nservice_pack =\nplatform_id = 2\naddress = " + net + ".10\n",
         ": ", "does not match the machine's folder"},
        {true, "name = A\nkind = win9x\nmajor = 4\nminor = 10\nbuild = 70000\nservice_pack =\nplatform_id = 1\naddress = " + net + ".10\n",
         ":5:", "at most 65535"},
        {true, "name = A\nkind = winnt\nmajor = 4\nminor = 0\nbuild = 1381\nservice_pack =\nplatform_id = 2\n", ": ", "missing 'address'"},
        {true, good_machine + "dmi_transports = spx\ndmi_transports = ipx\n", ":11:", "'dmi_transports' given twice"},
        {true, good_machine + "ipx_address = 0000ABCD000000000001\n", ":10:", "bad ipx_address '0000ABCD000000000001'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The third file wins when the case names one; otherwise it is the file whose text was
        // replaced.
        const fs::path file = !c.file.empty() ? c.file : c.machine_file ? machine_conf : site_conf;
        // Both files are written for each case, so the damage of the case before is undone and one
        // file at most is bad.
        write_file(site_conf, c.machine_file ? good_site : c.text);
        write_file(machine_conf, c.machine_file ? c.text : good_machine);
        try {
            Site::open(site.dir());
            ADD_FAILURE() << "accepted";
        } catch (const SiteError& e) {
            const std::string msg = e.what();
            // rfind from position 0 can only match at the start, so this checks that the message
            // begins with the path and the line.
            EXPECT_EQ(msg.rfind(file.string() + c.where, 0), 0u) << msg;
            EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
        }
    }
    write_file(site_conf, good_site);
    write_file(machine_conf, good_machine);
    // The untouched texts open again, which shows that the refusals came from the damage and not
    // from the setup.
    EXPECT_EQ(Site::open(site.dir()).machines().size(), 1u);
    // The optional DMI provider settings: read when present, empty when absent.
    EXPECT_EQ(Site::open(site.dir()).find("A")->dmi_rpc_types, "");
    write_file(machine_conf, good_machine + "dmi_rpc_types = dce, onc\ndmi_transports = spx\n"
                                            "dmi_description = Test provider\n");
    const Site reread = Site::open(site.dir());
    // The value is kept as one text, with its comma and blank, and not split into a list.
    EXPECT_EQ(reread.find("A")->dmi_rpc_types, "dce, onc");
    EXPECT_EQ(reread.find("A")->dmi_transports, "spx");
    EXPECT_EQ(reread.find("A")->dmi_description, "Test provider");
}

TEST(CurrentSite, FollowsTheEnvironmentAndChangesOnDisk) {
    testing::TempSite first({{"ONE", Kind::WinNT}});
    const auto a = current_site();
    EXPECT_EQ(a->dir(), first.dir());
    // Compares the handles and not the contents: without a change on disk the site is not parsed
    // again.
    EXPECT_EQ(current_site(), a);  // unchanged: the same parsed site

    // Changed through a separate object, so current_site can learn of it only from the disk.
    Site::open(first.dir()).add({"TWO", Kind::UnixWare});
    const auto b = current_site();
    ASSERT_NE(b->find("TWO"), nullptr);
    // The earlier handle is a snapshot: it stays usable after the reload and does not show the new
    // machine.
    EXPECT_EQ(a->find("TWO"), nullptr);

    {
        testing::TempSite second({{"OTHER", Kind::NetWare}});
        // The inner TempSite points RWD_SITE at itself, and the next call must follow although
        // another site was already loaded.
        EXPECT_EQ(current_site()->dir(), second.dir());
        EXPECT_EQ(current_machine().name, "OTHER");
        // Two sites that exist at the same time must not share a network, or their machines'
        // addresses would clash.
        EXPECT_NE(current_site()->network(), first.site().network());
    }
    EXPECT_EQ(current_site()->dir(), first.dir());

    ScratchDir scratch;
    ScopedEnv nowhere("RWD_SITE", scratch.site_dir("missing").c_str());
    // A folder that is missing is an error; the site loaded before must not be handed out in its
    // place.
    EXPECT_THROW(current_site(), SiteError);
}

TEST(CurrentSite, MachineFromTheEnvironmentOrTheLocalOne) {
    testing::TempSite temp({{"CONSOLE", Kind::WinNT}, {"SRV", Kind::UnixWare}});
    // TempSite names its first machine in RWD_MACHINE, so this result comes from the environment.
    EXPECT_EQ(current_machine().name, "CONSOLE");
    for (const char* named : {"SRV", "srv", "\\\\Srv"}) {
        ScopedEnv env("RWD_MACHINE", named);
        EXPECT_EQ(current_machine().name, "SRV") << named;
        EXPECT_EQ(current_machine().kind, Kind::UnixWare);
    }
    {
        // A null value unsets the variable, and the site's local machine is used instead. That is
        // CONSOLE as well, being the first one added.
        ScopedEnv env("RWD_MACHINE", nullptr);
        EXPECT_EQ(current_machine().name, "CONSOLE");
    }
    {
        // A name the site does not know is an error that quotes it, with no fallback to the local
        // machine.
        ScopedEnv env("RWD_MACHINE", "NOBODY");
        try {
            current_machine();
            ADD_FAILURE() << "accepted";
        } catch (const SiteError& e) {
            EXPECT_NE(std::string(e.what()).find("'NOBODY'"), std::string::npos) << e.what();
        }
    }
    temp.use_machine("srv");
    // use_machine stores the site's own spelling in the variable, so "srv" becomes "SRV".
    EXPECT_EQ(std::string(std::getenv("RWD_MACHINE")), "SRV");
    EXPECT_THROW(temp.use_machine("NOBODY"), SiteError);
}

TEST(CurrentSite, DefaultFolder) {
    // Unset for the whole test, so that current_dir has to fall back on default_dir.
    ScopedEnv site("RWD_SITE", nullptr);
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/x");
        EXPECT_EQ(Site::default_dir(), fs::path("/data/x/rackwarden/site"));
        EXPECT_EQ(Site::current_dir(), fs::path("/data/x/rackwarden/site"));
    }
    // Without XDG_DATA_HOME the path is built from HOME and ".local/share", and with neither there
    // is nothing to build on, so it throws.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(Site::default_dir(), fs::path("/home/op/.local/share/rackwarden/site"));
    // Shadows the HOME set just above. The objects go in reverse order, so this one puts back
    // "/home/op" and the earlier one then the real value.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_THROW(Site::default_dir(), SiteError);
}

TEST(TempSite, InstallsItselfAndRestoresEverything) {
    // One variable is set and the other unset beforehand, so that both ways of restoring are
    // checked afterwards.
    ScopedEnv site("RWD_SITE", "/before/site");
    ScopedEnv machine("RWD_MACHINE", nullptr);
    // Declared outside the block because they are compared after the site is gone.
    fs::path dir, claim;
    {
        testing::TempSite temp({{"X1", Kind::Win9x}, {"X2", Kind::WinNT}});
        dir = temp.dir();
        claim = fs::path("/tmp/rackwarden-nets") / temp.site().network();
        EXPECT_EQ(std::string(std::getenv("RWD_SITE")), dir.string());
        EXPECT_EQ(std::string(std::getenv("RWD_MACHINE")), "X1");
        EXPECT_EQ(temp.machine("x2").kind, Kind::WinNT);
        // Unlike Site::find, which returns nullptr, machine throws for an unknown name.
        EXPECT_THROW(temp.machine("X3"), SiteError);
        EXPECT_TRUE(fs::exists(claim));
    }
    EXPECT_EQ(std::string(std::getenv("RWD_SITE")), "/before/site");
    // A variable that was unset must be unset again, not left as an empty text.
    EXPECT_EQ(std::getenv("RWD_MACHINE"), nullptr);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_NE(read_file(claim), dir.string() + "\n");
    // A machine the site refuses leaves nothing behind and the environment untouched.
    EXPECT_THROW(testing::TempSite({{"BAD.NAME", Kind::WinNT}}), SiteError);
    // The constructor threw, so there is no finished object whose end would restore anything; the
    // value must be right without one.
    EXPECT_EQ(std::string(std::getenv("RWD_SITE")), "/before/site");
}

}  // namespace
}  // namespace rwd::site
