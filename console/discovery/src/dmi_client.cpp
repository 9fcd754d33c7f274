// DMIClient and its node sessions over the client library WDMC.dll, imported by ordinal.
#include "dmi_client.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/module.h"
#include "com/bstr.h"
#include "site/site.h"

// What the client library answers when the process already listens (a success).
#ifndef DMIERR_ALREADY_LISTENING
#define DMIERR_ALREADY_LISTENING 0x0809u
#endif

namespace txplugin {
namespace {

using rwd::com::bstr_from_utf8;
using rwd::com::bstr_to_utf8;

// Opens sessions to managed servers through the client library, reads attributes from them, and
// turns the indications they deliver into events for the advised sinks. A session registers with a
// node, trying several RPC types and transports if need be, and can add a subscription row and a
// filter row there, which Close removes again. GetNodeInfo uses a session of its own for one read,
// while Advise keeps its sessions in the client. The library calls on_deliver, which matches the
// delivery to a session by process id and sender address and passes it to FireEvent. The callback
// table and listener belong to the process, so their state is global, under g_lock.
constexpr const char* kSubscriptionClass = "DMTF|SP Indication Subscription|001";
constexpr const char* kFilterClass = "DMTF|SPFilterInformation|001";
constexpr const char* kComponentIdClass = "DMTF|ComponentID|001";
constexpr const char* kHealthComponent = "Orvik Corporation, Server Health";
// Subscriptions that never expire, and the provider's failure threshold for them.
constexpr const char* kWarningDate = "29991230000000.000000+000";
// One day after the warning date.
constexpr const char* kExpiryDate = "29991231000000.000000+000";
constexpr DmiInteger kFailureThreshold = 10;
// 0x3F is 63, the sum of the six severity bits 0x01, 0x02, 0x04, 0x08, 0x10 and 0x20 that
// NodeHealthStateOf knows, so the filter lets all of them through.
constexpr DmiInteger kAllSeverities = 0x3F;

// The function type comes from the member passed as out, so nothing checks that an ordinal really
// has that signature. A wrong pairing in wdmc() would show only when the function is called.
template <typename F>
bool bind(HMODULE module, WORD ordinal, F& out) {
    const FARPROC p = GetProcAddress(module, MAKEINTRESOURCE(ordinal));
    if (!p) return false;
    out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Stops at the first zero byte or at the string's stated size, whichever comes first, so a body
// without a terminator is not read past its end. A null string or body gives an empty text.
std::string text_of(const DmiString* s) {
    if (!s || !s->body) return {};
    return std::string(s->body, strnlen(s->body, s->size));
}

// The text for attribute 1 of the subscription and filter rows. The keys are lower case because
// Open lowers a given RPC type before Register stores it; an unknown type goes through unchanged.
std::string rpc_name(const std::string& rpc) {
    if (rpc == "dce") return "DCE RPC";
    if (rpc == "onc") return "ONC RPC";
    if (rpc == "ti") return "TI  RPC";
    return rpc;
}

// The descriptor used to free what the library itself returned, such as lists and attribute
// values. Objects made here with a null descriptor are freed with a null one. The export is
// optional, so this may be null as well.
DmiMemDsc client_memory() { return wdmc()->GetClientMemDsc ? wdmc()->GetClientMemDsc(nullptr) : nullptr; }

// ---- Process-wide indication state (one DMIClient per process) ----

std::recursive_mutex g_lock;     // the object's lock and the indication state's
DMIClient* g_target = nullptr;   // the object that advised first
bool g_installed = false;        // our table is installed
bool g_everInstalled = false;    // ... or was: another table may keep our entries as its previous
bool g_listening = false;        // we started the listener (an answer 0, not "already listening")
// The table that was in force when ours was installed. Deliveries that match no session go to its
// handler, and stop_listening puts it back.
DmiIndicationCallbackTable g_previous{};

DmiErrorStatus on_deliver(DmiHandle handle, DmiNodeAddress* sender, DmiString* language, DmiId comp,
                          DmiTimestamp* timestamp, DmiMultiRowData* rows);
DmiErrorStatus on_component_added(DmiHandle, DmiNodeAddress*, DmiComponentInfo*) { return 0; }

// Runs when the library delivers an event. The lock covers only the choice of receiver; the sinks
// and the previous handler are called after it is released, so they may call back into the client.
DmiErrorStatus on_deliver(DmiHandle handle, DmiNodeAddress* sender, DmiString* language, DmiId comp,
                          DmiTimestamp* timestamp, DmiMultiRowData* rows) {
    DMIClient* target = nullptr;
    DmiDeliverEventFunc previous = nullptr;
    std::string node;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        if (!g_target) return 0;  // no DMIClient alive: nothing of ours to serve
        if (sender) {
            std::string from = text_of(sender->address);
            // The sender may carry a suffix in brackets: "host[135]" becomes "host". Without a
            // bracket, find gives npos and the whole text stays.
            from = from.substr(0, from.find('['));
            node = g_target->SessionFor(handle, from);
        }
        if (!node.empty()) {
            target = g_target;
            // Keeps the object alive after the lock is dropped, because its last outside reference
            // may go while the sinks are being called.
            target->AddRef();
        } else {
            previous = g_previous.deliverEvent;
        }
    }
    if (!target) {
        // Not ours: the table we replaced (the engine's, in the container) gets it.
        return previous ? previous(handle, sender, language, comp, timestamp, rows) : 0;
    }
    // The severity is integer attribute 2 of the event's first row.
    LONG severity = -1;
    if (rows && rows->size > 0 && rows->list[0].values) {
        const DmiAttributeValues* v = rows->list[0].values;
        for (DmiUnsigned i = 0; i < v->size; ++i)
            if (v->list[i].id == 2 && v->list[i].data.type == MIF_INTEGER) severity = v->list[i].data.value.integer;
    }
    target->FireEvent(node, NodeHealthStateOf(severity));
    target->Release();
    return 0;
}

// Installs the table once per process (keeping the one in force as the previous).
bool install_callbacks_locked() {
    if (g_installed) return true;
    DmiIndicationCallbackTable table{};
    table.deliverEvent = on_deliver;
    table.componentAdded = on_component_added;
    // The library fills g_previous with the table it replaces. The early return above keeps a
    // second call from overwriting that with our own table, which would make on_deliver pass
    // foreign events to itself.
    if (wdmc()->SetIndicationCallbacks(&table, &g_previous) != DMIERR_NO_ERROR) return false;
    g_installed = g_everInstalled = true;
    return true;
}

// Stops what we started and puts the previous table back while ours is still in force. Called
// without the lock: the listener's stop waits for a running callback, which takes it.
void stop_listening(bool listening, bool installed, DmiIndicationCallbackTable previous) {
    if (listening) wdmc()->StopIndicationListening();
    if (!installed) return;
    DmiIndicationCallbackTable current{};
    wdmc()->SetIndicationCallbacks(&previous, &current);
    // The swap shows which table was in force. If another user installed one after ours, that
    // table comes back in current and has to be set again, or its owner would lose its events.
    if (current.deliverEvent != on_deliver) wdmc()->SetIndicationCallbacks(&current, nullptr);  // another's: back
}

// The loopback address of the machine an address names (a name, a loopback address, an SPX "~" form
// or an IPX address's 20 digits): the sender address its provider's deliveries carry.
std::string sender_of(std::string address) {
    if (!address.empty() && address[0] == '~') address.erase(0, 1);
    try {
        const auto site = rwd::site::current_site();
        const rwd::site::Machine* m = site->find(address);
        if (!m) m = site->find_by_address(address);
        if (!m) m = site->find_by_ipx(address);
        return m ? m->address : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

DmiAttributeData integer_value(DmiId id, DmiInteger v) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = MIF_INTEGER;
    d.data.value.integer = v;
    return d;
}

DmiAttributeData string_value(DmiId id, const std::string& s) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = MIF_DISPLAYSTRING;
    // The library allocates the string. BuildRow puts it into a row, and its callers release that
    // row through FreeRowData.
    d.data.value.string = wdmc()->NewString(s.c_str(), nullptr, nullptr);
    return d;
}

DmiAttributeData date_value(DmiId id, const char* text) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = MIF_DATE;
    d.data.value.date = wdmc()->NewTimestamp(nullptr, nullptr);
    // Copies the text without its terminator and at most the size of the timestamp, so a longer
    // text could not run over it.
    if (d.data.value.date) std::memcpy(d.data.value.date, text, std::min<size_t>(std::strlen(text), sizeof(DmiTimestamp)));
    return d;
}

}  // namespace

// The library is loaded once, on the first call, and the result is kept for the life of the
// process, a failure included: a null answer is never retried. FinalConstruct relies on this to
// refuse a client when the library cannot be used.
const WdmcImports* wdmc() {
    static const WdmcImports* imports = [] () -> const WdmcImports* {
        static WdmcImports t{};
        HMODULE m = LoadLibrary("WDMC.dll");
        if (!m) return nullptr;
        // All of these are required. The chain stops at the first missing ordinal, and the whole
        // table then counts as unavailable.
        const bool ok = bind(m, 201, t.Unregister) && bind(m, 205, t.ListComponents) && bind(m, 208, t.ListGroups) &&
                        bind(m, 217, t.AddRow) && bind(m, 218, t.DeleteRow) && bind(m, 219, t.GetAttribute) &&
                        bind(m, 250, t.RegisterWithNode) && bind(m, 252, t.SetIndicationCallbacks) &&
                        bind(m, 253, t.IndicationListen) && bind(m, 254, t.StopIndicationListening) &&
                        bind(m, 272, t.GetSubscriptionAddress) && bind(m, 330, t.NewTimestamp) &&
                        bind(m, 332, t.NewString) && bind(m, 333, t.FreeString) && bind(m, 337, t.FreeDataUnion) &&
                        bind(m, 354, t.NewRowData) && bind(m, 355, t.FreeRowData) &&
                        bind(m, 358, t.NewAttributeValues) && bind(m, 367, t.FreeComponentList) &&
                        bind(m, 371, t.FreeGroupList) && bind(m, 380, t.NewNodeAddress) &&
                        bind(m, 381, t.FreeNodeAddress);
        // Looked up by name and left out of ok: without it client_memory() answers null.
        const FARPROC dsc = GetProcAddress(m, "DmiGetClientMemDsc");
        if (dsc) t.GetClientMemDsc = reinterpret_cast<DmiMemDsc (*)(DmiErrorStatus*)>(reinterpret_cast<void*>(dsc));
        return ok ? &t : nullptr;
    }();
    return imports;
}

// Stays true after the table has been taken out, unlike g_installed, which FinalRelease and a
// failed first Advise reset.
bool CallbacksEverInstalled() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_everInstalled;
}

// Case does not matter: "tcpip" gives "ncacn_ip_tcp". A transport already in RPC form, or an
// unknown one, comes back as it is, so callers may pass either form.
std::string TransportToRpcForm(const std::string& net) {
    if (same_text(net, "TCPIP")) return "ncacn_ip_tcp";
    if (same_text(net, "SPX")) return "ncacn_spx";
    return net;
}

// The reverse of TransportToRpcForm, used when GetNodeInfo hands the found transport back to its
// caller.
std::string TransportFromRpcForm(const std::string& transport) {
    if (same_text(transport, "ncacn_ip_tcp")) return "TCPIP";
    if (same_text(transport, "ncacn_spx")) return "SPX";
    return transport;
}

// ---- CDmiNodeSession ----

void CDmiNodeSession::ReleaseRegistration() {
    if (m_node) wdmc()->FreeNodeAddress(m_node, nullptr);
    if (m_handle) wdmc()->Unregister(m_handle);
    m_node = nullptr;
    m_handle = 0;
}

// On success the session holds the node address and the handle, and remembers the values that
// worked; BuildRow and sender_of use them later. On failure nothing stays allocated, so Open can
// go straight on to its next combination.
bool CDmiNodeSession::Register(const std::string& address, const std::string& rpc, const std::string& transport) {
    ReleaseRegistration();
    DmiErrorStatus st = 0;
    m_node = wdmc()->NewNodeAddress(address.c_str(), rpc.c_str(), transport.c_str(), nullptr, &st);
    // The library may report an error and still return an address, so both are checked and the
    // address is freed.
    if (!m_node || st != DMIERR_NO_ERROR) {
        if (m_node) wdmc()->FreeNodeAddress(m_node, nullptr);
        m_node = nullptr;
        return false;
    }
    if (wdmc()->RegisterWithNode(&m_handle, m_node) != DMIERR_NO_ERROR) {
        wdmc()->FreeNodeAddress(m_node, nullptr);
        m_node = nullptr;
        m_handle = 0;
        return false;
    }
    m_rpc = rpc;
    m_transport = transport;
    m_address = address;
    return true;
}

// With both values given, only that combination is tried. If either is missing, the other is
// ignored and the search runs over DCE on TCP/IP, ONC on TCP/IP and ONC on SPX, ending at the
// first that registers. Given "ONC" and "SPX" for "server1", it registers "~server1" with "onc"
// and "ncacn_spx".
bool CDmiNodeSession::Open(const std::string& rpc, const std::string& net) {
    if (!wdmc()) return false;
    bool ok = false;
    if (!rpc.empty() && !net.empty()) {
        const std::string transport = lower(TransportToRpcForm(net));
        // The client library takes an SPX address only with its "~".
        std::string address = m_advised;
        if (transport == "ncacn_spx" && !address.empty() && address[0] != '~') address = "~" + address;
        ok = Register(address, lower(rpc), transport);
    } else {
        ok = Register(m_advised, "dce", "ncacn_ip_tcp") || Register(m_advised, "onc", "ncacn_ip_tcp") ||
             Register("~" + m_advised, "onc", "ncacn_spx");
    }
    // Worked out from the address that registered and kept, because each later delivery is
    // compared with it in SessionFor.
    if (ok) m_sender = sender_of(m_address);
    return ok;
}

// Answers 0 when the listing fails or no class matches, so callers treat 0 as "no such group". The
// class text is compared without regard to case, and the first match wins.
DmiId CDmiNodeSession::FindGroup(DmiId component, const std::string& cls) {
    DmiGroupList* list = nullptr;
    DmiId id = 0;
    if (wdmc()->ListGroups(m_handle, DMI_FIRST, 0, 0, 0, component, 0, &list) == DMIERR_NO_ERROR && list) {
        for (DmiUnsigned i = 0; i < list->size && !id; ++i)
            if (same_text(text_of(list->list[i].className), cls)) id = list->list[i].id;
    }
    if (list) wdmc()->FreeGroupList(list, client_memory());
    return id;
}

// On true the caller owns the value and must free it with client_memory(). On false anything the
// library returned has been freed and the pointer is null.
bool CDmiNodeSession::ReadAttribute(DmiId component, DmiId group, DmiId attribute, DmiDataUnion** value) {
    *value = nullptr;
    if (wdmc()->GetAttribute(m_handle, component, group, attribute, nullptr, value) == DMIERR_NO_ERROR && *value) return true;
    if (*value) wdmc()->FreeDataUnion(*value, client_memory());
    *value = nullptr;
    return false;
}

// Answers the id of the first component with this name, or 0. With verified set, that component
// must also have verify status 7; if it does not, the answer is 0 even when a later component has
// the same name.
DmiId CDmiNodeSession::FindComponent(const std::string& name, bool verified) {
    DmiComponentList* list = nullptr;
    DmiId id = 0;
    if (wdmc()->ListComponents(m_handle, DMI_FIRST, 0, 0, 0, 0, &list) == DMIERR_NO_ERROR && list) {
        for (DmiUnsigned i = 0; i < list->size; ++i) {
            if (!same_text(text_of(list->list[i].name), name)) continue;
            const DmiId candidate = list->list[i].id;
            if (verified) {
                // Found only when its verify status (ComponentID attribute 6) says it exists and works.
                const DmiId group = FindGroup(candidate, kComponentIdClass);
                DmiDataUnion* v = nullptr;
                const bool seven = group && ReadAttribute(candidate, group, 6, &v) && v->value.integer == 7;
                // Freed whatever the status was, since ReadAttribute leaves v null when it fails.
                if (v) wdmc()->FreeDataUnion(v, client_memory());
                if (seven) id = candidate;
            } else {
                id = candidate;
            }
            break;  // the first match decides
        }
    }
    if (list) wdmc()->FreeComponentList(list, client_memory());
    return id;
}

// Builds the subscription row or the filter row; the first four attributes are the same in both.
// Subscribe uses the row to add and Close builds it again to delete, so the RPC type, transport,
// subscriber address and group ids must not change in between. The caller frees the row; null
// means that the library could not allocate it.
DmiRowData* CDmiNodeSession::BuildRow(bool filter) {
    DmiRowData* row = wdmc()->NewRowData(nullptr, nullptr);
    if (!row) return nullptr;
    // Component 1 is the provider itself, where Subscribe looked up both groups.
    row->compId = 1;
    row->groupId = filter ? m_filterGroup : m_subscriptionGroup;
    row->values = wdmc()->NewAttributeValues(7, nullptr, nullptr);
    if (!row->values) {
        wdmc()->FreeRowData(row, nullptr);
        return nullptr;
    }
    DmiAttributeData* v = row->values->list;
    v[0] = string_value(1, rpc_name(m_rpc));
    v[1] = string_value(2, m_transport);
    v[2] = string_value(3, m_subscriberAddress);
    // The process id identifies the subscriber. SessionFor expects the same number as the handle
    // of a delivery.
    v[3] = integer_value(4, static_cast<DmiInteger>(getpid()));
    if (filter) {
        // Limits the filter to the health component, whose id Subscribe found on this very server.
        v[4] = integer_value(5, static_cast<DmiInteger>(m_healthComponent));
        v[5] = string_value(6, "||");
        v[6] = integer_value(7, kAllSeverities);
    } else {
        v[4] = date_value(5, kWarningDate);
        v[5] = date_value(6, kExpiryDate);
        v[6] = integer_value(7, kFailureThreshold);
    }
    return row;
}

// Needs an open session. A false answer may leave the first row added; the flags record how far it
// came, so that Close can remove exactly that.
bool CDmiNodeSession::Subscribe() {
    DmiString* rpc = wdmc()->NewString(m_rpc.c_str(), nullptr, nullptr);
    DmiString* transport = wdmc()->NewString(m_transport.c_str(), nullptr, nullptr);
    DmiString* address = nullptr;
    const DmiErrorStatus st = wdmc()->GetSubscriptionAddress(rpc, transport, &address);
    wdmc()->FreeString(rpc, nullptr);
    wdmc()->FreeString(transport, nullptr);
    if (st != DMIERR_NO_ERROR || !address) return false;
    // The address is copied out before the library's string is freed, because both rows are built
    // from it now and again in Close.
    m_subscriberAddress = text_of(address);
    wdmc()->FreeString(address, client_memory());
    // Both groups are the provider's own (component 1); the filter names the health component, which
    // must exist (its verify status is not asked). Checked before any row is added.
    m_subscriptionGroup = FindGroup(1, kSubscriptionClass);
    m_filterGroup = FindGroup(1, kFilterClass);
    m_healthComponent = FindComponent(kHealthComponent, false);
    if (!m_subscriptionGroup || !m_filterGroup || !m_healthComponent) return false;
    // The subscription row goes first and the filter row second; Close removes them in the
    // opposite order.
    for (bool filter : {false, true}) {
        DmiRowData* row = BuildRow(filter);
        const bool added = row && wdmc()->AddRow(m_handle, row) == DMIERR_NO_ERROR;
        if (row) wdmc()->FreeRowData(row, nullptr);
        if (!added) return false;
        // The subscription row is ours from here: Close removes it.
        m_subscribed = true;
        if (filter) m_filterAdded = true;
    }
    return true;
}

// The rows are deleted before the registration ends, because DeleteRow needs the handle. Results
// of the deletions are not looked at, so the registration is released even when the server no
// longer answers. After a Close the flags are down, and another call has nothing left to remove.
void CDmiNodeSession::Close() {
    if (!wdmc()) return;
    if (m_subscribed && m_handle) {
        for (bool filter : {true, false}) {
            // When adding the filter row failed, only the subscription row exists and only that is
            // deleted.
            if (filter && !m_filterAdded) continue;
            DmiRowData* row = BuildRow(filter);
            if (row) {
                wdmc()->DeleteRow(m_handle, row);
                wdmc()->FreeRowData(row, nullptr);
            }
        }
    }
    m_subscribed = m_filterAdded = false;
    ReleaseRegistration();
}

// ---- DMIClient ----

HRESULT DMIClient::FinalConstruct() { return wdmc() ? S_OK : E_FAIL; }

// The shared state is taken over under the lock and worked off after it, since stopping the
// listener waits for a callback that may need the lock. With g_target cleared first, a callback
// arriving in between finds no client and returns.
void DMIClient::FinalRelease() {
    std::vector<IUnknown*> sinks;
    std::vector<std::unique_ptr<CDmiNodeSession>> sessions;
    bool listening = false, installed = false;
    DmiIndicationCallbackTable previous{};
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        if (g_target == this) g_target = nullptr;
        sinks.swap(m_sinks);
        sessions.swap(m_sessions);
        listening = g_listening;
        installed = g_installed;
        previous = g_previous;
        g_listening = g_installed = false;
    }
    // Listening ends before the sessions close.
    stop_listening(listening, installed, previous);
    sessions.clear();  // each closes: rows removed, registration ended
    for (IUnknown* s : sinks) s->Release();
}

// Makes sure there is a session for the address, then lists the sink. A sink gets the events of
// all sessions, not only of the address it came with. For an address already known, the given RPC
// type and transport are not used and only the sink is added.
STDMETHODIMP DMIClient::Advise(IUnknown* sink, BSTR* rpc, BSTR* net, BSTR address) {
    if (!sink) return E_POINTER;
    const std::string where = bstr_to_utf8(address);
    const std::string r = rpc ? bstr_to_utf8(*rpc) : std::string();
    const std::string n = net ? bstr_to_utf8(*net) : std::string();
    bool stop = false, installed = false;
    DmiIndicationCallbackTable previous{};
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        // The address text is compared exactly, so two spellings of one server get two sessions.
        const bool known = std::any_of(m_sessions.begin(), m_sessions.end(),
                                       [&](const auto& s) { return s->Advised() == where; });
        if (!known) {
            // Only a failed first session takes the listener and the table down again; with other
            // sessions present they are still needed.
            const bool first = m_sessions.empty();
            // The table is in place before listening starts, so the first delivery already finds
            // its handler.
            bool ok = install_callbacks_locked();
            if (ok) {
                const DmiErrorStatus st = wdmc()->IndicationListen();
                ok = st == DMIERR_NO_ERROR || st == DMIERR_ALREADY_LISTENING;
                // Only a listener started here may be stopped here. "Already listening" means that
                // someone else in the process owns it.
                if (st == DMIERR_NO_ERROR) g_listening = true;
            }
            auto session = std::make_unique<CDmiNodeSession>(where);
            ok = ok && session->Open(r, n) && session->Subscribe();
            if (ok) {
                m_sessions.push_back(std::move(session));
            } else {
                // Must come before the listener is stopped below, and runs while the lock is still
                // held.
                session.reset();  // closed: what it added is removed
                hr = E_FAIL;
                if (first) {
                    stop = g_listening;
                    installed = g_installed;
                    previous = g_previous;
                    g_listening = g_installed = false;
                }
            }
        }
        if (SUCCEEDED(hr)) {
            IUnknown* identity = nullptr;
            // Sinks are kept by their IUnknown, so the same object advised through different
            // interfaces is listed once and Unadvise finds it by either. The query's reference
            // becomes the list's reference, or is released if the sink is already listed.
            sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
            if (!identity) {
                identity = sink;
                identity->AddRef();
            }
            const bool listed = std::find(m_sinks.begin(), m_sinks.end(), identity) != m_sinks.end();
            if (listed) identity->Release();
            else m_sinks.push_back(identity);
            // From here on deliveries can be matched; on_deliver does nothing while no target is
            // set.
            if (!g_target) g_target = this;
        }
    }
    if (FAILED(hr) && (stop || installed)) stop_listening(stop, installed, previous);
    return hr;
}

// The sink must be advised only once to be removed, however often Advise was called for it. The
// callback table and the listener stay until FinalRelease.
STDMETHODIMP DMIClient::Unadvise(IUnknown* sink) {
    if (!sink) return E_FAIL;
    IUnknown* identity = nullptr;
    sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (!identity) {
        identity = sink;
        identity->AddRef();
    }
    IUnknown* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        auto it = std::find(m_sinks.begin(), m_sinks.end(), identity);
        if (it != m_sinks.end()) {
            found = *it;
            if (m_sinks.size() == 1) m_sessions.clear();  // the last sink: every subscription goes
            m_sinks.erase(it);
        }
    }
    identity->Release();
    if (!found) return E_FAIL;
    // Drops the reference the list held, outside the lock, since it may be the sink's last one and
    // run its destructor.
    found->Release();
    return S_OK;
}

// Goes as deep as its arguments ask: resolve the server, check the component, find the group, read
// the attribute. An empty component, an empty class or attribute 0 ends it early with S_OK, and
// value and type are then left as they were.
STDMETHODIMP DMIClient::GetNodeInfo(BSTR address, BSTR* rpc, BSTR* net, BSTR component, BSTR groupClass,
                                    LONG attribute, LONG* value, LONG* type) {
    const std::string r = rpc ? bstr_to_utf8(*rpc) : std::string();
    const std::string n = net ? bstr_to_utf8(*net) : std::string();
    // A session only for this call, opened without g_lock so that a slow search does not hold up
    // event deliveries. It never subscribes.
    CDmiNodeSession session(bstr_to_utf8(address));
    if (!session.Open(r, n)) return E_FAIL;
    // If only one of the two was given, the search ignored it, so both are overwritten with what
    // was found.
    if (r.empty() || n.empty()) {
        // Found here: handed back as new strings (what the caller held is freed first).
        if (rpc) {
            SysFreeString(*rpc);
            *rpc = bstr_from_utf8(session.Rpc());
        }
        if (net) {
            SysFreeString(*net);
            *net = bstr_from_utf8(TransportFromRpcForm(session.Transport()));
        }
    }
    const std::string comp = bstr_to_utf8(component);
    if (comp.empty()) return S_OK;
    // Declared after the session, so the lock is released before the session is destroyed.
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const DmiId c = session.FindComponent(comp, true);
    if (!c) return E_FAIL;
    const std::string cls = bstr_to_utf8(groupClass);
    if (cls.empty()) return S_OK;
    const DmiId g = session.FindGroup(c, cls);
    if (!g) return E_FAIL;
    if (attribute == 0) return S_OK;
    DmiDataUnion* v = nullptr;
    if (!session.ReadAttribute(c, g, static_cast<DmiId>(attribute), &v)) return E_FAIL;
    HRESULT hr = S_OK;
    // Written before the value is examined, so the caller learns the type even when the value does
    // not fit and the call fails.
    if (type) *type = static_cast<LONG>(v->type);
    switch (v->type) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_INTEGER:
        if (value) *value = static_cast<LONG>(v->value.integer);
        break;
    case MIF_COUNTER64:
    case MIF_INTEGER64: {
        // A 64-bit value that does not fit a long is no number to hand out.
        const uint64_t bits = (static_cast<uint64_t>(v->value.integer64.high) << 32) | v->value.integer64.low;
        const bool signed64 = v->type == MIF_INTEGER64;
        const long long x = static_cast<long long>(bits);
        // A counter is unsigned. Its range is checked on the raw bits, because one with the top
        // bit set would look negative in x and could pass the test below.
        if (!signed64 && bits > static_cast<uint64_t>(LONG_MAX)) {
            hr = E_FAIL;
            break;
        }
        if (x < LONG_MIN || x > LONG_MAX) hr = E_FAIL;
        else if (value) *value = static_cast<LONG>(x);
        break;
    }
    default: break;  // strings and the rest: the type only
    }
    wdmc()->FreeDataUnion(v, client_memory());
    return hr;
}

// The sinks are collected with a reference each under the lock and called without it, so a sink
// may call Unadvise from OnEvent, and one removed meanwhile stays alive until its call is done.
// Objects without IDMIClientEvents are passed over.
void DMIClient::FireEvent(const std::string& node, LONG state) {
    std::vector<IDMIClientEvents*> sinks;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        for (IUnknown* s : m_sinks) {
            IDMIClientEvents* e = nullptr;
            if (SUCCEEDED(s->QueryInterface(IID_IDMIClientEvents, reinterpret_cast<void**>(&e))) && e) sinks.push_back(e);
        }
    }
    BSTR where = bstr_from_utf8(node);
    BSTR text = bstr_from_utf8("Health Change");
    for (IDMIClientEvents* e : sinks) {
        e->OnEvent(where, state, text);
        e->Release();
    }
    SysFreeString(where);
    SysFreeString(text);
}

// Answers the address text as it was advised, which the sinks know the node by, or an empty text
// if the delivery belongs to no session here. on_deliver calls it with g_lock already held, which
// works because the mutex is recursive.
std::string DMIClient::SessionFor(DmiHandle handle, const std::string& sender) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The handle must be this process's id, the number BuildRow wrote into attribute 4 of both
    // rows; a delivery meant for another subscriber is left to the previous table.
    if (handle != static_cast<DmiHandle>(getpid()) || sender.empty()) return {};
    for (const auto& s : m_sessions)
        if (s->Subscribed() && s->SenderAddress() == sender) return s->Advised();
    return {};
}

}  // namespace txplugin
