// The discovery's probe through the tools (see discovery.h).
#include "discovery.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/sync.h"
#include "base/winsock.h"
#include "resource.h"
#include "standalone/testing.h"
#include "ui/message.h"
#include "ui/services.h"

namespace ud {

namespace {

bool IsHostNameText(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The text a tool left, or false when the tool's answer cannot be taken.
bool TakeText(const UdTool& tool, const std::vector<char>& buf, std::string* text) {
    const void* end = std::memchr(buf.data(), '\0', UD_SERVER_ARGS_SIZE);
    if (!end) {
        rwd::ui::log_service_note("stand-alone console: the tool " + tool.key +
                                  " filled its server arguments without a terminating zero; it is taken as "
                                  "not applying");
        return false;
    }
    std::string t(buf.data(), static_cast<const char*>(end) - buf.data());
    if (t.find_first_of("\r\n") != std::string::npos) {
        rwd::ui::log_service_note("stand-alone console: the tool " + tool.key +
                                  " wrote a line break into its server arguments; it is taken as not applying");
        return false;
    }
    *text = std::move(t);
    return true;
}

}  // namespace

bool ProbeAddress(const ToolList& tools, ServerRecord* record) {
    bool answered = false;
    std::vector<char> buf(UD_SERVER_ARGS_SIZE + 1);
    for (const auto& tool : tools.tools) {
        if (!tool->function) continue;
        std::fill(buf.begin(), buf.end(), '\0');
        const int result = tool->function(record->address.c_str(), record->addressType, buf.data());
        if (result == 0) continue;
        std::string text;
        if (!TakeText(*tool, buf, &text)) continue;
        if (record->type == kTypeUnknown) record->type = result;
        record->toolArgs[tool->key] = text;
        answered = true;
    }
    if (!answered) return false;
    record->name = record->address;
    if (record->addressType == kAddressIP) {
        const win32::u_long ip = win32::inet_addr(record->address.c_str());
        if (ip != INADDR_NONE) {
            win32::hostent* host = win32::gethostbyaddr(reinterpret_cast<const char*>(&ip), sizeof ip, AF_INET);
            if (host && IsHostNameText(host->h_name)) record->name = host->h_name;
        }
    }
    return true;
}

namespace {

std::atomic<int> g_liveJobs{0};
std::atomic<int> g_failModulus{0};
std::atomic<int> g_failRemainder{0};

// A result the window system discards (its panel has gone) frees its job.
void ReleaseJob(UINT, WPARAM wParam, LPARAM) { delete reinterpret_cast<ProbeJob*>(wParam); }

// The handles of the probe threads started and not yet seen ended. A thread counts as live until its
// handle is signalled, which happens only after UdProbeThread has returned out of this module: a
// count the thread itself lowered would let the module be unloaded under the thread's last
// instructions.
struct ProbeThreads {
    std::mutex lock;
    std::vector<HANDLE> handles;

    // Under the lock: closes the handles of threads that have ended; returns how many remain.
    int PruneLocked() {
        auto ended = [](HANDLE h) {
            if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
            CloseHandle(h);
            return true;
        };
        handles.erase(std::remove_if(handles.begin(), handles.end(), ended), handles.end());
        return static_cast<int>(handles.size());
    }
};

// Ends with the module, which unloads only once every thread has ended and its handle is closed.
ProbeThreads g_probeThreads;

}  // namespace

ProbeJob::ProbeJob() { ++g_liveJobs; }
ProbeJob::~ProbeJob() { --g_liveJobs; }

int LiveProbeThreads() {
    ProbeThreads& t = g_probeThreads;
    std::lock_guard<std::mutex> g(t.lock);
    return t.PruneLocked();
}
int LiveProbeJobs() { return g_liveJobs.load(); }

DWORD UdProbeThread(LPVOID param) {
    std::unique_ptr<ProbeJob> job(static_cast<ProbeJob*>(param));
    const bool found = ProbeAddress(*job->tools, job->record.get());
    if (!job->cancelled->load()) {
        ProbeJob* raw = job.release();
        if (!rwd::ui::post_message(raw->receiver, found ? WM_UD_SERVER_FOUND : WM_UD_SERVER_SILENT,
                                   reinterpret_cast<WPARAM>(raw), static_cast<LPARAM>(GetCurrentThreadId()),
                                   &ReleaseJob))
            delete raw;
    }
    job.reset();
    return 0;
}

bool StartProbe(std::unique_ptr<ProbeJob> job, int index) {
    const int modulus = g_failModulus.load();
    if (modulus > 0 && index % modulus == g_failRemainder.load()) return false;
    ProbeThreads& t = g_probeThreads;
    std::lock_guard<std::mutex> g(t.lock);
    t.PruneLocked();
    ProbeJob* raw = job.release();
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &UdProbeThread, raw, 0, &id);
    if (!thread) {
        delete raw;
        return false;
    }
    t.handles.push_back(thread);
    return true;
}

}  // namespace ud

extern "C" __attribute__((visibility("default"))) void UdTesting_FailProbeStarts(int modulus, int remainder) {
    ud::g_failModulus = 0;
    ud::g_failRemainder = remainder;
    ud::g_failModulus = modulus;
}
extern "C" __attribute__((visibility("default"))) int UdTesting_LiveProbeRecords() { return ud::LiveProbeJobs(); }
extern "C" __attribute__((visibility("default"))) int UdTesting_LiveProbeThreads() { return ud::LiveProbeThreads(); }
