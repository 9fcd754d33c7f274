// A child process of a benchmark (a subscriber, a peer) with its stdin and stdout on pipes: its
// lines are read from its stdout; closing its stdin ends it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct BenchChild {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string buffer;

    BenchChild() = default;
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;
    ~BenchChild() {
        end();
        if (from >= 0) ::close(std::exchange(from, -1));
    }

    // Starts args[0] with args.
    bool spawn(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to = in[1];
        from = out[0];
        if (rc != 0) pid = -1;
        return rc == 0;
    }

    // The next line of its stdout (without the newline); false at its end, or when nothing came
    // for timeout_ms (-1: no limit).
    bool read_line(std::string& line, int timeout_ms = 60000) {
        for (;;) {
            const size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return true;
            }
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) != 1) return false;
            char buf[8192];
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0) return false;
            buffer.append(buf, static_cast<size_t>(n));
        }
    }

    // Closes its stdin and waits for it to end (its stdout stays open to be read to the end).
    void end() {
        if (to >= 0) ::close(std::exchange(to, -1));
        if (pid > 0) ::waitpid(std::exchange(pid, -1), nullptr, 0);
    }
};
