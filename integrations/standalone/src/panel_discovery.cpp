// The panel's discovery: Discover (a range, one probe thread per address), Add (one address), Stop
// Discovery, the results posted by the probes, the busy icon's blink, and the View Options command.
//
// Stopping is cooperative: a probe cannot be ended forcibly, so Stop sets the discovery's cancelled
// flag and counts every result not yet handled as cancelled; a probe that finishes after the stop
// frees its record without posting, and a result posted before the stop is still handled (valid or
// invalid + 1, cancelled - 1). A result of an older discovery (another generation) is freed
// uncounted. The state's end is idempotent.
#include <algorithm>

#include "dialogs.h"
#include "panel.h"
#include "resource.h"
#include "settings.h"
#include "ui/services.h"

namespace {

constexpr UINT_PTR kBlinkTimer = 0;
constexpr UINT kBlinkMs = 1000;

CString Formatted(UINT id, int a, int b, int c) {
    CString format, text;
    format.LoadString(id);
    text.Format(format, a, b, c);
    return text;
}

CString FormattedText(UINT id, const std::string& s) {
    CString format, text;
    format.LoadString(id);
    text.Format(format, s.c_str());
    return text;
}

}  // namespace

void CUdPanelDlg::OnDiscover() {
    if (DiscoveryBusy() || m_shared.tools.tools.empty()) return;
    CUdDiscoveryRangeDlg dlg;
    if (dlg.DoModal() != IDOK) return;
    const int total = dlg.m_e - dlg.m_d + 1;
    StartDiscoveryState(total);
    SetStatus(Formatted(IDS_UD_DISCOVERY_RUNNING, 0, 0, total));
    const unsigned generation = m_discovery.generation;
    for (int octet = dlg.m_d; octet <= dlg.m_e; ++octet) {
        char address[32];
        std::snprintf(address, sizeof address, "%d.%d.%d.%d", dlg.m_a, dlg.m_b, dlg.m_c, octet);
        StartProbeFor(address, ud::kAddressIP, octet - dlg.m_d);
        // A start that failed may have completed the discovery (and a new one cannot have begun).
        if (m_discovery.generation != generation || !m_discovery.running) break;
    }
}

void CUdPanelDlg::OnAdd() {
    if (DiscoveryBusy() || m_shared.tools.tools.empty()) return;
    CUdAddServerDlg dlg;
    if (dlg.DoModal() != IDOK) return;
    const std::string address = dlg.Address();
    StartDiscoveryState(1);
    SetStatus(FormattedText(IDS_UD_VERIFYING, address));
    StartProbeFor(address, dlg.m_kind == 1 ? ud::kAddressIPX : ud::kAddressIP, 0);
}

void CUdPanelDlg::StartProbeFor(const std::string& address, int addressType, int slot) {
    auto job = std::make_unique<ud::ProbeJob>();
    job->record = std::make_unique<ud::ServerRecord>();
    job->record->address = address;
    job->record->addressType = addressType;
    job->tools = m_shared.toolsRef;
    job->cancelled = m_discovery.cancelFlag;
    job->generation = m_discovery.generation;
    job->receiver = GetSafeHwnd();
    if (ud::StartProbe(std::move(job), slot)) return;
    // A probe that cannot start counts as invalid at once, so the discovery can complete.
    ++m_discovery.invalid;
    if (m_discovery.total < 2) {
        EndDiscoveryState();
        SetStatus(FormattedText(IDS_UD_NOT_RESPONDING, address));
        ::Beep(256, 100);
    } else {
        UpdateDiscoveryStatus();
    }
}

void CUdPanelDlg::StartDiscoveryState(int total) {
    m_discovery.total = total;
    m_discovery.valid = m_discovery.invalid = m_discovery.cancelled = 0;
    m_discovery.stopped = false;
    m_discovery.running = true;
    m_discovery.ended = false;
    m_discovery.blinkShown = true;
    ++m_discovery.generation;
    m_discovery.cancelFlag = std::make_shared<std::atomic<bool>>(false);
    CRect rc;
    GetClientRect(&rc);
    Layout(rc.Width(), rc.Height());
    GetDlgItem(IDC_UD_BUSY)->ShowWindow(SW_SHOW);
    ::SetCursor(m_busyCursor);
    SetTimer(kBlinkTimer, kBlinkMs, nullptr);
}

void CUdPanelDlg::EndDiscoveryState() {
    m_discovery.running = false;
    if (m_discovery.ended) return;
    m_discovery.ended = true;
    CRect rc;
    GetClientRect(&rc);
    Layout(rc.Width(), rc.Height());
    GetDlgItem(IDC_UD_BUSY)->ShowWindow(SW_HIDE);
    ::SetCursor(LoadCursor(nullptr, IDC_ARROW));
    KillTimer(kBlinkTimer);
}

void CUdPanelDlg::UpdateDiscoveryStatus() {
    UdDiscoveryState& d = m_discovery;
    if (d.valid + d.invalid == d.total) {
        d.running = false;
        CString format, text;
        format.LoadString(IDS_UD_DISCOVERY_COMPLETE);
        text.Format(format, d.valid, d.invalid);
        SetStatus(text);
        EndDiscoveryState();
        return;
    }
    if (d.stopped) {
        SetStatus(Formatted(IDS_UD_DISCOVERY_CANCELLED, d.valid, d.invalid, d.cancelled));
    } else {
        SetStatus(Formatted(IDS_UD_DISCOVERY_RUNNING, d.valid, d.invalid, d.total - d.valid - d.invalid));
        ::SetCursor(m_busyCursor);
    }
}

void CUdPanelDlg::OnStopDiscovery() {
    if (!DiscoveryBusy()) return;
    if (AfxMessageBox(IDS_UD_STOP_QUESTION, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    // A result may have completed the discovery while the question was up.
    if (!DiscoveryBusy()) return;
    UdDiscoveryState& d = m_discovery;
    d.cancelFlag->store(true);
    d.cancelled = d.total - d.valid - d.invalid;
    d.running = false;
    d.stopped = true;
    EndDiscoveryState();
    UpdateDiscoveryStatus();
}

LRESULT CUdPanelDlg::OnServerFound(WPARAM wParam, LPARAM) {
    HandleResult(true, wParam);
    return 0;
}

LRESULT CUdPanelDlg::OnServerSilent(WPARAM wParam, LPARAM) {
    HandleResult(false, wParam);
    return 0;
}

void CUdPanelDlg::HandleResult(bool found, WPARAM wParam) {
    std::unique_ptr<ud::ProbeJob> job(reinterpret_cast<ud::ProbeJob*>(wParam));
    if (!job || job->generation != m_discovery.generation || (m_discovery.ended && !m_discovery.stopped)) return;
    UdDiscoveryState& d = m_discovery;
    (found ? d.valid : d.invalid) += 1;
    if (d.stopped) --d.cancelled;
    if (d.total < 2) {
        EndDiscoveryState();
        SetStatus(FormattedText(found ? IDS_UD_SERVER_ADDED : IDS_UD_NOT_RESPONDING, job->record->address));
        ::Beep(256, 100);
    } else {
        UpdateDiscoveryStatus();
    }
    if (found) AddFoundServer(std::move(job->record));
}

// The new record replaces every record of the same server, goes at the end of the list and into the
// tree under its folder, which is expanded, the new item selected. The other panels fill their trees
// again.
//
// The selection changes this makes leave the status line alone: it shows the result's text (the old
// record's item, when selected, would otherwise hand its folder's count to the status line).
void CUdPanelDlg::AddFoundServer(std::unique_ptr<ud::ServerRecord> record) {
    m_keepStatus = true;
    auto& list = m_shared.servers;
    for (const auto& r : list)
        if (r->SameServer(*record))
            if (HTREEITEM item = FindItemOf(r.get())) m_tree.DeleteItem(item);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r->SameServer(*record); }),
               list.end());
    ud::ServerRecord* server = record.get();
    list.push_back(std::move(record));
    HTREEITEM item = InsertServer(server);
    if (HTREEITEM parent = m_tree.GetParentItem(item)) m_tree.Expand(parent, TVE_EXPAND);
    m_tree.SelectItem(item);
    m_keepStatus = false;
    ud::NotifyOthers(this);
}

HTREEITEM CUdPanelDlg::FindItemOf(const ud::ServerRecord* record) const {
    for (HTREEITEM child = m_tree.GetChildItem(m_root); child; child = m_tree.GetNextSiblingItem(child)) {
        if (reinterpret_cast<const ud::ServerRecord*>(m_tree.GetItemData(child)) == record) return child;
        for (HTREEITEM s = m_tree.GetChildItem(child); s; s = m_tree.GetNextSiblingItem(s))
            if (reinterpret_cast<const ud::ServerRecord*>(m_tree.GetItemData(s)) == record) return s;
    }
    return nullptr;
}

void CUdPanelDlg::OnSharedListChanged() {
    if (GetSafeHwnd()) FillServerTree();
}

// Every tick of the running discovery toggles the busy icon.
void CUdPanelDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kBlinkTimer || !m_discovery.running) return;
    m_discovery.blinkShown = !m_discovery.blinkShown;
    GetDlgItem(IDC_UD_BUSY)->ShowWindow(m_discovery.blinkShown ? SW_SHOW : SW_HIDE);
}

// The probes still running find their cancelled flag set and free their records; results already
// queued are freed by the window system with the window.
void CUdPanelDlg::OnDestroy() {
    if (m_discovery.cancelFlag) m_discovery.cancelFlag->store(true);
    EndDiscoveryState();
    ud::RemoveListener(this);
    CDialog::OnDestroy();
}

void CUdPanelDlg::OnOptions() {
    CUdViewOptionsDlg dlg(m_shared.tools);
    dlg.m_choice = ud::TheSettings().viewAllTools ? 0 : 1;
    if (dlg.DoModal() != IDOK) return;
    ud::TheSettings().viewAllTools = dlg.m_choice == 0 ? 1 : 0;
    FillServerTree();
    ud::NotifyOthers(this);
}
