// Fuzz entry point: a sensor data record as the BMC returns it, through the sensor conversion.
#include <cstddef>
#include <cstdint>

#include "bmq_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BmqSensorInfo info;
    rwd::bmq::decode_sensor({data, size}, info);
    return 0;
}
