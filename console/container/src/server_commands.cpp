// The server commands of the Configure and ICMB menus, bound to the server's rows named under
// Console\Quor\Paths, their menu states, and the LCD bar's front-panel text.
#include <string>
#include <vector>

#include "afx/message_box.h"
#include "app.h"
#include "automation/msg_wait.h"
#include "quor_job.h"
#include "console_settings.h"
#include "dialogs.h"
#include "quor_ids.h"
#include "server_access.h"
#include "ui/controls/edit.h"

namespace {


// Loads string resource `id` and puts `arg` in place of its %1 marker; the questions and the error
// messages in these handlers get their text here.
CString Formatted(UINT id, const CString& arg) {
    CString text;
    AfxFormatString1(text, id, arg);
    return text;
}

// "Telemetrix Control"-captioned question: TRUE on Yes.
// A question Yes or No; one whose Yes cannot be undone (power off, reset, factory defaults) has No
// as its default button, so Enter never does it.
bool Confirm(UINT id, const CString& arg, bool destructive = false) {
    return AfxMessageBox(Formatted(id, arg), MB_YESNO | MB_ICONQUESTION | (destructive ? MB_DEFBUTTON2 : 0)) == IDYES;
}

void Failed(UINT id, const CString& arg) { AfxMessageBox(Formatted(id, arg), MB_OK | MB_ICONERROR); }

CString DisplayName() { return QuorApp() ? QuorApp()->m_strDisplayName : CString(); }
CString Name() { return QuorApp() ? QuorApp()->m_fields.name : CString(); }
// Compares names, not paths, so a switch of servers has to set m_strDisplayName together with
// m_strCurrentServerPath; OnViewManaging and OnViewManaged do both before they restart the tree.
bool ManagedShown() { return QuorApp() && QuorApp()->m_strDisplayName != QuorApp()->m_fields.name; }

// Tick counts compared with wrap-around: has `interval` passed since `since`?
bool Elapsed(DWORD since, DWORD interval) { return static_cast<DWORD>(::GetTickCount() - since) >= interval; }

}  // namespace

// An accessMode of 0 means read only. The update handlers use this to grey the commands, and the
// handlers that write test it again before they touch the server.
BOOL CMainFrame::ReadOnly() const { return QuorApp() && QuorApp()->m_fields.accessMode == 0; }

// Looks the item up by command id. The power item changes its id, so a lookup for it succeeds only
// with the id it has at that moment, which m_nPowerId holds.
CQuorItem* CMainFrame::BoundItem(UINT command) const {
    HMENU menu = ::GetMenu(m_hWnd);
    return menu ? GetMenuItem(menu, command) : nullptr;
}

// One menu entry serves as both Power On and Power Off: its id and text are swapped in place, and
// m_nPowerId records which one it is now. Without a menu, or when the id is already right, only
// the record is written.
void CMainFrame::SetPowerItem(UINT id) {
    HMENU menu = ::GetMenu(m_hWnd);
    if (!menu || id == m_nPowerId) {
        m_nPowerId = id;
        return;
    }
    CString text;
    text.LoadString(id);
    // The menu shows just the part of the string before the first line feed; a string without one
    // is used whole.
    if (const int nl = text.Find('\n'); nl >= 0) text = text.Left(nl);
    MENUITEMINFO info{};
    info.cbSize = sizeof info;
    // Only the fields named in this mask are changed, so the entry's other properties survive the
    // swap.
    info.fMask = MIIM_ID | MIIM_STRING;
    info.wID = id;
    info.dwTypeData = const_cast<LPSTR>(static_cast<LPCSTR>(text));
    // The entry is found by its old id. m_nPowerId moves on only if the change took, so it keeps
    // matching the id that is really in the menu.
    if (::SetMenuItemInfo(menu, m_nPowerId, FALSE, &info)) m_nPowerId = id;
}

// Clears each binding that BindServerCommands makes. The power entry is addressed through
// m_nPowerId because its id may be either of the two.
void CMainFrame::UnbindServerCommands() {
    HMENU menu = ::GetMenu(m_hWnd);
    if (!menu) return;
    for (UINT id : {UINT{ID_HARDWARE_RESET}, UINT{ID_RESTORE_DEFAULTS}, UINT{ID_WATCHDOG_ENABLE}, UINT{ID_FRONT_PANEL}, UINT{ID_RECLAIM_ICMB}, m_nPowerId})
        BindMenuItem(menu, id, nullptr);
}

// For each class, finds the first row below `serverPath`, wraps it in one CQuorItem shared by the
// commands of that class, and then reads the states the menu shows. If no row is found, the
// commands are bound to null, and the state readers, which run all the same, mark their states as
// unknown or disabled.
void CMainFrame::BindServerCommands(const CString& serverPath) {
    HMENU menu = ::GetMenu(m_hWnd);
    if (!menu) return;
    struct Binding {
        const char* value;
        std::vector<UINT> commands;
    };
    const Binding bindings[] = {
        {"SystemControl", {ID_HARDWARE_RESET, ID_RESTORE_DEFAULTS, ID_WATCHDOG_ENABLE, 0}},  // 0: the power item
        {"SystemHardwareSecurity", {ID_FRONT_PANEL}},
        {"ICMBControl", {ID_RECLAIM_ICMB}},
    };
    for (const Binding& b : bindings) {
        CString row, name;
        CQuorItem* item = nullptr;
        if (QuorFindFirstRow(Core(), serverPath, QuorReadPathsValue(b.value), &row, &name))
            item = new CQuorItem(row, name, QUOR_STATUS_UNKNOWN);
        // Unbound (an item of a server shown before released) when the class does not enumerate.
        for (UINT id : b.commands) BindMenuItem(menu, id ? id : m_nPowerId, item);
        if (item) item->Release();  // the menu holds it now
        // The number of commands tells the classes apart: only SystemControl has more than one.
        // The ICMB class has no state to read, so neither branch runs for it. The reads must
        // follow the binding, since they fetch their row from the menu.
        if (b.commands.size() > 1) ReadSystemControlStates();
        else if (b.commands[0] == ID_FRONT_PANEL) ReadFrontPanelState();
    }
}

// Reads power, reset and watchdog from the one row bound to the power entry. A missing row or a
// failed read disables power and reset and sets the watchdog to -1.
void CMainFrame::ReadSystemControlStates() {
    CWaitCursor wait;
    CQuorItem* item = BoundItem(m_nPowerId);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    CString power, reset, watchdog;
    const bool powerRead = row && SUCCEEDED(QuorGetAttribute(Core(), *row, 108, power));
    // The entry offers the opposite of the present state: "0" gives Power On, "1" gives Power Off.
    // With another value or a failed read the entry keeps its last id and text and is only
    // disabled.
    if (powerRead && power == "0") {
        SetPowerItem(ID_POWER_ON);
        m_bPowerEnabled = TRUE;
    } else if (powerRead && power == "1") {
        SetPowerItem(ID_POWER_OFF);
        m_bPowerEnabled = TRUE;
    } else {
        m_bPowerEnabled = FALSE;
    }
    // Reset availability from the raw text of System Control attribute 2 (id 102; 101 is its name).
    const bool resetRead = row && SUCCEEDED(QuorGetAttribute(Core(), *row, 102, reset));
    m_bResetEnabled = resetRead && reset != "2";
    const bool watchdogRead = row && SUCCEEDED(QuorGetAttribute(Core(), *row, 114, watchdog));
    // Three states: 0 off, 1 on, and -1 for a failed read or an unexpected text. The update
    // handler greys the command below 0.
    m_nWatchdogState = !watchdogRead ? -1 : watchdog == "0" ? 0 : watchdog == "1" ? 1 : -1;
}

void CMainFrame::ReadFrontPanelState() {
    CWaitCursor wait;
    CQuorItem* item = BoundItem(ID_FRONT_PANEL);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    CString panel;
    const bool read = row && SUCCEEDED(QuorGetAttribute(Core(), *row, 132, panel));
    // The texts "3" and "4" map to 0 and 1, and the rest to -1. OnFrontPanel writes the reverse
    // mapping, so the two must be changed together.
    m_nFrontPanelState = !read ? -1 : panel == "3" ? 0 : panel == "4" ? 1 : -1;
}

void CMainFrame::OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu) {
    // The Configure popup (known by its commands, whatever the pack calls it): the watchdog and the
    // front panel read again, at most once per refresh interval.
    HMENU popup = pPopupMenu ? pPopupMenu->m_hMenu : nullptr;
    // GetMenuState returns 0xFFFFFFFF when the popup does not contain the command, which is how
    // other popups are passed over. m_bConfigureRead lets the first opening read at once, before
    // there is a tick to compare with.
    if (!bSysMenu && popup &&
        (::GetMenuState(popup, ID_WATCHDOG_ENABLE, MF_BYCOMMAND) != 0xFFFFFFFF ||
         ::GetMenuState(popup, ID_FRONT_PANEL, MF_BYCOMMAND) != 0xFFFFFFFF) &&
        m_nRefreshInterval > 0 && (!m_bConfigureRead || Elapsed(m_dwConfigureTick, static_cast<DWORD>(m_nRefreshInterval)))) {
        m_bConfigureRead = TRUE;
        // Stamped before the reads, so a failed read also waits a full interval before it is tried
        // again, and a server that does not answer cannot delay every opening of the menu.
        m_dwConfigureTick = ::GetTickCount();
        CString watchdog;
        CQuorItem* item = BoundItem(ID_WATCHDOG_ENABLE);
        const QuorText row = item ? item->GetFirst(0) : QuorText();
        if (row) {
            CWaitCursor wait;
            const bool read = SUCCEEDED(QuorGetAttribute(Core(), *row, 114, watchdog));
            m_nWatchdogState = !read ? -1 : watchdog == "0" ? 0 : watchdog == "1" ? 1 : -1;
        }
        ReadFrontPanelState();
    }
    // The base class runs the update handlers for the popup's entries, so it comes after the
    // reads; otherwise the menu would open with the old marks.
    CFrameWnd::OnInitMenuPopup(pPopupMenu, nIndex, bSysMenu);
}

// ---- Configure ----

void CMainFrame::OnFrontPanel() {
    CQuorItem* item = BoundItem(ID_FRONT_PANEL);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    // Besides refusing an unknown state, the test below 0 keeps the toggle `1 - state` within 0
    // and 1; from -1 it would give 2. With state 1 the code writes "3" and the state becomes 0.
    if (!row || ReadOnly() || m_nFrontPanelState < 0) return;
    // The mark follows the server: it toggles only when the write took.
    if (SUCCEEDED(QuorSetAttribute(Core(), *row, 132, m_nFrontPanelState == 1 ? "3" : "4"))) m_nFrontPanelState = 1 - m_nFrontPanelState;
}

void CMainFrame::OnUpdateFrontPanel(CCmdUI* pCmdUI) {
    pCmdUI->Enable(BoundItem(ID_FRONT_PANEL) && m_nFrontPanelState >= 0 && !ReadOnly());
    pCmdUI->SetCheck(m_nFrontPanelState != 0);  // disabled items show checked
}

void CMainFrame::OnWatchdog() {
    CQuorItem* item = BoundItem(ID_WATCHDOG_ENABLE);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    if (!row || ReadOnly() || m_nWatchdogState < 0) return;
    if (SUCCEEDED(QuorSetAttribute(Core(), *row, 114, m_nWatchdogState == 1 ? "0" : "1"))) m_nWatchdogState = 1 - m_nWatchdogState;
}

void CMainFrame::OnUpdateWatchdog(CCmdUI* pCmdUI) {
    pCmdUI->Enable(BoundItem(ID_WATCHDOG_ENABLE) && m_nWatchdogState >= 0 && !ReadOnly());
    pCmdUI->SetCheck(m_nWatchdogState == 1);
}

void CMainFrame::OnWatchdogTimeout() {
    CQuorItem* item = BoundItem(ID_WATCHDOG_ENABLE);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    if (!row) return;
    // Read-only access does not block this command; the dialog is opened and told about it
    // instead.
    CWatchdogTimeoutDlg dlg(this, Core(), *row, ReadOnly());
    dlg.DoModal();
}

void CMainFrame::OnUpdateWatchdogTimeout(CCmdUI* pCmdUI) { pCmdUI->Enable(TRUE); }

void CMainFrame::OnRestoreDefaults() {
    CQuorItem* item = BoundItem(ID_RESTORE_DEFAULTS);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    if (!row || ReadOnly() || !Confirm(IDS_CONFIRM_DEFAULTS, DisplayName(), true)) return;
    CWaitCursor wait;
    if (FAILED(QuorSetAttribute(Core(), *row, 118, "1"))) {
        Failed(IDS_WRITE_FAILED, DisplayName());
        return;
    }
    // Reached only after a successful write, so that the views are read again with the restored
    // values.
    OnRefresh();
}

void CMainFrame::OnUpdateRestoreDefaults(CCmdUI* pCmdUI) { pCmdUI->Enable(!ReadOnly()); }

// Powering off the local server stops the update thread first and closes the window afterwards;
// for a managed server the jobs are stopped and the view goes back to the managing server. A
// refusal at the question leaves everything running, because nothing is stopped before it.
void CMainFrame::OnPowerOff() {
    CQuorItem* item = BoundItem(ID_POWER_OFF);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    if (!row || ReadOnly()) return;
    CRwdQuorApp* app = QuorApp();
    const bool local = app && app->m_strCurrentServerPath == app->m_strLocalServerPath;
    if (!Confirm(local ? IDS_CONFIRM_POWER_OFF_LOCAL : IDS_CONFIRM_POWER_OFF_MANAGED, DisplayName(), true)) return;
    CWaitCursor wait;
    if (local) StopUpdates();
    else StopAllJobs(15000);
    if (FAILED(QuorSetAttribute(Core(), *row, 108, "0"))) {
        Failed(IDS_POWER_FAILED, DisplayName());
        // The window stays alive: the tree is built again.
        if (local) StartAgainAfterFailure();
        return;
    }
    if (local) {
        // Posted, not sent, so this handler returns before the frame begins to close.
        PostMessage(WM_CLOSE);
        return;
    }
    // The & binds before the ||, so this reads: the Managed entry is checked, or the shown name
    // differs from the managing server's.
    if (GetMenuState(::GetMenu(m_hWnd), ID_VIEW_MANAGED, MF_BYCOMMAND) & MF_CHECKED || ManagedShown()) {
        SetPowerItem(ID_POWER_ON);
        AfxMessageBox(Formatted(IDS_SWITCH_BACK, Name()), MB_OK | MB_ICONINFORMATION);
        OnViewManaging();
    }
}

void CMainFrame::OnPowerOn() {
    CQuorItem* item = BoundItem(ID_POWER_ON);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    if (!row || ReadOnly() || !Confirm(IDS_CONFIRM_POWER_ON, DisplayName())) return;
    CWaitCursor wait;
    if (FAILED(QuorSetAttribute(Core(), *row, 108, "1"))) {
        Failed(IDS_POWER_FAILED, DisplayName());
        return;
    }
    // The entry is flipped from the successful write alone; the power state is not read back here.
    SetPowerItem(ID_POWER_OFF);
}

void CMainFrame::OnUpdatePower(CCmdUI* pCmdUI) {
    pCmdUI->Enable(BoundItem(m_nPowerId) && m_bPowerEnabled && !ReadOnly());
}

// Follows the same local and managed split as OnPowerOff, but the jobs of a managed server are
// only suspended. Each managed path after that point has to call ResumeAllJobs, on failure as well
// as on success.
void CMainFrame::OnHardwareReset() {
    CQuorItem* item = BoundItem(ID_HARDWARE_RESET);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    if (!row || ReadOnly()) return;
    CRwdQuorApp* app = QuorApp();
    const bool local = app && app->m_strCurrentServerPath == app->m_strLocalServerPath;
    if (!Confirm(local ? IDS_CONFIRM_RESET_LOCAL : IDS_CONFIRM_RESET_MANAGED, DisplayName(), true)) return;
    CWaitCursor wait;
    if (local) StopUpdates();
    else SuspendAllJobs();
    const HRESULT hr = QuorSetAttribute(Core(), *row, 102, "1");
    if (FAILED(hr)) {
        Failed(IDS_RESET_FAILED, DisplayName());
        if (local) StartAgainAfterFailure();
        else ResumeAllJobs();
        return;
    }
    if (local) {
        PostMessage(WM_CLOSE);
        return;
    }
    ResumeAllJobs();
    AfxMessageBox(Formatted(IDS_SWITCH_BACK, Name()), MB_OK | MB_ICONINFORMATION);
    OnViewManaging();
}

void CMainFrame::OnUpdateHardwareReset(CCmdUI* pCmdUI) {
    pCmdUI->Enable(BoundItem(ID_HARDWARE_RESET) && m_bResetEnabled && !ReadOnly());
}

void CMainFrame::OnPagingConfig() {
    CRwdQuorApp* app = QuorApp();
    if (!app) return;
    // Paging belongs to the managing server, so the local path is used even while a managed server
    // is shown.
    CPagingConfigDlg dlg(app->m_strLocalServerPath, this, ReadOnly());
    dlg.DoModal();
}

void CMainFrame::OnUpdatePagingConfig(CCmdUI* pCmdUI) {
    // The support check makes a dialog (and its own core object): at most once per interval.
    if (CRwdQuorApp* app = QuorApp();
        app && m_nRefreshInterval > 0 && (!m_bPagingChecked || Elapsed(m_dwPagingTick, static_cast<DWORD>(m_nRefreshInterval)))) {
        m_bPagingChecked = TRUE;
        m_dwPagingTick = ::GetTickCount();
        // This dialog is built only to ask for support and is never shown; the answer is kept for
        // the updates that come before the next check.
        CPagingConfigDlg check(app->m_strLocalServerPath, this);
        m_bPagingSupported = check.IsPagingSupported();
    }
    pCmdUI->Enable(m_bPagingSupported);
}

// ---- ICMB ----

void CMainFrame::RestartTree() {
    // The update thread stops the jobs and makes the frame start again; without one the frame does.
    if (!m_pUpdateThread || !m_pUpdateThread->PostThreadMessage(WM_UPDATE_RESTART, 0, 0)) PostMessage(WM_FRAME_START);
}

void CMainFrame::StopUpdates() {
    // As the close does: the stop request, then the wait without limit (paint served meanwhile).
    if (!m_pUpdateThread) return;
    // The wait must come before the delete: the object may go only after its thread has ended. The
    // pointer is then cleared, which RestartTree and StartAgainAfterFailure test to see whether a
    // thread exists.
    if (m_pUpdateThread->RequestStop()) MsgWaitForObject(m_pUpdateThread->m_hThread, INFINITE, TRUE);
    delete m_pUpdateThread;
    m_pUpdateThread = nullptr;
}

void CMainFrame::StartAgainAfterFailure() {
    // The local server did not go down: a new update thread, and the frame starts again.
    if (!m_pUpdateThread)
        if (CQuorTreeView* view = GetTreeView()) m_pUpdateThread = CreateUpdateThread(view->m_hWnd, m_hWnd);
    PostMessage(WM_FRAME_START);
}

void CMainFrame::OnViewManaging() {
    CRwdQuorApp* app = QuorApp();
    if (!app || !ManagedShown()) return;
    app->m_strCurrentServerPath = app->m_strLocalServerPath;
    app->m_strDisplayName = app->m_fields.name;
    RestartTree();
}

void CMainFrame::OnUpdateViewManaging(CCmdUI* pCmdUI) { pCmdUI->SetRadio(!ManagedShown()); }

void CMainFrame::OnViewManaged() {
    CRwdQuorApp* app = QuorApp();
    if (!app) return;
    CIcmbServersDlg dlg(this, Core(), app->m_strLocalServerPath);
    // Leaving the dialog without OK changes neither path nor name, and the tree is not rebuilt.
    if (dlg.DoModal() != IDOK) return;
    app->m_strCurrentServerPath = dlg.m_strServerPath;
    app->m_strDisplayName = dlg.m_strServerName;
    RestartTree();
}

void CMainFrame::OnUpdateViewManaged(CCmdUI* pCmdUI) { pCmdUI->SetRadio(ManagedShown()); }

void CMainFrame::OnReclaim() {
    CQuorItem* item = BoundItem(ID_RECLAIM_ICMB);
    const QuorText row = item ? item->GetFirst(0) : QuorText();
    // Works only while the managing server itself is shown, which is why the texts use Name() and
    // not DisplayName().
    if (!row || ReadOnly() || ManagedShown() || !Confirm(IDS_CONFIRM_RECLAIM, Name())) return;
    if (FAILED(QuorSetAttribute(Core(), *row, 149, "1"))) Failed(IDS_WRITE_FAILED, Name());
}

void CMainFrame::OnUpdateReclaim(CCmdUI* pCmdUI) { pCmdUI->Enable(BoundItem(ID_RECLAIM_ICMB) && !ManagedShown() && !ReadOnly()); }

// ---- LCD ----

void CMainFrame::FindLcdGroup(const CString& serverPath) {
    m_bLcdPresent = 0;
    m_strLcdRow.Empty();
    // The added semicolon ends the last piece too, so the Find below always succeeds. "A;B"
    // becomes "A;B;" and gives "A" at 0 and "B" at 2, and `at` ends at 4, the length. An empty
    // value gives one empty piece, which is skipped, and the bar is hidden.
    CString list = QuorReadPathsValue("StatusDisplay") + ";";
    for (int at = 0; at < list.GetLength();) {
        const int semi = list.Find(';', at);
        CString piece = list.Mid(at, semi - at);
        at = semi + 1;
        piece.Trim();
        if (piece.IsEmpty()) continue;
        CString row;
        // The pieces are tried in their listed order and the first that has a row wins.
        if (QuorFindFirstRow(Core(), serverPath, piece, &row)) {
            m_strLcdRow = row;
            m_bLcdPresent = 1;
            break;
        }
    }
    if (m_bLcdPresent) {
        std::vector<CString> texts;
        // Stands when the two attributes cannot be read; otherwise their product replaces it, for
        // example 2 times 16 gives 32. It has to be set before RefreshLcdText, which hands it to
        // the edit as its limit.
        m_nLcdCapacity = 256;
        if (SUCCEEDED(QuorGetAttributes(Core(), m_strLcdRow, {184, 185}, texts)))
            m_nLcdCapacity = atoi(texts[0]) * atoi(texts[1]);
        RefreshLcdText();
    }
    ShowControlBar(&m_wndLcdBar, m_bLcdPresent, FALSE);
}

void CMainFrame::RefreshLcdText() {
    if (!m_bLcdPresent) return;
    // What a person typed and has not set yet stays: the refresh never throws it away.
    if (CWnd* edit = m_wndLcdBar.GetDlgItem(IDC_LCD_TEXT); edit && edit->SendMessage(EM_GETMODIFY)) return;
    CWaitCursor wait;
    CString text;
    if (FAILED(QuorGetAttribute(Core(), m_strLcdRow, 6, text))) return;
    text.TrimRight();
    CWnd* edit = m_wndLcdBar.GetDlgItem(IDC_LCD_TEXT);
    if (!edit) return;
    edit->SetWindowText(text);
    // Text that came from the server must not count as typed: with the mark left set, later
    // refreshes would return early and the Set command would be enabled.
    edit->SendMessage(EM_SETMODIFY, FALSE);
    // This limits what a person can type; it does not shorten text already in the edit.
    edit->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(m_nLcdCapacity));
}

void CMainFrame::OnLcdSet() {
    CWnd* edit = m_wndLcdBar.GetDlgItem(IDC_LCD_TEXT);
    if (!edit || !m_bLcdPresent || ReadOnly()) return;
    CString text;
    edit->GetWindowText(text);
    text.TrimRight();
    CWaitCursor wait;
    if (FAILED(QuorSetAttribute(Core(), m_strLcdRow, 6, text))) {
        // Said so; the edit keeps its modified mark.
        Failed(IDS_LCD_FAILED, DisplayName());
        return;
    }
    // The text is now the server's, so clearing the mark lets RefreshLcdText update the edit again
    // and greys Set until the next typing.
    edit->SendMessage(EM_SETMODIFY, FALSE);
    AfxMessageBox(Formatted(IDS_LCD_CHANGED, DisplayName()), MB_OK);
}

void CMainFrame::OnUpdateLcdSet(CCmdUI* pCmdUI) {
    CWnd* edit = m_wndLcdBar.GetDlgItem(IDC_LCD_TEXT);
    pCmdUI->Enable(edit && edit->SendMessage(EM_GETMODIFY) != 0 && !ReadOnly());
}
