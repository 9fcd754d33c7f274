// The one row of the benchmarks' event "Rackwarden|Bench Event|001" on component 1: attribute 2 holds 16,
// attribute 3 the event's sequence number.
#pragma once

#include "dmi/util.h"

inline rwd::dmi::Owned<DmiMultiRowData> BenchEventRows(int seq) {
    rwd::dmi::Owned<DmiMultiRowData> rows(DmiNewMultiRowData(1, nullptr, nullptr));
    rows->list[0].compId = 1;
    rows->list[0].className = DmiNewString("Rackwarden|Bench Event|001", nullptr, nullptr);
    rows->list[0].values = DmiNewAttributeValues(2, nullptr, nullptr);
    rows->list[0].values->list[0].id = 2;
    rows->list[0].values->list[0].data.type = MIF_INTEGER;
    rows->list[0].values->list[0].data.value.integer = 16;
    rows->list[0].values->list[1].id = 3;
    rows->list[0].values->list[1].data.type = MIF_INTEGER;
    rows->list[0].values->list[1].data.value.integer = seq;
    return rows;
}
