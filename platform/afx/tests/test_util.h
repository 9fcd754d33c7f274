// Helpers shared by the class library's tests.
#pragma once

#include <string>

#include "afx/afx.h"

namespace afx_test {

inline std::string str(const CString& s) { return std::string(static_cast<LPCSTR>(s), static_cast<size_t>(s.GetLength())); }

// The class of the class-library exception f throws ("" when it throws none); the exception is
// deleted as a catcher must.
template <class F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (CException* e) {
        std::string name = e->GetRuntimeClass()->m_lpszClassName;
        e->Delete();
        return name;
    }
    return "";
}

}  // namespace afx_test
