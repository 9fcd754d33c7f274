// The calls of the wire protocol (dmi/wire.h): which operation a frame asks for, and how each call's
// arguments and outputs are laid out in a frame's body.
//
// Operations (16 bits):
//   0x0001            Hello: the first frame of every connection (the caller's RPC type and transport)
//   0x0101 .. 0x0117  the 23 management calls, in the order of kManagementOps (DmiRegister first)
//   0x0201            DmiOriginateEvent (component instrumentation; local socket only)
//   0x0202 .. 0x0203  DmiRegisterCi, DmiUnregisterCi (local socket only): the registration routes the
//                     access list's groups to the connection that registered; its closing withdraws it
//   0x0204            ListenDmi11 (local socket only)
//   0x0205            CiAnswers (local socket only): the calls beyond 0x8008 .. 0x800E that the
//                     connection's instrumentation answers
//   0x0301 .. 0x0308  the provider's test switches (local socket, provider started with its test flag)
//   0x8000 .. 0xFFFF  requests the provider sends to the client (indication deliveries, calls of
//                     remote component instrumentation). A client answers a provider request it does
//                     not know with a reply of status DMIERR_ILLEGAL_COMMAND.
//   0x8001 .. 0x8007  the listener protocol: one delivery of an indication to a subscriber's
//                     listener, one operation per callback kind (DeliverEvent, ComponentAdded,
//                     ComponentDeleted, LanguageAdded, LanguageDeleted, GroupAdded, GroupDeleted).
//                     Body: the handle (the subscriber id), the sender DmiNodeAddress, then the
//                     callback's own arguments in its signature order; the single DmiComponentInfo /
//                     DmiGroupInfo of ComponentAdded / GroupAdded travels as a list of exactly one
//                     entry. Reply: the status alone (the callback's, which the sender ignores, or
//                     the listener's refusal).
//   0x8008 .. 0x800E  calls of the provider into component instrumentation registered over that
//                     connection (CiGetAttribute, CiGetNextAttribute, CiSetAttribute,
//                     CiReserveAttribute, CiReleaseAttribute, CiAddRow, CiDeleteRow), with the entry
//                     points' arguments; the get replies carry the DmiAttributeData. Several may be
//                     in flight at once.
//   0x800F            CiGetRow: one walked row in one call, sent only over a connection that
//                     announced it with CiAnswers.
//
// A request's body is the call's arguments in the order of the call's signature, a reply's body the
// status and then the outputs in that order, every field written with the field-level functions of
// dmi/codec.h: numbers (ids, handles, modes, counts, booleans, statuses) as 32-bit fields, records
// through their pointers (a presence byte and the record). request_fields() gives the field sequence
// of every request; platform/dmi/README.md lists every call's body. The encoding is canonical (decode and encode again gives the
// same bytes) and length-checked: a body with bytes left over, or too short for its fields, is
// DMIERR_ILL_FORMED_COMMAND.
//
// Outputs travel as the provider left them: null outputs as absent records (a failed call), partial
// DmiGetMultiple replies and install error lists with their status.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/codec.h"
#include "dmi/management_calls.h"
#include "dmi/status.h"
#include "dmi/types.h"
#include "dmi/util.h"

namespace rwd::dmi::protocol {

enum class Op : uint16_t {
    Hello = 0x0001,

    // The management calls, 0x0101 (DmiRegister) to 0x0117 (DmiDeleteLanguage).
    ManagementBefore = 0x0100,
#define RWD_DMI_MANAGEMENT_OP(name, params, args, wire) name,
    DMI_MANAGEMENT_CALLS(RWD_DMI_MANAGEMENT_OP)
#undef RWD_DMI_MANAGEMENT_OP

    OriginateEvent = 0x0201,
    RegisterCi,    // (comp, access list) -> ciHandle, DMI level text
    UnregisterCi,  // (ciHandle)
    // The DMI 1.1 registration of a local connection: from its reply on, the provider pushes every
    // event, component addition and component deletion on this connection as one-way requests
    // DeliverEvent, ComponentAdded and ComponentDeleted (handle 0, no sender), unfiltered, in the
    // order they happened; the client does not answer them. Over the local socket only.
    ListenDmi11,   // ()
    // What the instrumentation of a local connection answers beyond the seven calls 0x8008 ..
    // 0x800E: `count` is a set of bits (kCiAnswersGetRow). The CI library sends it before it
    // registers; a provider that does not know it answers DMIERR_ILLEGAL_COMMAND and sends the
    // seven calls only, and a provider never sends a call the connection did not announce.
    CiAnswers,     // (count: the bits)

    // Test switches (rwd::dmi::provider::TestSwitches). A call kind travels as its number in the
    // order of the management operations (0 DmiRegister .. 22 DmiDeleteLanguage).
    SwitchInjectStatus = 0x0301,  // (call, status, count)
    SwitchReplyCap,               // (entries)
    SwitchFailAttribute,          // (comp, group, attr, status)
    SwitchDelay,                  // (call, ms)
    SwitchSetValue,               // (comp, group, attr, keyList, value)
    SwitchSetAccess,              // (comp, group, attr, access)
    SwitchOriginateEvent,         // (comp, rows)
    SwitchReset,                  // ()
    SwitchCallCounts,             // (count: non-zero resets the counts as they are read) -> counts
    SwitchLoopRows,               // (comp, group, count: the rows before the walk circles; 0 clears)

    // The listener protocol: the provider delivers one indication to a subscriber's listener.
    DeliverEvent = 0x8001,  // (handle, sender, language, comp, time, rows)
    ComponentAdded,         // (handle, sender, components: one entry)
    ComponentDeleted,       // (handle, sender, comp)
    LanguageAdded,          // (handle, sender, comp, language)
    LanguageDeleted,        // (handle, sender, comp, language)
    GroupAdded,             // (handle, sender, comp, groups: one entry)
    GroupDeleted,           // (handle, sender, comp, group)

    // Calls into component instrumentation (the provider asks, the registering client answers).
    CiGetAttribute = 0x8008,  // (comp, group, attr, language, keys) -> attribute data
    CiGetNextAttribute,       // (comp, group, attr, language, keys) -> attribute data
    CiSetAttribute,           // (comp, group, attr, language, keys, attribute data)
    CiReserveAttribute,       // (comp, group, attr, keys, attribute data)
    CiReleaseAttribute,       // (comp, group, attr, keys, attribute data)
    CiAddRow,                 // (row)
    CiDeleteRow,              // (row)
    // One row of a walk: the key attributes (the first `count` of `ids`) by get-next with the given
    // keys (mode DMI_NEXT) or by get without keys (DMI_FIRST), then the other attributes by get
    // with the keys those answered; in turn, up to and including the first that fails. Reply: one
    // member (status, attribute data) per attribute asked, in the order of `ids`.
    CiGetRow,                 // (comp, group, mode, language, keys, ids, count) -> members
};

// The bits of CiAnswers.
inline constexpr uint32_t kCiAnswersGetRow = 0x1;

inline constexpr uint16_t kFirstManagementOp = static_cast<uint16_t>(Op::Register);
inline constexpr uint16_t kManagementOpCount =
    static_cast<uint16_t>(Op::DeleteLanguage) - static_cast<uint16_t>(Op::Register) + 1;
static_assert(kFirstManagementOp == 0x0101 && kManagementOpCount == 23, "the management calls' numbers are fixed");
// The most entries a SwitchCallCounts reply may carry (room for call kinds added later).
inline constexpr uint32_t kMaxCallCounts = 256;
// Operations at or above this one are requests from the provider to the client.
inline constexpr uint16_t kFirstProviderRequest = 0x8000;

bool is_management(Op op);
bool is_switch(Op op);
// Whether the operation is one of the listener protocol's deliveries (0x8001 .. 0x8007).
bool is_delivery(Op op);
// Whether the operation is a call of the provider into component instrumentation (0x8008 .. 0x800F).
bool is_ci_call(Op op);
// Whether the protocol defines the operation (Hello, management, originate, switches, deliveries).
bool known_op(uint16_t op);
// "DmiListComponents", "Hello", "SwitchReplyCap" ...; "" for an unknown operation.
std::string_view op_name(Op op);

// The kinds of fields a body is made of.
enum class Field : uint8_t {
    Handle, Mode, MaxCount, Pragma, Description, Comp, Group, Attr, SetMode, Call, Status, Count, Ms, Access,
    String,     // DmiString*: a language, a class name, the hello's RPC type
    String2,    // DmiString*: the hello's transport
    Keys,       // DmiAttributeValues*
    Value,      // DmiDataUnion*
    RowRequest, // DmiMultiRowRequest*
    Rows,       // DmiMultiRowData*
    Row,        // DmiRowData*
    Files,      // DmiFileDataList*
    Time,       // DmiTimestamp*
    Sender,     // DmiNodeAddress*: the node that sends an indication
    Components, // DmiComponentList* of exactly one entry: ComponentAdded's DmiComponentInfo
    Groups,     // DmiGroupList* of exactly one entry: GroupAdded's DmiGroupInfo
    AccessList, // DmiAccessDataList*: the groups a component instrumentation serves
    AttrData,   // DmiAttributeData*: the value of a CI set, reserve or release
    Ids,        // DmiAttributeIds*: the attributes of a CiGetRow
};

// Every argument a request may carry. A decoded request owns its records (freed by the destructor
// under `dsc`); a request the client builds points at the caller's records and owns nothing.
struct Request {
    Op op = Op::Hello;
    DmiHandle handle = 0;
    DmiRequestMode mode = 0;
    DmiUnsigned maxCount = 0;
    DmiBoolean getPragma = 0, getDescription = 0;
    DmiId comp = 0, group = 0, attr = 0;
    DmiSetMode setMode = 0;
    uint32_t call = 0;          // switches: the call kind
    DmiErrorStatus status = 0;  // switches: the status to inject
    uint32_t count = 0;         // switches: how many calls / entries
    uint32_t ms = 0;            // switches: the delay
    DmiAccessMode access = 0;
    const DmiString* string = nullptr;
    const DmiString* string2 = nullptr;
    const DmiAttributeValues* keys = nullptr;
    const DmiDataUnion* value = nullptr;
    const DmiMultiRowRequest* rowRequest = nullptr;
    const DmiMultiRowData* rows = nullptr;
    const DmiRowData* row = nullptr;
    const DmiFileDataList* files = nullptr;
    const DmiTimestamp* time = nullptr;
    const DmiNodeAddress* sender = nullptr;
    const DmiComponentList* components = nullptr;
    const DmiGroupList* groups = nullptr;
    const DmiAccessDataList* accessList = nullptr;
    const DmiAttributeData* attrData = nullptr;
    const DmiAttributeIds* ids = nullptr;

    bool owned = false;
    DmiMemDsc dsc = nullptr;

    Request() = default;
    explicit Request(Op o) : op(o) {}
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// Every output a reply may carry; the records belong to the reply (freed by the destructor under
// `dsc`) until release() hands them to the caller.
struct Reply {
    DmiErrorStatus status = 0;
    DmiHandle handle = 0;  // DmiRegister
    DmiId id = 0;          // DmiAddComponent's component id, DmiAddGroup's group id
    DmiString* string = nullptr;   // DmiGetVersion's level, DmiGetConfig's language
    DmiString* string2 = nullptr;  // DmiGetVersion's description
    DmiFileTypeList* fileTypes = nullptr;
    DmiComponentList* components = nullptr;
    DmiStringList* strings = nullptr;  // DmiListLanguages; the install calls' error list
    DmiClassNameList* classNames = nullptr;
    DmiGroupList* groups = nullptr;
    DmiAttributeList* attributes = nullptr;
    DmiDataUnion* value = nullptr;
    DmiMultiRowData* rows = nullptr;
    DmiAttributeData* attrData = nullptr;  // CiGetAttribute, CiGetNextAttribute
    // SwitchCallCounts: the calls of each management kind served, in the order of the call kinds
    // (a count, then the numbers; at most kMaxCallCounts on the wire).
    std::vector<uint32_t> counts;
    // CiGetRow: each attribute asked, in order. On the wire a count, then per member its status
    // and its data (a presence byte and the record).
    struct Member {
        DmiErrorStatus status = 0;
        DmiAttributeData* data = nullptr;
    };
    std::vector<Member> members;

    DmiMemDsc dsc = nullptr;

    Reply() = default;
    ~Reply() { clear(); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // Frees the records and zeroes every field but `dsc`.
    void clear();
    // Forgets the records without freeing them (their new owner has taken them).
    void release();
};

// The fields of an operation's request body. Empty for an unknown operation (and for those without
// arguments). A reply body is the status, then the call's outputs in signature order (numbers as
// 32-bit fields, records through their pointers).
std::span<const Field> request_fields(Op op);

// Writes a request's body (the fields of its operation) into `out` (replacing its contents).
DmiErrorStatus encode_request(const Request& request, std::vector<uint8_t>& out);
// Reads a request body of operation `op`; its records are allocated under `dsc` and owned by
// `request`. DMIERR_ILLEGAL_COMMAND for an unknown operation, the codec's statuses otherwise.
DmiErrorStatus decode_request(Op op, std::span<const uint8_t> body, Request& request, DmiMemDsc dsc);

DmiErrorStatus encode_reply(Op op, const Reply& reply, std::vector<uint8_t>& out);
// Reads a reply body of operation `op` into `reply`, its records allocated under `dsc`. A refused
// call is a reply like any other: its status and absent outputs.
DmiErrorStatus decode_reply(Op op, std::span<const uint8_t> body, Reply& reply, DmiMemDsc dsc);

// A body of a status alone: the provider's reply to a request of an operation it does not know.
std::vector<uint8_t> status_body(DmiErrorStatus status);

// Carries out a decoded management request on `target`: any object with the management calls of
// rwd::dmi::provider::Session (a provider session, or a rwd::dmi::Management). The reply's
// records come from the target and are allocated under its reply descriptor, which must be
// `reply.dsc`. Returns false for an operation that is not a management call.
template <class Target>
bool dispatch_management(Target& t, const Request& q, Reply& r) {
    // Each item gives its argument with a comma before it; the lambda's first parameter takes the 0.
#define DMI_IN(field, member, param) , q.member
#define DMI_OUT(slot, member, param) , &r.member
#define DMI_OUT_ID DMI_OUT
#define DMI_OPT_OUT DMI_OUT
#define DMI_OPT_ID DMI_OUT
#define RWD_DMI_DISPATCH(name, params, args, wire)                                                     \
    case Op::name:                                                                                   \
        r.status = [&](int, auto&&... a) { return t.Dmi##name(a...); }(0 DMI_WIRE_ITEMS wire);       \
        break;
    switch (q.op) {
        DMI_MANAGEMENT_CALLS(RWD_DMI_DISPATCH)
    default: return false;
    }
#undef RWD_DMI_DISPATCH
#undef DMI_IN
#undef DMI_OUT
#undef DMI_OUT_ID
#undef DMI_OPT_OUT
#undef DMI_OPT_ID
    return true;
}

}  // namespace rwd::dmi::protocol
