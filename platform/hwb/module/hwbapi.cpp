// hwbapi.so: the driver interface's two calls over the process's back end (see hwb/hwbapi.h).
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/module.h"
#include "hwb/backend.h"
#include "hwb/hwbapi.h"

namespace {

// Turns the packed request blocks of the two exported calls into back-end requests and copies the
// answers into the caller's buffers. Both calls check their pointers, get the back end from
// current_backend(), let it carry out the request and pass the data through copy_out(), which
// takes *length as the capacity on entry and leaves the size used or needed in it. The completion
// code or status is stored last, so it is untouched whenever a call returns non-zero.
DWORD copy_out(const std::vector<uint8_t>& data, BYTE* response, DWORD* length) {
    if (data.size() > *length) {
        *length = DWORD(data.size());
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Skipped for an empty answer because response may then be null, and memcpy must not be given
    // a null pointer even for zero bytes.
    if (!data.empty()) std::memcpy(response, data.data(), data.size());
    *length = DWORD(data.size());
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD HwbSendRequest(const HWB_REQUEST* request, DWORD timeoutMs,
                                                            BYTE* response, DWORD* responseLength,
                                                            BYTE* completionCode) {
    // A capacity of 0 may come with a null response: an answer without data then succeeds, and one
    // with data reports the size needed.
    if (!request || !responseLength || !completionCode || (*responseLength && !response) ||
        (request->dataLength && !request->data))
        return ERROR_INVALID_PARAMETER;
    auto backend = rwd::hwb::current_backend();
    if (!backend) return rwd::hwb::setting_error();
    rwd::hwb::BmcRequest rq;
    rq.cmd = request->cmd;
    rq.rs_sa = request->rsSa;
    rq.bus = request->busType;
    rq.net_fn = request->netFn;
    rq.rs_lun = request->rsLun;
    if (request->dataLength) rq.data.assign(request->data, request->data + request->dataLength);
    rwd::hwb::BmcResponse rs;
    DWORD r = backend->bmc_request(rq, timeoutMs, rs);
    if (r != 0) return r;
    // The request has already been carried out here, so a caller that repeats it with a larger
    // buffer sends it a second time.
    if ((r = copy_out(rs.data, response, responseLength)) != 0) return r;
    *completionCode = rs.cc;
    return 0;
}

__attribute__((visibility("default"))) DWORD HwbPrivateBusRequest(const HWB_PRIVATE_BUS_REQUEST* request,
                                                                  DWORD timeoutMs, BYTE* response,
                                                                  DWORD* responseLength, BYTE* status) {
    if (!request || !responseLength || !status || (*responseLength && !response) ||
        (request->dataLength && !request->data))
        return ERROR_INVALID_PARAMETER;
    auto backend = rwd::hwb::current_backend();
    if (!backend) return rwd::hwb::setting_error();
    rwd::hwb::PrivateBusRequest rq;
    rq.rs_sa = request->rsSa;
    rq.bus = request->busType;
    rq.read_count = request->bytesToRead;
    if (request->dataLength) rq.write.assign(request->data, request->data + request->dataLength);
    rwd::hwb::PrivateBusResponse rs;
    DWORD r = backend->private_bus(rq, timeoutMs, rs);
    if (r != 0) return r;
    if ((r = copy_out(rs.data, response, responseLength)) != 0) return r;
    *status = rs.status;
    return 0;
}

// The extern is needed: a const object at namespace scope would otherwise have internal linkage
// and not be exported.
__attribute__((visibility("default"))) extern const RWD_ORDINAL_EXPORT RwdOrdinalExports[] = {
    {HWBAPI_ORDINAL_SEND_REQUEST, "HwbSendRequest"},
    {HWBAPI_ORDINAL_PRIVATE_BUS, "HwbPrivateBusRequest"},
    {0, nullptr}};

}  // extern "C"
