// The skeleton the fix-up tools share: one named mutex held for the whole run (a second instance and
// the other tool wait), the "-debug" switch, no window, and an InitInstance that returns FALSE so
// that the program ends when it returns.
#pragma once

#include <string>

#include "base/types.h"

inline constexpr const char* kFixMutex = "Orvik Rackwarden Maintenance Release Special Fix Mutex";

class CFixupApp {
public:
    virtual ~CFixupApp() = default;
    // The work; FALSE: no message loop follows.
    virtual BOOL InitInstance() = 0;

    bool debug = false;  // "-debug" anywhere in the command line, exact case
};

// Takes the mutex (no time limit), runs InitInstance, gives the mutex back; the exit status is 0.
// The command line first: -h or --help prints `usage` on standard output (exit 0, nothing done); an
// argument that holds no "-debug" is named on standard error (exit 2, nothing done).
int run_fixup(CFixupApp& app, int argc, char** argv, const char* name, const char* usage);

// The run's last word on standard output, "NAME: TEXT": what the tool did, or why it did nothing
// (the boxes are shown only for errors and, with -debug, the trace).
void say_outcome(const char* name, const std::string& text);

// A box with no owner and an OK button (headless: answered on standard error).
void show_box(const std::string& text, const char* caption);
