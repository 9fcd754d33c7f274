// The tests' repository starter and operator calls.
#include "worldview/testing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "worldview/client.h"

// Launches a repository daemon for a test, finds its pid again and sends it single requests. The
// launched process must exit for start_repo to return, and its exit status decides success. Each
// repo_op call connects afresh, so a repository has to be running first.
extern char** environ;

namespace rwd::worldview::testing {

pid_t repo_pid(const rwd::site::Machine& machine) {
    std::ifstream in(machine.run() / "wvrepod.pid");
    // Stays 0 when the file is missing or does not start with a number.
    pid_t pid = 0;
    in >> pid;
    return pid;
}

std::string start_repo(const std::string& machine) {
    std::string path = RWD_WORLDVIEW_STAGE_BIN;
    path += "/wvrepod";
    std::string m = machine, opt1 = "--machine", opt2 = "--test-switches";
    char* argv[] = {path.data(), opt1.data(), m.data(), opt2.data(), nullptr};
    char tmpl[] = "/tmp/rwd-wvrepod-err-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Stderr goes to a file, which needs no reader while the process runs and can be read to its
    // end even if a descendant still holds it open.
    posix_spawn_file_actions_adddup2(&fa, fd, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = -1;
    if (rc == 0) ::waitpid(pid, &status, 0);
    std::ifstream in(tmpl);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(fd);
    ::unlink(tmpl);
    if (rc != 0) return "cannot start " + path;
    // Death by a signal counts as failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err.empty() ? "wvrepod failed" : err;
    return "";
}

std::string repo_op(const std::string& machine, const std::string& what, const std::string& text, int* answer) {
    *answer = -1;
    std::shared_ptr<Client> c;
    if (Client::connect(machine, "test", &c) != 0) return "cannot connect";
    wire::Message rq, rp;
    // Anything other than "seed" is sent as a fault switch.
    rq.op = what == "seed" ? wire::Op::Seed : wire::Op::Fault;
    rq.text = text;
    rq.text2 = "test.wvseed";
    if (c->call(rq, &rp) != 0) return "broken";
    *answer = rp.answer;
    return rp.text;
}

}  // namespace rwd::worldview::testing
