// A console-integration module for the tests (copied as SRWD_EMC.dll). Each entry appends
// "<entry> <folder>" to emc_calls.txt in the folder it is given and answers $RWD_EMC_RESULT (a
// number, 1 when unset), so that a result whose low byte is 0 (0x100) can be tested. Loading it
// appends "attach" to the file named by $RWD_EMC_ATTACH_MARK (a host path), when set.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/path_layer.h"
#include "base/types.h"

namespace {

BOOL record(const char* entry, LPCSTR folder) {
    if (folder)
        if (auto host = rwd::base::host_path_for(std::string(folder) + "\\emc_calls.txt"))
            std::ofstream(*host, std::ios::app) << entry << " " << folder << "\n";
    const char* r = std::getenv("RWD_EMC_RESULT");
    return r && *r ? static_cast<BOOL>(std::strtoul(r, nullptr, 0)) : TRUE;
}

struct Attach {
    Attach() {
        if (const char* mark = std::getenv("RWD_EMC_ATTACH_MARK")) std::ofstream(mark, std::ios::app) << "attach\n";
    }
} attach;

}  // namespace

extern "C" {
BOOL SRWD_EMC_Instconsolea(LPCSTR folder) { return record("SRWD_EMC_Instconsolea", folder); }
BOOL SRWD_EMC_Uninstconsolea(LPCSTR folder) { return record("SRWD_EMC_Uninstconsolea", folder); }
}
