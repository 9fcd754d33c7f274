/*
 * Gives sensor-backed rows their common access to the module: finding the sensor table, walking
 * one owner's wrappers, reading FRU data, and preparing threshold keys and values. The functions
 * keep no state of their own.
 */
#include "sensor_rows.h"

#include "ci_attribute.h"
#include "dim_record.h"
#include "dim_wrapper.h"

ApiClassSensor* sensor_api(const DIMwrapperBase* w) {
    return w ? static_cast<ApiClassSensor*>(w->table()) : nullptr;
}

void for_each_sensor_wrapper(int owner, int32_t type, bool needInfo,
                             const std::function<void(DIMwrapperBase*, int32_t)>& fn) {
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
        if (!w->getAs(DIMwrapperBase::Sensor) || w->owner() != owner) continue;
        ApiClassSensor* a = sensor_api(w);
        if (!a || !a->getCount || (needInfo && !a->getInfo)) continue;
        int32_t n = 0;
        if (a->getCount(type, &n) != 0) continue;
        // A count of 0 or less still calls fn, with 0.
        fn(w, n < 0 ? 0 : n > 4096 ? 4096 : n);
    }
}

int sensor_fru_data(const DIMwrapperBase* w, int32_t type, int32_t number, DIM_FRU_DATA* fru) {
    ApiClassSensor* a = sensor_api(w);
    return dim_fru_result(a && a->getFruData && fru && a->getFruData(type, number, fru) == 0, fru);
}

// Unknown is tested first because dividing it would turn it into an ordinary number; -125 becomes
// -12.
int32_t dim_to_dmi(int32_t v) { return v == kDmiUnknown ? v : v / 10; }

std::vector<CIPersistedKey> threshold_keys(uint32_t routingKey, int32_t identity, std::initializer_list<uint32_t> ids) {
    std::vector<CIPersistedKey> keys;
    // Routing key 0x01020304 with id 5 gives 0x05020304: the id replaces the top byte.
    for (uint32_t id : ids) keys.push_back({id, static_cast<int32_t>((routingKey & 0xFFFFFFu) | (id << 24)), identity});
    return keys;
}

// Only an integer can be unknown; other types pass.
bool known_value(const DmiAttributeData* v) {
    return !(v->data.type == static_cast<DmiDataType>(DMI_INTEGER) && v->data.value.integer == kDmiUnknown);
}
