// CDmiSL: one connection with a DMI service layer, found over the RPC types and transports a node
// answers, with the registration shared by its copies.
#include <atomic>
#include <cstring>

#include "dmisl_internal.h"

using rwd::dmisl::wdmc;

// The registration every copy of a connection shares; the last holder releases the handle.
struct CDmiSLRegistration {
    explicit CDmiSLRegistration(DmiHandle h) : handle(h) {}
    DmiHandle handle;
    // Starts at 1 for the connection that creates the registration; share() adds one per further
    // copy.
    std::atomic<int> holders{1};
};

namespace {

// The longest text a DMI string of this library holds (its body is 256 bytes).
constexpr int kMaxText = 255;

bool same(const CString& a, const char* b) { return a.CompareNoCase(b) == 0; }

}  // namespace

CDmiSL::CDmiSL() : m_handle(0), m_dmiVersion(0), m_osType(0), m_registration(nullptr) {}

// The default constructor runs first, so share() finds a null registration and counts this object
// as a new holder.
CDmiSL::CDmiSL(const CDmiSL& other) : CDmiSL() { share(other); }

CDmiSL& CDmiSL::operator=(const CDmiSL& other) {
    if (this != &other) {
        // A registration both sides already share is not dropped, and share() then does not count
        // it again: with two holders, assigning one to the other leaves the count at 2.
        if (m_registration != other.m_registration || !m_registration) drop();
        share(other);
    }
    return *this;
}

CDmiSL::~CDmiSL() { drop(); }

void CDmiSL::share(const CDmiSL& other) {
    // The member is overwritten below without being released, so a different registration held
    // here must be dropped before share() is called.
    if (other.m_registration && other.m_registration != m_registration) {
        other.m_registration->holders.fetch_add(1, std::memory_order_relaxed);
    }
    m_registration = other.m_registration;
    m_handle = other.m_handle;
    m_address = other.m_address;
    m_transport = other.m_transport;
    m_rpc = other.m_rpc;
    m_dmiVersion = other.m_dmiVersion;
    m_osType = other.m_osType;
}

// UnregisterWithSL fails only for the last holder, so no other copy still points to the
// registration deleted here.
void CDmiSL::drop() {
    if (UnregisterWithSL()) return;
    // The last release failed (the node went away): forget the share all the same.
    delete m_registration;
    m_registration = nullptr;
    m_handle = 0;
}

// The target joins this registration instead of making its own, and assignment first releases
// whatever it held before.
void CDmiSL::DuplicateSL(CDmiSL& target) { target = *this; }

bool CDmiSL::UnregisterWithSL() {
    if (!m_registration) {
        m_handle = 0;
        return true;
    }
    // fetch_sub gives the count before the subtraction. At 2 another copy remains, and this one
    // just lets go; at 1 this is the last holder and must unregister the handle below.
    if (m_registration->holders.fetch_sub(1, std::memory_order_acq_rel) > 1) {
        m_registration = nullptr;
        m_handle = 0;
        return true;
    }
    // On failure the handle and registration stay in place, so the caller can try again; drop()
    // instead gives them up.
    if (!wdmc().Unregister || wdmc().Unregister(m_registration->handle) != DMIERR_NO_ERROR) {
        m_registration->holders.fetch_add(1, std::memory_order_relaxed);  // still ours
        return false;
    }
    delete m_registration;
    m_registration = nullptr;
    m_handle = 0;
    return true;
}

bool CDmiSL::RegisterWithSL(CString address, CString transport, CString rpc) {
    // The old connection is released first, so it is gone even if the new registration fails.
    drop();
    // A re-pointed connection whose version query fails must not report the previous node's type.
    m_dmiVersion = 0;
    m_osType = 0;
    // Must be set before the remote attempts, because RegisterUsing_Rpc_Trans builds its node from
    // this member and takes no address itself.
    m_address = address;
    // A module whose start-up never ran (linked but never loaded by name) has no client library.
    if (!wdmc().RegisterWithNode) return false;
    if (address.IsEmpty()) return RegisterWithLocalSL();
    // With an RPC type given, one combination is tried; without one, the overload below works
    // through a series.
    if (!rpc.IsEmpty()) return RegisterWithRemoteSL(address, transport, rpc);
    return RegisterWithRemoteSL(address, transport);
}

bool CDmiSL::RegisterWithLocalSL() {
    DmiNodeAddress* node = CreateDmiNodeAddress("", "local", "");
    if (!node) return false;
    wdmc().SetDefaultNode(node, nullptr);
    drop();
    DmiHandle handle = 0;
    // A zero handle counts as failure even with a good status, because zero means "not connected"
    // throughout the class. The node is kept until Register has returned.
    const bool ok = wdmc().Register(&handle) == DMIERR_NO_ERROR && handle != 0;
    DestroyDmiNodeAddress(node);
    if (!ok) return false;
    m_registration = new CDmiSLRegistration(handle);
    m_handle = handle;
    InitializeSLInfo();
    return true;
}

bool CDmiSL::RegisterUsing_Rpc_Trans(CString rpc, CString transport) {
    drop();
    DmiNodeAddress* node = CreateDmiNodeAddress(m_address, rpc, transport);
    if (!node) return false;
    DmiHandle handle = 0;
    const bool ok = wdmc().RegisterWithNode(&handle, node) == DMIERR_NO_ERROR && handle != 0;
    DestroyDmiNodeAddress(node);
    if (!ok) return false;
    m_registration = new CDmiSLRegistration(handle);
    m_handle = handle;
    // Transport and RPC type are stored only after success, so they name the pair that worked and
    // not the last one tried.
    m_transport = transport;
    m_rpc = rpc;
    return true;
}

bool CDmiSL::RegisterWithRemoteSL(CString address, CString transport, CString rpc) {
    bool ok = false;
    // A transport other than TCPIP or SPX, an empty one included, fails here without an attempt.
    // Over TCPIP any RPC type but "dce" is tried as "onc"; over SPX the rpc argument is not looked
    // at.
    if (same(transport, "TCPIP")) {
        ok = RegisterUsing_Rpc_Trans(same(rpc, "dce") ? "dce" : "onc", "ncacn_ip_tcp");
    } else if (same(transport, "SPX")) {
        m_address = "~" + address;
        ok = RegisterUsing_Rpc_Trans("onc", "ncacn_spx");
        if (!ok) m_address = address;
    }
    if (ok) InitializeSLInfo();
    return ok;
}

bool CDmiSL::RegisterWithRemoteSL(CString address, CString transport) {
    // The transport only rules rungs out: "TCPIP" skips the SPX and IPX forms, "SPX" skips the TCP
    // ones, and any other text, such as an empty one, tries them all in order until one registers.
    const bool spx = same(transport, "SPX"), tcpip = same(transport, "TCPIP");
    bool ok = false;
    if (!spx) ok = RegisterUsing_Rpc_Trans("dce", "ncacn_ip_tcp") || RegisterUsing_Rpc_Trans("onc", "ncacn_ip_tcp");
    // Each suffixed rung puts the address back when it fails.
    auto rung = [&](const CString& form, const char* rpc, const char* trans) {
        m_address = form;
        if (RegisterUsing_Rpc_Trans(rpc, trans)) return true;
        m_address = address;
        return false;
    };
    if (!ok && !tcpip) ok = rung("~" + address, "onc", "ncacn_spx");
#ifdef RWD_DMISL_SECOND_BUILD
    // After success the changed form stays in m_address, so for "nodeA" GetAddress() returns
    // "nodeA:8000" here.
    if (!ok && !spx) ok = rung(address + ":8000", "rap", "tcpip");
    if (!ok && !tcpip) ok = rung(address + "0000", "rap", "ipx");
#endif
    if (ok) InitializeSLInfo();
    return ok;
}

// Needs a registered handle. The registering methods ignore the status: if the query fails, the
// connection still stands, with version and type left at the 0 set by RegisterWithSL.
DmiErrorStatus CDmiSL::InitializeSLInfo() {
    DmiString *level = nullptr, *description = nullptr;
    DmiFileTypeList* types = nullptr;
    const DmiErrorStatus status = wdmc().GetVersion(m_handle, &level, &description, &types);
    if (status == DMIERR_NO_ERROR) {
        m_dmiVersion = ExtractDmiVersion(CString(level && level->body ? level->body : ""));
        m_osType = ExtractOSType(CString(description && description->body ? description->body : ""));
    }
    const DmiMemDsc memory = rwd::dmisl::client_memory();
    wdmc().FreeString(level, memory);
    wdmc().FreeString(description, memory);
    wdmc().FreeFileTypeList(types, memory);
    return status;
}

// The level text is not examined; a successful version query gives 2.
DWORD CDmiSL::ExtractDmiVersion(CString) { return 2; }

DWORD CDmiSL::ExtractOSType(CString description) {
    // A string missing from the table is empty and is skipped, since an empty text would be found
    // in any description. The order below decides when a description holds several names.
    auto holds = [&](const char* text) { return *text && description.Find(text) >= 0; };
    if (holds(rwd::dmisl::string_text(IDS_DMISL_WIN32))) return RWDDMI_OS_WIN32;
    if (holds(rwd::dmisl::string_text(IDS_DMISL_NETWARE))) return RWDDMI_OS_NETWARE;
    if (holds(rwd::dmisl::string_text(IDS_DMISL_UNIXWARE))) return RWDDMI_OS_UNIXWARE;
#ifdef RWD_DMISL_SECOND_BUILD
    if (holds("This is a DMI2.0 based on ONC RPC")) return RWDDMI_OS_UNIXWARE;
#endif
    return RWDDMI_OS_OTHER;
}

// The pointers returned by these getters lead into the members' own buffers, so copy the text
// before registering again or destroying the connection.
const char* CDmiSL::GetRpcType() { return m_rpc; }
const char* CDmiSL::GetAddress() { return m_address; }
DWORD CDmiSL::GetOsType() { return m_osType; }

const char* CDmiSL::GetTransType() {
    if (same(m_transport, "ncacn_ip_tcp") || same(m_transport, "local")) return "TCPIP";
    if (same(m_transport, "ncacn_spx")) return "SPX";
    // Other transports come back as stored, so a connection made by the "rap" rungs answers
    // "tcpip" or "ipx".
    return m_transport;
}

DmiString* CDmiSL::CStringToDmiString(CString text) {
    if (text.GetLength() > kMaxText) return nullptr;
    auto* s = new DmiString;
    // The size counts the closing zero: "local" gives 6 and an empty text 1. It is therefore never
    // 0, and DeleteDmiString frees the body of every string made here.
    s->size = static_cast<DmiUnsigned>(text.GetLength() + 1);
    s->body = new char[kMaxText + 1];
    std::memcpy(s->body, text.GetString(), static_cast<size_t>(text.GetLength()) + 1);
    return s;
}

void CDmiSL::DeleteDmiString(DmiString* string) {
    if (!string) return;
    if (string->size != 0) delete[] string->body;
    delete string;
}

DmiNodeAddress* CDmiSL::CreateDmiNodeAddress(CString address, CString rpc, CString transport) {
    // Checking all three lengths first means no string below comes back null. A 255-character
    // address still fits, but with "~" in front it has 256 and that attempt fails.
    if (address.GetLength() > kMaxText || rpc.GetLength() > kMaxText || transport.GetLength() > kMaxText)
        return nullptr;
    auto* node = new DmiNodeAddress;
    node->address = CStringToDmiString(address);
    node->rpc = CStringToDmiString(rpc);
    node->transport = CStringToDmiString(transport);
    return node;
}

// Meant for nodes from CreateDmiNodeAddress, whose parts are allocated with new.
void CDmiSL::DestroyDmiNodeAddress(DmiNodeAddress* node) {
    if (!node) return;
    DeleteDmiString(node->address);
    DeleteDmiString(node->rpc);
    DeleteDmiString(node->transport);
    delete node;
}
