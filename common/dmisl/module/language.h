// The second build's language module (RWD_Dmi only): the one place where the module calls the
// language resource loader LangPick. Run in the library's own module state from its start-up and
// exit, so the module installed becomes the library's resource source, not the host's.
#pragma once

namespace rwd::dmisl {

// AppLoadLanguage("RWD_Dmi", "RWD_Dmi", 0): true when a language module was installed.
bool load_language_module();
// AppUnLoadLanguage().
void unload_language_module();

}  // namespace rwd::dmisl
