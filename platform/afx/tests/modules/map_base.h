// A command target exported by the shared library afxmap_base, with a message map that classes of
// other modules inherit.
#pragma once

#include <string>

#include "afx/afx.h"

#define WM_MAP_BASE_MESSAGE (WM_USER + 1)

class CMapBaseTarget : public CCmdTarget {
public:
    explicit CMapBaseTarget(std::string* log) : m_log(log) {}

protected:
    void OnBaseCommand() { *m_log += "base:100;"; }
    void OnCommand101() { *m_log += "base:101;"; }
    LRESULT OnBaseMessage(WPARAM wParam, LPARAM) {
        *m_log += "base:message;";
        return static_cast<LRESULT>(wParam) * 2;
    }
    std::string* m_log;
    DECLARE_MESSAGE_MAP()
};
