// A stand-in for the setup support library that has only some of its entries, for the wizard's
// start check of a damaged installation.
#include "base/types.h"

extern "C" {
__attribute__((visibility("default"))) DWORD TU_InstallDevice(LPCSTR, LPCSTR, LPCSTR) { return 0; }
}
