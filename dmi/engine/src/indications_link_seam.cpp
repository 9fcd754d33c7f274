// Until the attribute values are built, their placeholder file lacks the value base's constructor,
// which the linker needs as soon as the indication callbacks use the string conversion and the
// event rows. A weak stand-in: the values' own definition replaces it. Delete this file once they
// are in.
#include "engine/dmi_value.h"

__attribute__((weak)) CDmiAttributeValue::CDmiAttributeValue() {}
