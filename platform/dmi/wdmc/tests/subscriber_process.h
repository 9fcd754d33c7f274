// A wdmc_subscriber process for the tests, with pipes on its standard input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace wdmc_test {

class Subscriber {
public:
    // `mode` "" or "rows"; `env` replaces the environment when not empty (RWD_MACHINE of another machine).
    Subscriber(int id, int comp, const std::string& cls, int mask, const std::string& mode = "",
               std::vector<std::string> env = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::string path = WDMC_SUBSCRIBER;
        std::vector<std::string> args{path, std::to_string(id), std::to_string(comp), cls, std::to_string(mask)};
        if (!mode.empty()) args.push_back(mode);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        ::posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), env.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Subscriber() {
        finish();
        if (from_ >= 0) ::close(from_);
    }

    // The next line it wrote (30 s at most); "" at its end or when nothing came.
    std::string next() {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return "";
            char buf[1024];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Closes its standard input and waits for it to end; the lines it wrote since the last next().
    std::vector<std::string> finish() {
        std::vector<std::string> rest;
        if (to_ >= 0) {
            ::close(to_);
            to_ = -1;
            for (std::string l = next(); !l.empty(); l = next()) rest.push_back(l);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        return rest;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(to_);
        to_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

}  // namespace wdmc_test
