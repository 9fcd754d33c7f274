// The back-end interface behind hwbapi.so: one object carries the requests of a process to a
// controller. Two back ends implement it: the fake controller in process (fake_bmc.h) and IPMI 1.5 over
// LAN to a real peer (lan.h). Which one a process uses is a machine setting (below); a test may install
// its own back end in process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/types.h"

namespace rwd::hwb {

struct BmcRequest {
    uint8_t rs_sa = 0x20;
    uint8_t bus = 0;
    uint8_t net_fn = 0;
    uint8_t rs_lun = 0;
    uint8_t cmd = 0;
    std::vector<uint8_t> data;
};

struct BmcResponse {
    uint8_t cc = 0;
    std::vector<uint8_t> data;  // without the completion code
};

struct PrivateBusRequest {
    uint8_t rs_sa = 0;
    uint8_t bus = 0;
    uint8_t read_count = 0;
    std::vector<uint8_t> write;
};

struct PrivateBusResponse {
    uint8_t status = 0;  // 0 = acknowledged
    std::vector<uint8_t> data;
};

// Results are 0 (carried out) or a Win32 error code, as hwbapi.h lists them.
class Backend {
public:
    virtual ~Backend() = default;
    virtual DWORD bmc_request(const BmcRequest& request, DWORD timeout_ms, BmcResponse& response) = 0;
    virtual DWORD private_bus(const PrivateBusRequest& request, DWORD timeout_ms, PrivateBusResponse& response) = 0;
};

// The back end of this process. Unless a test installed one, the current machine's setting decides,
// read once per process at the first request: the registry value "Backend" (REG_SZ) under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\hwbapi\Parameters, "fake" (also when absent) for
// the process's fake controller (fake_bmc()), "lan" for IPMI over LAN with the settings of lan.h. A
// setting that cannot be used gives NULL and every request fails with ERROR_NOT_READY or
// ERROR_ACCESS_DENIED (setting_error()).
std::shared_ptr<Backend> current_backend();
DWORD setting_error();
// Installs a back end for this process (NULL: back to the machine setting, read again).
void install_backend(std::shared_ptr<Backend> backend);

inline constexpr const char* kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\hwbapi\\Parameters";

}  // namespace rwd::hwb
