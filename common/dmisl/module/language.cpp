// The second build's calls into the language resource loader. Built with LangPick when the build has
// it (RWD_DMISL_WITH_LANGPICK, set by CMake when the LangPick target exists); without it the module
// runs on its own built-in strings, as it does when no language module is found.
#include "language.h"

#ifdef RWD_DMISL_WITH_LANGPICK
#include "base/types.h"

// The language loader's exports (C linkage, unmangled).
extern "C" BOOL AppLoadLanguage(const char* lrcBase, const char* helpBase, BOOL setHelp);
extern "C" void AppUnLoadLanguage(void);
#endif

namespace rwd::dmisl {

bool load_language_module() {
#ifdef RWD_DMISL_WITH_LANGPICK
    return AppLoadLanguage("RWD_Dmi", "RWD_Dmi", 0) != 0;
#else
    return false;
#endif
}

void unload_language_module() {
#ifdef RWD_DMISL_WITH_LANGPICK
    AppUnLoadLanguage();
#endif
}

}  // namespace rwd::dmisl
