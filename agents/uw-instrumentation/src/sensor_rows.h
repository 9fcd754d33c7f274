// What the rows served from the module's sensors share (fans, power units, power supplies): the
// sensor table of a wrapper, the walk over the component's sensor wrappers, and FRU data.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "ci_group.h"
#include "probeio/probeio.h"

class DIMwrapperBase;

// The sensor table of a wrapper (null without one).
ApiClassSensor* sensor_api(const DIMwrapperBase* wrapper);
// Calls `fn(wrapper, count)` for every sensor wrapper of the owner whose table has getCount (and
// getInfo when `needInfo`) and whose count of `type` succeeds; counts are capped at 4096.
void for_each_sensor_wrapper(int owner, int32_t type, bool needInfo,
                             const std::function<void(DIMwrapperBase*, int32_t)>& fn);
// The sensor's FRU data with every item's length clamped to its buffer; 1 on success, else 0.
int sensor_fru_data(const DIMwrapperBase* wrapper, int32_t type, int32_t number, DIM_FRU_DATA* fru);
// A DIM value in DMI units: divided by 10, truncated toward zero; unknown stays unknown.
int32_t dim_to_dmi(int32_t value);

// The keys of a sensor row's persisted thresholds: owner key = the routing key with the attribute id
// in its top byte, value key = the sensor's identity word.
std::vector<CIPersistedKey> threshold_keys(uint32_t routingKey, int32_t identity, std::initializer_list<uint32_t> ids);
// False for a stored threshold that read as unknown: it is not written to the module.
bool known_value(const DmiAttributeData* value);
