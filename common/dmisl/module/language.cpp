// The second build's calls into the language resource loader: its strings come from the language
// module of the user's language; without one the module runs on its own built-in strings.
#include "language.h"

#include "langload/langpick.h"

namespace rwd::dmisl {

bool load_language_module() { return AppLoadLanguage("RWD_Dmi", "RWD_Dmi", 0) != 0; }

void unload_language_module() { AppUnLoadLanguage(); }

}  // namespace rwd::dmisl
