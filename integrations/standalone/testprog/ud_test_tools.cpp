// UdTestTools.so: discovery functions for the stand-alone console's tests.
//   UdTestWin32   every address a Windows NT server, arguments "/test:<address>";
//   UdTestNone    no address;
//   UdTestScriptA, UdTestScriptB  the answers of a script, the file named by $UD_TEST_TOOL_SCRIPT,
//                 read at each call: lines "<A|B> <address> <result> <delay> <text...>", where delay
//                 is milliseconds of real time, or "block" to wait until the test releases the
//                 blocked calls (UdTestRelease); an address the script does not list: no answer;
//   UdTestCount   no address, but each call waits (up to two seconds) until another call runs
//                 beside it, so that the highest concurrency it saw tells whether calls overlap;
//   UdTestNoZero  fills the whole buffer without a terminating zero and answers 2;
//   UdTestLineBreak  writes a text holding CR LF and answers 2.
// Accessors: UdTestCalls (calls of all functions), UdTestMaxConcurrent, UdTestBlocked (calls waiting
// for the release now), UdTestRelease (releases every blocked call, now and later), UdTestReset.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "standalone/ud_discovery.h"

#define UD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int> g_calls{0};
std::atomic<int> g_inFlight{0};
std::atomic<int> g_maxConcurrent{0};
std::atomic<int> g_blocked{0};
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_released = false;

struct InFlight {
    InFlight() {
        ++g_calls;
        const int now = ++g_inFlight;
        int seen = g_maxConcurrent.load();
        while (now > seen && !g_maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        g_changed.notify_all();
    }
    ~InFlight() { --g_inFlight; }
};

int Scripted(char which, const char* address, char* serverArgs) {
    InFlight counting;
    const char* file = std::getenv("UD_TEST_TOOL_SCRIPT");
    if (!file) return 0;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tool, addr, delay, text;
        int result = 0;
        if (!(s >> tool >> addr >> result >> delay)) continue;
        if (tool.size() != 1 || tool[0] != which || addr != address) continue;
        std::getline(s >> std::ws, text);
        if (delay == "block") {
            std::unique_lock<std::mutex> lock(g_mutex);
            ++g_blocked;
            g_changed.notify_all();
            g_changed.wait(lock, [] { return g_released; });
            --g_blocked;
        } else if (const int ms = std::atoi(delay.c_str()); ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        std::snprintf(serverArgs, UD_SERVER_ARGS_SIZE, "%s", text.c_str());
        return result;
    }
    return 0;
}
}  // namespace

UD_EXPORT int UdTestWin32(const char* address, int, char* serverArgs) {
    ++g_calls;
    std::snprintf(serverArgs, UD_SERVER_ARGS_SIZE, "/test:%s", address);
    return UD_OS_WIN32;
}

UD_EXPORT int UdTestNone(const char*, int, char*) {
    ++g_calls;
    return UD_OS_NONE;
}

UD_EXPORT int UdTestScriptA(const char* address, int, char* serverArgs) { return Scripted('A', address, serverArgs); }
UD_EXPORT int UdTestScriptB(const char* address, int, char* serverArgs) { return Scripted('B', address, serverArgs); }

UD_EXPORT int UdTestCount(const char*, int, char*) {
    InFlight counting;
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait_for(lock, std::chrono::seconds(2), [] { return g_inFlight.load() > 1; });
    return UD_OS_NONE;
}

UD_EXPORT int UdTestNoZero(const char*, int, char* serverArgs) {
    ++g_calls;
    std::memset(serverArgs, 'z', UD_SERVER_ARGS_SIZE);
    return UD_OS_WIN32;
}

UD_EXPORT int UdTestLineBreak(const char*, int, char* serverArgs) {
    ++g_calls;
    std::snprintf(serverArgs, UD_SERVER_ARGS_SIZE, "/a\r\n[Server9]");
    return UD_OS_WIN32;
}

UD_EXPORT int UdTestCalls() { return g_calls.load(); }
UD_EXPORT int UdTestMaxConcurrent() { return g_maxConcurrent.load(); }
UD_EXPORT int UdTestBlocked() { return g_blocked.load(); }

UD_EXPORT void UdTestRelease() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_released = true;
    g_changed.notify_all();
}

UD_EXPORT void UdTestReset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_released = false;
    g_calls = 0;
    g_maxConcurrent = 0;
}
