/*
 * Runs ipmi_sim as a child process for tests and points clients at it. The constructor writes the
 * configuration into a fresh temporary directory, picks a port, starts the program and probes it
 * over UDP until it answers, retrying with another port if it does not. ipmitool runs go through
 * the same spawn helper, with output collected from files in that directory. The object owns both
 * process and directory, and its destructor ends the one and deletes the other.
 */
#include "hwb/testing/ipmi_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/errors.h"
#include "hwb/backend.h"
#include "registry/registry.h"
#include "site/site.h"

namespace rwd::hwb::testing {

namespace {

// A file that cannot be opened reads as an empty string, so a missing log does not hide the error
// being reported.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binding with port 0 lets the kernel choose, and getsockname tells which port it chose. The
// socket is closed before the simulator binds, so another process can take the port in between;
// the constructor's retries cover that.
uint16_t free_udp_port(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a UDP socket on " + address);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether the simulator answers Get Channel Authentication Capabilities on its LAN channel within
// `ms` (a refused probe, before the simulator has bound its port, waits out the rest on the socket).
bool answers(const std::string& address, uint16_t port, int ms) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    LanPacket p;
    const uint8_t data[] = {0x0E, 0x04};
    // The same question LanBackend asks first when opening a session; it needs no user or
    // password, so it works as a probe.
    p.message = encode_request(0x20, 0x06, 0, 0x81, 1, 0x38, data);
    auto bytes = encode_packet(p);
    bool ok = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (::send(fd, bytes.data(), bytes.size(), 0) > 0) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{fd, POLLIN, 0};
            // Anything but one ready descriptor, a timeout as much as an error, ends this probe;
            // the constructor simply probes again.
            if (::poll(&pfd, 1, int(left.count())) != 1) break;
            uint8_t buffer[512];
            // Any datagram with content counts as an answer, without decoding it. A failed recv,
            // such as a refused connection reported on the socket, goes round again until the
            // deadline.
            if (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                ok = true;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

// A program of the test (the simulator, ipmitool), started so that it ends with the test process even
// when that dies without running its destructors (a crash, a sanitizer's abort).
int spawn(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err) {
    // The pointers refer to the strings in argv, which stay in place until the child's exec has
    // replaced its copy of the memory.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork, so the child has something to compare its parent with.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that case.
        if (::getppid() != parent) ::_exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        // Output goes to files rather than pipes, so a program that writes a lot cannot block on a
        // reader that is only waiting for it to exit.
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice. 127 is the shell's status for a command that
        // could not be run, and a failed exec gives it too.
        if (in < 0 || o < 0 || e < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The caller must reap this pid with waitpid. A failed exec is not reported here but shows as
    // exit status 127.
    return pid;
}

}  // namespace

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[8];
    for (uint8_t v : bytes) {
        // The separator goes before every byte but the first, so {1, 2} gives "0x01 0x02" and no
        // bytes give an empty string.
        std::snprintf(b, sizeof b, "%s0x%02x", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

CommandResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
    static int counter = 0;
    // The counter is raised for the first name and reused for the second, so the pairs match:
    // out.1 with err.1. It is a plain static, so calls must not overlap between threads.
    auto out = dir / ("out." + std::to_string(++counter)), err = dir / ("err." + std::to_string(counter));
    int pid = spawn(argv, out, err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CommandResult r;
    // A program ended by a signal is reported as in a shell: 128 plus the signal, so SIGKILL gives
    // 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

IpmiSim::IpmiSim(const std::string& address, IpmiSimConfig config) : address_(address), config_(std::move(config)) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char templ[] = "/tmp/rwd-ipmisim-XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    std::filesystem::create_directories(dir_ / "state");
    {
        std::ofstream pw(dir_ / "password");
        pw << config_.password << "\n";
    }
    ::chmod((dir_ / "password").c_str(), 0600);
    // Each attempt takes a new port and rewrites both files, since the port is part of lan.conf.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_udp_port(address_);
        {
            // The enclosing block closes the stream, so the whole file is on disk before the
            // simulator is started.
            std::ofstream lan(dir_ / "lan.conf");
            lan << "name \"rwdtest\"\n"
                << "set_working_mc 0x20\n"
                << "  startlan 1\n"
                << "    addr " << address_ << " " << port_ << "\n"
                << "    priv_limit admin\n"
                << "    allowed_auths_callback none md2 md5 straight\n"
                << "    allowed_auths_user none md2 md5 straight\n"
                << "    allowed_auths_operator none md2 md5 straight\n"
                << "    allowed_auths_admin none md2 md5 straight\n"
                << "    guid a123456789abcdefa123456789abcdef\n"
                << "  endlan\n"
                << "user 2 true \"" << config_.user << "\" \"" << config_.password << "\" admin 10 none md2 md5 straight\n";
        }
        {
            std::ofstream emu(dir_ / "sim.emu");
            // The controller at 0x20 is added first, because the lines after it refer to it, and
            // enabled last, once its log, sensor records and FRU data are in place.
            emu << "mc_setbmc 0x20\n"
                << "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02\n"
                << "sel_enable 0x20 " << config_.sel_capacity << " 0x0a\n";
            for (auto& r : config_.sdrs) emu << "main_sdr_add 0x20 " << hex_bytes(r) << "\n";
            if (!config_.fru.empty())
                emu << "mc_add_fru_data 0x20 0 " << config_.fru.size() << " data " << hex_bytes(config_.fru) << "\n";
            emu << "mc_enable 0x20\n";
        }
        pid_ = spawn({"ipmi_sim", "-c", (dir_ / "lan.conf").string(), "-f", (dir_ / "sim.emu").string(), "-s",
                      (dir_ / "state").string(), "-n", "-p"},
                     dir_ / "sim.out", dir_ / "sim.err");
        // Readiness is seen on the simulator's socket: each probe waits at most 200 ms for an answer.
        for (int probe = 0; probe < 50; ++probe) {
            // Fifty probes of 200 ms give an attempt about ten seconds. Returning here leaves pid_
            // set for the destructor.
            if (answers(address_, port_, 200)) return;
            int status = 0;
            // A simulator that has already exited, perhaps because its port was taken, is reaped
            // here without blocking. pid_ is cleared so the kill below cannot reach a process that
            // has since been given the same number.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
        }
        // Reached with a live process only when it ran but never answered; it must be gone before
        // the next attempt overwrites its files.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Read before the directory goes. The removal has to happen here, as the destructor does not
    // run for an object whose constructor throws.
    std::string log = read_file(dir_ / "sim.out") + read_file(dir_ / "sim.err");
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("ipmi_sim did not start: " + log);
}

IpmiSim::~IpmiSim() {
    // The wait has no limit. A simulator halted with SIGSTOP acts on SIGTERM only after SIGCONT,
    // so a test that stops it must continue it before this runs.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

CommandResult IpmiSim::ipmitool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ipmitool", "-I", "lan", "-H", address_, "-p", std::to_string(port_), "-U",
                                  config_.user, "-f", (dir_ / "password").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir_);
}

LanSettings IpmiSim::settings(LanAuth auth) const {
    LanSettings s;
    s.address = address_;
    s.port = port_;
    s.user = config_.user;
    s.password = config_.password;
    s.auth = auth;
    return s;
}

void IpmiSim::configure_current_machine(LanAuth auth) const {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot write the hwbapi settings");
    // The size includes the terminating null, as REG_SZ expects: "lan" is stored as 4 bytes.
    auto set = [&](const char* name, const std::string& v) {
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
    };
    set("Backend", "lan");
    set("Address", address_);
    set("User", config_.user);
    set("Authentication", auth == LanAuth::straight ? "straight" : "md5");
    // port_ has 16 bits and REG_DWORD needs 32, so it is widened into a variable of the right size
    // first.
    DWORD port = port_;
    RegSetValueEx(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    RegCloseKey(key);
    // The password goes into a file under the machine's root, not into the registry. Its mode is
    // set to 0600 because the LAN back end refuses a password file that others can read.
    auto path = site::current_machine().root / "hwbapi.pwd";
    {
        std::ofstream pw(path);
        pw << config_.password << "\n";
    }
    ::chmod(path.c_str(), 0600);
}

}  // namespace rwd::hwb::testing
