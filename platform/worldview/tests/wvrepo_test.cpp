// wvrepo as a process against a real wvrepod: its commands, a seed refused whole for each kind of
// malformed line, export then seed into an empty store giving the same export, and check's faults.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <sstream>

#include "dmispd_helpers.h"
#include "worldview/testing.h"

namespace {

using namespace dmispd_test;
namespace wvt = rwd::worldview::testing;

// NTS2 has a fixed UUID so that tests can name it directly; the UUID of NTS1 is left out, so tests
// that need it read it from the tool's output. The links form the chain NTS1, Unispace,
// Orvik_Rackwarden, with the business view as a second parent of the last. Commands expects check
// to pass on exactly this content, so a change here can break that test.
constexpr const char* kSeed = R"(# the test site's classes and two servers linked under a view
class NetObject - owner:text
class NT_Server NetObject
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
class BusinessView -
class Unispace -
class Orvik_Rackwarden - RPC_type:text Network_type:text
object @a NT_Server name=NTS1 address=127.0.0.5 label="first server"
object @b NT_Server name=NTS2 uuid=00000000-0000-4000-8000-000000000002
object @u Unispace name=NTS1Unispace label=NTS1Unispace
object @s Orvik_Rackwarden name=RWD_NTS1Unispace RPC_type=dce
object @v BusinessView name=RWD_Business_View label="RWD World View"
link @a @u
link @u @s
link @v @s child_sequence_no=1
)";

// Gives each test its own site with two machines. SetUp starts a daemon on WVREPO alone; EMPTY has
// none until a test starts it, which Commands uses to provoke a failed connect.
class WvRepoTool : public ::testing::Test {
protected:
    WvRepoTool() : site_({{"WVREPO", Kind::WinNT}, {"EMPTY", Kind::WinNT}}) {}
    void SetUp() override {
        site_.use_machine("WVREPO");
        ASSERT_EQ(wvt::start_repo("WVREPO"), "");
        seed_file_ = site_.dir() / "site.wvseed";
        // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
        // closed before the tool opens the file.
        std::ofstream(seed_file_) << kSeed;
    }
    void TearDown() override {
        // Both machines are tried because a test may have started EMPTY too. GoogleTest runs
        // TearDown even after a fatal failure in SetUp, so there may be no daemon at all; the pid
        // test below skips that case.
        for (const char* m : {"WVREPO", "EMPTY"}) {
            const pid_t pid = wvt::repo_pid(site_.machine(m));
            if (pid > 0) signal_and_wait(pid, SIGTERM);
        }
    }
    ToolRun wvrepo(std::vector<std::string> args) { return run_tool(site_.dir(), "wvrepo", std::move(args)); }
    TempSite site_;
    fs::path seed_file_;
};

// The daemon's run/ (its socket, pid file and cursor files) is the user's alone, as the other daemons'.
TEST_F(WvRepoTool, TheRunFolderIsOwnerOnly) {
    struct stat st {};
    ASSERT_EQ(::stat(site_.machine("WVREPO").run().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the nine permission
    // bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The steps build on one another: NTS3 is created, updated and deleted again, so that the later
// check sees the seeded objects alone.
TEST_F(WvRepoTool, Commands) {
    ToolRun r = wvrepo({"seed", seed_file_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = wvrepo({"classes"});
    // The columns are class, base class and own attributes. NT_Server adds no attributes, so its
    // last column is empty; NetObject has no base, so its middle one is.
    EXPECT_NE(r.out.find("NT_Server\tNetObject\t\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NetObject\t\towner:text\n"), std::string::npos) << r.out;
    // Listing a base class also returns the objects of its subclasses: both servers are NT_Server
    // objects.
    r = wvrepo({"list", "NetObject"});
    EXPECT_NE(r.out.find("\tNT_Server\tNTS1\tfirst server\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00000000-0000-4000-8000-000000000002\tNT_Server\tNTS2\t\n"), std::string::npos) << r.out;
    r = wvrepo({"show", "00000000-0000-4000-8000-000000000002"});
    // Attributes that the seed never set are still shown, an int as 0 and a text as empty. The
    // owner row comes from the base class NetObject.
    EXPECT_NE(r.out.find("address_type\tint\t0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("owner\ttext\t\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("class_name\ttext\tNT_Server\n"), std::string::npos) << r.out;
    r = wvrepo({"create", "NT_Server", "name=NTS3", "address=127.0.0.7"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output is the new object's UUID, 36 characters, and a newline; the substr below takes
    // off the newline.
    EXPECT_EQ(r.out.size(), 37u) << r.out;
    const std::string nts3 = r.out.substr(0, 36);
    // Names are compared without regard to case, so nts3 collides with NTS3 and the create is
    // refused.
    r = wvrepo({"create", "NT_Server", "name=nts3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wvrepo: create: answer 42"), std::string::npos) << r.err;
    r = wvrepo({"update", "NT_Server", nts3, "label=third"});
    EXPECT_EQ(r.out, "1\n") << r.err;
    r = wvrepo({"update", "NT_Server", nts3, "address_type=x"});
    EXPECT_EQ(r.status, 1);
    // Deleting through the base class reaches the NT_Server object. The printed count of 1 also
    // confirms that the refused create left no second object behind.
    r = wvrepo({"delete", "NetObject", "name=NTS3"});
    EXPECT_EQ(r.out, "1\n") << r.err;
    r = wvrepo({"links", "00000000-0000-4000-8000-000000000002"});
    EXPECT_EQ(r.out, "");
    r = wvrepo({"fault", "counts"});
    EXPECT_NE(r.out.find("create\t"), std::string::npos) << r.out;
    EXPECT_EQ(wvrepo({"check"}).status, 0) << wvrepo({"check"}).out;
    // Status 2 marks a command line the tool cannot use, while 1 above marks a request that was
    // refused.
    EXPECT_EQ(wvrepo({"bogus"}).status, 2);
    EXPECT_EQ(wvrepo({}).status, 2);
    EXPECT_EQ(wvrepo({"help"}).status, 0);
    r = wvrepo({"-m", "EMPTY", "classes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wvrepo: connect: answer 11"), std::string::npos) << r.err;
}

// A seed is one call that may take the daemon longer than a call's time-out: the tool waits for the
// daemon's answer as long as the file needs, and that answer is what it says.
TEST_F(WvRepoTool, ASeedLongerThanACallIsAnsweredWithWhatTheDaemonDid) {
    std::string seed = kSeed;
    for (int i = 0; i < 400; ++i) seed += "object @n" + std::to_string(i) + " NT_Server name=N" + std::to_string(i) + "\n";
    std::ofstream(seed_file_) << seed;
    // The delay has to be in place before the seed runs, and its 2000 exceeds the 1000 ms call
    // time-out set next. That time-out is removed right after the seed, so the list below runs
    // without it.
    ASSERT_EQ(wvrepo({"fault", "delay seed 2000"}).status, 0);
    ::setenv("RWD_WV_CALL_TIMEOUT_MS", "1000", 1);
    const ToolRun r = wvrepo({"seed", seed_file_.string()});
    ::unsetenv("RWD_WV_CALL_TIMEOUT_MS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // N399 is the last object the loop appended, so finding it shows that the seed was carried
    // through to its end.
    EXPECT_NE(wvrepo({"list", "NT_Server"}).out.find("\tNT_Server\tN399\t"), std::string::npos);
}

// A good seed goes in first, for two reasons: the bad files use its classes without declaring
// them, and the duplicate case needs NTS1 to be in the store already.
TEST_F(WvRepoTool, MalformedSeedsAreRefusedWhole) {
    ASSERT_EQ(wvrepo({"seed", seed_file_.string()}).status, 0);
    const std::string before = wvrepo({"list", "NetObject"}).out;
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"unknown class", "object @x NT_Server name=A\nobject @y Nope name=B\n", ":2: unknown class 'Nope'"},
        {"duplicate name", "object @x NT_Server name=NTS1\n", ":1: the uuid or the name is taken in class 'NT_Server'"},
        {"bad UUID", "object @x NT_Server name=A uuid=zz\n", ":1: 'zz' is not a UUID"},
        {"undefined tag", "object @x NT_Server name=A\nlink @x @nowhere\n", ":2: undefined tag @nowhere"},
        {"type mismatch", "object @x NT_Server name=A address_type=four\n", ":1: 'address_type' needs an integer, not 'four'"},
        {"text of 256 bytes", "object @x NT_Server name=A label=" + std::string(256, 'x') + "\n", ":1: the value of 'label' is longer than 255 bytes"},
        {"a NUL byte", std::string("object @x NT_Server name=A\nobject @y NT_Server name=B") + '\0' + "\n", ":2: a NUL byte"},
    };
    for (const Case& c : cases) {
        const fs::path f = site_.dir() / "bad.wvseed";
        // Writing a std::string puts out its full length, so the NUL byte reaches the file. For
        // the same reason that case appends the byte to a string: a literal holding it would be
        // cut off there.
        std::ofstream(f, std::ios::binary) << c.text;
        const ToolRun r = wvrepo({"seed", f.string()});
        EXPECT_EQ(r.status, 1) << c.what;
        // The whole error output is compared, so a second message or a wrong line number fails as
        // well.
        EXPECT_EQ(r.err, "wvrepo: " + f.string() + c.reason + "\n") << c.what;
        EXPECT_EQ(wvrepo({"list", "NetObject"}).out, before) << c.what << ": nothing written";
    }
}

TEST_F(WvRepoTool, ExportThenSeedIntoAnEmptyStoreGivesTheSameStore) {
    ASSERT_EQ(wvrepo({"seed", seed_file_.string()}).status, 0);
    const fs::path a = site_.dir() / "a.wvseed", b = site_.dir() / "b.wvseed";
    ASSERT_EQ(wvrepo({"export", a.string()}).status, 0);
    // From here on, commands without -m go to EMPTY, so the second seed and export work on the
    // other store.
    site_.use_machine("EMPTY");
    ASSERT_EQ(wvt::start_repo("EMPTY"), "");
    ToolRun r = wvrepo({"seed", a.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(wvrepo({"export", b.string()}).status, 0);
    // NTS1 was seeded without a UUID, so the files can match only if the export writes the UUID
    // the store gave it and the seed keeps it.
    EXPECT_EQ(slurp(a), slurp(b));
    // Two empty exports would be equal too; this requires real content.
    EXPECT_NE(slurp(a).find("uuid=00000000-0000-4000-8000-000000000002"), std::string::npos);
}

TEST_F(WvRepoTool, CheckFindsEachFault) {
    std::string faulty = kSeed;
    // RWD_LOOSE has no links, which gives the 0 Unispace parents and the missing business-view
    // link. Repeating the link from @u to @s gives the duplicate, and counts as 2 Unispace
    // parents. The two Inclusion objects are links written by hand: one lacks a child_uuid, the
    // other names a parent that does not exist.
    faulty += R"(object @s2 Orvik_Rackwarden name=RWD_LOOSE
link @u @s
object @bare Inclusion parent_uuid=00000000-0000-4000-8000-0000000000ff
object @gone Inclusion parent_uuid=00000000-0000-4000-8000-0000000000ee child_uuid=00000000-0000-4000-8000-000000000002
)";
    std::ofstream(seed_file_) << faulty;
    // The seed is accepted despite these faults: links that are inconsistent are left for check to
    // report.
    ASSERT_EQ(wvrepo({"seed", seed_file_.string()}).status, 0);
    const ToolRun r = wvrepo({"check"});
    EXPECT_EQ(r.status, 1);
    for (const char* fault : {"same parent and child as another link", "no child_uuid", "parent missing",
                              "0 Unispace parents", "no business-view link", "2 Unispace parents"})
        EXPECT_NE(r.out.find(fault), std::string::npos) << fault << "\n" << r.out;
}

}  // namespace

namespace {

TEST_F(WvRepoTool, TheSiteFixturesSeed) {
    const fs::path data = fs::path(RWD_SOURCE_DIR) / "data" / "worldview";
    // A seed that names a class unknown to the store is refused, so the file with the classes goes
    // first.
    for (const char* f : {"classes.wvseed", "site.wvseed", "old-view.wvseed"}) {
        const ToolRun r = wvrepo({"seed", (data / f).string()});
        ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    }
    // The status of list is not tested here, but a failed call with no output would give 0 lines
    // and fail the count.
    std::istringstream servers(wvrepo({"list", "Network_Object"}).out);
    int n = 0;
    for (std::string l; std::getline(servers, l);) ++n;
    EXPECT_EQ(n, 8);
    EXPECT_NE(wvrepo({"list", "NW_Server"}).out.find("\tNW_Server\tNWS1\t"), std::string::npos);
    const ToolRun check = wvrepo({"check"});
    EXPECT_EQ(check.status, 1) << "the old view's servers have no Unispace parent yet";
    EXPECT_NE(check.out.find("0 Unispace parents"), std::string::npos) << check.out;
}

}  // namespace

namespace {

// A staged tool started with its output in files, for a command that runs until it is signalled.
struct Background {
    // 0 means there is no child to signal or wait for.
    pid_t pid = 0;
    // The file names are fixed, so two of these in the same folder would overwrite each other's
    // output.
    fs::path out, err;
    Background(const fs::path& dir, const std::string& tool, std::vector<std::string> args) : out(dir / "bg.out"), err(dir / "bg.err") {
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + tool;
        // The pointers refer to the characters of path and of args, which is taken by value; both
        // live until posix_spawn has returned.
        std::vector<char*> argv{path.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When the spawn fails the value of pid is unspecified, so it is set back to 0 to keep
        // stop from signalling an unrelated process.
        if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&fa);
    }
    // Signals it and answers its exit status (-1 when it did not exit by itself).
    int stop(int sig) {
        // kill with 0 or a negative pid addresses whole groups of processes, the test's own among
        // them.
        if (pid <= 0) return -1;
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Once waited for, the pid may be reused by the system. Clearing it turns a second stop,
        // such as the destructor's, into a no-op.
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A failed ASSERT returns from the test early; this still ends and reaps the child.
    ~Background() { stop(SIGKILL); }
};

}  // namespace

// From another machine over TCP: the tree below a network object through its links, indented, and the
// notifications of the kinds watched (the tool's own create raising one), until SIGINT.
TEST_F(WvRepoTool, TreeAndWatchFromAnotherMachine) {
    ASSERT_EQ(wvrepo({"seed", seed_file_.string()}).status, 0);
    // No daemon is started on EMPTY, so every command below has to name WVREPO with -m.
    site_.use_machine("EMPTY");
    ToolRun r = wvrepo({"-m", "WVREPO", "list", "NetObject", "name=NTS1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string nts1 = r.out.substr(0, 36);
    const std::string unispace = wvrepo({"-m", "WVREPO", "list", "Unispace"}).out.substr(0, 36);
    const std::string server = wvrepo({"-m", "WVREPO", "list", "Orvik_Rackwarden"}).out.substr(0, 36);
    r = wvrepo({"-m", "WVREPO", "tree", nts1});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each level is indented by two more spaces. The business view is absent although it is linked
    // to the last object, because it is a parent there and the tree goes from parent to child.
    EXPECT_EQ(r.out, nts1 + "\tNT_Server\tNTS1\tfirst server\n" + "  " + unispace + "\tUnispace\tNTS1Unispace\tNTS1Unispace\n" +
                         "    " + server + "\tOrvik_Rackwarden\tRWD_NTS1Unispace\t\n");
    // A link to an object that is gone shows it missing.
    ASSERT_EQ(wvrepo({"-m", "WVREPO", "delete", "Orvik_Rackwarden"}).out, "1\n");
    r = wvrepo({"-m", "WVREPO", "tree", unispace});
    EXPECT_EQ(r.out, unispace + "\tUnispace\tNTS1Unispace\tNTS1Unispace\n  " + server + "\t(missing)\n");
    // A well-formed UUID that no object has gives 1; a malformed one, or an unknown kind to watch,
    // gives 2.
    EXPECT_EQ(wvrepo({"-m", "WVREPO", "tree", "00000000-0000-4000-8000-0000000000ff"}).status, 1);
    EXPECT_EQ(wvrepo({"-m", "WVREPO", "tree", "not-a-uuid"}).status, 2);
    EXPECT_EQ(wvrepo({"-m", "WVREPO", "watch", "renamed"}).status, 2);

    Background watch(site_.dir(), "wvrepo", {"-m", "WVREPO", "watch", "created", "deleted"});
    ASSERT_GT(watch.pid, 0);
    // The create must wait for this line, or its notification could be raised before the watch is
    // in place. The tool lists the kinds in its own order, not that of the arguments.
    ASSERT_TRUE(wait_for_text(watch.err, "wvrepo: watching deleted created on WVREPO (SIGINT ends)")) << slurp(watch.err);
    r = wvrepo({"-m", "WVREPO", "create", "NT_Server", "name=NTS9"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string nts9 = r.out.substr(0, 36);
    ASSERT_EQ(wvrepo({"-m", "WVREPO", "update", "NT_Server", nts9, "label=nine"}).out, "1\n");
    ASSERT_EQ(wvrepo({"-m", "WVREPO", "delete", "NT_Server", "name=NTS9"}).out, "1\n");
    // The delete is the last change made, so once its line has arrived the output can be compared
    // whole.
    ASSERT_TRUE(wait_for_text(watch.out, "deleted\tNT_Server\t" + nts9 + "\tWVREPO\n")) << slurp(watch.out);
    // stop answers -1 for a process killed by the signal, so 0 shows that the tool handles SIGINT
    // and exits by itself.
    EXPECT_EQ(watch.stop(SIGINT), 0);
    // The update was not watched.
    EXPECT_EQ(slurp(watch.out), "created\tNT_Server\t" + nts9 + "\tWVREPO\n" + "deleted\tNT_Server\t" + nts9 + "\tWVREPO\n");
}

namespace {

// The switches that pick their calls: an answer for the calls of one class only, and the rows of one
// object without an attribute or with it null; malformed ones are refused with their form.
TEST_F(WvRepoTool, SwitchesForOneClassAndOneObjectsRows) {
    ASSERT_EQ(wvrepo({"seed", seed_file_.string()}).status, 0);
    struct Bad {
        std::vector<std::string> words;
        const char* form;
    } bad[] = {
        {{"fault", "row", "not-a-uuid", "missing", "name"}, "row UUID missing|null ATTR"},
        {{"fault", "row", "00000000-0000-4000-8000-000000000002", "sideways", "name"}, "row UUID missing|null ATTR"},
        {{"fault", "answer", "query", "61", "x", "NT_Server"}, "answer OP CODE [COUNT [CLASS]]"},
    };
    for (const Bad& b : bad) {
        const ToolRun r = wvrepo(b.words);
        EXPECT_EQ(r.status, 1) << b.words[1];
        EXPECT_NE(r.err.find(b.form), std::string::npos) << r.err;
    }
    // The class is given in lower case and still matches NT_Server. The count of 1 is not used up
    // by the Unispace query, fails the first NT_Server query and is gone by the second.
    ASSERT_EQ(wvrepo({"fault", "answer", "query", "61", "1", "nt_server"}).status, 0);
    ToolRun r = wvrepo({"list", "Unispace"});
    EXPECT_EQ(r.status, 0) << "another class is not touched: " << r.err;
    r = wvrepo({"list", "NT_Server"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("answer 61"), std::string::npos) << r.err;
    EXPECT_EQ(wvrepo({"list", "NT_Server"}).status, 0) << "one call only";
    // NTS2's rows: without its name, then with its label null as well.
    ASSERT_EQ(wvrepo({"fault", "row", "00000000-0000-4000-8000-000000000002", "missing", "name"}).status, 0);
    ASSERT_EQ(wvrepo({"fault", "row", "00000000-0000-4000-8000-000000000002", "null", "label"}).status, 0);
    r = wvrepo({"show", "00000000-0000-4000-8000-000000000002"});
    // The leading newline keeps the class_name row, which also ends in name and a tab, from
    // matching.
    EXPECT_EQ(r.out.find("\nname\t"), std::string::npos) << r.out;
    // A null value is printed as a dash, which tells it apart from an empty text.
    EXPECT_NE(r.out.find("label\ttext\t-\n"), std::string::npos) << r.out;
    r = wvrepo({"list", "NT_Server"});
    EXPECT_NE(r.out.find("\tNT_Server\tNTS1\tfirst server\n"), std::string::npos) << "the other objects' rows as they are\n"
                                                                                 << r.out << r.err;
    ASSERT_EQ(wvrepo({"fault", "reset"}).status, 0);
    // The name is back after the reset, so the switches altered the rows in the answers and not
    // the stored object.
    EXPECT_NE(wvrepo({"show", "00000000-0000-4000-8000-000000000002"}).out.find("name\ttext\tNTS2\n"), std::string::npos);
}

}  // namespace
