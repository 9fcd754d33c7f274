// The per-thread handle maps: permanent objects, temporary objects (made by FromHandle, deleted at
// idle pass 1 or when the thread ends), the lock that keeps temporaries, and the creation observer
// that attaches the object being created to its window before the window's first message.
#include "handle_map.h"

#include "ui/class_library.h"

namespace rwd::afx {

namespace {

thread_local CWnd* t_pWndInit = nullptr;
thread_local bool t_observer_installed = false;

void attach_new_window(HWND hWnd) {
    CWnd* pWnd = t_pWndInit;
    if (!pWnd) return;
    t_pWndInit = nullptr;
    if (!pWnd->Attach(hWnd)) return;
    pWnd->PreSubclassWindow();
    subclass_attached(pWnd);
}

}  // namespace

HandleMaps::~HandleMaps() {
    delete_temporaries();
    // Objects still attached when the thread ends keep their handles; only the maps go.
    t_handle_maps = nullptr;
}

void HandleMaps::delete_temporaries() {
    // Each map is emptied before its objects go, so a destructor never finds itself in a map.
    auto windows_gone = std::move(temp_windows);
    temp_windows.clear();
    for (auto& [h, p] : windows_gone) {
        p->m_hWnd = nullptr;
        delete p;
    }
    auto dcs_gone = std::move(temp_dcs);
    temp_dcs.clear();
    for (auto& [h, p] : dcs_gone) {
        p->m_hDC = p->m_hAttribDC = nullptr;
        delete p;
    }
    auto objects_gone = std::move(temp_objects);
    temp_objects.clear();
    for (auto& [h, p] : objects_gone) {
        p->m_hObject = nullptr;
        delete p;
    }
}

constinit thread_local HandleMaps* t_handle_maps __attribute__((tls_model("initial-exec"))) = nullptr;

HandleMaps& make_handle_maps() {
    thread_local HandleMaps maps;
    t_handle_maps = &maps;
    return maps;
}

void set_window_being_created(CWnd* pWnd) {
    if (!t_observer_installed) {
        rwd::ui::set_creation_observer(&attach_new_window);
        t_observer_installed = true;
    }
    t_pWndInit = pWnd;
}

CWnd* window_being_created() { return t_pWndInit; }

size_t temporary_object_count() {
    HandleMaps& m = handle_maps();
    return m.temp_windows.size() + m.temp_dcs.size() + m.temp_objects.size();
}

}  // namespace rwd::afx

void AfxLockTempMaps() { ++rwd::afx::handle_maps().lock_count; }

BOOL AfxUnlockTempMaps(BOOL bDeleteTemps) {
    rwd::afx::HandleMaps& m = rwd::afx::handle_maps();
    if (m.lock_count == 0) return FALSE;
    if (--m.lock_count == 0 && bDeleteTemps) {
        m.delete_temporaries();
        return TRUE;
    }
    return FALSE;
}
