// A subscriber process for the tests: registers with the local provider through WDMC, adds its
// subscription row and one filter row, listens, and writes one line per callback on standard output
// ("ready" first). Ends when its standard input closes, leaving its rows behind.
//
//   wdmc_subscriber ID COMP CLASS MASK [timed|rows]
//
// With "timed" (the benchmark) an event is written as "t SEQ NS": attribute 3 of its first row and
// the CLOCK_MONOTONIC time of the callback in nanoseconds. With "rows" the event line is followed by
// one line per row of the indication: "row GROUP CLASS [KEYS] VALUES", each value "ID=INTEGER" or
// ID="TEXT" (octet strings as their bytes in hex, ID=#HEX).
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dmi/status.h"
#include "dmi/wdmc.h"

namespace {

// Both are set in main before DmiIndicationListen and only read afterwards by the callbacks, which
// run on the listener's thread, so they need no lock. They come from one argument, so at most one
// of them is true.
bool timed = false, show_rows = false;

std::string text(const DmiString* s) { return std::string(rwd::dmi::text_of(s)); }

// Flushed line by line because standard output to a pipe is buffered in blocks, and a reader
// waiting for the next line would otherwise wait on. The text and its newline go out in a single
// printf, which keeps a line whole when main and the listener's thread both write.
void line(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

// The prefix the untimed event, added and deleted lines share: handle, address, rpc and transport,
// split by single spaces. An empty text still keeps its separator, so two spaces then stand
// together.
std::string who(DmiHandle h, const DmiNodeAddress* sender) {
    return std::to_string(h) + " " + text(sender->address) + " " + text(sender->rpc) + " " + text(sender->transport);
}

// A null list gives an empty string, so a row without keys prints as "[]". Integer attributes 2
// and 3 holding 16 and 7 come out as "2=16 3=7".
std::string values(const DmiAttributeValues* v) {
    std::string out;
    for (DmiUnsigned i = 0; v && i < v->size; ++i) {
        const DmiAttributeData& a = v->list[i];
        if (!out.empty()) out += " ";
        out += std::to_string(a.id) + "=";
        switch (a.data.type) {
        case MIF_DISPLAYSTRING: out += "\"" + text(a.data.value.string) + "\""; break;
        case MIF_OCTETSTRING: {
            out += "#";
            static const char hex[] = "0123456789abcdef";
            // A null octet string leaves the bare "#". Otherwise each byte gives two digits, high
            // half first: 0x3f picks entries 3 and 15 and adds "3f".
            for (DmiUnsigned k = 0; a.data.value.octetstring && k < a.data.value.octetstring->size; ++k) {
                const uint8_t b = a.data.value.octetstring->body[k];
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            break;
        }
        case MIF_DATE: out += "\"" + std::string(rwd::dmi::text_of(a.data.value.date)) + "\""; break;
        default: out += std::to_string(a.data.value.integer); break;
        }
    }
    return out;
}

// Runs on the listener's thread with arguments that are freed once it returns, so all that is
// needed is turned into text here and no pointer is kept. The 0 returned becomes the status in the
// reply to the provider.
DmiErrorStatus on_event(DmiHandle h, DmiNodeAddress* sender, DmiString*, DmiId comp, DmiTimestamp*,
                        DmiMultiRowData* rows) {
    // Stays -1 in the output when the indication has no rows, its first row has no values, or the
    // attribute (2 for severity, 3 for seq) is absent.
    long severity = -1, seq = -1;
    if (rows && rows->size > 0 && rows->list[0].values)
        for (DmiUnsigned i = 0; i < rows->list[0].values->size; ++i) {
            if (rows->list[0].values->list[i].id == 2) severity = rows->list[0].values->list[i].data.value.integer;
            if (rows->list[0].values->list[i].id == 3) seq = rows->list[0].values->list[i].data.value.integer;
        }
    if (timed) {
        // The clock is read before the line is built and written, so the cost of output is not
        // part of the time. The LL factor makes the product 64 bits wide: 12 s and 345 ns give
        // 12000000345.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        line("t " + std::to_string(seq) + " " + std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec));
        return 0;
    }
    line("event " + who(h, sender) + " " + std::to_string(comp) + " " + std::to_string(severity));
    // The row lines follow their event line unbroken by other callbacks, since the listener runs
    // callbacks one at a time.
    for (DmiUnsigned r = 0; show_rows && rows && r < rows->size; ++r) {
        const DmiRowData& row = rows->list[r];
        line("row " + std::to_string(row.groupId) + " " + text(row.className) + " [" + values(row.keyList) + "] " +
             values(row.values));
    }
    return 0;
}

DmiErrorStatus on_added(DmiHandle h, DmiNodeAddress* sender, DmiComponentInfo* info) {
    line("added " + who(h, sender) + " " + std::to_string(info->id) + " " + text(info->name));
    return 0;
}

DmiErrorStatus on_deleted(DmiHandle h, DmiNodeAddress* sender, DmiId comp) {
    line("deleted " + who(h, sender) + " " + std::to_string(comp));
    return 0;
}

DmiAttributeData integer(DmiId id, DmiInteger v) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = MIF_INTEGER;
    d.data.value.integer = v;
    return d;
}

// A date goes into the union as a timestamp block filled from the text; for another type the text
// is stored as a DmiString, so type must be one whose value is a string.
DmiAttributeData string(DmiId id, const char* s, DmiDataType type = MIF_DISPLAYSTRING) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = type;
    if (type == MIF_DATE) {
        d.data.value.date = DmiNewTimestamp(nullptr, nullptr);
        rwd::dmi::set_text(d.data.value.date, s);
    } else {
        d.data.value.string = DmiNewString(s, nullptr, nullptr);
    }
    return d;
}

int fail(const char* what, DmiErrorStatus st) {
    const char* name = DmiStatusName(st);
    std::fprintf(stderr, "wdmc_subscriber: %s: %s (0x%x)\n", what, name ? name : "status", st);
    return 1;
}

const char kUsage[] =
    "usage: wdmc_subscriber ID COMP CLASS MASK [timed|rows]\n"
    "\n"
    "Registers with the current machine's DMI provider through WDMC, adds a subscription row (ID) and\n"
    "a filter row for the events of component COMP with class string CLASS (\"||\" for any) and the\n"
    "severities of MASK (16: critical), listens, and writes \"ready ADDRESS\", then one line per\n"
    "callback, on standard output. Ends when its standard input closes, leaving its rows behind.\n"
    "\n"
    "modes:\n"
    "  (none)                         one line per event, component added or deleted\n"
    "  timed                          an event as \"t SEQ NS\" (attribute 3 of its first row, the\n"
    "                                 monotonic time of the callback): the benchmark's form\n"
    "  rows                           an event line, then \"row GROUP CLASS [KEYS] VALUES\" per row\n"
    "\n"
    "Exit status: 0 its input closed, 1 a DMI call failed (its status named), 2 bad command line.\n";

// A bad command line: one line naming the fault.
int usage(const std::string& why) {
    std::fprintf(stderr, "wdmc_subscriber: %s (see 'wdmc_subscriber --help')\n", why.c_str());
    return 2;
}

// A decimal number argument.
bool number(const char* text, DmiInteger& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The whole argument must be used up: "12x" stops at the x and is refused. The empty text
    // needs its own test, because there end already points at the terminator.
    if (!*text || *end) return false;
    out = static_cast<DmiInteger>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // CLASS, argument 3, may begin with a dash and is let through. Elsewhere a dash followed
        // by a digit passes as a negative number, so "-5" goes on to the number check while "-x"
        // is refused here.
        if (i != 3 && a.size() > 1 && a[0] == '-' && (a[1] < '0' || a[1] > '9')) return usage("unknown option '" + a + "'");
    }
    if (argc < 5) return usage("needs ID COMP CLASS MASK");
    if (argc > 6) return usage(std::string("unexpected argument '") + argv[6] + "'");
    if (argc == 6 && std::string(argv[5]) != "timed" && std::string(argv[5]) != "rows")
        return usage(std::string("unknown mode '") + argv[5] + "' (timed or rows)");
    DmiInteger checked = 0;
    // Only the check matters here and the value is dropped; atoi below reports no errors and
    // relies on these three having passed.
    for (int i : {1, 2, 4})
        if (!number(argv[i], checked)) return usage(std::string("not a number: '") + argv[i] + "'");
    timed = argc == 6 && std::string(argv[5]) == "timed";
    show_rows = argc == 6 && std::string(argv[5]) == "rows";
    const DmiInteger id = std::atoi(argv[1]);
    const DmiInteger comp = std::atoi(argv[2]);
    const char* cls = argv[3];
    const DmiInteger mask = std::atoi(argv[4]);

    DmiHandle h = 0;
    if (DmiErrorStatus st = DmiRegister(&h)) return fail("DmiRegister", st);
    DmiString* address = nullptr;
    if (DmiErrorStatus st = DmiGetSubscriptionAddress(nullptr, nullptr, &address))
        return fail("DmiGetSubscriptionAddress", st);
    const std::string addr = text(address);

    // Entries left null, such as those for languages and groups, are answered with 0 by the
    // listener without a call.
    DmiIndicationCallbackTable table{};
    table.deliverEvent = on_event;
    table.componentAdded = on_added;
    table.componentDeleted = on_deleted;
    if (DmiErrorStatus st = DmiSetIndicationCallbacks(&table, nullptr)) return fail("DmiSetIndicationCallbacks", st);
    // The callbacks are in force and the socket is listening before the rows are added, so a
    // delivery those rows bring about finds both ready.
    if (DmiErrorStatus st = DmiIndicationListen()) return fail("DmiIndicationListen", st);

    // Midnight on 30 December 2999 with a zero offset, given to both date attributes of the
    // subscription row.
    const char* far = "29991230000000.000000+000";
    DmiRowData sub{};
    sub.compId = 1;
    sub.groupId = 2;
    sub.values = DmiNewAttributeValues(7, nullptr, nullptr);
    sub.values->list[0] = string(1, "dce");
    sub.values->list[1] = string(2, "ncacn_ip_tcp");
    sub.values->list[2] = string(3, addr.c_str());
    sub.values->list[3] = integer(4, id);
    sub.values->list[4] = string(5, far, MIF_DATE);
    sub.values->list[5] = string(6, far, MIF_DATE);
    sub.values->list[6] = integer(7, 1);
    if (DmiErrorStatus st = DmiAddRow(h, &sub)) return fail("DmiAddRow subscription", st);
    // Attributes 1 to 4 repeat those of the subscription row, address and ID included; a change to
    // one row's four must be made in the other too.
    DmiRowData filter{};
    filter.compId = 1;
    filter.groupId = 3;
    filter.values = DmiNewAttributeValues(7, nullptr, nullptr);
    filter.values->list[0] = string(1, "dce");
    filter.values->list[1] = string(2, "ncacn_ip_tcp");
    filter.values->list[2] = string(3, addr.c_str());
    filter.values->list[3] = integer(4, id);
    filter.values->list[4] = integer(5, comp);
    filter.values->list[5] = string(6, cls);
    filter.values->list[6] = integer(7, mask);
    if (DmiErrorStatus st = DmiAddRow(h, &filter)) return fail("DmiAddRow filter", st);
    // Written only after both rows were accepted, so a test that waits for this line can raise
    // events knowing its filter is in place.
    line("ready " + addr);

    char c;
    // Holds the main thread while callbacks run on the listener's. Bytes that arrive are thrown
    // away; end of input or a read error ends the wait.
    while (::read(0, &c, 1) > 0) {
    }
    DmiStopIndicationListening();
    // The row structures live on the stack, so just their value lists are freed, with the same
    // null descriptor they were allocated with. The address came from the library and goes back
    // through the client descriptor.
    DmiFreeAttributeValues(sub.values, nullptr);
    DmiFreeAttributeValues(filter.values, nullptr);
    DmiFreeString(address, DmiGetClientMemDsc(nullptr));
    return 0;
}
