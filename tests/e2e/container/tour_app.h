// quor_tour: the container's application object (rwd_quor) as a test program, to look at it and to
// drive it from outside. It takes the container's own command line and two more arguments:
//   /dump:DIR   F12 writes DIR/step-N.png and then DIR/step-N.txt (the window tree as the test
//               driver's dump prints it) for the N-th press; DIR/input.txt says what input the
//               program has taken each time it has nothing left to do (the main loop's first idle
//               pass, a modal dialog's idle moment):
//                 loop main|dialog     where it waits for input now
//                 buttons D U          button downs and ups the main loop has taken
//                 pointer X Y          the screen point of the last mouse move the main loop took
//                 keys N               key downs the main loop has taken
//                 tree done|building   whether the frame's tree is built
//               A live run waits on these lines before its next input.
//   /tour:DIR   walks the demo's scenario without a person (root, a folder, a temperature probe,
//               Options -> Fahrenheit, the LCD bar, the paging, chassis-bus and watchdog time-out
//               dialogs, then every node of the tree), writing DIR/NN-STEP.png and DIR/NN-STEP.txt
//               per step, prints each PNG's path on standard output, then closes the window.
// Every file appears whole (written aside, then renamed).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app.h"

namespace quor_tour {

// A tree control's items: the text, the item TVM_GETNEXTITEM gives, and the first item (depth first
// from `from` and its siblings) for which pick holds.
std::string item_text(HWND tree, HTREEITEM item);
HTREEITEM next_item(HWND tree, HTREEITEM item, UINT how);
HTREEITEM find_item(HWND tree, HTREEITEM from, const std::function<bool(HTREEITEM)>& pick);

// Takes /dump:DIR and /tour:DIR out of argv (the container's parser refuses what it does not know);
// returns the new argument count.
int take_tour_arguments(int argc, char** argv, std::string& dumpDir, std::string& tourDir);

class CQuorTourApp : public CRwdQuorApp {
public:
    BOOL InitInstance() override;
    int Run() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnIdle(LONG lCount) override;
    // The container's end leaves the process with the loop's code: 1 instead when the walk failed.
    int ExitInstance() override;

    std::string m_dumpDir, m_tourDir;
    int m_dumps = 0;
    int m_buttonsDown = 0, m_buttonsUp = 0, m_keys = 0;
    CPoint m_pointer{-1, -1};

private:
    CMainFrame* Frame() const;
    // The frame has closed (the server lost under the walk closes it): said once on standard error.
    bool Gone();
    // DIR/input.txt as the program is now, waiting in the given loop.
    void ReportInput(const char* loop);
    // F12: DIR/step-N.png and DIR/step-N.txt.
    void Dump();
    // The headless walk; false when a step could not be taken (said on standard error).
    bool Tour();
    // Every node of the tree, depth first from `first` and its siblings, each expanded and selected:
    // one picture of what the right pane then shows, one "node PATH: control|list N|nothing" line on
    // standard output; false when a node has no name or shows nothing.
    bool WalkNodes(HTREEITEM first, const std::string& path);
    // The queue through the class library's pre-translation, then the idle passes, until it is empty.
    void Pump();
    // Pumps until done() holds or seconds pass; false on the deadline.
    bool PumpUntil(const std::function<bool()>& done, int seconds);
    // DIR/NN-name.png (the screen under the frame, so a dialog over it shows) and .txt; the path printed.
    void Shot(const std::string& name);
    // Runs a command of the frame whose modal dialog is then handed to inDialog (which takes its
    // picture and ends it); false when no dialog came up.
    bool RunDialog(UINT command, const std::string& name, const std::function<void(HWND)>& inDialog);
    int m_shots = 0;
    bool m_walkFailed = false;
    bool m_saidGone = false;
    std::vector<std::function<void(HWND)>> m_modal;  // what the next modal dialogs' idle moments do
};

}  // namespace quor_tour
