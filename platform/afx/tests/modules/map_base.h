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

// A window class exported by afxmap_base, whose map a window class of another module inherits.
// The registered message is registered when the library loads.
extern const UINT g_mapBaseRegistered;

class CMapBaseWnd : public CWnd {
public:
    explicit CMapBaseWnd(std::string* log) : m_log(log) {}
    BOOL m_bRefuseCreate = FALSE;

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct) {
        *m_log += "base:create;";
        if (m_bRefuseCreate) return -1;
        return CWnd::OnCreate(lpCreateStruct);
    }
    void OnClicked7() { *m_log += "base:clicked7;"; }
    void OnNotifyClick(NMHDR* pNMHDR, LRESULT* pResult) {
        *m_log += "base:notify" + std::to_string(pNMHDR->idFrom) + ";";
        *pResult = 5;
    }
    LRESULT OnRegistered(WPARAM wParam, LPARAM) {
        *m_log += "base:registered;";
        return static_cast<LRESULT>(wParam) + 1;
    }
    std::string* m_log;
    DECLARE_MESSAGE_MAP()
};
