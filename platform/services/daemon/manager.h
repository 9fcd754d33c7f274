// The manager of one machine: its connections, its services' run-time state, and their processes.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/types.h"
#include "site/site.h"
#include "wire.h"

namespace rwd::services {

class Manager {
public:
    explicit Manager(site::Machine machine);
    ~Manager();
    // Accepts on both sockets until stop_fd is readable, then stops every service (dependents first).
    void run(int unix_fd, int tcp_fd, int stop_fd);

private:
    struct Service {
        std::string name;  // as in the registry
        DWORD type = 0x10, state = 1, accepted = 0, exit_code = 0, specific = 0, check_point = 0, wait_hint = 0;
        pid_t pid = 0;
        pid_t dispatched = 0;  // the process whose dispatcher has connected (it may have ended since)
        bool exited = false;   // the process has ended; its connection is being read to its end
        int control_fd = -1;   // the service process's connection
        std::shared_ptr<std::mutex> write_lock = std::make_shared<std::mutex>();
        std::string token;
        std::vector<std::string> args;
        bool connected = false, marked = false;
        int handles = 0;
        uint64_t controls_sent = 0, controls_done = 0;
    };
    struct Connection {
        std::map<uint32_t, std::string> handles;  // id -> upper-cased service name ("" = the manager)
    };

    void serve_connection(int fd, bool local);
    wire::Message handle(Connection& c, const wire::Message& request);
    void serve_service(int fd, std::string& buffer, const wire::Message& hello);

    // Under lock_.
    Service& entry(const std::string& name);
    Service* find(const std::string& upper);
    wire::Message status_of(const Service& s) const;
    DWORD start_locked(std::unique_lock<std::mutex>& g, const std::string& name, const std::vector<std::string>& args,
                       std::set<std::string>& visiting, bool wait_running);
    DWORD stop_locked(std::unique_lock<std::mutex>& g, const std::string& upper, bool with_dependents);
    DWORD control_locked(std::unique_lock<std::mutex>& g, Service& s, DWORD control);
    std::vector<std::string> dependents_of(const std::string& name);  // registry names, active or not
    void maybe_delete(Service& s);
    void stop_all(std::unique_lock<std::mutex>& g);
    DWORD start_auto(std::unique_lock<std::mutex>& g);
    void watch_process(pid_t pid, std::string upper);
    void record_end(Service& s);

    site::Machine machine_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Service> services_;  // by upper-cased name
    uint32_t next_handle_ = 1;
    std::set<int> live_fds_;
    int threads_ = 0;
    bool stopping_ = false;
};

}  // namespace rwd::services
