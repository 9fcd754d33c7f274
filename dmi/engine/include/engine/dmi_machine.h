// Machine nodes: one per DMI service provider (RPC type, transport, address). The machine sets the
// client library's default node before every DMI call, registers on first use and keeps the one
// management handle of the process for that provider, reads the provider's version and description,
// sets the language, installs and deletes components, and keeps the process's counted indication
// subscription and its filter rows in the provider's own component 1.
#pragma once

#include <atomic>
#include <vector>

#include "afx/sync.h"

#include "dmi/types.h"
#include "engine/dmi_node.h"

class CDmiValueArray;
class CDmiGroupNode;

class CDmiMachineNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiMachineNode)
public:
    CDmiMachineNode(const CString& address, const CString& name);
    ~CDmiMachineNode() override;

    CString GetSegment() override;  // the address ("local" for the local machine)
    DWORD GetId() override;         // 0
    int GetKind() override;         // 4
    CDmiMachineNode* GetMachine() override;  // itself, with a reference
    CDmiNodeArray* CreateChildArray() override;  // all components of the provider
    BOOL OnUnreferenced() override;  // unsubscribes and unregisters when the last user goes

    virtual BOOL IsLocal();
    // The DMI transport name (the parent transport's alias; the stored one for the local machine).
    virtual CString GetTransport();
    // The RPC type (the segment of the transport's parent; the stored one for the local machine).
    virtual CString GetRpc();

    // Sets the default node, registers on first use; returns the management handle.
    DmiHandle Connect();
    // 1 when registered and the provider answers; never raises.
    BOOL IsAlive();
    CString GetVersion();
    CString GetDescription() override;  // the provider description (empty before registration)
    CString GetLanguage();
    void SetLanguage(const CString& language);
    CString GetAddress() const { return m_strAddress; }
    // The new component's id.
    DWORD AddComponent(const CString& mifPath);
    void DeleteComponent(DWORD componentId);
    // A new array of this machine's own component nodes of that class (one reference each).
    CDmiNodeArray* GetComponentsByClass(const CString& classString, CDmiValueArray* pKeyList = nullptr);
    void Subscribe(const CString& expiration, const CString& warning, LONG failureThreshold);
    void Unsubscribe();
    void AddFilter(DWORD componentId, const CString& classFilter, LONG severityMask);
    void DeleteFilter(DWORD componentId, const CString& classFilter);
    void Unregister();

    DmiHandle GetHandle() const { return m_hHandle.load(); }
    // The access layer's registration stores the handle it got.
    void SetHandle(DmiHandle handle);
    DWORD GetSubscriberId() const { return m_dwSubscriberId; }
    // How many AddFilter calls of this process hold the filter row of (component, class filter).
    LONG GetFilterCount(DWORD componentId, const CString& classFilter) const;
    LONG GetSubscriptionCount() const { return m_nSubscriptions; }
    void SetVersionTexts(const CString& specLevel, const CString& description) {
        m_strSpecLevel = specLevel;
        m_strProviderDescription = description;
    }

protected:
    // Unsubscribes (the row goes, whatever the count) and unregisters; from the destructors, unless
    // the engine has shut down.
    void EndRegistration();
    // The group of that class in the provider's component 1 (with a reference), or null.
    CDmiGroupNode* FindProviderGroup(const char* classString);
    // The address the subscription row was written with (its rows are keyed by it), else the lookup's.
    CString SubscriptionAddress();

    CString m_strAddress;
    DWORD m_dwId;
    LONG m_nSubscriptions;
    DWORD m_dwSubscriberId;
    // Atomic: stored by the registration under its guard, cleared by Unregister under the engine lock,
    // read by Connect before any lock.
    std::atomic<DmiHandle> m_hHandle;
    // The registration guard: one registration per machine and process. Taken before the engine
    // lock and never inside it; held through the registration's retries and their sleeps, which the
    // engine lock is not (indications of every machine take the engine lock).
    CCriticalSection m_registration;
    CString m_strSpecLevel;
    CString m_strProviderDescription;
    CString m_strLanguage;
    // Set while this machine holds one installation of the engine's indication callbacks.
    BOOL m_bCallbacksInstalled;
    // The address the subscription row was written with (empty before the first subscription).
    CString m_strSubscriptionAddress;
    // The filter rows added by this process, each with the number of AddFilter calls that hold it.
    struct FilterRow {
        DWORD componentId;
        CString classFilter;
        LONG count;
    };
    std::vector<FilterRow> m_filterRows;
};

class CDmiLocalMachineNode : public CDmiMachineNode {
    DECLARE_DYNAMIC(CDmiLocalMachineNode)
public:
    // Texts as the registry reader gives them (lower case); the name is string 4389 "My Computer".
    CDmiLocalMachineNode(const CString& rpc, const CString& transport, const CString& address);
    ~CDmiLocalMachineNode() override;

    CString GetSegment() override;  // "local"
    BOOL IsLocal() override;        // 1
    CString GetTransport() override;
    CString GetRpc() override;

protected:
    CString m_strTransport;
    CString m_strRpc;
};

// The first subscriber id a process hands out (then 1025, ...; never reset).
#define DMI_FIRST_SUBSCRIBER_ID 1024u
#define IDS_DMI_MY_COMPUTER 4389u
