// The DMI 1.1 wrapper library (sl.h): pools, requests, the synchronous execution, confirm readers,
// key lists and the event thread.
#include "sl.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "dmi/status.h"

// Raised by SLIndicateDown and lowered by SLInitialize. It stops nothing by itself: a confirm wait
// in execute ends on Lib::cleanup, not on this flag.
volatile int SLLibDownFlag = 0;

namespace {

// Floor for the confirm buffer of a pool handle. SLCreateHandle raises smaller requests to it, so
// a length of 100 gives 8192 bytes and 20000 stays 20000.
constexpr uint32_t kMinConfirm = 8192;
// Status that execute writes itself when a confirm did not come and the command was cancelled.
// Being above 1, it makes execute return failure.
constexpr uint32_t kCancelled = 522;

// Both times are in milliseconds and atomic, because they may be changed while another thread is
// inside execute.
std::atomic<uint32_t> g_confirm_timeout{30000};
std::atomic<uint32_t> g_busy_retry{5000};
// A plain pointer read without a lock on each command, so it has to be set while no command is
// running.
rwd::uwsnmp::InvokeFn g_test_invoke = nullptr;

// Locking rules: dmi may be held while handles_m or strings_m is taken, as SLCleanup does, and
// ev_m is not held while either of those two is taken. The mutexes are not recursive, so code that
// holds dmi must not call execute, and code that holds a pool lock must not call that pool's
// functions.
struct Lib {
    std::mutex dmi;  // Dmi_Mutex1: one command in flight, from invoke to the end of its wait
    std::atomic<int> cleanup{0};
    std::atomic<int> initialised{0};
    uint32_t mgmt = 0;       // the management handle (guarded by dmi)
    uint32_t cmdHandle = 0;  // the command-handle counter (guarded by dmi)
    SLHandle* cancel = nullptr;  // the block of cancels: lives as long as the process

    std::mutex handles_m;
    SLHandle* handles = nullptr;  // head of the circular list
    struct Block {
        Block* next;
        Block* prev;
        Block* self;
    };
    std::mutex strings_m;
    Block* strings = nullptr;

    // The event thread and its queue.
    std::mutex ev_m;
    std::condition_variable ev_cv;
    std::deque<std::pair<SLHandle*, DMI_Indicate_t*>> events;
    SLIndicationHandler handler = nullptr;
    // Set and cleared under ev_m around one delivery. SLEventSetHandler(nullptr) waits on it to
    // know that the old handler has returned.
    bool ev_running = false;  // the handler is being called
    bool ev_stop = false;
    std::thread ev_thread;
};

Lib& L() {
    static Lib* lib = new Lib;  // its threads may outlive static destruction
    return *lib;
}

uint32_t invoke(DMI_MgmtCommand_t* c) { return g_test_invoke ? g_test_invoke(c) : DmiInvoke(c); }

// ---- reading a confirm ------------------------------------------------------------------------------

struct Reader {
    const uint8_t* b;
    uint32_t n;
    // Written as a subtraction so that large offsets can't wrap. With n = 100, offset 96 and
    // length 4 pass; offset 0xFFFFFFFC with length 8 would add up to 4, but is refused here
    // because the offset alone exceeds n.
    bool ok(uint32_t off, uint32_t len) const { return off <= n && len <= n - off; }
    uint32_t u32(uint32_t off) const {
        // An unreadable word reads as 0, the same value that stands for an absent offset or an
        // empty count. This lets the accessors chain reads without testing each one.
        if (!ok(off, 4)) return 0;
        uint32_t v;
        std::memcpy(&v, b + off, 4);
        return v;
    }
    // A counted string at `off`: whole inside the confirm and on its 4-byte boundary (every item of a
    // confirm starts on one), else null.
    const DMI_STRING* str(uint32_t off) const {
        // The length word is checked before it is used. In a confirm of 32 bytes, a string at 8
        // has its body at 12, so a length of 20 is accepted and 21 gives null.
        if (off == 0 || off % 4 != 0 || !ok(off, 4) || !ok(off + 4, u32(off))) return nullptr;
        return reinterpret_cast<const DMI_STRING*>(b + off);
    }
    // A value of `type` at `off`, whole inside the confirm and on its 4-byte boundary; null otherwise.
    const void* value(uint32_t type, uint32_t off) const {
        // Four bytes must be readable first, because SLAttributeSize reads the length word of a
        // string value. Only then is the full size known and checked; a type without a known size
        // gives 0 and is refused.
        if (off == 0 || off % 4 != 0 || !ok(off, 4)) return nullptr;
        uint32_t size = SLAttributeSize(type, b + off);
        if (size == 0 || !ok(off, size)) return nullptr;
        return b + off;
    }
};

// A null handle gives a reader of length 0, whose reads return 0 or null, so the accessors need no
// null test of their own.
Reader cnf(const SLHandle* h) { return h ? Reader{h->cnf, h->cnfLen} : Reader{nullptr, 0}; }
const DMI_MgmtCommand_t* header(const SLHandle* h) { return reinterpret_cast<const DMI_MgmtCommand_t*>(h->req); }
// The handle's kind says what its request block holds: 0 a command, 1 a copied indication header.
// Reading one as the other would give nonsense, so this and indication() each answer 0 or null for
// the wrong kind.
uint32_t command(const SLHandle* h) { return h && h->kind == 0 ? header(h)->iCommand : 0; }
const DMI_Indicate_t* indication(const SLHandle* h) {
    return h && h->kind == 1 ? reinterpret_cast<const DMI_Indicate_t*>(h->req) : nullptr;
}
// Relies on the three forms of a list command having consecutive codes that start at `first`;
// renumbering them in the header would break the confirm accessors.
bool is_list(uint32_t c, uint32_t first) { return c >= first && c <= first + 2; }
bool is_row(uint32_t c) { return c >= DmiGetRowCmd && c <= DmiGetNextRowCmd; }

// Where the component entry lies: the first entry of a list confirm, or an install indication's.
bool component_entry(const SLHandle* h, uint32_t& at) {
    if (!h) return false;
    const Reader r = cnf(h);
    if (const DMI_Indicate_t* i = indication(h)) {
        if (i->iIndicationType != DMI_INDICATE_INSTALL && i->iIndicationType != DMI_INDICATE_REMOVE) return false;
        // The confirm buffer of an indication handle holds a copy of the whole indication, so its
        // offsets count from the start of that copy.
        at = r.u32(offsetof(DMI_Indicate_t, oIndicationData));
    } else {
        if (!is_list(command(h), DmiListComponentCmd) || SLCnfCount(h) == 0) return false;
        at = 0;
    }
    // Offset 0 is a real position in a command's confirm, where the first entry starts, but in an
    // indication it means that there is no data. The caller may use `at` only when the result is
    // true.
    return at != 0 || h->kind == 0 ? r.ok(at, sizeof(DMI_ComponentCnf_t)) : false;
}

// Where the selected row lies: a row confirm's, or the one SLEventSelectRowCnf chose.
bool row_entry(const SLHandle* h, uint32_t& at) {
    if (!h) return false;
    // selRow has to be set by SLEventSelectRowCnf first. While it is 0 the test below fails, and
    // the row accessors return 0 or null for an indication.
    if (h->kind == 1) at = h->selRow;
    else if (is_row(command(h)) && SLCnfStatus(h) <= 1) at = 0;
    else return false;
    return (at != 0 || h->kind == 0) && cnf(h).ok(at, sizeof(DMI_RowCnf_t));
}

bool row_attribute(const SLHandle* h, uint32_t i, uint32_t& at) {
    uint32_t row;
    if (!row_entry(h, row)) return false;
    const Reader r = cnf(h);
    // The row's word at 12 is the attribute count and the word at 16 the offset of the entry
    // array. Checking the index against the count comes first, and the entry found must also lie
    // whole inside the confirm.
    if (i >= r.u32(row + 12)) return false;
    at = r.u32(row + 16) + i * static_cast<uint32_t>(sizeof(DMI_GetAttributeCnf_t));
    return r.u32(row + 16) != 0 && r.ok(at, sizeof(DMI_GetAttributeCnf_t));
}

// The event class entry c of an event indication.
bool class_entry(const SLHandle* h, uint32_t c, uint32_t& at) {
    const DMI_Indicate_t* i = indication(h);
    if (!i || i->iIndicationType != DMI_INDICATE_EVENT) return false;
    const Reader r = cnf(h);
    const uint32_t data = r.u32(offsetof(DMI_Indicate_t, oIndicationData));
    // The event data starts with the class count, and the entries follow directly behind that
    // word. With data at 60 and a count of 2, entry 0 is at 64 and an index of 2 is refused.
    if (data == 0 || c >= r.u32(data)) return false;
    at = data + 4 + c * static_cast<uint32_t>(sizeof(DMI_ClassData_t));
    return r.ok(at, sizeof(DMI_ClassData_t));
}

// ---- writing a request ---------------------------------------------------------------------------

struct Writer {
    SLHandle* h;
    // Offset of the next free byte in the request. Variable data is appended here, behind the
    // fixed structure, and is referred to by its offset.
    uint32_t end;
    // Stays set once an append has failed, so a caller can append several items and test it once
    // before running the command.
    bool failed = false;
    uint32_t bytes(const void* p, uint32_t n) {
        // The first test keeps the subtraction in the second from wrapping when padding has moved
        // `end` past the block.
        if (end > sizeof h->req || n > sizeof h->req - end) {
            failed = true;
            return 0;
        }
        const uint32_t at = end;
        if (n) std::memcpy(h->req + at, p, n);
        // Rounds up so that the next item starts on a 4-byte boundary. Five bytes appended at 40
        // move the end to 48; the three padding bytes are still zero from begin().
        end += (n + 3) & ~3u;
        return at;
    }
    void put(size_t off, uint32_t v) { std::memcpy(h->req + off, &v, 4); }
    // A key list: count, entries, values; 0 for none.
    uint32_t keys(const KeyList* k) {
        if (!k || k->keyCount == 0) return 0;
        if (k->keyCount > kSLMaxKeys) {
            failed = true;
            return 0;
        }
        const uint32_t at = bytes(&k->keyCount, 4);
        const uint32_t entries = end;
        // The entries are reserved as zeros before any value is written, because they must lie
        // together while each needs the offset of a value placed behind them. With two entries of
        // 12 bytes and the count at 40, the entries fill 44 to 67 and the first value goes to 68.
        std::vector<uint8_t> zero(k->keyCount * sizeof(DMI_KeyEntry_t));
        bytes(zero.data(), static_cast<uint32_t>(zero.size()));
        for (uint32_t i = 0; i < k->keyCount && !failed; ++i) {
            const auto& e = k->keyData[i];
            const uint32_t size = SLAttributeSize(e.iAttributeType, e.pAttributeValue);
            // Size 0 means a type without a known size or a string without a value. The whole
            // request is then refused, not sent with a key missing.
            if (size == 0) failed = true;
            const uint32_t v = bytes(e.pAttributeValue, size);
            DMI_KeyEntry_t ke{e.iAttributeId, e.iAttributeType, v};
            if (!failed) std::memcpy(h->req + entries + i * sizeof ke, &ke, sizeof ke);
        }
        return at;
    }
};

Writer begin(SLHandle* h, uint32_t cmd, size_t fixed) {
    // Clearing the whole block makes unset offsets 0, which stands for absent, and removes what
    // the handle's last command left. It also wipes the old command handle, which SLCancel
    // therefore reads beforehand.
    std::memset(h->req, 0, sizeof h->req);
    reinterpret_cast<DMI_MgmtCommand_t*>(h->req)->iCommand = cmd;
    return Writer{h, static_cast<uint32_t>(fixed)};
}

// Runs the command in the handle's request and waits for its confirm.
int execute(SLHandle* h) {
    if (!h) return 1;
    auto* c = reinterpret_cast<DMI_MgmtCommand_t*>(h->req);
    auto pending = std::atomic_ref<uint32_t>(h->cnfPending);
    Lib& lib = L();
    // Set before the invoke, since the confirm can arrive on another thread before the invoke
    // returns. Setting it later could overwrite that arrival and leave the wait to run into its
    // deadline.
    pending.store(1);
    const uint32_t cmd = c->iCommand;
    // Commands in this range are finished when the invoke returns: they are not waited for, and
    // their result is read straight from iStatus.
    const bool ci = cmd >= DmiRegisterCiCmd && cmd <= DmiCiUninstallCmd;
    c->iLevelCheck = DMI_LEVEL_CHECK;
    c->iCmdLen = sizeof h->req;
    c->osLanguage = 0;
    c->oSecurity = 0;
    c->iCnfBufLen = h->cnfLen;
    c->pCnfBuf = h->cnf;
    c->iRequestCount = 1;
    c->iCnfCount = 0;
    c->iStatus = 0;
    // Held until the wait is over, which keeps a single command in flight. It also guards the
    // management handle, the command counter and the shared cancel block used below.
    std::lock_guard lock(lib.dmi);
    c->iMgmtHandle = cmd == DmiCiInstallCmd || cmd == DmiCiUninstallCmd ? 0 : lib.mgmt;
    // Each command gets a new number by which it can be cancelled. A cancel keeps the number its
    // caller put in the block.
    if (cmd != DmiCancelCmd) c->iCmdHandle = ++lib.cmdHandle;
    uint32_t r = invoke(c);
    // Busy is retried once, after a pause that keeps the lock, so other commands queue behind this
    // one. A second busy answer is treated as a failure like any other.
    if (r == DMI_INVOKE_BUSY) {
        Sleep(g_busy_retry.load());
        r = invoke(c);
    }
    // A refused command gets no wait. The refusal code is stored as the status, where SLCnfStatus
    // finds it.
    if (r != 0) {
        c->iStatus = r;
        return 1;
    }
    if (!ci) {
        // The wait polls every 25 ms and ends on the confirm, on cleanup or at the deadline. With
        // the default of 30000 ms that is at most about 1200 rounds.
        const uint64_t deadline = rwd::base::deadline_after(g_confirm_timeout.load());
        while (pending.load() && !lib.cleanup.load() && rwd::base::clock_now() < deadline) Sleep(25);
        if (pending.load()) {
            // Given up: once the cancel is in, the library never writes this confirm (one being written
            // is finished first), so the handle may go.
            SLHandle* k = lib.cancel;
            std::memset(k->req, 0, sizeof(DMI_CancelReq_t));
            auto* kc = reinterpret_cast<DMI_CancelReq_t*>(k->req);
            // Copying the block carries over the management handle and the level. The confirm
            // buffer must then be replaced by the cancel's own, or the confirm of the cancel would
            // be written over the buffer of the command being given up.
            kc->DmiMgmtCommand = *c;
            kc->DmiMgmtCommand.iCommand = DmiCancelCmd;
            kc->DmiMgmtCommand.iCmdLen = sizeof k->req;
            kc->DmiMgmtCommand.iCnfBufLen = k->cnfLen;
            kc->DmiMgmtCommand.pCnfBuf = k->cnf;
            kc->iCancelHandle = c->iCmdHandle;
            invoke(&kc->DmiMgmtCommand);
            // Tested again because the confirm may have come in while the cancel was being issued;
            // its real status is then kept.
            if (pending.load()) c->iStatus = kCancelled;
        }
    }
    // Status 1 counts as success, as it does in row_entry. Callers that must tell 0 from 1 read
    // SLCnfStatus.
    return c->iStatus <= 1 ? 0 : 1;
}

// Group commands go through the attribute request as well, with the attribute id 0, so the
// component and group ids are written at that structure's offsets for both.
int list3(SLHandle* h, uint32_t cmd, uint32_t comp, uint32_t group, uint32_t attr) {
    if (!h) return 1;
    Writer w = begin(h, cmd, sizeof(DMI_ListAttributeReq_t));
    w.put(offsetof(DMI_ListAttributeReq_t, iComponentId), comp);
    w.put(offsetof(DMI_ListAttributeReq_t, iGroupId), group);
    w.put(offsetof(DMI_ListAttributeReq_t, iAttributeId), attr);
    return execute(h);
}

int components(SLHandle* h, uint32_t cmd, const DMI_STRING* filter, uint32_t comp) {
    if (!h) return 1;
    Writer w = begin(h, cmd, sizeof(DMI_ListComponentReq_t));
    w.put(offsetof(DMI_ListComponentReq_t, iComponentId), comp);
    if (filter) {
        // The length word takes exactly four bytes, so no padding separates it from the body and
        // the two appends form one counted string at `at`.
        const uint32_t at = w.bytes(&filter->length, 4);
        w.bytes(filter->body, filter->length);
        w.put(offsetof(DMI_ListComponentReq_t, osClassString), at);
    }
    return w.failed ? 1 : execute(h);
}

int attribute(SLHandle* h, uint32_t cmd, uint32_t comp, uint32_t group, uint32_t attr, const KeyList* keys,
              uint32_t length = 0, const void* value = nullptr) {
    if (!h) return 1;
    Writer w = begin(h, cmd, sizeof(DMI_AttributeReq_t));
    w.put(offsetof(DMI_AttributeReq_t, iComponentId), comp);
    w.put(offsetof(DMI_AttributeReq_t, iGroupId), group);
    w.put(offsetof(DMI_AttributeReq_t, iAttributeId), attr);
    // The key list is appended before the value. Either offset stays 0 when its part is absent, so
    // get, row, reserve and release requests go out without a value.
    w.put(offsetof(DMI_AttributeReq_t, oKeyList), w.keys(keys));
    if (value) {
        w.put(offsetof(DMI_AttributeReq_t, iValueLen), length);
        w.put(offsetof(DMI_AttributeReq_t, oValue), w.bytes(value, length));
    }
    return w.failed ? 1 : execute(h);
}

void event_loop() {
    Lib& lib = L();
    for (;;) {
        std::pair<SLHandle*, DMI_Indicate_t*> e;
        SLIndicationHandler handler;
        {
            std::unique_lock lock(lib.ev_m);
            lib.ev_cv.wait(lock, [&] { return lib.ev_stop || !lib.events.empty(); });
            // After a stop the loop still works through what is queued and leaves only when the
            // queue is empty, so those indications are answered too.
            if (lib.events.empty()) return;
            e = lib.events.front();
            lib.events.pop_front();
            // The handler is copied and the lock released before the call, so new indications can
            // be queued while the handler runs.
            handler = lib.handler;
            lib.ev_running = true;
        }
        if (handler) handler(e.first);
        // The answer goes to the original indication block, after the handler has finished. The
        // block must not be touched afterwards, and the handler may not keep the handle, which is
        // destroyed next.
        if (e.second->pResponseFunc) e.second->pResponseFunc(e.second);
        SLDestroyHandle(e.first);
        {
            std::lock_guard lock(lib.ev_m);
            lib.ev_running = false;
        }
        // Wakes SLEventSetHandler, which may be waiting for the running handler to end.
        lib.ev_cv.notify_all();
    }
}

}  // namespace

namespace rwd::uwsnmp {
void sl_set_confirm_timeout(uint32_t ms) { g_confirm_timeout = ms; }
void sl_set_busy_retry(uint32_t ms) { g_busy_retry = ms; }
void sl_set_invoke_for_tests(InvokeFn fn) { g_test_invoke = fn; }
// Clearing the flag releases the thread waiting in execute, whose caller may reuse or destroy the
// handle at once. The status and the confirm must therefore be complete before this call.
void sl_confirm(DMI_MgmtCommand_t* command) {
    // The request block is the first member of its handle.
    std::atomic_ref<uint32_t>(reinterpret_cast<SLHandle*>(command)->cnfPending).store(0);
}
}  // namespace rwd::uwsnmp

// ---- set-up, handles, strings ------------------------------------------------------------------------

int SLInitialize() {
    Lib& lib = L();
    // The exchange lets one caller through; a call while the library is already up returns 1 and
    // changes nothing.
    if (lib.initialised.exchange(1)) return 1;
    lib.cleanup = 0;
    SLLibDownFlag = 0;
    {
        std::lock_guard lock(lib.dmi);
        lib.mgmt = 0;
        lib.cmdHandle = 0;
        if (!lib.cancel) {  // outside the pool: never freed
            lib.cancel = new SLHandle{};
            lib.cancel->cnfLen = 256;
            lib.cancel->cnf = static_cast<uint8_t*>(std::calloc(1, 256));
        }
    }
    std::lock_guard lock(lib.ev_m);
    // Cleared before the thread starts. Left over from an earlier cleanup, it would make the loop
    // end at once on its empty queue.
    lib.ev_stop = false;
    lib.ev_thread = std::thread(event_loop);
    return 0;
}

void SLCleanup() {
    Lib& lib = L();
    if (!lib.initialised.load()) return;
    // Comes first so that a command waiting in execute gives up at its next poll and releases dmi,
    // which is needed further down.
    lib.cleanup = 1;  // ends a confirm wait
    {
        std::lock_guard lock(lib.ev_m);
        lib.ev_stop = true;
        lib.handler = nullptr;
    }
    lib.ev_cv.notify_all();
    // A thread can't join itself, so a cleanup called from an indication handler goes on without
    // the join.
    if (lib.ev_thread.joinable() && lib.ev_thread.get_id() != std::this_thread::get_id()) lib.ev_thread.join();
    {
        std::lock_guard lock(lib.ev_m);  // indications that came too late: answered, not handled
        for (auto& [h, ind] : lib.events)
            if (ind->pResponseFunc) ind->pResponseFunc(ind);
        // This drops the queue entries only. Their handles are still in the pool and are freed
        // with it below.
        lib.events.clear();
    }
    // Taken before the pools are emptied, so that no buffer is freed while a command may still be
    // writing to it. Afterwards every pool handle, string and key list that a caller kept is a
    // dangling pointer.
    std::lock_guard lock(lib.dmi);  // the command in flight has given up
    SLDestroyAllHandles();
    SLStringCleanup();
    lib.initialised = 0;
}

void SLIndicateDown() { SLLibDownFlag = 1; }

SLHandle* SLCreateHandle(uint32_t len) {
    auto* h = new (std::nothrow) SLHandle{};
    if (!h) return nullptr;
    h->cnfLen = std::max(len, kMinConfirm);
    h->cnf = static_cast<uint8_t*>(std::calloc(1, h->cnfLen));
    if (!h->cnf) {
        delete h;
        return nullptr;
    }
    SLEnqueueHandle(h);
    return h;
}

SLHandle* SLDupHandle(const SLHandle* h) {
    if (!h) return nullptr;
    SLHandle* d = SLCreateHandle(h->cnfLen);
    if (!d) return nullptr;
    // Offsets inside the copied buffers are relative, so the accessors work on the copy. The
    // copied request still names the source's confirm buffer until execute fills in the new one.
    std::memcpy(d->req, h->req, sizeof d->req);
    std::memcpy(d->cnf, h->cnf, h->cnfLen);
    d->kind = h->kind;
    d->selRow = h->selRow;
    return d;
}

namespace {
// The pools are circular doubly linked lists; `head` is null when a pool is empty.
template <class T>
void ring_link(T*& head, T* x) {
    if (!head) {
        x->next = x->prev = x;
        head = x;
    } else {
        // Inserts before the head, which in a ring is the tail, so the pool keeps its order of
        // creation.
        x->next = head;
        x->prev = head->prev;
        x->prev->next = x;
        head->prev = x;
    }
}
template <class T>
void ring_unlink(T*& head, T* x) {
    if (x->next == x) head = nullptr;
    else {
        x->prev->next = x->next;
        x->next->prev = x->prev;
        if (head == x) head = x->next;
    }
    // Null links mark an element as belonging to no pool. SLUnlinkHandle and SLDeleteString test
    // this.
    x->next = x->prev = nullptr;
}
}  // namespace

void SLEnqueueHandle(SLHandle* h) {
    std::lock_guard lock(L().handles_m);
    ring_link(L().handles, h);
}

void SLUnlinkHandle(SLHandle* h) {
    std::lock_guard lock(L().handles_m);
    // A handle already taken out of the pool is left alone, so SLDestroyHandle also works after an
    // explicit unlink.
    if (h && h->next) ring_unlink(L().handles, h);
}

void SLDestroyHandle(SLHandle* h) {
    if (!h) return;
    SLUnlinkHandle(h);
    std::free(h->cnf);
    delete h;
}

// Reads the head anew each round and doesn't hold the pool lock across the destroy, which takes
// that lock itself.
void SLDestroyAllHandles() {
    while (SLHandle* h = SLHeadHandle()) SLDestroyHandle(h);
}

SLHandle* SLHeadHandle() {
    std::lock_guard lock(L().handles_m);
    return L().handles;
}

DMI_MgmtCommand_t* SLCommandBuffer(SLHandle* h) { return h ? reinterpret_cast<DMI_MgmtCommand_t*>(h->req) : nullptr; }
uint8_t* SLConfirmBuffer(SLHandle* h) { return h ? h->cnf : nullptr; }

void SLStringInitialize() {}

void* SLCreateString(uint32_t len) {
    Lib& lib = L();
    // A hidden header in front of the data links the block into the pool. At least four data bytes
    // are given, so reading a length word stays inside even for a length of 0, and the contents
    // start as zeros.
    auto* b = static_cast<Lib::Block*>(std::calloc(1, sizeof(Lib::Block) + std::max<uint32_t>(len, 4)));
    if (!b) return nullptr;
    b->self = b;
    std::lock_guard lock(lib.strings_m);
    ring_link(lib.strings, b);
    return b + 1;
}

void SLDeleteString(void* s) {
    if (!s) return;
    Lib& lib = L();
    // Steps back over the header, so the pointer must be the one SLCreateString returned, not one
    // into the middle of the data.
    auto* b = static_cast<Lib::Block*>(s) - 1;
    {
        std::lock_guard lock(lib.strings_m);
        if (b->self != b || !b->next) return;  // not a pool block, or freed already
        ring_unlink(lib.strings, b);
        b->self = nullptr;
    }
    std::free(b);
}

void SLStringCleanup() {
    Lib& lib = L();
    // The lock is released before each delete because SLDeleteString takes it again.
    for (;;) {
        void* s;
        {
            std::lock_guard lock(lib.strings_m);
            if (!lib.strings) return;
            s = lib.strings + 1;
        }
        SLDeleteString(s);
    }
}

// ---- commands ------------------------------------------------------------------------------------------

int SLDmiRegisterMgmt(SLHandle* h, SLIndicationHandler handler) {
    if (!h) return 1;
    // Installed before the command runs, because indications may arrive as soon as the
    // registration takes effect. If the command fails the handler is removed again.
    SLEventSetHandler(handler);
    begin(h, DmiRegisterMgmtCmd, sizeof(DMI_RegisterMgmtReq_t));
    auto* r = reinterpret_cast<DMI_RegisterMgmtReq_t*>(h->req);
    r->pConfirmFunc = &rwd::uwsnmp::sl_confirm;
    r->pIndicationFunc = &SLIndicationFunc;
    if (execute(h) != 0) {
        SLEventSetHandler(nullptr);
        return 1;
    }
    // execute has released this lock by now; taking it again is what lets the new management
    // handle be stored while other threads run commands.
    std::lock_guard lock(L().dmi);
    L().mgmt = SLRegisterHandle(h);
    return 0;
}

int SLDmiUnregisterMgmt(SLHandle* h) {
    if (!h) return 1;
    SLEventSetHandler(nullptr);
    begin(h, DmiUnregisterMgmtCmd, sizeof(DMI_MgmtCommand_t));
    return execute(h);
}

int SLCancel(SLHandle* h) {
    if (!h) return 1;
    // The handle's previous command is the one cancelled: its command handle stays in the block.
    const uint32_t previous = header(h)->iCmdHandle;
    Writer w = begin(h, DmiCancelCmd, sizeof(DMI_CancelReq_t));
    w.put(offsetof(DMI_MgmtCommand_t, iCmdHandle), previous);
    w.put(offsetof(DMI_CancelReq_t, iCancelHandle), previous);
    return execute(h);
}

int SLListComponent(SLHandle* h, const DMI_STRING* f, uint32_t c) { return components(h, DmiListComponentCmd, f, c); }
int SLListFirstComponent(SLHandle* h, const DMI_STRING* f, uint32_t c) {
    return components(h, DmiListFirstComponentCmd, f, c);
}
int SLListNextComponent(SLHandle* h, const DMI_STRING* f, uint32_t c) { return components(h, DmiListNextComponentCmd, f, c); }
int SLListComponentDesc(SLHandle* h, uint32_t c) { return components(h, DmiListComponentDescCmd, nullptr, c); }
int SLListGroup(SLHandle* h, uint32_t c, uint32_t g) { return list3(h, DmiListGroupCmd, c, g, 0); }
int SLListFirstGroup(SLHandle* h, uint32_t c, uint32_t g) { return list3(h, DmiListFirstGroupCmd, c, g, 0); }
int SLListNextGroup(SLHandle* h, uint32_t c, uint32_t g) { return list3(h, DmiListNextGroupCmd, c, g, 0); }
int SLListGroupDesc(SLHandle* h, uint32_t c, uint32_t g) { return list3(h, DmiListGroupDescCmd, c, g, 0); }
int SLListAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a) { return list3(h, DmiListAttributeCmd, c, g, a); }
int SLListFirstAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a) {
    return list3(h, DmiListFirstAttributeCmd, c, g, a);
}
int SLListNextAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a) {
    return list3(h, DmiListNextAttributeCmd, c, g, a);
}
int SLListAttributeDesc(SLHandle* h, uint32_t c, uint32_t g, uint32_t a) {
    return list3(h, DmiListAttributeDescCmd, c, g, a);
}
int SLGetAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k) {
    return attribute(h, DmiGetAttributeCmd, c, g, a, k);
}
int SLSetAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k, uint32_t length,
                   const void* value) {
    // Refused here because attribute() takes a null value to mean that there is none, and would
    // send a set request without data.
    if (!value) return 1;
    return attribute(h, DmiSetAttributeCmd, c, g, a, k, length, value);
}
int SLReserveAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k) {
    return attribute(h, DmiReserveAttributeCmd, c, g, a, k);
}
int SLReleaseAttribute(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k) {
    return attribute(h, DmiReleaseAttributeCmd, c, g, a, k);
}
int SLGetRow(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k) {
    return attribute(h, DmiGetRowCmd, c, g, a, k);
}
int SLGetFirstRow(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k) {
    return attribute(h, DmiGetFirstRowCmd, c, g, a, k);
}
int SLGetNextRow(SLHandle* h, uint32_t c, uint32_t g, uint32_t a, const KeyList* k) {
    // Without keys there is nothing to go on from: the first row.
    return attribute(h, k && k->keyCount ? DmiGetNextRowCmd : DmiGetFirstRowCmd, c, g, a, k);
}

int SLRegisterCi(SLHandle* h, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t count, const uint32_t* pairs) {
    if (!h || (count && !pairs)) return 1;
    Writer w = begin(h, DmiRegisterCiCmd, sizeof(DMI_MgmtCommand_t));
    const uint32_t words[4] = {w1, w2, w3, count};
    // The four words follow the command header directly, and the pairs follow them at 8 bytes
    // each: three pairs add 24 bytes. A count of 0 allows a null array.
    w.bytes(words, sizeof words);
    if (count) w.bytes(pairs, count * 8);
    return w.failed ? 1 : execute(h);
}

int SLUnregisterCi(SLHandle* h) {
    if (!h) return 1;
    begin(h, DmiUnregisterCiCmd, sizeof(DMI_MgmtCommand_t));
    return execute(h);
}

int SLCiInstallData(SLHandle* h, uint32_t firstWord, const char* path) {
    if (!h || !path) return 1;
    Writer w = begin(h, DmiCiInstallCmd, sizeof(DMI_CiInstallReq_t));
    w.put(offsetof(DMI_CiInstallReq_t, iComponentId), firstWord);
    w.put(offsetof(DMI_CiInstallReq_t, iFileCount), 1);
    w.put(offsetof(DMI_CiInstallReq_t, iFileType), DMI_FILE_MIF_PATH);
    // The path is sent as a counted string, without its terminating zero.
    const uint32_t n = static_cast<uint32_t>(std::strlen(path));
    const uint32_t at = w.bytes(&n, 4);
    w.bytes(path, n);
    w.put(offsetof(DMI_CiInstallReq_t, osFileData), at);
    return w.failed ? 1 : execute(h);
}

int SLCiUninstallData(SLHandle* h, uint32_t firstWord) {
    if (!h) return 1;
    Writer w = begin(h, DmiCiUninstallCmd, sizeof(DMI_CiInstallReq_t));
    w.put(offsetof(DMI_CiInstallReq_t, iComponentId), firstWord);
    return execute(h);
}

// Bytes a value takes, including the length word of a string: five characters give 9. Fixed types
// ignore the pointer. Zero means an unknown type, a missing string or a length whose sum with 4
// would overflow, and callers treat it as failure.
uint32_t SLAttributeSize(uint32_t type, const void* value) {
    switch (type) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_INTEGER: return 4;
    case MIF_COUNTER64:
    case MIF_INTEGER64: return 8;
    case MIF_OCTETSTRING:
    case MIF_DISPLAYSTRING: {
        if (!value) return 0;
        uint32_t n;
        std::memcpy(&n, value, 4);
        return n > UINT32_MAX - 4 ? 0 : n + 4;
    }
    case MIF_DATE: return 28;
    default: return 0;
    }
}

// ---- confirm accessors -----------------------------------------------------------------------------

uint32_t SLCnfCount(const SLHandle* h) { return h && h->kind == 0 ? header(h)->iCnfCount : 0; }
// Returns 0 for a null handle and for an indication too, so 0 means success only for a handle
// whose command has run.
uint32_t SLCnfStatus(const SLHandle* h) { return h && h->kind == 0 ? header(h)->iStatus : 0; }
uint32_t SLIndicationType(const SLHandle* h) { return indication(h) ? indication(h)->iIndicationType : 0; }
uint32_t SLIndicationComponentId(const SLHandle* h) { return indication(h) ? indication(h)->iComponentId : 0; }
const char* SLIndicationTimeStamp(const SLHandle* h) { return indication(h) ? indication(h)->timestamp : nullptr; }

const DMI_STRING* SLDmiSpecificationLevel(const SLHandle* h) {
    return command(h) == DmiRegisterMgmtCmd ? cnf(h).str(cnf(h).u32(0)) : nullptr;
}
const DMI_STRING* SLImplementationDescription(const SLHandle* h) {
    return command(h) == DmiRegisterMgmtCmd ? cnf(h).str(cnf(h).u32(4)) : nullptr;
}
uint32_t SLRegisterHandle(const SLHandle* h) {
    return command(h) == DmiRegisterMgmtCmd && SLCnfStatus(h) == 0 ? cnf(h).u32(8) : 0;
}

uint32_t SLComponentId(const SLHandle* h) {
    uint32_t at;
    return component_entry(h, at) ? cnf(h).u32(at) : 0;
}
uint32_t SLComponentMatchType(const SLHandle* h) {
    uint32_t at;
    return component_entry(h, at) ? cnf(h).u32(at + 4) : 0;
}
const DMI_STRING* SLComponentName(const SLHandle* h) {
    uint32_t at;
    return component_entry(h, at) ? cnf(h).str(cnf(h).u32(at + 8)) : nullptr;
}
uint32_t SLComponentFileCount(const SLHandle* h) {
    uint32_t at;
    return component_entry(h, at) ? cnf(h).u32(at + 12) : 0;
}
namespace {
// Entry i of a component's file (base 16) or class (base 24) list: its offset, 0 when absent.
uint32_t component_item(const SLHandle* h, uint32_t base, uint32_t i) {
    uint32_t at;
    if (!component_entry(h, at)) return 0;
    const Reader r = cnf(h);
    // A list is described by two words, the count at `base` and the offset at base + 4, and its
    // entries are 8 bytes long. The callers pass 12 for files and 20 for groups; with a list at
    // 64, entry 2 is at 80.
    const uint32_t list = r.u32(at + base + 4);
    if (i >= r.u32(at + base) || list == 0 || !r.ok(list + i * 8, 8)) return 0;
    return list + i * 8;
}
}  // namespace
uint32_t SLComponentFileType(const SLHandle* h, uint32_t i) {
    const uint32_t e = component_item(h, 12, i);
    return e ? cnf(h).u32(e) : 0;
}
const DMI_STRING* SLComponentFileData(const SLHandle* h, uint32_t i) {
    const uint32_t e = component_item(h, 12, i);
    return e ? cnf(h).str(cnf(h).u32(e + 4)) : nullptr;
}
uint32_t SLComponentGroupCount(const SLHandle* h) {
    uint32_t at;
    return component_entry(h, at) ? cnf(h).u32(at + 20) : 0;
}
uint32_t SLComponentGroupId(const SLHandle* h, uint32_t i) {
    const uint32_t e = component_item(h, 20, i);
    return e ? cnf(h).u32(e) : 0;
}
const DMI_STRING* SLComponentGroupName(const SLHandle* h, uint32_t i) {
    const uint32_t e = component_item(h, 20, i);
    return e ? cnf(h).str(cnf(h).u32(e + 4)) : nullptr;
}

namespace {
bool group_entry(const SLHandle* h) {
    return is_list(command(h), DmiListGroupCmd) && SLCnfCount(h) > 0 && cnf(h).ok(0, sizeof(DMI_GroupCnf_t));
}
bool attribute_entry(const SLHandle* h) {
    return is_list(command(h), DmiListAttributeCmd) && SLCnfCount(h) > 0 && cnf(h).ok(0, sizeof(DMI_AttributeCnf_t));
}
bool value_entry(const SLHandle* h) {
    // Only status 0 is accepted here, stricter than execute, so a get that ended with status 1
    // yields no value through these accessors.
    return command(h) == DmiGetAttributeCmd && SLCnfStatus(h) == 0 && cnf(h).ok(0, sizeof(DMI_GetAttributeCnf_t));
}
uint32_t enum_item(const SLHandle* h, uint32_t i) {
    if (!attribute_entry(h)) return 0;
    const Reader r = cnf(h);
    // The attribute entry holds the number of enumeration items at 20 and their offset at 24. Each
    // item is 8 bytes: the value, then the offset of its name.
    const uint32_t list = r.u32(24);
    if (i >= r.u32(20) || list == 0 || !r.ok(list + i * 8, 8)) return 0;
    return list + i * 8;
}
int32_t as_int(const void* p) {
    int32_t v = 0;
    if (p) std::memcpy(&v, p, 4);
    return v;
}
bool four_bytes(uint32_t type) { return type == MIF_COUNTER || type == MIF_GAUGE || type == MIF_INTEGER; }
bool text(uint32_t type) { return type == MIF_OCTETSTRING || type == MIF_DISPLAYSTRING; }
}  // namespace

uint32_t SLGroupId(const SLHandle* h) { return group_entry(h) ? cnf(h).u32(0) : 0; }
const DMI_STRING* SLGroupName(const SLHandle* h) { return group_entry(h) ? cnf(h).str(cnf(h).u32(4)) : nullptr; }
const DMI_STRING* SLGroupClassName(const SLHandle* h) { return group_entry(h) ? cnf(h).str(cnf(h).u32(8)) : nullptr; }
uint32_t SLAttributeId(const SLHandle* h) {
    // The id lies at a different place in each confirm: at 0 in an attribute list, at 4 in a get.
    // SLAttributeType chooses in the same way between 12 and 8.
    return attribute_entry(h) ? cnf(h).u32(0) : value_entry(h) ? cnf(h).u32(4) : 0;
}
const DMI_STRING* SLAttributeName(const SLHandle* h) {
    return attribute_entry(h) ? cnf(h).str(cnf(h).u32(4)) : nullptr;
}
uint32_t SLAttributeAccess(const SLHandle* h) { return attribute_entry(h) ? cnf(h).u32(8) : 0; }
uint32_t SLAttributeType(const SLHandle* h) {
    return attribute_entry(h) ? cnf(h).u32(12) : value_entry(h) ? cnf(h).u32(8) : 0;
}
uint32_t SLAttributeMaxSize(const SLHandle* h) { return attribute_entry(h) ? cnf(h).u32(16) : 0; }
uint32_t SLEnumerationListCount(const SLHandle* h) { return attribute_entry(h) ? cnf(h).u32(20) : 0; }
const DMI_STRING* SLEnumerationName(const SLHandle* h, uint32_t i) {
    const uint32_t e = enum_item(h, i);
    return e ? cnf(h).str(cnf(h).u32(e + 4)) : nullptr;
}
int32_t SLEnumerationValue(const SLHandle* h, uint32_t i) {
    const uint32_t e = enum_item(h, i);
    return e ? static_cast<int32_t>(cnf(h).u32(e)) : 0;
}
const DMI_STRING* SLDescription(const SLHandle* h) {
    const uint32_t c = command(h);
    const bool desc = c == DmiListComponentDescCmd || c == DmiListGroupDescCmd || c == DmiListAttributeDescCmd;
    return desc && SLCnfStatus(h) == 0 ? cnf(h).str(cnf(h).u32(0)) : nullptr;
}
const void* SLAttributePtr(const SLHandle* h) {
    // The result points into the handle's confirm buffer, so it is valid until the handle runs
    // another command or is destroyed.
    return value_entry(h) ? cnf(h).value(cnf(h).u32(8), cnf(h).u32(12)) : nullptr;
}
uint32_t SLUnsignedValue(const SLHandle* h) {
    // A type that isn't four bytes wide gives 0, as does a missing value; a caller that must tell
    // these from a real 0 checks the type and the pointer.
    return four_bytes(SLAttributeType(h)) ? static_cast<uint32_t>(as_int(SLAttributePtr(h))) : 0;
}
int32_t SLIntegerValue(const SLHandle* h) { return four_bytes(SLAttributeType(h)) ? as_int(SLAttributePtr(h)) : 0; }
const DMI_STRING* SLStringPtr(const SLHandle* h) {
    return text(SLAttributeType(h)) ? static_cast<const DMI_STRING*>(SLAttributePtr(h)) : nullptr;
}

uint32_t SLRowGroupId(const SLHandle* h) {
    uint32_t at;
    return row_entry(h, at) ? cnf(h).u32(at) : 0;
}
uint32_t SLRowAttributeCount(const SLHandle* h) {
    uint32_t at;
    return row_entry(h, at) ? cnf(h).u32(at + 12) : 0;
}
uint32_t SLRowAttributeId(const SLHandle* h, uint32_t i) {
    uint32_t at;
    return row_attribute(h, i, at) ? cnf(h).u32(at + 4) : 0;
}
uint32_t SLRowAttributeType(const SLHandle* h, uint32_t i) {
    uint32_t at;
    return row_attribute(h, i, at) ? cnf(h).u32(at + 8) : 0;
}
const void* SLRowAttributePtr(const SLHandle* h, uint32_t i) {
    uint32_t at;
    return row_attribute(h, i, at) ? cnf(h).value(cnf(h).u32(at + 8), cnf(h).u32(at + 12)) : nullptr;
}
uint32_t SLRowUnsignedValue(const SLHandle* h, uint32_t i) {
    return four_bytes(SLRowAttributeType(h, i)) ? static_cast<uint32_t>(as_int(SLRowAttributePtr(h, i))) : 0;
}
int32_t SLRowIntegerValue(const SLHandle* h, uint32_t i) {
    return four_bytes(SLRowAttributeType(h, i)) ? as_int(SLRowAttributePtr(h, i)) : 0;
}
const DMI_STRING* SLRowStringPtr(const SLHandle* h, uint32_t i) {
    return text(SLRowAttributeType(h, i)) ? static_cast<const DMI_STRING*>(SLRowAttributePtr(h, i)) : nullptr;
}

uint32_t SLEventClassCount(const SLHandle* h) {
    uint32_t at;
    // Checks the first entry only, so the count is 0 when not even that one is readable. Later
    // entries are checked when their own accessors are called.
    if (!class_entry(h, 0, at)) return 0;
    return cnf(h).u32(cnf(h).u32(offsetof(DMI_Indicate_t, oIndicationData)));
}
uint32_t SLEventComponentId(const SLHandle* h, uint32_t c) {
    uint32_t at;
    return class_entry(h, c, at) ? cnf(h).u32(at) : 0;
}
const DMI_STRING* SLEventClassString(const SLHandle* h, uint32_t c) {
    uint32_t at;
    return class_entry(h, c, at) ? cnf(h).str(cnf(h).u32(at + 4)) : nullptr;
}
uint32_t SLEventRowCount(const SLHandle* h, uint32_t c) {
    uint32_t at;
    return class_entry(h, c, at) ? cnf(h).u32(at + 8) : 0;
}
int SLEventSelectRowCnf(SLHandle* h, uint32_t c, uint32_t r) {
    uint32_t at;
    if (!class_entry(h, c, at)) return 1;
    const Reader rd = cnf(h);
    const uint32_t list = rd.u32(at + 12);
    // The row list holds one 4-byte offset per row: with the list at 200, row 3 is found through
    // the word at 212. On failure the earlier selection stays in force.
    if (r >= rd.u32(at + 8) || list == 0 || !rd.ok(list + r * 4, 4)) return 1;
    const uint32_t row = rd.u32(list + r * 4);
    if (row == 0 || !rd.ok(row, sizeof(DMI_RowCnf_t))) return 1;
    h->selRow = row;
    return 0;
}
uint32_t SLInstallComponentId(const SLHandle* h) {
    const DMI_Indicate_t* i = indication(h);
    return i && (i->iIndicationType == DMI_INDICATE_INSTALL || i->iIndicationType == DMI_INDICATE_REMOVE)
               ? i->iComponentId
               : 0;
}
uint32_t SLKeyCount(const SLHandle* h) {
    uint32_t at;
    // A row's own keys come first. Without a row, the key definition in a group list confirm is
    // used, which has types but may have no values.
    if (row_entry(h, at)) return cnf(h).u32(at + 4);
    const uint32_t c = command(h);
    if ((c == DmiListGroupCmd || c == DmiListNextGroupCmd || c == DmiListFirstGroupCmd) && group_entry(h))
        return cnf(h).u32(12);
    return 0;
}
uint32_t SLKeyListOffset(const SLHandle* h) {
    uint32_t at;
    if (row_entry(h, at)) return cnf(h).u32(at + 8);
    const uint32_t c = command(h);
    if ((c == DmiListGroupCmd || c == DmiListNextGroupCmd || c == DmiListFirstGroupCmd) && group_entry(h))
        return cnf(h).u32(16);
    return 0;
}

// ---- key lists --------------------------------------------------------------------------------------------

KeyList* SLCreateKeyList(const SLHandle* h) {
    const uint32_t count = SLKeyCount(h), off = SLKeyListOffset(h);
    if (count == 0 || off == 0 || count > kSLMaxKeys) return nullptr;  // more than a KeyList holds: refused
    const Reader r = cnf(h);
    if (!r.ok(off, count * static_cast<uint32_t>(sizeof(DMI_KeyEntry_t)))) return nullptr;
    auto* k = static_cast<KeyList*>(SLCreateString(sizeof(KeyList)));
    if (!k) return nullptr;
    uint32_t row;
    // The group comes from the same source as the keys: the row when there is one, else the group
    // entry.
    k->iGroupId = row_entry(h, row) ? r.u32(row) : SLGroupId(h);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t e = off + i * static_cast<uint32_t>(sizeof(DMI_KeyEntry_t));
        auto& d = k->keyData[i];
        d.iAttributeId = r.u32(e);
        d.iAttributeType = r.u32(e + 4);
        const uint32_t v = r.u32(e + 8);
        // Offset 0 marks a key without a value and is accepted; an offset that leads to no valid
        // value makes the whole list fail.
        const void* value = v ? r.value(d.iAttributeType, v) : nullptr;
        if (v && !value) {
            SLDeleteKeyList(k);
            return nullptr;
        }
        const uint32_t size = value ? SLAttributeSize(d.iAttributeType, value) : 4;  // a definition: zeros
        if (!(d.pAttributeValue = SLCreateString(size))) {
            SLDeleteKeyList(k);
            return nullptr;
        }
        if (value) std::memcpy(d.pAttributeValue, value, size);
        // Raised only after the value is stored, so that SLDeleteKeyList, called on a failure
        // halfway, frees exactly the values made so far.
        k->keyCount = i + 1;
    }
    return k;
}

void SLDeleteKeyList(KeyList* k) {
    while (k) {
        // Read before the block is freed. Deleting a list deletes the whole chain that hangs from
        // it.
        KeyList* next = k->nextKeyList;
        for (uint32_t i = 0; i < k->keyCount && i < kSLMaxKeys; ++i) SLDeleteString(k->keyData[i].pAttributeValue);
        SLDeleteString(k);
        k = next;
    }
}

int SLCompareKeyLists(const KeyList* a, const KeyList* b) {
    // Two missing lists are equal, but a missing list and an empty one are not. Keys are compared
    // position by position, so the same keys in another order differ.
    if (!a && !b) return 1;
    if (!a || !b || a->keyCount != b->keyCount || a->keyCount > kSLMaxKeys) return 0;
    for (uint32_t i = 0; i < a->keyCount; ++i) {
        const auto &x = a->keyData[i], &y = b->keyData[i];
        if (x.iAttributeId != y.iAttributeId || x.iAttributeType != y.iAttributeType) return 0;
        if (four_bytes(x.iAttributeType)) {
            if (std::memcmp(x.pAttributeValue, y.pAttributeValue, 4) != 0) return 0;
        } else if (text(x.iAttributeType)) {
            const uint32_t n = SLAttributeSize(x.iAttributeType, x.pAttributeValue);
            // The sizes are compared first, so memcmp doesn't read past the shorter string: "ab"
            // takes 6 bytes and "abc" 7, which already decides it.
            if (n != SLAttributeSize(y.iAttributeType, y.pAttributeValue) ||
                std::memcmp(x.pAttributeValue, y.pAttributeValue, n) != 0)
                return 0;
        }
    }
    return 1;
}

// ---- indications ---------------------------------------------------------------------------------------

void SLEventSetHandler(SLIndicationHandler handler) {
    Lib& lib = L();
    std::unique_lock lock(lib.ev_m);
    lib.handler = handler;
    // Removing the handler returns only when it is no longer running and the queue is empty or the
    // thread is stopping, so the caller may then free what the handler used. A handler must not do
    // this itself: it would wait for its own return.
    if (!handler) lib.ev_cv.wait(lock, [&] { return !lib.ev_running && (lib.events.empty() || lib.ev_stop); });
}

void SLIndicationFunc(DMI_Indicate_t* ind) {
    if (!ind) return;
    Lib& lib = L();
    // An indication shorter than its fixed header gets no handle; like one that finds no memory or
    // no handler, it is answered at once below.
    SLHandle* h = ind->iCmdLen >= sizeof(DMI_Indicate_t) ? SLCreateHandle(ind->iCmdLen) : nullptr;
    if (h) {
        h->kind = 1;
        std::memcpy(h->req, ind, sizeof(DMI_Indicate_t));
        std::memcpy(h->cnf, ind, ind->iCmdLen);
        h->cnfLen = ind->iCmdLen < kMinConfirm ? h->cnfLen : ind->iCmdLen;
        std::lock_guard lock(lib.ev_m);
        if (lib.handler && !lib.ev_stop) {
            // From here the event thread owns the handle and owes the answer, so `ind` has to stay
            // valid until its response function is called.
            lib.events.emplace_back(h, ind);  // handled in arrival order on the event thread
            lib.ev_cv.notify_all();
            return;
        }
    }
    if (ind->pResponseFunc) ind->pResponseFunc(ind);
    SLDestroyHandle(h);
}

// ---- counted strings ------------------------------------------------------------------------------------

int IsExactMatch(const DMI_STRING* s, const char* text) {
    // The lengths must agree before the bytes are compared, so a prefix is no match; upper and
    // lower case differ here, unlike in PrefixMatches.
    return s && text && s->length == std::strlen(text) && std::memcmp(s->body, text, s->length) == 0;
}

int PrefixMatches(const DMI_STRING* s, const char* text) {
    if (!s || !text) return 0;
    const size_t n = std::strlen(text);
    if (s->length < n) return 0;
    const char* body = s->body;  // the body runs on past the declared array
    for (size_t i = 0; i < n; ++i) {
        // Folds the letters A to Z only and doesn't depend on the locale. An empty text matches
        // any string.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(body[i]) != lower(text[i])) return 0;
    }
    return 1;
}

DMI_STRING* NewDmiString(const char* text) {
    if (!text) return nullptr;
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // One byte more than the counted string needs, left at zero by the pool, so the body can also
    // be read as a C string. "abc" takes 8 bytes and has length 3. The caller frees it with
    // SLDeleteString.
    auto* s = static_cast<DMI_STRING*>(SLCreateString(4 + n + 1));
    if (!s) return nullptr;
    s->length = n;
    std::memcpy(s->body, text, n);
    return s;
}

char* NewCString(const DMI_STRING* s) {
    if (!s) return nullptr;
    auto* c = static_cast<char*>(SLCreateString(s->length + 1));
    if (!c) return nullptr;
    // Copies by the counted length, so a zero byte inside the body is copied too and ends the C
    // string early. The result comes from the string pool and is freed with SLDeleteString.
    std::memcpy(c, s->body, s->length);
    c[s->length] = 0;
    return c;
}
