// RwdTngServ's repository connection and object model over CAWVAPI.dll, bound by ordinal: the one
// connection (CWvRepository), the generic object (CWvObject), the link (CWvInclusion), the server
// object (CWvRwdObject) and the business view (CWvBusinessView).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "worldview/wvapi.h"

// The API's calls, bound once by ordinal from CAWVAPI.dll. False when the module or an ordinal is
// missing.
struct WvApi {
#define WV_API_POINTER(Number, Name) decltype(&::Name) Name = nullptr;
    WV_API_CALLS(WV_API_POINTER)
#undef WV_API_POINTER
};
bool WvBindApi();
const WvApi& Wv();

// Where the model's lines go (the service sets its log); nothing is written without one.
void WvSetLog(std::function<void(const std::string&)> log);
void WvLog(const std::string& line);

// The waits between busy retries (ms; 1,000).
inline constexpr uint32_t kWvBusyRetryMs = 1000;

// The repository's texts hold at most 255 bytes. A server is filed as "<name>Unispace" and
// "RWD_<name>Unispace", so a network object's name may have at most 243.
inline constexpr size_t kWvTextMax = 255;
inline constexpr size_t kWvFiledNameMax = kWvTextMax - 12;

// The repository's key: the server to connect to (value SQLServer).
inline constexpr const char* kWvRepositoryKey =
    "SOFTWARE\\ComputerAssociates\\CA-Unicenter/TNG\\WorldView\\Services\\RwdTngServ";

class CWvRepository {
public:
    // Opens the context "RWD_V_1_1" and connects to the configured server or the API's default.
    // The API's answer; 10 when SQLServer is refused (longer than 29 bytes, not REG_SZ).
    int Connect();
    // Closes the context first when asked (which closes its connection), then disconnects. No
    // connection is made again after it.
    void Disconnect(bool closeContext);
    // SQLServer: "" when the key, the value or its text is missing or empty. False (with a log line)
    // for a value that is not REG_SZ or longer than 29 bytes.
    static bool GetRepositoryServer(std::string* server);

    // The notification calls that a connection holds (71, 78), remembered so that a connection made
    // again carries them too; 72 and 75 forget them. A call that answers 5 is made once more on a
    // connection made again.
    int Subscribe(int kind);
    void Unsubscribe(int kind);
    int DeliverToWindow(HWND window, UINT message);
    void StopDelivery();

    // After a call on `broken` answered 5 (the repository hung up or went away): connects again in
    // the same context, subscribes the kinds and asks for the delivery the lost connection had, and
    // answers the connection to use from now on; 0 when none can be made (a line, once per lost
    // connection) or after Disconnect. When another thread made it again already, that one.
    WVHANDLE Reconnect(WVHANDLE broken);

    WVHANDLE m_context = 0;
    // Read by every thread; changed only by Connect, Reconnect and Disconnect.
    std::atomic<WVHANDLE> m_connection{0};
    std::string m_server;

private:
    WVHANDLE ReconnectLocked(WVHANDLE broken);
    std::mutex m_lock;  // Connect, Reconnect, Disconnect and the remembered calls
    bool m_kinds[3] = {};
    HWND m_window = nullptr;
    UINT m_message = 0;
    WVHANDLE m_lostLogged = 0;
    std::vector<WVHANDLE> m_lost;  // lost connections, disconnected with the connection
};

class CWvObject {
public:
    CWvObject() = default;
    virtual ~CWvObject() = default;

    // 0; a record whose name or label cannot be set (9 over 255 bytes) is not created and answers
    // that set's answer.
    int Create(WVHANDLE connection, const std::string& className, const std::string& name,
               const std::string& label, const unsigned char* uuid = nullptr);
    int ReadRow(WVHANDLE row);
    // The first row of the object of that UUID in the class; 0 when none. *cursor is the caller's to
    // close (also when no row came).
    WVHANDLE FetchByUuid(WVHANDLE connection, const unsigned char* uuid, const std::string& className,
                         WVHANDLE* cursor);
    // 0; 3 when no row came back; the API's answer otherwise.
    int Load(WVHANDLE connection, const unsigned char* uuid, const std::string& className);
    // True when an object of that name was read. m_lastResult tells "none" (0) from a failure.
    bool FindByName(WVHANDLE connection, const std::string& className, const std::string& name);
    bool GetTextAttribute(WVHANDLE connection, const std::string& attribute, std::string* value);
    bool GetUuidAttribute(WVHANDLE connection, const std::string& attribute, unsigned char* uuid);
    bool UpdateText(WVHANDLE connection, const std::string& attribute, const std::string& text);
    // The last link from this object to a child of that class. False with m_lastResult 0: none; with
    // another answer: the lookup failed (busy answers are retried first).
    bool FindChild(WVHANDLE connection, const std::string& childClass, unsigned char* uuid);
    int GetNetType() const;
    std::string GetAddress();
    bool FindUnispace(WVHANDLE connection, CWvObject* unispace);
    // Whether a link from this object to `child` exists. False with m_lastResult 0: none.
    bool HasLinkTo(WVHANDLE connection, const CWvObject& child);
    bool FindRwdObject(WVHANDLE connection, CWvObject* server);

    unsigned char m_uuid[16] = {};
    std::string m_address;
    int m_addressType = 0;
    std::string m_className;
    std::string m_name;
    int m_lastResult = 0;
    // The attribute whose read failed in the last ReadRow (for the log), or null.
    const char* m_failedAttribute = nullptr;

protected:
    // Queries until the answer is not busy; the answer.
    int QueryRetrying(WVHANDLE connection, const std::string& className, WVHANDLE criteria, const char* columns,
                      int mode, WVHANDLE* cursor, int* rows, void** buffer);
    bool m_addressRewritten = false;
};

class CWvInclusion : public CWvObject {
public:
    CWvInclusion() { m_className = "Inclusion"; }
    bool Create(WVHANDLE connection, const CWvObject& parent, const CWvObject& child);
    bool UpdateInteger(WVHANDLE connection, const std::string& attribute, int value);
};

class CWvRwdObject : public CWvObject {
public:
    // Files the server under its Unispace object with what the probe's service-layer connection
    // gives. An existing server object (42) is found by name and completed: its attributes set where
    // they differ, its Unispace link made when missing.
    bool Create(WVHANDLE connection, const std::string& rpcType, const std::string& transport,
                const std::string& address, CWvObject* unispace);
    // The last Create made the object (under a new UUID) rather than completing an existing one.
    bool m_made = false;
};

class CWvBusinessView : public CWvObject {
public:
    bool Setup(WVHANDLE connection, const std::string& label);
    // The older view's objects become this view (same UUID); links to further old objects move to it.
    void MigrateOldBusinessView(WVHANDLE connection, const std::string& label);
};
