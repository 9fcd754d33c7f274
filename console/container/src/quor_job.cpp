// The background jobs and their process-wide list. Suspension is cooperative: the platform cannot
// stop a running thread, and a job frozen at an arbitrary point could hold the engine's or WDMC's
// lock. A job runs only while its creation hold and its pause count are both 0 (or its stop flag is
// set); it checks at its safe points (before its core connection, before each enumeration call and
// before each child) and waits there on the process clock. A job blocked inside a core call is
// paused when the call returns.
#include <algorithm>
#include <vector>

#include "automation/msg_wait.h"
#include "base/sync.h"
#include "quor_job.h"

namespace {

struct JobList {
    std::mutex lock;
    std::vector<CQuorJob*> jobs;
    HANDLE noJobs = CreateEvent(nullptr, TRUE, TRUE, nullptr);  // manual reset, signalled while empty
    HANDLE watcher = nullptr;
};

// Lives for the whole process (jobs that outlive every wait still unlist themselves).
JobList& List() {
    static JobList* list = new JobList;
    return *list;
}

}  // namespace

CQuorJob::CQuorJob(HWND treeWindow, UINT componentStringId, CQuorNode* node, QuorBuildMapPtr map)
    : CQuorNodeExpander(treeWindow), m_nComponentId(componentStringId), m_pNode(node) {
    m_map = std::move(map);
    node->AddRef();
    node->m_dwFlags |= NODE_JOB_ACTIVE;
    JobList& l = List();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.jobs.empty()) ResetEvent(l.noJobs);
    l.jobs.push_back(this);
}

CQuorJob::~CQuorJob() {
    m_pNode->m_dwFlags &= ~static_cast<DWORD>(NODE_JOB_ACTIVE);
    m_pNode->Release();
    {
        JobList& l = List();
        std::lock_guard<std::mutex> g(l.lock);
        l.jobs.erase(std::remove(l.jobs.begin(), l.jobs.end(), this), l.jobs.end());
        if (l.jobs.empty()) {
            SetEvent(l.noJobs);
            if (l.watcher) SetEvent(l.watcher);
        }
    }
    if (m_pCore) m_pCore->Release();
    m_pCore = nullptr;
}

bool CQuorJob::Start(bool /*suspended: every job starts held*/) {
    m_pThread = AfxBeginThread(&CQuorJob::Run, this);
    return m_pThread != nullptr;
}

UINT CQuorJob::Run(LPVOID param) {
    auto* job = static_cast<CQuorJob*>(param);
    if (job->SafePoint() && job->Connect()) job->ExpandInstances(job->m_pNode);
    job->Disconnect();
    delete job;
    return 0;
}

bool CQuorJob::SafePoint() {
    rwd::base::ClockWait wait(rwd::base::kNoDeadline);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bStop.load() && (m_nHold > 0 || m_nPause > 0)) {
        m_waker = wait.waker();
        m_bParked = true;
        lock.unlock();
        wait.park();
        lock.lock();
    }
    m_waker.reset();
    m_bParked = false;
    return !m_bStop.load();
}

void CQuorJob::Changed() {
    std::shared_ptr<rwd::base::Waker> waker;
    {
        std::lock_guard<std::mutex> g(m_lock);
        waker = m_waker;
    }
    if (waker) waker->wake();
}

void CQuorJob::RequestStop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bStop = 1;
        m_nHold = 0;
        m_nPause = 0;
    }
    Changed();
}

void CQuorJob::Pause(int delta) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_nPause = std::max(0, m_nPause + delta);
    }
    Changed();
}

void CQuorJob::ReleaseHold() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_nHold = 0;
    }
    Changed();
}

void SuspendResumeAllJobs(bool resume, bool build) {
    JobList& l = List();
    std::lock_guard<std::mutex> g(l.lock);
    for (CQuorJob* job : l.jobs) {
        if (build) job->ReleaseHold();
        else job->Pause(resume ? -1 : +1);
    }
}

void RequestStopAllJobs() {
    JobList& l = List();
    std::lock_guard<std::mutex> g(l.lock);
    for (CQuorJob* job : l.jobs) job->RequestStop();
}

bool StopAllJobs(DWORD timeoutMs) {
    RequestStopAllJobs();
    return WaitForNoJobs(timeoutMs);
}

bool WaitForNoJobs(DWORD timeoutMs) {
    return MsgWaitForObject(List().noJobs, timeoutMs == static_cast<DWORD>(-1) ? INFINITE : timeoutMs, TRUE) != WAIT_TIMEOUT;
}

int QuorJobCount() {
    JobList& l = List();
    std::lock_guard<std::mutex> g(l.lock);
    return static_cast<int>(l.jobs.size());
}

int QuorJobsParked() {
    JobList& l = List();
    std::lock_guard<std::mutex> g(l.lock);
    return static_cast<int>(std::count_if(l.jobs.begin(), l.jobs.end(), [](CQuorJob* j) { return j->Parked(); }));
}

void SetNoJobsWatcher(HANDLE event) {
    JobList& l = List();
    std::lock_guard<std::mutex> g(l.lock);
    l.watcher = event;
}

HANDLE QuorNoJobsEvent() { return List().noJobs; }
