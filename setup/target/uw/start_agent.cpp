// StartAgent: the launched program of the UnixWare payload. It starts a program of the agent's
// installed folder (RWDBIN of the agent's start script /etc/init.d/rwd), with UXDMIPATH of that
// script in its environment when the script sets it, waits for it and exits with its status.
//   StartAgent PROGRAM [ARGUMENT...]    PROGRAM a plain file name of RWDBIN
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/uw_files.h"
#include "reader.h"

extern char** environ;

int main(int argc, char** argv) {
    using namespace rwd::target_uw;
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs("Usage: StartAgent PROGRAM [ARGUMENT...]\n"
                   "Starts PROGRAM of the agent's folder (RWDBIN of /etc/init.d/rwd) and waits for it.\n",
                   argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string program = argv[1];
    if (program.find('/') != std::string::npos || program == "." || program == "..") {
        std::fprintf(stderr, "StartAgent: %s is not a file name of the agent's folder\n", argv[1]);
        return 2;
    }
    std::string bin, mifs;
    if (!getEnvFromStartScript("RWDBIN", bin)) {
        std::fprintf(stderr, "StartAgent: /etc/init.d/rwd names no RWDBIN\n");
        return 1;
    }
    if (getEnvFromStartScript("UXDMIPATH", mifs)) ::setenv("UXDMIPATH", mifs.c_str(), 1);
    const std::string path = bin + "/" + program;
    const auto host = uw::host_path(path.c_str());
    if (!host) {
        std::fprintf(stderr, "StartAgent: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<char*> args{const_cast<char*>(path.c_str())};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (const int e = ::posix_spawn(&pid, host->c_str(), nullptr, nullptr, args.data(), environ); e != 0) {
        std::fprintf(stderr, "StartAgent: cannot start %s: %s\n", path.c_str(), std::strerror(e));
        return 1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
