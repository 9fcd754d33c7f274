// A process stopped with SIGSTOP for a scope and continued when the scope ends (also when the test
// fails on the way). The signal takes effect asynchronously: the constructor returns once every thread
// of the process is in the stopped state, so nothing the process still had under way answers after it.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace rwd::site::testing {

class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        ok_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok_ && !all_stopped()) {
            if (std::chrono::steady_clock::now() > until) ok_ = false;
            ::sched_yield();
        }
    }
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    // Whether the process was stopped whole.
    bool ok() const { return ok_; }
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
        ok_ = false;
    }

private:
    // Whether every task of the process is in the stopped state ('T' or 't' in its stat line). A task
    // that ends meanwhile makes its stat file unreadable: that read gives "" and the next pass decides.
    bool all_stopped() const {
        namespace fs = std::filesystem;
        const fs::path tasks = fs::path("/proc") / std::to_string(pid_) / "task";
        std::error_code ec;
        bool any = false;
        for (const auto& task : fs::directory_iterator(tasks, ec)) {
            std::string stat;
            std::ifstream in(task.path() / "stat", std::ios::binary);
            try {
                stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (const std::ios_base::failure&) {
            }
            const size_t paren = stat.rfind(')');
            if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
            const char state = stat[paren + 2];
            if (state != 'T' && state != 't') return false;
            any = true;
        }
        return any && !ec;
    }

    pid_t pid_;
    bool ok_ = false;
};

}  // namespace rwd::site::testing
