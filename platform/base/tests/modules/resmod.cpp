// A test module whose resources (tests/resources/fixture.rwr) hold one of every kind.
#include "base/resource.h"
#include "../resources/fixture_ids.h"

// The module reads its own string, as a module does through its instance handle.
extern "C" int ResmodTitle(HINSTANCE self, char* buf, int size) { return LoadString(self, IDS_TITLE, buf, size); }
