// CRemoteLaunchService: the remote-run service. Started by the manager with two start arguments
// (the installer's path and its option string), it starts that installer in its folder and keeps
// running until it is stopped; the started program is not watched.
//
// It starts only the installer beside itself: start argument 1 must resolve (links followed) to a
// file named TargetSetup.exe, without case, in the folder of the service's own program, and every
// blank-separated word of the further arguments must be one of the installer's five options.
// Otherwise nothing starts, one line goes to standard error and the service stops with exit code 2
// (no program, or none at that path) or 5 (refused).
#pragma once

#include <string>

#include "svcbase/service_base.h"

class CRemoteLaunchService : public CServiceBase {
public:
    CRemoteLaunchService();

    void OnStart(DWORD argc, LPSTR* argv) override;
    BOOL Init() override;
    BOOL Stop() override;

    const std::string& Program() const { return m_program; }
    const std::string& CommandLine() const { return m_commandLine; }
    const std::string& WorkingFolder() const { return m_workingFolder; }

private:
    // The reason the program may not start, with the error to record; empty when it may.
    std::string Refusal(DWORD& error) const;

    std::string m_program;
    std::string m_commandLine;
    std::string m_workingFolder;
};
