// The SEL monitor: a thread that polls the BMC's system event log every 3 s, hands new entries to the
// registered callbacks, remembers the last one delivered in LASTSEL.DAT, keeps the SEL clock set,
// repairs time stamps logged before the clock was set, and clears a nearly full log. Also the
// single-entry read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/path_layer.h"
#include "base/sync.h"
#include "bmq_internal.h"

namespace rwd::bmq {

namespace {

constexpr uint8_t kGetSelInfo = 0x40, kReserveSel = 0x42, kGetSelEntry = 0x43, kClearSel = 0x47, kSetSelTime = 0x49;
constexpr uint32_t kPreClock = 0x20000000, kUnspecified = 0xFFFFFFFF;
constexpr int kMaxEntries = 0x10000;

struct Callback {
    SelCallback cb;
    Callback* next;
};

HANDLE g_semaphore = nullptr;  // count 1: guards the list and delivery
HANDLE g_thread = nullptr;
Callback* g_callbacks = nullptr;  // newest first
std::atomic<DWORD> g_lost{0};

struct Entry {
    uint16_t next = 0;
    uint8_t rec[16] = {};
    uint16_t id() const { return uint16_t(rec[0] | rec[1] << 8); }
    uint32_t stamp() const { return uint32_t(rec[3]) | uint32_t(rec[4]) << 8 | uint32_t(rec[5]) << 16 | uint32_t(rec[6]) << 24; }
    void set_stamp(uint32_t t) {
        for (int i = 0; i < 4; ++i) rec[3 + i] = uint8_t(t >> (8 * i));
    }
};

bool is_real(uint32_t ts) { return ts != kUnspecified && ts > kPreClock; }

bool is_boot_event(const Entry& e) {
    const uint8_t generator = e.rec[7];
    return (generator & 1) && (generator & 0xFE) <= 30 && e.rec[10] == 0x12 && e.rec[13] == 1;
}

// Get SEL Entry with reservation 0, up to 3 tries while the completion code is not 0. A non-zero id
// other than 0xFFFF (the last entry, which comes with its real id) must come back as asked.
bool get_entry(uint16_t id, Entry& e) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t cc = 0xFF;
        Bytes rs;
        if (!storage_request(kGetSelEntry, {0, 0, uint8_t(id), uint8_t(id >> 8), 0, 0xFF}, cc, rs)) return false;
        if (cc != 0) continue;
        if (rs.size() < 2 + 16) return false;
        e.next = uint16_t(rs[0] | rs[1] << 8);
        std::memcpy(e.rec, &rs[2], 16);
        return id == 0 || id == 0xFFFF || e.id() == id;
    }
    return false;
}

// The time stamp of the first boot event from `from` onward whose real stamp is at least `lower`.
std::optional<uint32_t> find_boot(uint16_t from, uint32_t lower) {
    if (from == 0xFFFF) return std::nullopt;
    Entry e;
    uint16_t id = from;
    for (int n = 0; n < kMaxEntries && get_entry(id, e); ++n) {
        if (is_real(e.stamp()) && e.stamp() >= lower && is_boot_event(e)) return e.stamp();
        if (e.next == 0xFFFF) break;
        id = e.next;
    }
    return std::nullopt;
}

// A reservation that can be used for Clear SEL: not 0, top bit clear.
std::optional<uint16_t> clear_reservation() {
    uint16_t r = reserve(kReserveSel);
    if (r == 0 || (r & 0x8000)) return std::nullopt;
    return r;
}

std::optional<unsigned> free_space() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t cc = 0xFF;
        Bytes rs;
        if (storage_request(kGetSelInfo, {}, cc, rs) && cc == 0 && rs.size() >= 5) return unsigned(rs[3] | rs[4] << 8);
    }
    return std::nullopt;
}

void set_sel_time() {
    // Local time: UTC seconds plus the machine's offset (time zone and daylight saving of TZ).
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    uint32_t t = uint32_t(int64_t(now) + local.tm_gmtoff);
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t cc = 0xFF;
        Bytes rs;
        if (storage_request(kSetSelTime, {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)}, cc, rs) && cc == 0)
            return;
    }
}

bool clear_sel() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto res = clear_reservation();
        if (!res) return false;
        uint8_t cc = 0xFF;
        Bytes rs;
        if (!storage_request(kClearSel, {uint8_t(*res), uint8_t(*res >> 8), 'C', 'L', 'R', 0xAA}, cc, rs)) return false;
        if (cc != 0) continue;
        for (int ask = 0; ask < 3; ++ask) {
            auto r = clear_reservation();
            if (!r) return false;
            if (!storage_request(kClearSel, {uint8_t(*r), uint8_t(*r >> 8), 'C', 'L', 'R', 0x00}, cc, rs)) return false;
            if (cc != 0) continue;
            if (!rs.empty() && (rs[0] & 0x0F) == 1) return true;
            if (ask < 2 && pause(3000)) return false;
        }
        return false;
    }
    return false;
}

class Monitor {
public:
    explicit Monitor(std::string file) : file_(std::move(file)) {}

    void run() {
        load_last();
        set_sel_time();
        for (;;) {
            if (pause(3000)) return;
            if (++polls_ * 3.0 > 600.0) {
                polls_ = 0;
                set_sel_time();
            }
            if (WaitForSingleObject(g_semaphore, INFINITE) == WAIT_OBJECT_0) {
                if (g_callbacks) deliver();
                ReleaseSemaphore(g_semaphore, 1, nullptr);
            }
            auto free = free_space();
            if (!free) continue;
            if (*free < 40) {
                // Nearly full: what was deliverable went out above; what is left is lost, and counted.
                DWORD lost = undelivered();
                if (clear_sel()) {
                    g_lost += lost;
                    forget_last();
                }
                cursor_ = 0;
            } else if (*free < 100 && have_last_) {
                Entry e;
                if (get_entry(0xFFFF, e) && e.id() == last_.id()) {
                    if (clear_sel()) forget_last();
                    cursor_ = 0;
                }
            }
        }
    }

private:
    void load_last() {
        auto host = base::host_path_for(file_);
        if (!host) return;
        int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        uint8_t buffer[17];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n != 16) return;
        std::memcpy(last_.rec, buffer, 16);
        have_last_ = true;
        last_stamp_ = last_.stamp();
        cursor_ = last_.id();
    }

    void save_last() {
        auto host = base::host_path_for(file_);
        if (!host) return;
        int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;  // a failure to write is ignored
        ::fchmod(fd, 0600);
        (void)!::write(fd, last_.rec, 16);
        ::close(fd);
    }

    // After a clear the record ids start again: nothing of the old log counts as delivered.
    void forget_last() {
        have_last_ = false;
        if (auto host = base::host_path_for(file_)) ::unlink(host->c_str());
    }

    DWORD undelivered() {
        DWORD count = 0;
        Entry e;
        uint16_t id = 0;
        for (int n = 0; n < kMaxEntries && get_entry(id, e); ++n) {
            count = have_last_ && e.id() == last_.id() ? 0 : count + 1;
            if (e.next == 0xFFFF) break;
            id = e.next;
        }
        return count;
    }

    void repair(Entry& e) {
        uint32_t ts = e.stamp();
        if (ts == kUnspecified) {
            ts = last_stamp_;
            search_due_ = true;
        } else if (ts > kPreClock) {
            last_real_ = ts;
            search_due_ = true;
        } else {
            if (search_due_) {
                search_due_ = false;
                run_boot_ = find_boot(e.next, last_stamp_);
            }
            ts = run_boot_ ? *run_boot_ : ts + last_real_;
        }
        e.set_stamp(ts);
    }

    void deliver() {
        Entry e;
        if (!get_entry(cursor_, e)) {
            cursor_ = have_last_ ? last_.id() : 0;
            return;
        }
        for (int n = 0; n < kMaxEntries; ++n) {
            if (!(have_last_ && e.id() == last_.id())) {
                repair(e);
                // Every callback sees the entry; when one refuses it, it is offered again (to all of
                // them) at the next poll, and LASTSEL.DAT keeps the entry before it.
                bool refused = false;
                for (Callback* c = g_callbacks; c; c = c->next) refused |= c->cb(e.rec) != 0;
                if (refused) {
                    cursor_ = e.id();
                    return;
                }
                last_ = e;
                have_last_ = true;
                last_stamp_ = e.stamp();
                save_last();
            }
            if (e.next == 0xFFFF) {
                cursor_ = e.id();
                return;
            }
            cursor_ = e.next;
            if (!get_entry(cursor_, e)) {
                cursor_ = have_last_ ? last_.id() : 0;
                return;
            }
        }
    }

    std::string file_;
    uint16_t cursor_ = 0;
    Entry last_;
    bool have_last_ = false;
    uint32_t last_stamp_ = 0, last_real_ = 0;
    bool search_due_ = true;
    std::optional<uint32_t> run_boot_;
    unsigned polls_ = 0;
};

// LASTSEL.DAT lies in the folder made of the first two parts of WIN32DMIPATH ("C:\DMI\WIN32" gives
// "C:\DMI\LASTSEL.DAT"); none when the variable is unset or empty.
std::optional<std::string> lastsel_file() {
    char value[1024];
    DWORD n = GetEnvironmentVariable("WIN32DMIPATH", value, sizeof value);
    if (n == 0 || n >= sizeof value) return std::nullopt;
    std::string v(value, n), dir;
    size_t first = v.find('\\');
    if (first == std::string::npos) dir = v;
    else dir = v.substr(0, v.find('\\', first + 1));
    if (dir.empty()) return std::nullopt;
    return dir + "\\LASTSEL.DAT";
}

DWORD monitor_thread(LPVOID file) {
    std::unique_ptr<std::string> name(static_cast<std::string*>(file));
    Monitor(*name).run();
    return 0;
}

}  // namespace

bool sel_start() {
    g_semaphore = CreateSemaphore(nullptr, 1, 1, nullptr);
    if (!g_semaphore) return false;
    // The folder is worked out before the thread starts; without one the thread ends at once.
    auto file = lastsel_file();
    std::string* arg = file ? new std::string(*file) : nullptr;
    g_thread = arg ? CreateThread(nullptr, 0, monitor_thread, arg, 0, nullptr) : nullptr;
    if (arg && !g_thread) {
        delete arg;
        CloseHandle(g_semaphore);
        g_semaphore = nullptr;
        return false;
    }
    return true;
}

void sel_stop() {
    if (g_thread) {
        WaitForSingleObject(g_thread, INFINITE);
        CloseHandle(g_thread);
        g_thread = nullptr;
    }
    while (g_callbacks) {
        Callback* next = g_callbacks->next;
        delete g_callbacks;
        g_callbacks = next;
    }
    if (g_semaphore) CloseHandle(g_semaphore);
    g_semaphore = nullptr;
}

}  // namespace rwd::bmq

using namespace rwd::bmq;

#define BMQ_EXPORT extern "C" __attribute__((visibility("default")))

BMQ_EXPORT int CiRegisterSEL(SelCallback cb) {
    if (!g_semaphore || WaitForSingleObject(g_semaphore, INFINITE) != WAIT_OBJECT_0) return 1;
    int result = 0;
    if (cb) {
        auto* node = new (std::nothrow) Callback{cb, g_callbacks};
        if (node) g_callbacks = node;
        else result = 1;
    }
    ReleaseSemaphore(g_semaphore, 1, nullptr);
    return result;
}

BMQ_EXPORT int CiDeRegisterSEL(SelCallback cb) {
    if (!g_semaphore || WaitForSingleObject(g_semaphore, INFINITE) != WAIT_OBJECT_0) return 1;
    int result = cb ? 1 : 0;
    for (Callback** p = &g_callbacks; cb && *p; p = &(*p)->next)
        if ((*p)->cb == cb) {
            Callback* gone = *p;
            *p = gone->next;
            delete gone;
            result = 0;
            break;
        }
    ReleaseSemaphore(g_semaphore, 1, nullptr);
    return result;
}

BMQ_EXPORT int SELGetEntry(WORD* recordId, BYTE* record) {
    if (!recordId || !record) return 1;
    Entry e;
    if (!get_entry(*recordId, e)) return 1;
    *recordId = e.next;
    if (!is_real(e.stamp()))
        if (auto boot = find_boot(e.next, 0)) e.set_stamp(*boot);
    std::memcpy(record, e.rec, 16);
    return 0;
}

BMQ_EXPORT DWORD BmqSelEntriesLost() { return g_lost; }
