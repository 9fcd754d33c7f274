// The driver, bound once at start-up: hwbapi.dll's two calls by ordinal.
#include "base/clock.h"
#include "base/errors.h"
#include "base/module.h"
#include "base/sync.h"
#include "bmq_internal.h"

namespace rwd::bmq {

namespace {

HMODULE g_driver = nullptr;
PFN_HWB_SEND_REQUEST g_send = nullptr;
PFN_HWB_PRIVATE_BUS_REQUEST g_private = nullptr;
HANDLE g_stop = nullptr;  // set while the library is being unloaded

constexpr DWORD kBmcTimeout = 300, kPrivateTimeout = 400;

// The deadline of the start-up walk on this thread (kNoDeadline outside it), on the platform clock.
// The walk's own pauses (after a lost reservation) move it on by their length: it bounds the time
// spent waiting for the controller, which a silent one would take for every request.
thread_local uint64_t t_walk_deadline = rwd::base::kNoDeadline;
thread_local bool t_walk_cut = false;

// Whether the walk's time is up (the call then fails at once, without reaching the controller).
bool walk_time_up() {
    if (t_walk_deadline == rwd::base::kNoDeadline) return false;
    if (rwd::base::clock_now() < t_walk_deadline) return false;
    t_walk_cut = true;
    return true;
}

}  // namespace

void walk_deadline_begin(DWORD ms) {
    t_walk_deadline = rwd::base::deadline_after(ms);
    t_walk_cut = false;
}

bool walk_deadline_end() {
    t_walk_deadline = rwd::base::kNoDeadline;
    return t_walk_cut;
}

bool transport_open() {
    if (!g_stop) g_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_driver = LoadLibrary("hwbapi.dll");
    if (!g_driver) return false;
    auto by_ordinal = [](WORD ordinal) {
        return reinterpret_cast<void*>(GetProcAddress(g_driver, reinterpret_cast<LPCSTR>(uintptr_t(ordinal))));
    };
    g_send = reinterpret_cast<PFN_HWB_SEND_REQUEST>(by_ordinal(HWBAPI_ORDINAL_SEND_REQUEST));
    g_private = reinterpret_cast<PFN_HWB_PRIVATE_BUS_REQUEST>(by_ordinal(HWBAPI_ORDINAL_PRIVATE_BUS));
    return g_send && g_private;
}

void transport_close() {
    if (g_stop) SetEvent(g_stop);
    sel_stop();
    g_send = nullptr;
    g_private = nullptr;
    if (g_driver) FreeLibrary(g_driver);
    g_driver = nullptr;
    if (g_stop) CloseHandle(g_stop);
    g_stop = nullptr;
}

bool pause(DWORD ms) {
    // A walk whose time is up ends, as at an unload, rather than wait to fail again.
    if (walk_time_up()) return true;
    if (t_walk_deadline != rwd::base::kNoDeadline) t_walk_deadline += ms;
    return g_stop ? WaitForSingleObject(g_stop, ms) == WAIT_OBJECT_0 : (Sleep(ms), false);
}

namespace {

// Up to 3 calls while the call itself fails; the response length is given afresh to each.
template <class Call, class Request>
DWORD with_retries(Call call, DWORD timeout, const Request* request, BYTE* response, DWORD* responseLength, BYTE* code) {
    if (!call) return ERROR_NOT_READY;
    DWORD r = ERROR_NOT_READY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (walk_time_up()) return ERROR_TIMEOUT;
        DWORD length = *responseLength;
        r = call(request, timeout, response, &length, code);
        if (r == 0) {
            *responseLength = length;
            return 0;
        }
    }
    return r;
}

}  // namespace

DWORD SendBmcRequest(const HWB_REQUEST* request, BYTE* response, DWORD* responseLength, BYTE* completionCode) {
    return with_retries(g_send, kBmcTimeout, request, response, responseLength, completionCode);
}

DWORD SendPrivateBusRequest(const HWB_PRIVATE_BUS_REQUEST* request, BYTE* response, DWORD* responseLength, BYTE* status) {
    return with_retries(g_private, kPrivateTimeout, request, response, responseLength, status);
}

bool storage_request(uint8_t cmd, Bytes data, uint8_t& cc, Bytes& response) {
    HWB_REQUEST rq{cmd, 0x20, 0, 0x0A, 0, data.empty() ? nullptr : data.data(), DWORD(data.size())};
    response.assign(300, 0);
    DWORD length = DWORD(response.size());
    BYTE code = 0xFF;
    if (SendBmcRequest(&rq, response.data(), &length, &code) != 0) {
        response.clear();
        return false;
    }
    response.resize(length);
    cc = code;
    return true;
}

uint16_t reserve(uint8_t cmd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t cc = 0xFF;
        Bytes rs;
        if (storage_request(cmd, {}, cc, rs) && cc == 0 && rs.size() >= 2) return uint16_t(rs[0] | rs[1] << 8);
    }
    return 0;
}

}  // namespace rwd::bmq
