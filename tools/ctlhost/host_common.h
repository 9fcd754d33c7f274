// What the control hosts share (ctlhost, and deskhost in platform/hostconsole/desk): the view that
// holds the controls and prints their events, the size switch, the box of a control that cannot be
// created, and the pass over the queue through the class library's pre-translation.
#pragma once

#include <functional>
#include <string>

#include "afx/afx.h"
#include "afx/olecont.h"

namespace ctlhost {

// Where a host's lines go.
using Output = std::function<void(const std::string& line)>;
// Standard output, flushed per line.
Output stdout_output();

// The view's background where no control paints (a control without a run-time face): light, as a
// person expects an empty view, and of a tone no control paints, so a test can tell it apart.
inline constexpr COLORREF kViewBackground = RGB(250, 250, 244);
// The same as the 0x00RRGGBB value of a snapshot's pixel.
inline constexpr uint32_t kViewBackgroundPixel = 0x00FAFAF4u;

// A control parent that paints kViewBackground and prints every event of its controls as
// "PROGRAM: event DISPID(ARG, ...)" (each argument as text, "?" when it has none).
class HostView : public CWnd {
public:
    Output out;
    std::string program;  // "ctlhost", "deskhost"
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pInfo) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// "WxH" with both 1..4096.
bool parse_size(const std::string& value, int* width, int* height);
std::string lower_text(std::string s);
std::string hex_code(HRESULT hr);

// The text of the box for a control that cannot be created: "Failed to create or initialize ActiveX
// control : NAME.", the code with its name and text, and the registration hint.
std::string create_failure_text(const std::string& control, HRESULT hr);
// The code's name and text without its number.
std::string code_text(HRESULT hr);
// The failure on standard error and in a stop box titled `program`.
void show_failure(HWND owner, const std::string& program, const std::string& text);

// Runs the calling thread's queue until nothing is left, each message through the class library's
// pre-translation. A WM_QUIT is taken (not put back): *quit set, *code its exit code.
void pump_queue(bool* quit, int* code);
// The loop of a host program until its frame's WM_QUIT: the exit code.
int run_loop();

}  // namespace ctlhost
