// The discovery's probe: one address through every bound tool of the tool list, on a probe thread.
#pragma once

#include "server_list.h"
#include "tools.h"

namespace ud {

// Calls each tool's discovery function for the record's address, in tool order, and fills the
// record: the first answer other than 1 decides the type (answers of 1 leave it open), each answering
// tool's text becomes the record's arguments for that tool. When any tool answered, the name becomes
// the address and, for an IP address, the host name the reverse lookup finds (taken only when it
// holds letters, digits, "-", "_" and "." alone). Returns whether any tool answered.
//
// The caller's buffer is UD_SERVER_ARGS_SIZE bytes and a guard byte, all zero before each call; a
// text is read to the first zero within the buffer. A buffer left without a zero, or a text holding
// CR or LF, is taken as that tool not applying to the address (the tool's fault, noted in the
// service log): an unterminated text would be read past its end, and a line break written into the
// list file would make new keys and sections of it.
bool ProbeAddress(const ToolList& tools, ServerRecord* record);

}  // namespace ud

#include <atomic>
#include <memory>

#include "ui/ui.h"

namespace ud {

// One probe's work and result: the record it fills, a reference to the process's tool list (whose
// last holder frees the tools' libraries, so they stay loaded while a probe may call them), the
// discovery's cancelled flag and generation, and the panel it reports to. Posted to that panel with
// WM_UD_SERVER_FOUND or WM_UD_SERVER_SILENT (wParam the job, lParam the thread id); the panel, or
// the window system when the panel has gone, deletes it.
struct ProbeJob {
    ProbeJob();
    ~ProbeJob();
    ProbeJob(const ProbeJob&) = delete;
    ProbeJob& operator=(const ProbeJob&) = delete;
    std::unique_ptr<ServerRecord> record;
    std::shared_ptr<ToolList> tools;
    std::shared_ptr<std::atomic<bool>> cancelled;
    unsigned generation = 0;
    HWND receiver = nullptr;
};

// Starts the probe thread UdProbeThread for the job (taken whether or not the start succeeds).
// `index` is the address's place in its range (the test seam may refuse a start by it). False when
// the thread could not be started. The module keeps the thread's handle and closes it once the
// thread has ended.
bool StartProbe(std::unique_ptr<ProbeJob> job, int index);

// The probe thread: the job's address through every tool (ProbeAddress); a probe whose discovery
// was stopped meanwhile frees its job without posting, as does one whose post fails.
DWORD UdProbeThread(LPVOID job);

// Probe threads that have not ended yet, and jobs not yet deleted (the module is not unloaded while
// a probe thread lives).
int LiveProbeThreads();
int LiveProbeJobs();

}  // namespace ud
