// The module's start-up and end (TU_Dmi and, with RWD_DMISL_SECOND_BUILD, RWD_Dmi): the library's
// application object binds the client library, installs the second build's language module and
// loads the strings, all in the library's own module state, so that the host's resources and help
// path are never touched.
#include "afx/afx.h"
#include "dmisl/testing.h"
#include "language.h"

namespace {

class CDmiSLApp : public CWinApp {
public:
#ifdef RWD_DMISL_SECOND_BUILD
    CDmiSLApp() : CWinApp("RWD_Dmi") {}
#else
    CDmiSLApp() : CWinApp("TU_Dmi") {}
#endif

    BOOL InitInstance() override {
        if (!CWinApp::InitInstance()) return FALSE;
        // Every entry point is bound now or the load fails: a call must never find a hole.
        m_wdmc = LoadLibrary("WDMC.dll");
        if (!m_wdmc || !rwd::dmisl::bind_wdmc(m_wdmc)) return FALSE;
#ifdef RWD_DMISL_SECOND_BUILD
        m_language = rwd::dmisl::load_language_module();
#endif
        rwd::dmisl::load_strings();
        return TRUE;
    }

    int ExitInstance() override {
#ifdef RWD_DMISL_SECOND_BUILD
        if (m_language) rwd::dmisl::unload_language_module();
        m_language = false;
#endif
        if (m_wdmc) FreeLibrary(m_wdmc);
        m_wdmc = nullptr;
        return CWinApp::ExitInstance();
    }

private:
    HMODULE m_wdmc = nullptr;
#ifdef RWD_DMISL_SECOND_BUILD
    bool m_language = false;
#endif
};

CDmiSLApp theApp;

}  // namespace
