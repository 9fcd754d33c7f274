// UdTestTools.so: discovery functions for the stand-alone console's tests. UdTestWin32 answers every
// address as a Windows NT server with the arguments "/test:<address>"; UdTestNone answers no address.
// UdTestCalls counts the calls of both.
#include <atomic>
#include <cstdio>

#include "standalone/ud_discovery.h"

namespace {
std::atomic<int> g_calls{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int UdTestWin32(const char* address, int, char* serverArgs) {
    ++g_calls;
    std::snprintf(serverArgs, UD_SERVER_ARGS_SIZE, "/test:%s", address);
    return UD_OS_WIN32;
}

extern "C" __attribute__((visibility("default"))) int UdTestNone(const char*, int, char*) {
    ++g_calls;
    return UD_OS_NONE;
}

extern "C" __attribute__((visibility("default"))) int UdTestCalls() { return g_calls.load(); }
