// The SMUX library of the subagents (RFC 1227): one association of this process with the local SNMP
// agent, the PDUs it carries, and the reader of the agent's peers file.
//
// Calls return OK (0) or NOTOK (-1); on NOTOK `smux_errno` holds one of the codes below and
// `smux_info` a detail text (both belong to the calling thread). The calls may come from several
// threads (the trap subagent sends from its event thread): the association is guarded by one lock.
//
// Decisions where the subagents' calls leave things open:
// - smux_init connects to the agent's SMUX address: smux_set_agent() when called, else $RWD_SMUX_AGENT
//   ("ADDRESS" or "ADDRESS:PORT"), else the current machine's address; port 199 unless given. Only
//   loopback addresses (127.0.0.0/8) are accepted: the password travels in the clear.
// - smux_wait fills the caller's event; seconds < 0 waits without limit, 0 only takes what has already
//   arrived. Nothing complete in time: NOTOK with inProgress.
// - A PDU that is malformed (bad or indefinite lengths, truncation, wrong types, over 64 KiB) ends the
//   association with ClosePDU protocolError; smux_wait then returns NOTOK with youLoseBig. A ClosePDU
//   from the agent is returned as the event (tag 65) and ends the association.
// - smux_register sends operation 3 as readWrite (2): the agent refuses any other value.
// - smux_trap sends the identity of the open association as the trap's enterprise, this machine's
//   address as its agent address and the time since smux_init as its time stamp.
// - smux_error(code): for code >= 0 the text of a ClosePDU reason, for code < 0 of an error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "smux/snmp.h"

inline constexpr int OK = 0;
inline constexpr int NOTOK = -1;

// smux_errno values.
enum : int {
    invalidOperation = -1,
    parameterMissing = -2,
    systemError = -3,
    youLoseBig = -4,
    congestion = -5,
    inProgress = -6,
};

// SMUX PDU tags (the BER identifier octets).
enum : uint8_t {
    SMUX_OPEN = 0x60,
    SMUX_CLOSE = 0x41,
    SMUX_RREQ = 0x62,
    SMUX_RRSP = 0x43,
    SMUX_SOUT = 0x44,
};

// ClosePDU reasons.
enum : int32_t {
    goingDown = 0,
    unsupportedVersion = 1,
    packetFormat = 2,
    protocolError = 3,
    internalError = 4,
    authenticationFailure = 5,
};

// RReqPDU operations.
enum : int32_t {
    delete_ = 0,
    readOnly = 1,
    readWrite = 2,
};

// One SMUX PDU. `tag` says which members hold it: SMUX_OPEN `open`; SMUX_CLOSE (reason), SMUX_RRSP
// (priority, or -1 when refused) and SMUX_SOUT (0 commit, 1 rollback) `value`; SMUX_RREQ `rreq`;
// A0 to A3 `pdu`; A4 `trap`.
struct SmuxPdu {
    uint8_t tag = 0;
    struct Open {
        int32_t version = 0;
        OID identity;
        std::string description;
        std::string password;
        bool operator==(const Open&) const = default;
    } open;
    struct RReq {
        OID subtree;
        int32_t priority = 0;
        int32_t operation = 0;
        bool operator==(const RReq&) const = default;
    } rreq;
    int32_t value = 0;
    SnmpPdu pdu;
    TrapPdu trap;

    bool operator==(const SmuxPdu&) const = default;
};

// The largest PDU either side may send.
inline constexpr size_t kSmuxMaxPdu = 65536;

// Encodes one PDU; nothing when a member cannot be encoded (an identifier BER cannot carry, a tag
// that is not a SMUX or SNMP PDU).
std::optional<std::string> smux_encode(const SmuxPdu& pdu);

enum class SmuxDecode { Complete, Incomplete, Malformed };
// Decodes the first PDU of `bytes`. Complete: `pdu` holds it and `used` its length. Incomplete: the
// bytes so far are a valid start. Malformed: `why` says what is wrong.
SmuxDecode smux_decode(std::string_view bytes, SmuxPdu& pdu, size_t& used, std::string* why = nullptr);

// The agent's byte stream cut into PDUs. A read of the socket may bring several PDUs, or a part of
// one: bytes are fed as they arrive, in pieces of any size, and each complete PDU comes out once, in
// order. A reader takes every PDU the stream holds before it waits for the socket again.
class SmuxStream {
public:
    void feed(std::string_view bytes) { in_.append(bytes); }
    // Complete: `pdu` holds the next PDU, taken out of the stream. Incomplete: no whole PDU yet.
    // Malformed: the stream cannot go on (`why` says why); it is left as it was.
    SmuxDecode next(SmuxPdu& pdu, std::string* why = nullptr);
    // Bytes received and not yet taken as a PDU.
    size_t buffered() const { return in_.size(); }
    void clear() { in_.clear(); }

private:
    std::string in_;
};

// The calling thread's error code and detail of its last failed call.
extern thread_local int smux_errno;
extern thread_local char smux_info[256];

// Where smux_init connects (see above); an empty address restores the default.
void smux_set_agent(std::string address, uint16_t port = 199);

int smux_init(int debug);
int smux_simple_open(const OID& identity, const char* description, const char* password, int len);
int smux_register(const OID& subtree, int priority, int operation);
int smux_wait(SmuxPdu* event, int seconds);
int smux_response(const SmuxPdu& event);
int smux_trap(int generic, int specific, const VarBindList& bindings);
int smux_close(int reason);
const char* smux_error(int code);
// The association's socket, -1 when there is none (for the subagents' own waits).
int smux_fd();
// Bytes received from the agent and not yet taken as a PDU by smux_wait: while there are none, a
// subagent's next PDU can only come from the socket, so it waits on the socket rather than read it.
size_t smux_buffered();

// One entry of the agent's peers file.
struct smuxEntry {
    std::string se_name;
    OID se_identity;
    std::string se_password;
    int se_priority = -1;  // -1 when the line gives none
    bool operator==(const smuxEntry&) const = default;
};

// The peers file: lines `NAME IDENTITY PASSWORD [PRIORITY]`, fields separated by blanks or tabs, each
// a bare word or a "quoted" text (\" and \\ inside quotes); IDENTITY dotted decimal; PRIORITY -1 to
// 2147483647; `#` outside quotes starts a comment; blank lines are ignored. Any other line makes the
// whole file invalid; `error` then says "LINE: what".
bool smux_parse_peers(std::string_view text, std::vector<smuxEntry>& entries, std::string& error);

// The file getsmuxEntrybyname reads: by default "/etc/netmgt/snmpd.peers" of the current machine
// (through the path layer); an empty path restores the default.
void smux_set_peers_file(std::filesystem::path path);
// The first entry named `name`. Nothing when there is none, or when the file cannot be read, is
// invalid, is larger than 64 KiB or may be written by group or others (it holds passwords); then
// smux_errno and smux_info say why.
std::optional<smuxEntry> getsmuxEntrybyname(const char* name);
