// The one row of the benchmarks' events: by default "Rackwarden|Bench Event|001" on component 1,
// attribute 2 holding 16 (the severity), attribute 3 the event's sequence number; and its
// origination over a provider connection.
#pragma once

#include <string>

#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/util.h"

inline rwd::dmi::Owned<DmiMultiRowData> BenchEventRows(int seq, DmiId comp = 1,
                                                       const char* cls = "Rackwarden|Bench Event|001") {
    rwd::dmi::Owned<DmiMultiRowData> rows(DmiNewMultiRowData(1, nullptr, nullptr));
    rows->list[0].compId = comp;
    rows->list[0].className = DmiNewString(cls, nullptr, nullptr);
    rows->list[0].values = DmiNewAttributeValues(2, nullptr, nullptr);
    rows->list[0].values->list[0].id = 2;
    rows->list[0].values->list[0].data.type = MIF_INTEGER;
    rows->list[0].values->list[0].data.value.integer = 16;
    rows->list[0].values->list[1].id = 3;
    rows->list[0].values->list[1].data.type = MIF_INTEGER;
    rows->list[0].values->list[1].data.value.integer = seq;
    return rows;
}

// Originates the event of `rows` for comp with the time stamp text; sent() is called just before
// the request goes. The call's status (0: originated).
template <class F>
DmiErrorStatus OriginateBenchEvent(rwd::dmi::client::Connection& provider, DmiId comp, DmiMultiRowData* rows,
                                   const std::string& stamp, F&& sent) {
    rwd::dmi::Owned<DmiString> language(DmiNewString("en|US|iso8859-1", nullptr, nullptr));
    rwd::dmi::Owned<DmiTimestamp> time(DmiNewTimestamp(nullptr, nullptr));
    rwd::dmi::set_text(time.get(), stamp);
    rwd::dmi::protocol::Request q(rwd::dmi::protocol::Op::OriginateEvent);
    q.comp = comp;
    q.string = language.get();
    q.time = time.get();
    q.rows = rows;
    rwd::dmi::protocol::Reply r;
    sent();
    return provider.call(q, r);
}
