// Node expansion and the background jobs. An expander finds the nodes a tree definition does not list
// (the rows of DMI groups of a class, the components of a kind) with its own KdxCore object and hands
// each child to the tree view by marking it; the update thread owns one, every job one of its own.
// A job expands one eager node on a thread of its own; the process-wide job list lets the update
// thread and the frame pause, resume and stop every job and wait until none is left.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "afx/afx.h"
#include "afx/thread.h"
#include "base/clock.h"
#include "kdxcore/kdxcore.h"
#include "quor_node.h"

// What one tree build hands its expansions: the server path and the class-to-group map (class string
// to the paths of the server's groups of that class, equal keys in enumeration order). Made once per
// build and never changed; the build, the update thread's expander and every job it starts share it,
// so that a job that outlives a stop still reads what its build made.
struct QuorBuildMap {
    CString serverPath;
    std::multimap<std::string, std::string> groups;
};
using QuorBuildMapPtr = std::shared_ptr<const QuorBuildMap>;

// An open registry key whose subkey and value counts are asked once (a failed query counts as empty).
class CQuorRegKey {
public:
    CQuorRegKey() = default;
    CQuorRegKey(HKEY parent, const char* name) { Open(parent, name); }
    ~CQuorRegKey() { Close(); }
    CQuorRegKey(const CQuorRegKey&) = delete;
    CQuorRegKey& operator=(const CQuorRegKey&) = delete;

    bool Open(HKEY parent, const char* name);
    void Close();
    HKEY Handle() const { return m_hKey; }
    bool IsOpen() const { return m_hKey != nullptr; }
    DWORD SubkeyCount();
    DWORD ValueCount();
    // The name of subkey i / value i ("" when there is none).
    CString SubkeyName(DWORD i);
    CString ValueName(DWORD i);
    // A 4-byte number or a text, with a default when missing (or of another type).
    DWORD ReadNumber(const char* name, DWORD def) const;
    CString ReadText(const char* name, const CString& def = CString()) const;

private:
    void Count();
    HKEY m_hKey = nullptr;
    bool m_bCounted = false;
    DWORD m_nSubkeys = 0, m_nValues = 0;
};

class CQuorNodeExpander {
public:
    explicit CQuorNodeExpander(HWND treeWindow = nullptr);
    virtual ~CQuorNodeExpander();
    CQuorNodeExpander(const CQuorNodeExpander&) = delete;
    CQuorNodeExpander& operator=(const CQuorNodeExpander&) = delete;

    // Initialises OLE on the calling thread and makes this thread's KdxCore object. Whether a core
    // object is held.
    bool Connect();
    // Releases the core object (and the thread's OLE when Connect initialised it).
    void Disconnect();
    // Marks one child per row of every group of each class the node's pairs name (pairs that exist
    // when it starts), in map order; stops quietly at a core failure or a stop.
    void ExpandInstances(CQuorNode* node);
    // Marks one child per component of the entry `subkey` under the "*Components" key; the children
    // take the status-source bit of the definition's parent (parentFlags).
    void ExpandComponent(HKEY componentsKey, const char* subkey, CQuorNode* node, DWORD parentFlags);

    // A point where the expansion may go on: false once a stop is requested (a job also waits here
    // while it is held or paused).
    virtual bool SafePoint() { return !m_bStop.load(); }
    bool StopRequested() const { return m_bStop.load() != 0; }

    std::atomic<BYTE> m_bStop{0};
    IKdxCore* m_pCore = nullptr;
    HWND m_hTreeWnd;
    QuorBuildMapPtr m_map;

private:
    bool m_bOle = false;
};

class CQuorJob : public CQuorNodeExpander {
public:
    // Listed at once, held until the build lets it run; the node gets NODE_JOB_ACTIVE and one reference.
    CQuorJob(HWND treeWindow, UINT componentStringId, CQuorNode* node, QuorBuildMapPtr map);
    ~CQuorJob() override;

    // Starts the worker thread (which waits at its first safe point while the job is held: a job is
    // always created held, `suspended` or not). False when no thread could be started; the caller
    // then deletes the job.
    bool Start(bool suspended);
    bool SafePoint() override;

    // Stop request: the flag set, the hold and every pause released so that the job sees it.
    void RequestStop();
    void Pause(int delta);    // +1 / -1 (never below 0)
    void ReleaseHold();       // the build's resume
    bool Parked() const { return m_bParked.load(); }

    CWinThread* m_pThread = nullptr;
    UINT m_nComponentId;
    CQuorNode* m_pNode;

private:
    static UINT Run(LPVOID job);
    void Changed();  // wakes the job when it waits at a safe point

    std::mutex m_lock;
    int m_nHold = 1;
    int m_nPause = 0;
    std::shared_ptr<rwd::base::Waker> m_waker;
    std::atomic<bool> m_bParked{false};
};

// The job list's operations (process-wide).
// Pauses (resume false) or resumes every job once; nested: two pauses need two resumes. With
// `build` the resume only lets the jobs of a finished build run (their creation hold), without
// touching pauses the user-interface thread made.
void SuspendResumeAllJobs(bool resume, bool build = false);
inline void SuspendAllJobs() { SuspendResumeAllJobs(false); }
inline void ResumeAllJobs() { SuspendResumeAllJobs(true); }
// Tells every job to stop (flag set, holds and pauses released) without waiting.
void RequestStopAllJobs();
// Stops every job (flag set, holds and pauses released) and waits for the empty list; false when
// the wait timed out.
bool StopAllJobs(DWORD timeoutMs);
// Waits for the empty list while pumping the thread's OLE window and paints (timeout -1: no limit);
// false only on timeout.
bool WaitForNoJobs(DWORD timeoutMs);
// The jobs alive now, and how many of them wait at a safe point (for the tests).
int QuorJobCount();
int QuorJobsParked();
// An event also set whenever the list becomes empty (the update thread's build wait); NULL removes it.
void SetNoJobsWatcher(HANDLE event);
// The no-jobs event (manual reset, signalled while the list is empty).
HANDLE QuorNoJobsEvent();
